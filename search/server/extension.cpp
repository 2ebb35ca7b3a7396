// The server object lives for the whole time the library is loaded: built during static
// initialisation, destroyed at unload.
#include "search/server/extension.h"

#include "platform/isapi/abi_guard.h"
#include "platform/isapi/isapi.h"

namespace {
CSearchServer theServer;
}  // namespace

CSearchServer& GetSearchServer() { return theServer; }

extern "C" {

KAVRA_EXPORT BOOL GetExtensionVersion(HSE_VERSION_INFO* version) {
  return abi_guard(BOOL{FALSE}, [&] { return theServer.GetExtensionVersion(version); });
}

KAVRA_EXPORT DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  return abi_guard(DWORD{HSE_STATUS_ERROR}, [&] { return theServer.HttpExtensionProc(ecb); });
}

}  // extern "C"
