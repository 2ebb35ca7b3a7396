// kavra-publish options SITE: the plug-in's "Advanced Search Options" dialog on a published
// site. It edits SITE/index/qfind.opt (numbers indexed, fuzzy searching and its level, hit
// highlighting) and, through "Index PDF Files ...", the profile's PDF settings ("pdf" and
// "exe" of section "search"); the next publish of the site uses them unless its command
// line says otherwise.
#ifndef KAVRA_HOSTS_PUBLISHER_OPTIONS_COMMAND_H
#define KAVRA_HOSTS_PUBLISHER_OPTIONS_COMMAND_H

#include <string>

namespace publisher {

// Whether argv names the options command ("kavra-publish options ...").
bool IsOptionsCommand(int argc, char** argv);

// The whole command: the program's command line ("kavra-publish options SITE"), a desktop
// application, the dialog. Returns the exit code: 0 once the dialog closed, 1 when it cannot be shown (no
// desktop, not a published site, no plug-in), 2 for a wrong command line.
int RunOptionsCommand(int argc, char** argv);

// The dialog on SITE's index folder, within a running QApplication. False, with the reason
// in *error, when SITE is no published site or the plug-in cannot be had.
bool ShowSiteOptions(const std::string& site, const std::string& libraryFolder, std::string* error);

}  // namespace publisher

#endif  // KAVRA_HOSTS_PUBLISHER_OPTIONS_COMMAND_H
