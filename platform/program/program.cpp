#include "platform/program/program.h"

#include <dlfcn.h>

#include <iostream>
#include <system_error>

#include "platform/program/build_config.h"

namespace program {
namespace {

namespace fs = std::filesystem;

// The first of the folders (relative to the program's) that holds the file; when none does,
// the last, so that a message about the missing file names a real place. Empty only when the
// program's folder is not known.
fs::path FirstHolding(const fs::path& self, std::string_view file, std::initializer_list<const char*> folders) {
  if (self.empty()) return {};
  fs::path candidate;
  for (const char* folder : folders) {
    candidate = (self / folder).lexically_normal();
    std::error_code ec;
    if (fs::exists(candidate / file, ec)) break;
  }
  return candidate;
}

}  // namespace

const char* Version() { return KAVRA_VERSION; }

fs::path Folder() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path();
}

// The installed layout comes first: in the build tree it does not exist, and an installed
// program's ../lib is the system's, which must never be taken for ours.
fs::path LibraryFolder(const fs::path& programFolder) {
  return FirstHolding(programFolder, "libdtengine.so", {KAVRA_LIBRARY_FOLDER_FROM_PROGRAM, "../lib"});
}

fs::path SiteRuntimeFolder(const fs::path& programFolder) {
  return FirstHolding(programFolder, "libdtengine.so", {KAVRA_LIBRARY_FOLDER_FROM_PROGRAM, "../site-runtime"});
}

fs::path DataFolder(const fs::path& programFolder) {
  return FirstHolding(programFolder, "site", {KAVRA_DATA_FOLDER_FROM_PROGRAM, "../share/kavra"}); }

std::string VersionText(std::string_view name, std::string_view engineVersion) {
  std::string text(name);
  text += ' ';
  text += Version();
  text += engineVersion.empty() ? "\nengine not found" : "\nengine " + std::string(engineVersion);
  return text;
}

std::string EngineVersionOf(const fs::path& library) {
  // RTLD_LOCAL: the engine's names stay out of the program's; it is not unloaded again, as
  // the program is about to end and the engine's static objects may still be referenced.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return {};
  auto version = reinterpret_cast<const char* (*)()>(dlsym(handle, "EngineVersion"));
  return version != nullptr ? std::string(version()) : std::string();
}

int UsageError(std::string_view name, std::string_view message) {
  // One line, whatever the message holds.
  std::string line(message);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  while (!line.empty() && line.back() == ' ') line.pop_back();
  std::cerr << name << ": " << line << " (see " << name << " --help)" << std::endl;
  return 2;
}

}  // namespace program
