// What every program of the package shares as a command-line tool: its version text, the
// form of a usage error, and the folders of its package's files around it. Those folders are
// found relative to the program, so that the build tree and any installed copy of the package
// (a .deb in /usr, a prefix of the user's) work alike and nothing absolute is built in.
#ifndef KAVRA_PLATFORM_PROGRAM_H
#define KAVRA_PLATFORM_PROGRAM_H

#include <filesystem>
#include <string>
#include <string_view>

namespace program {

// The project's version, e.g. "0.1".
const char* Version();

// The folder of the running program (from the kernel, so a link or a relative start does not
// mislead it); empty when it cannot be told.
std::filesystem::path Folder();

// The search runtime that the programs load: libsearch.so, liblumark.so, libdtengine.so, the
// reader module and the page templates. Installed: the package's lib/kavra; in the build tree:
// lib/ beside bin/. When neither holds libdtengine.so, the build tree's. These three take the
// program's folder, the running program's by default, and are empty when it is not known.
std::filesystem::path LibraryFolder(const std::filesystem::path& programFolder = Folder());

// What a publish copies into a site's kavra/ folder: the same libraries stripped of their
// debugging information, and the page templates. Installed: lib/kavra, installed stripped; in
// the build tree: site-runtime/, the stripped copies the build makes.
std::filesystem::path SiteRuntimeFolder(const std::filesystem::path& programFolder = Folder());

// The help page and images of the form pages (site/ below it): the package's share/kavra,
// or share/kavra of the build tree.
std::filesystem::path DataFolder(const std::filesystem::path& programFolder = Folder());

// The answer to --version: "NAME 0.1" and, on a line of its own, the engine's version as
// EngineVersion gives it ("engine 0.1 (Xapian 1.4.22)"); "engine not found" when empty.
std::string VersionText(std::string_view name, std::string_view engineVersion);

// The version that the engine library at this path reports, or "" when it cannot be loaded.
// For a program that loads the engine only later, with a site's libraries.
std::string EngineVersionOf(const std::filesystem::path& library);

// Reports a mistake on the command line: "NAME: MESSAGE (see NAME --help)" on one line of
// standard error. Returns 2, the exit status of every usage error.
int UsageError(std::string_view name, std::string_view message);

}  // namespace program

#endif  // KAVRA_PLATFORM_PROGRAM_H
