/*
 * Holds the library's one application object, which makes the publishing plug-in at load and
 * deletes it at unload, and exports the function that hands the plug-in out. The plug-in stays
 * owned here, so callers of GetIndex must not delete it.
 */
#include "search/viewer/search_app.h"

#include <unistd.h>

#include <climits>
#include <new>

#include "platform/isapi/abi_guard.h"
#include "search/publisher/search_support.h"

namespace {

std::string HostProgramPath() {
  char path[PATH_MAX];
  // readlink writes no terminating NUL, so the string is built from the returned length.
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// Constructed when the library is loaded, before any export can be called.
CSearchApp theApp;

}  // namespace

CSearchApp::CSearchApp() : m_strRegistryKey("Brindlecove"), m_strProfileName("Kavra Publisher") {
  m_pSupport = new (std::nothrow) CSearchSupport();
  m_strHelpFilePath = HelpFileFor(HostProgramPath());
}

CSearchApp::~CSearchApp() { delete m_pSupport; }

std::string CSearchApp::HelpFileFor(const std::string& programPath) {
  if (programPath.empty()) return {};
  size_t slash = programPath.find_last_of('/');
  size_t dot = programPath.find_last_of('.');
  // A dot before the name belongs to a folder: "/opt/v1.2/viewer" becomes "/opt/v1.2/viewer.hlp",
  // while "/opt/viewer.bin" becomes "/opt/viewer.hlp".
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // A dot that starts the name (".profile") is not an extension.
  if (dot == std::string::npos || dot <= nameStart) return programPath + ".hlp";
  return programPath.substr(0, dot) + ".hlp";
}

CSearchApp& AfxGetSearchApp() { return theApp; }

extern "C" KAVRA_EXPORT IPublisherPlugin* GetIndex() {
  return abi_guard(static_cast<IPublisherPlugin*>(nullptr),
                   [] { return static_cast<IPublisherPlugin*>(theApp.GetPlugin()); });
}
