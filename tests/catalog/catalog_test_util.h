// A fresh site folder per test, and catalogue files built byte by byte.
#ifndef KAVRA_TESTS_CATALOG_CATALOG_TEST_UTIL_H
#define KAVRA_TESTS_CATALOG_CATALOG_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// Little-endian bytes, appended in order.
struct Bytes {
  std::string data;
  Bytes& u8(uint32_t v) { data += char(v & 0xFF); return *this; }
  Bytes& u16(uint32_t v) { return u8(v).u8(v >> 8); }
  Bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Bytes& raw(const std::string& bytes) { data += bytes; return *this; }
  Bytes& str(const std::string& text) { return u8(uint32_t(text.size())).raw(text); }  // < 255
  Bytes& key(const std::string& text, uint32_t posting) { raw(text).u8(0); return u32(posting); }
};

// A site root of its own (also TMPDIR, so nothing else collides) with an index folder.
class SiteFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* before = std::getenv("TMPDIR");
    had_tmpdir_ = before != nullptr;
    if (before) saved_tmpdir_ = before;
    std::string pattern = (std::filesystem::temp_directory_path() / "kavra-catalog-XXXXXX");
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    setenv("TMPDIR", root_.c_str(), 1);
    std::filesystem::create_directory(index());
  }
  // TMPDIR goes back to what it was: the next test makes its folder where this one did.
  void TearDown() override {
    if (had_tmpdir_)
      setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::string root() const { return root_.string() + "/"; }
  std::filesystem::path index() const { return root_ / "index"; }

  void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(index() / name, std::ios::binary | std::ios::trunc) << bytes;
  }
  void WriteCatalog(const std::string& directory, const std::string& pages,
                    const std::string& postings) {
    WriteFile("kavraf.dat", directory);
    WriteFile("kavraf.idx", pages);
    WriteFile("kavraf.wdf", postings);
  }

  std::filesystem::path root_;

 private:
  std::string saved_tmpdir_;
  bool had_tmpdir_ = false;
};

#endif  // KAVRA_TESTS_CATALOG_CATALOG_TEST_UTIL_H
