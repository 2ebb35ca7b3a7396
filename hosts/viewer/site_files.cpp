#include "hosts/viewer/site_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace viewer {

namespace {

// realpath(3) into a string; empty when the path does not resolve.
std::string RealPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string result(resolved);
  std::free(resolved);
  return result;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

SiteFiles::SiteFiles(const std::string& root) : root_(RealPath(root)) {
  struct stat info {};
  if (root_.empty() || ::stat(root_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    throw std::runtime_error("the site folder " + root + " does not exist or is not a folder");
}

bool SiteFiles::Contains(const std::string& real_path) const {
  if (real_path == root_) return true;
  // The root "/" itself would make every path a member; keep the test exact for it too.
  std::string prefix = root_ == "/" ? root_ : root_ + "/";
  return real_path.compare(0, prefix.size(), prefix) == 0;
}

SiteFile SiteFiles::OpenRegular(const std::string& real_path, std::string name) const {
  SiteFile result;
  // O_NONBLOCK: opening a FIFO planted in the site must not wait for a writer.
  UniqueFd fd(::open(real_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return result;
  result.kind = SiteFile::Kind::kFile;
  result.fd = std::move(fd);
  result.size = static_cast<uint64_t>(info.st_size);
  result.modified = info.st_mtim.tv_sec;
  // A re-publish writes new copies (new inodes) that may carry older times than the ones they
  // replace, so the validator is the file's identity, not only its time.
  result.tag = "\"" + std::to_string(info.st_ino) + "-" + std::to_string(info.st_size) + "-" +
               std::to_string(info.st_ctim.tv_sec) + "." + std::to_string(info.st_ctim.tv_nsec) + "\"";
  result.name = std::move(name);
  return result;
}

SiteFile SiteFiles::Resolve(std::string_view decoded_path) const {
  if (decoded_path.find('\0') != std::string_view::npos) return {};
  if (decoded_path.empty() || (decoded_path[0] != '/' && decoded_path[0] != '\\')) return {};

  std::vector<std::string_view> names;
  size_t start = 0;
  while (start <= decoded_path.size()) {
    size_t end = decoded_path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = decoded_path.size();
    std::string_view name = decoded_path.substr(start, end - start);
    if (name == "..") return {};
    if (!name.empty() && name != ".") names.push_back(name);
    start = end + 1;
  }

  std::string candidate = root_;
  for (std::string_view name : names) {
    candidate += '/';
    candidate += name;
  }
  std::string real = RealPath(candidate);
  if (real.empty() || !Contains(real)) return {};

  struct stat info {};
  if (::stat(real.c_str(), &info) != 0) return {};
  if (S_ISDIR(info.st_mode)) {
    char last = decoded_path.back();
    if (last != '/' && last != '\\') {
      SiteFile redirect;
      redirect.kind = SiteFile::Kind::kAddSlash;
      return redirect;
    }
    std::string index = RealPath(real + "/index.htm");
    if (index.empty() || !Contains(index)) return {};
    return OpenRegular(index, "index.htm");
  }
  return OpenRegular(real, names.empty() ? std::string() : std::string(names.back()));
}

}  // namespace viewer
