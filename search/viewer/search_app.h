// The library's application object: made when the library is loaded and destroyed when it is
// unloaded. It holds the profile location every part uses (registry key "Brindlecove",
// profile "Kavra Publisher"), the help file of the host program, and owns the publishing
// plug-in that GetIndex hands to the publisher.
#ifndef KAVRA_SEARCH_VIEWER_SEARCH_APP_H
#define KAVRA_SEARCH_VIEWER_SEARCH_APP_H

#include <string>

#include "platform/isapi/isapi.h"
#include "search/publisher/publisher_plugin.h"

class CSearchSupport;

class CSearchApp {
 public:
  // Initialisation: the profile location, the plug-in object, the help file path.
  CSearchApp();
  // Termination: deletes the plug-in object (its jobs, the engine it started, its folder).
  ~CSearchApp();
  CSearchApp(const CSearchApp&) = delete;
  CSearchApp& operator=(const CSearchApp&) = delete;

  CSearchSupport* GetPlugin() const { return m_pSupport; }
  const std::string& GetRegistryKey() const { return m_strRegistryKey; }
  const std::string& GetProfileName() const { return m_strProfileName; }
  const std::string& GetHelpFilePath() const { return m_strHelpFilePath; }

  // The help file of a host program: its path with the extension of its file name replaced
  // by ".hlp"; a name without extension gets ".hlp" appended.
  static std::string HelpFileFor(const std::string& programPath);

 private:
  CSearchSupport* m_pSupport = nullptr;  // owned; null when it could not be made
  std::string m_strRegistryKey;
  std::string m_strProfileName;
  std::string m_strHelpFilePath;
};

// The one application object of the library.
CSearchApp& AfxGetSearchApp();

extern "C" {
// The publishing plug-in object, or NULL when it could not be made.
KAVRA_EXPORT IPublisherPlugin* GetIndex();
}

#endif  // KAVRA_SEARCH_VIEWER_SEARCH_APP_H
