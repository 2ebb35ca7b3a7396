// Process-wide state of the engine between EngineStart and EngineStop, and the options of
// later index runs (EngineSetOptions).
#ifndef KAVRA_PLATFORM_DTENGINE_ENGINE_STATE_H
#define KAVRA_PLATFORM_DTENGINE_ENGINE_STATE_H

#include <string>

#include "platform/dtengine/dtengine.h"

namespace dtengine {

// The privateDir of the most recent EngineStart still in effect, where the engine writes
// its work files (PDF hit copies); the system temporary folder when the engine was started
// without one or is not started.
std::string engineWorkFolder();

// The options of later index runs, as EngineGetOptions reports them.
EngineOptions currentOptions();

}  // namespace dtengine

#endif  // KAVRA_PLATFORM_DTENGINE_ENGINE_STATE_H
