/*
 * Brackets the text engine's life with its work folder: the folder is made before the engine
 * starts and deleted after it stops.
 */
#include "search/engine/engine_start.h"

#include <algorithm>
#include <cstring>

#include "platform/dtengine/dtengine.h"
#include "search/engine/file_util.h"

namespace {

template <size_t N>
void CopyText(char (&field)[N], const std::string& text) {
  // Longer text is cut to N - 1 bytes, so the terminator fits.
  size_t length = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

}  // namespace

std::string EngineWorkFolder(EngineSide side) {
  std::string folder = GetTempFolder() + "dtsearch";
  return side == EngineSide::kRequestService ? folder + "/" : folder;
}

bool StartEngine(EngineSide side, const std::string& moduleFolder) {
  const std::string work = EngineWorkFolder(side);
  MakeFolderPath(work);
  EngineStartInfo info{};
  info.structSize = sizeof info;
  CopyText(info.privateDir, work);
  CopyText(info.homeDir, StripTrailingSlash(moduleFolder));
  // Preset to nonzero: if the engine leaves it unwritten, the request service counts the start as
  // failed.
  int16_t status = -1;
  EngineStart(&info, &status);
  return side == EngineSide::kViewerWindow || status == 0;
}

void StopEngine(EngineSide side, bool started) {
  if (started) {
    int16_t status = 0;
    EngineStop(&status);
  }
  // Also runs after a failed start, because StartEngine makes the folder before calling the
  // engine.
  DeleteFolderTree(EngineWorkFolder(side));
}
