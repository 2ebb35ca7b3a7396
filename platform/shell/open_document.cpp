// "Open" of the desktop: the file or web address goes to xdg-open (or the command
// KAVRA_OPEN_COMMAND names), started detached. A PDF whose highlighted copy the engine has just written (recorded in
// "~dtpdf.tmp" of the temporary folder) opens as that copy, so the reader shows the hits.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/shell/shell.h"

extern char** environ;

namespace shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRecordName = "~dtpdf.tmp";

bool sameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code error;
  return fs::equivalent(a, b, error) && !error;
}

std::string readLine(std::istream& in) {
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// A regular file of this user's that no other user may change (its group may write it
// only when that is the user's own group).
bool ownFile(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & S_IWOTH) == 0 &&
         ((info.st_mode & S_IWGRP) == 0 || info.st_gid == ::getegid());
}

std::string documentToOpen(const std::string& path) {
  std::string copy = HighlightedCopy(path);
  return copy.empty() ? path : copy;
}

// Whether a command name resolves to something we can run, as posix_spawnp would find it.
bool runnable(const std::string& command) {
  if (command.find('/') != std::string::npos) return access(command.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/usr/bin:/bin";
  while (!folders.empty()) {
    size_t colon = folders.find(':');
    std::string folder(folders.substr(0, colon));
    if (access(((folder.empty() ? "." : folder) + "/" + command).c_str(), X_OK) == 0) return true;
    folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
  }
  return false;
}

std::string openCommand() {
  const char* configured = std::getenv("KAVRA_OPEN_COMMAND");
  return configured != nullptr && *configured != '\0' ? configured : "xdg-open";
}

// Starts the command on one argument, detached.
bool startDetached(const std::string& command, const std::string& argument) {
  // A short-lived sh puts the command in the background and exits at once, so the command
  // is adopted by init and never waited for. The names travel as arguments, never as
  // shell text.
  const char* script = "\"$0\" \"$1\" </dev/null &";
  const char* argv[] = {"sh", "-c", script, command.c_str(), argument.c_str(), nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
    return false;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::string HighlightedCopy(const std::string& path) {
  std::error_code error;
  fs::path record = fs::temp_directory_path(error) / kRecordName;
  if (error) return {};
  int fd = ::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat info {};
  std::string text;
  if (::fstat(fd, &info) == 0 && ownFile(info) && info.st_size < 2 * 8192) {
    text.resize(static_cast<size_t>(info.st_size));
    ssize_t got = ::read(fd, text.data(), text.size());
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  }
  ::close(fd);
  std::istringstream in(text);
  std::string original = readLine(in);
  std::string copy = readLine(in);
  if (original.empty() || copy.empty() || ::lstat(copy.c_str(), &info) != 0 || !ownFile(info)) return {};
  return sameFile(original, path) ? copy : std::string();
}

bool OpenDocument(const std::string& path) {
  if (path.empty()) return false;
  const std::string command = openCommand();
  if (!runnable(command)) return false;
  // An absolute path cannot be taken for an option of the command ("-x.pdf").
  std::error_code error;
  std::string file = fs::absolute(documentToOpen(path), error).string();
  if (error) return false;
  return startDetached(command, file);
}

bool OpenAddress(const std::string& url) {
  // A web address only: nothing that the command could take for a file or an option.
  if (!url.starts_with("http://") && !url.starts_with("https://")) return false;
  const std::string command = openCommand();
  return runnable(command) && startDetached(command, url);
}

}  // namespace shell
