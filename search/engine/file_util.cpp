#include "search/engine/file_util.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (IsSeparator(folder.back())) return folder + name;
  return folder + "/" + name;
}

std::string GetExtension(const std::string& path) {
  size_t start = path.find_last_of("\\/");
  start = (start == std::string::npos) ? 0 : start + 1;
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < start) return "";
  return path.substr(dot);
}

std::string StripTrailingSlash(const std::string& path) {
  if (path.size() < 2 || !IsSeparator(path.back())) return path;
  if (path[path.size() - 2] == ':') return path;
  return path.substr(0, path.size() - 1);
}

std::string GetParentFolder(const std::string& path) {
  if (path.empty() || path.back() == ':') return path;
  std::string stripped = StripTrailingSlash(path);
  size_t sep = stripped.find_last_of("\\/");
  if (sep == std::string::npos) return stripped;
  // "C:\index" -> "C:\": the separator after a drive stays.
  if (sep > 0 && stripped[sep - 1] == ':') return stripped.substr(0, sep + 1);
  // "/index" -> "/": the root keeps its separator.
  if (sep == 0) return "/";
  std::string parent = stripped.substr(0, sep);
  // "\\server" has no parent of its own.
  if (parent == "\\") return path;
  return parent;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FolderExists(const std::string& path) {
  std::string stripped = StripTrailingSlash(path);
  struct stat st;
  return !stripped.empty() && ::stat(stripped.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRootPath(const std::string& path) {
  size_t n = path.size();
  if (n == 0) return true;
  if (path == "/") return true;
  if (n == 2 && path[1] == ':') return true;
  if (n == 3 && path[1] == ':' && IsSeparator(path[2])) return true;
  if (n > 2 && path[0] == '\\' && path[1] == '\\') {
    size_t sep = path.find_first_of("\\/", 2);
    return sep == std::string::npos || sep == n - 1;
  }
  return false;
}

bool MakeFolderPath(const std::string& path) {
  if (path.empty() || FolderExists(path)) return true;
  if (IsRootPath(path)) return false;
  std::string parent = GetParentFolder(path);
  // A bare relative name is its own parent: create it where we stand rather than recurse.
  if (parent != path && !MakeFolderPath(parent)) return false;
  std::string stripped = StripTrailingSlash(path);
  if (::mkdir(stripped.c_str(), 0777) == 0) return true;
  return FolderExists(stripped);  // another process may have made it meanwhile
}

void DeleteFolderTree(const std::string& path) {
  std::string folder = StripTrailingSlash(path);
  std::error_code ec;
  if (fs::is_symlink(folder, ec)) {
    fs::remove(folder, ec);
    return;
  }
  if (!fs::is_directory(folder, ec)) return;
  // Collect first: removing entries while iterating a directory is unspecified.
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  for (const fs::path& entry : entries) {
    if (fs::is_directory(fs::symlink_status(entry, ec)))
      DeleteFolderTree(entry.string());
    else
      ForceDeleteFile(entry.string());
  }
  fs::remove(folder, ec);
}

bool ForceDeleteFile(const std::string& path) {
  std::error_code ec;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISLNK(st.st_mode)) ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
  return fs::remove(path, ec) && !ec;
}

uint32_t GetFolderSize(const std::string& path) {
  std::string stripped = StripTrailingSlash(path);
  struct stat st;
  if (stripped.empty() || ::stat(stripped.c_str(), &st) != 0) return 0;
  if (S_ISREG(st.st_mode)) return static_cast<uint32_t>(st.st_size);
  if (!S_ISDIR(st.st_mode)) return 0;
  uint32_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(stripped, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.empty() && name[0] == '.') continue;
    // A link that leads back up would never end; sizes count what lies below, not links.
    if (it->is_symlink(ec)) continue;
    total += GetFolderSize(it->path().string());
  }
  return total;
}

std::string GetTempFolder() {
  std::error_code ec;
  std::string temp = fs::temp_directory_path(ec).string();
  if (ec || temp.empty()) temp = "/tmp";
  if (temp.back() != '/') temp += '/';
  return temp;
}

std::string MakeTempFolderName() {
  std::string base = JoinPath(GetTempFolder(), "kvrsrch");
  char counter[8];
  for (unsigned n = 0; n < 0xfe; ++n) {
    std::snprintf(counter, sizeof counter, "%x", n);
    if (!FolderExists(base + counter)) return base + counter;
  }
  return base + "fe";
}
