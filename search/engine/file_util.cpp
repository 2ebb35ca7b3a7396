#include "search/engine/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>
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

namespace {

constexpr const char* kLockName = ".lock";

// Whether lockFd is still the file at folder/.lock: a folder removed as stale after we
// opened its lock took that file with it.
bool LockIsInPlace(const std::string& folder, int lockFd) {
  struct stat open {}, named {};
  return ::fstat(lockFd, &open) == 0 && ::lstat(JoinPath(folder, kLockName).c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Locks folder/.lock, made anew (a folder just made) or as it is (a leftover's): the
// descriptor, or -1 with errno EEXIST, EWOULDBLOCK or ESTALE when another run holds the
// folder or has just removed it, another errno when the file cannot be had.
int TakeLock(const std::string& folder, bool fresh) {
  const std::string path = JoinPath(folder, kLockName);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST && !fresh) fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  int error = ::flock(fd, LOCK_EX | LOCK_NB) != 0 ? errno : LockIsInPlace(folder, fd) ? 0 : ESTALE;
  if (error == 0) return fd;
  ::close(fd);
  errno = error;
  return -1;
}

bool HeldByAnotherRun(int error) { return error == EEXIST || error == EWOULDBLOCK || error == ESTALE; }

// Folders of a family of names left by processes of this user that were killed: their lock
// is free (or they have none, made before folders had one). Each is locked before it goes,
// so that a folder being made, or one another run is removing, is left alone.
void RemoveStaleTempFolders(const std::string& temp, const std::string& prefix, bool (*isSuffix)(std::string_view)) {
  std::vector<std::string> found;
  if (DIR* folder = ::opendir(temp.c_str())) {
    while (const dirent* entry = ::readdir(folder)) {
      std::string_view name = entry->d_name;
      if (name.size() > prefix.size() && name.starts_with(prefix) && isSuffix(name.substr(prefix.size())))
        found.push_back(JoinPath(temp, std::string(name)));
    }
    ::closedir(folder);
  }
  for (const std::string& path : found) {
    struct stat info {};
    // Another user's folder, or a link, is never touched.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
    int lock = TakeLock(path, false);
    if (lock < 0) continue;
    DeleteFolderTree(path);
    ::close(lock);
  }
}

bool IsCounter(std::string_view suffix) {
  return suffix.size() <= 2 && suffix.find_first_not_of("0123456789abcdef") == std::string_view::npos &&
         (suffix.size() == 1 || suffix[0] != '0');
}

bool IsUniqueSuffix(std::string_view suffix) {
  return suffix.size() == 6 &&
         suffix.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") ==
             std::string_view::npos;
}

}  // namespace

CTempFolder::CTempFolder(CTempFolder&& other) noexcept
    : m_strPath(std::exchange(other.m_strPath, {})), m_nLock(std::exchange(other.m_nLock, -1)) {}

CTempFolder& CTempFolder::operator=(CTempFolder&& other) noexcept {
  if (this != &other) {
    Remove();
    m_strPath = std::exchange(other.m_strPath, {});
    m_nLock = std::exchange(other.m_nLock, -1);
  }
  return *this;
}

CTempFolder::~CTempFolder() { Remove(); }

void CTempFolder::Remove() {
  // Deleted while still locked: no other run takes it for a leftover half-way.
  if (!m_strPath.empty()) DeleteFolderTree(m_strPath);
  if (m_nLock >= 0) ::close(m_nLock);
  m_strPath.clear();
  m_nLock = -1;
}

CTempFolder MakeTempFolder() {
  const std::string temp = StripTrailingSlash(GetTempFolder());
  RemoveStaleTempFolders(temp, "kvrsrch", IsCounter);
  const std::string base = JoinPath(temp, "kvrsrch");
  char counter[8];
  for (unsigned n = 0; n <= 0xfe; ++n) {
    std::snprintf(counter, sizeof counter, "%x", n);
    const std::string path = base + counter;
    if (::mkdir(path.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return {};
    }
    // A run that took the new folder for a leftover has its lock; the folder goes.
    int lock = TakeLock(path, true);
    if (lock >= 0) return CTempFolder(path, lock);
    if (!HeldByAnotherRun(errno)) {
      ::rmdir(path.c_str());
      return {};
    }
  }
  return {};
}

CTempFolder MakeUniqueTempFolder(const std::string& prefix) {
  const std::string temp = StripTrailingSlash(GetTempFolder());
  RemoveStaleTempFolders(temp, prefix, IsUniqueSuffix);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string pattern = JoinPath(temp, prefix + "XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    int lock = TakeLock(pattern, true);
    if (lock >= 0) return CTempFolder(pattern, lock);
    if (!HeldByAnotherRun(errno)) {
      ::rmdir(pattern.c_str());
      return {};
    }
  }
  return {};
}
