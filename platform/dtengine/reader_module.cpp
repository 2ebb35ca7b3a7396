// Opens the reader module on first use. It is looked for beside the file that holds this code
// (libdtengine.so in build/lib or a site's kavra/ folder; a program linked with the engine's
// static library in build/bin), then in the installed package's lib/kavra or ../lib of that
// folder, never on the system's search path: the module must be the one built with this engine.
#include "platform/dtengine/reader_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/program/build_config.h"

namespace dtengine {
namespace {

namespace fs = std::filesystem;

// The folder of the file this function was loaded from.
fs::path ownFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ownFolder), &info) != 0 && info.dli_fname != nullptr &&
      info.dli_fname[0] == '/')
    return fs::path(info.dli_fname).parent_path();
  // In the main program dladdr may give its name as started (argv[0]): ask the kernel.
  std::error_code error;
  fs::path program = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : program.parent_path();
}

struct Loaded {
  const ReaderModule* module = nullptr;
  std::string error;
};

Loaded load() {
  Loaded loaded;
  fs::path folder = ownFolder();
  if (folder.empty()) {
    loaded.error = std::string("cannot find the folder of the engine to load ") + kReaderModuleName;
    return loaded;
  }
  std::string tried;
  // Beside the engine; or, for a program with the engine built in, the installed package's
  // lib/kavra (first: an installed program's ../lib is the system's), else the build's lib/.
  for (const fs::path& candidate : {folder / kReaderModuleName,
                                    folder / KAVRA_LIBRARY_FOLDER_FROM_PROGRAM / kReaderModuleName,
                                    folder / ".." / "lib" / kReaderModuleName}) {
    std::error_code error;
    if (!fs::exists(candidate, error)) continue;
    void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      loaded.error = "cannot load " + candidate.string() + ": " + (why != nullptr ? why : "unknown error");
      return loaded;
    }
    // Kept loaded for the life of the process: readers hand out pointers into it.
    auto entry = reinterpret_cast<const ReaderModule* (*)(uint32_t)>(dlsym(handle, "KavraReaderModule"));
    const ReaderModule* module = entry != nullptr ? entry(kReaderModuleVersion) : nullptr;
    if (module == nullptr || module->structSize != sizeof(ReaderModule)) {
      loaded.error = candidate.string() + " is not the reader module of this engine";
      return loaded;
    }
    loaded.module = module;
    return loaded;
  }
  loaded.error = std::string("the document readers are not installed: no ") + kReaderModuleName + " in " +
                 folder.string();
  return loaded;
}

}  // namespace

const ReaderModule* readerModule(std::string* error) {
  // Never destroyed: a reader may still run while the process's statics go away.
  static const Loaded* const loaded = new Loaded(load());
  if (loaded->module == nullptr && error != nullptr) *error = loaded->error;
  return loaded->module;
}

}  // namespace dtengine
