// Built only while the engine has no HTML reader (html/ is empty): the highlighter lives
// with the HTML lexer, and without it no file can be marked.
#include "platform/dtengine/abi_guard.h"
#include "platform/dtengine/dtengine.h"

extern "C" DTENGINE_EXPORT void EngineHighlightFile(EngineHighlightJob*, int16_t* status) {
  dtengine::abiGuardStatus(status, [] { return false; });
}
