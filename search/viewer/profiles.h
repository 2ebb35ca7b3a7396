// The library's profiles in the user's settings (QSettings: the registry's place elsewhere):
// "Brindlecove" / "Kavra Publisher" for the plug-in and the library as a whole, and
// "Brindlecove" / "Kavra Viewer" for the viewer's search window.
#ifndef KAVRA_SEARCH_VIEWER_PROFILES_H
#define KAVRA_SEARCH_VIEWER_PROFILES_H

#include <QSettings>

inline constexpr const char* kRegistryKey = "Brindlecove";
inline constexpr const char* kPublisherProfile = "Kavra Publisher";
inline constexpr const char* kViewerProfile = "Kavra Viewer";

inline QSettings OpenViewerProfile() { return QSettings(kRegistryKey, kViewerProfile); }

#endif  // KAVRA_SEARCH_VIEWER_PROFILES_H
