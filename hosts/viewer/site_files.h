// The static files of a published site: maps a decoded URL path to an open file inside the
// site folder, and to nothing outside it.
#ifndef KAVRA_HOSTS_VIEWER_SITE_FILES_H
#define KAVRA_HOSTS_VIEWER_SITE_FILES_H

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace viewer {

// An owned file descriptor; closed with the object.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();

 private:
  int fd_ = -1;
};

struct SiteFile {
  enum class Kind {
    kFile,       // an open regular file inside the site
    kNotFound,   // missing, outside the site, or not a regular file
    kAddSlash,   // a folder named without its trailing '/': redirect to add it
  };
  Kind kind = Kind::kNotFound;
  UniqueFd fd;
  uint64_t size = 0;
  std::time_t modified = 0;
  std::string tag;   // changes whenever the file does: its inode, size and change time
  std::string name;  // the last name of the request; its extension picks the content type
};

class SiteFiles {
 public:
  // root: the site folder; resolved to its canonical path (it must exist).
  explicit SiteFiles(const std::string& root);

  // The canonical site folder, without a trailing '/'.
  const std::string& root() const { return root_; }

  // Maps a decoded URL path ("/docs/a.htm"). Paths that leave the site in any way give
  // kNotFound: a ".." segment, a NUL byte, a symbolic link to somewhere outside. '\' counts
  // as a separator like '/'. A folder serves its index.htm.
  SiteFile Resolve(std::string_view decoded_path) const;

 private:
  bool Contains(const std::string& real_path) const;
  SiteFile OpenRegular(const std::string& real_path, std::string name) const;

  std::string root_;
};

}  // namespace viewer

#endif  // KAVRA_HOSTS_VIEWER_SITE_FILES_H
