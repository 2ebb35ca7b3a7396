// A fresh folder for one test, also made the process's TMPDIR, so tests that use the
// system temporary folder can run side by side. Removed with everything in it at the end.
#ifndef KAVRA_TESTS_SUPPORT_TEMP_DIR_H
#define KAVRA_TESTS_SUPPORT_TEMP_DIR_H

#include <string>

namespace testhost {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }  // no trailing '/'
  // path/name
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Writes bytes to path/name (folders below are created) and returns the full path.
  std::string Write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
  std::string oldTmpdir_;
  bool hadTmpdir_ = false;
};

// The whole content of a file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace testhost

#endif  // KAVRA_TESTS_SUPPORT_TEMP_DIR_H
