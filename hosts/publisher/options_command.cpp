/*
 * Runs the options command from its command line to the dialog. RunOptionsCommand parses SITE,
 * checks for a desktop, creates the QApplication and then calls ShowSiteOptions, which checks the
 * folder before it loads the search library. A reason for failure travels back as text and is
 * printed on stderr.
 */
#include "hosts/publisher/options_command.h"

#include <QApplication>

#include <CLI/CLI.hpp>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "hosts/publisher/plugin_host.h"
#include "platform/program/program.h"
#include "platform/shell/shell.h"

namespace publisher {

namespace fs = std::filesystem;

bool IsOptionsCommand(int argc, char** argv) { return argc >= 2 && std::strcmp(argv[1], "options") == 0; }

bool ShowSiteOptions(const std::string& site, const std::string& libraryFolder, std::string* error) {
  std::error_code ec;
  const fs::path index = fs::path(site) / "index";
  if (!fs::is_directory(index, ec) || !fs::is_regular_file(fs::path(site) / "kavra-site.json", ec)) {
    *error = site + " is not a published site; publish it first: kavra-publish SOURCE " + site;
    return false;
  }
  std::unique_ptr<LoadedPlugin> loaded = LoadedPlugin::Load((fs::path(libraryFolder) / "libsearch.so").string(), *error);
  if (!loaded) return false;
  // The library stays loaded until loaded goes out of scope at the return, so nothing obtained
  // from the plug-in may be kept beyond this function.
  loaded->plugin()->ShowOptions(nullptr, fs::absolute(index, ec).string().c_str());
  return true;
}

int RunOptionsCommand(int argc, char** argv) {
  std::string site;
  CLI::App app{"Shows the \"Advanced Search Options\" of a published site: numbers indexed, fuzzy "
               "searching, hit highlighting (saved in SITE/index/qfind.opt), and under \"Index PDF "
               "Files ...\" the PDF indexing of this computer. The next publish of SITE uses them "
               "unless its command line sets an option.",
               "kavra-publish options"};
  app.add_option("SITE", site, "the published site")->required();
  try {
    // Shifted by one so that "options" takes the place of the program name and SITE is the first
    // argument parsed.
    app.parse(argc - 1, argv + 1);
  } catch (const CLI::ParseError& e) {
    return e.get_exit_code() == 0 ? app.exit(e) : program::UsageError("kavra-publish options", e.what());
  }
  // This has to come before the QApplication, whose constructor aborts the process when it finds
  // no display.
  if (!shell::CanShowQtWindows()) {
    std::cerr << "kavra-publish: the options dialog needs a desktop session (DISPLAY or WAYLAND_DISPLAY)"
              << std::endl;
    return 1;
  }
  // QApplication keeps references to these two, so they are declared before it and outlive it. Qt
  // sees the program name alone, not SITE.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication application(qtArgc, qtArgv);
  QApplication::setApplicationName("Kavra Publisher");
  std::string error;
  if (!ShowSiteOptions(site, program::LibraryFolder().string(), &error)) {
    std::cerr << "kavra-publish: " << error << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace publisher
