// EnginePdfHighlight until the PDF reader is built into the engine: no PDF support, so
// there is nothing to highlight.
#include "platform/dtengine/abi_guard.h"
#include "platform/dtengine/dtengine.h"

extern "C" DTENGINE_EXPORT int32_t EnginePdfHighlight(int32_t, int32_t, int32_t) {
  return dtengine::abiGuard<int32_t>(-1, [] { return -1; });
}
