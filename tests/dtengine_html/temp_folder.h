// A fresh temporary folder per test program, set as TMPDIR so that parallel runs and the
// engine's own temporary files never meet.
#ifndef KAVRA_TESTS_DTENGINE_HTML_TEMP_FOLDER_H
#define KAVRA_TESTS_DTENGINE_HTML_TEMP_FOLDER_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace dtengine::testing {

inline const std::filesystem::path& tempFolder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "dtengine_html.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    ::setenv("TMPDIR", pattern.c_str(), 1);
    return std::filesystem::path(pattern);
  }();
  return folder;
}

// Removes the folder when the program ends.
class TempFolderEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { tempFolder(); }
  void TearDown() override { std::filesystem::remove_all(tempFolder()); }
};

inline std::string writeFile(const std::string& name, std::string_view bytes) {
  const std::string path = (tempFolder() / name).string();
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace dtengine::testing

#endif  // KAVRA_TESTS_DTENGINE_HTML_TEMP_FOLDER_H
