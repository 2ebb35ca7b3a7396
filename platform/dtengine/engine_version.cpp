// EngineVersion: ours, and that of the Xapian library the engine runs on (as loaded, which
// may be a later release than the one it was built with).
#include <xapian.h>

#include <string>

#include "platform/dtengine/abi_guard.h"
#include "platform/dtengine/dtengine.h"
#include "platform/program/build_config.h"

DTENGINE_EXPORT const char* EngineVersion(void) {
  return dtengine::abiGuard<const char*>(KAVRA_VERSION, [] {
    static const std::string text = std::string(KAVRA_VERSION) + " (Xapian " + Xapian::version_string() + ")";
    return text.c_str();
  });
}
