// How the two sides of the search library start and stop the text engine: the search
// extension at its first command, the viewer's search window at its first use. Both use
// the folder "dtsearch" of the system temporary folder as the engine's work folder and
// remove it when they stop.
#ifndef KAVRA_SEARCH_ENGINE_ENGINE_START_H
#define KAVRA_SEARCH_ENGINE_ENGINE_START_H

#include <string>

enum class EngineSide {
  kRequestService,  // counts as started only when the engine answers 0
  kViewerWindow,    // counts as started whatever the engine answers
};

// The side's work folder: TEMP/dtsearch/ for the extension, TEMP/dtsearch for the viewer
// window (one folder either way).
std::string EngineWorkFolder(EngineSide side);

// Creates the work folder and starts the engine, with the library's folder (moduleFolder,
// a trailing separator is dropped) as the engine's home. True when the side counts the
// engine as started; each such start needs one StopEngine.
bool StartEngine(EngineSide side, const std::string& moduleFolder);

// Stops the engine when the side counted it as started, then removes the work folder.
void StopEngine(EngineSide side, bool started);

#endif  // KAVRA_SEARCH_ENGINE_ENGINE_START_H
