// The engine's C interface: each function checks its records and runs its body through the
// one guard (abi_guard.h).
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/dtengine/abi_guard.h"
#include "platform/dtengine/dtengine.h"
#include "platform/dtengine/engine_state.h"
#include "platform/dtengine/result_store.h"

namespace dtengine {

namespace {

struct EngineState {
  std::mutex mutex;
  int starts = 0;
  std::string workFolder;
  EngineOptions options{sizeof(EngineOptions), 3, 3, 1};
};

EngineState& state() {
  static EngineState instance;
  return instance;
}

// A fixed-size text field of a record, up to its first NUL.
std::string fieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

}  // namespace

std::string engineWorkFolder() {
  EngineState& s = state();
  std::lock_guard lock(s.mutex);
  if (s.starts > 0 && !s.workFolder.empty()) return s.workFolder;
  return std::filesystem::temp_directory_path().string();
}

EngineOptions currentOptions() {
  EngineState& s = state();
  std::lock_guard lock(s.mutex);
  return s.options;
}

}  // namespace dtengine

using namespace dtengine;

extern "C" {

DTENGINE_EXPORT void EngineStart(EngineStartInfo* info, int16_t* status) {
  abiGuardStatus(status, [&] {
    if (!recordFits(info)) return false;
    EngineState& s = state();
    std::lock_guard lock(s.mutex);
    ++s.starts;
    std::string folder = fieldText(info->privateDir, sizeof info->privateDir);
    if (!folder.empty()) s.workFolder = folder;
    return true;
  });
}

DTENGINE_EXPORT void EngineStop(int16_t* status) {
  abiGuardStatus(status, [&] {
    EngineState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.starts == 0) return false;
    if (--s.starts == 0) {
      s.workFolder.clear();
      freeAllResultHandles();
    }
    return true;
  });
}

DTENGINE_EXPORT void EngineGetOptions(EngineOptions* options, int16_t* status) {
  abiGuardStatus(status, [&] {
    if (!recordFits(options)) return false;
    int32_t size = options->structSize;
    *options = currentOptions();
    options->structSize = size;
    return true;
  });
}

DTENGINE_EXPORT void EngineSetOptions(EngineOptions* options, int16_t* status) {
  abiGuardStatus(status, [&] {
    if (!recordFits(options)) return false;
    EngineState& s = state();
    std::lock_guard lock(s.mutex);
    s.options.binaryFiles = options->binaryFiles;
    s.options.hyphens = options->hyphens;
    s.options.indexNumbers = options->indexNumbers;
    return true;
  });
}

DTENGINE_EXPORT int32_t EngineNewResults(int32_t capacity, int32_t) {
  return abiGuard<int32_t>(0, [&] { return newResultHandle(capacity); });
}

DTENGINE_EXPORT void EngineFreeResults(int32_t handle) {
  abiGuard<int>(0, [&] {
    freeResultHandle(handle);
    return 0;
  });
}

DTENGINE_EXPORT void EngineIndex(EngineIndexJob* job, int16_t* status) {
  abiGuardStatus(status, [&] { return recordFits(job) && false; });
}

DTENGINE_EXPORT void EngineSearch(EngineSearchJob* job, int16_t* status) {
  abiGuardStatus(status, [&] { return recordFits(job) && false; });
}

DTENGINE_EXPORT void EngineExtractText(EngineExtractJob* job, int16_t* status) {
  abiGuardStatus(status, [&] { return recordFits(job) && false; });
}

}  // extern "C"
