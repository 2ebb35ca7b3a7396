#include "search/engine/file_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(PathTest, JoinAndSplit) {
  const struct {
    const char* folder;
    const char* name;
    const char* joined;
  } kJoins[] = {
      {"/site", "index", "/site/index"},
      {"/site/", "index", "/site/index"},
      {"C:\\site", "index", "C:\\site/index"},
      {"C:\\site\\", "index", "C:\\site\\index"},
      {"/", "index", "/index"},
      {"", "index", "index"},
  };
  for (const auto& c : kJoins) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(JoinPath(c.folder, c.name), c.joined);
  }

  const struct {
    const char* path;
    const char* stripped;
    const char* parent;
    const char* extension;
  } kPaths[] = {
      {"/site/index/", "/site/index", "/site", ""},
      {"/index", "/index", "/", ""},
      {"/", "/", "/", ""},
      {"C:\\site\\index\\", "C:\\site\\index", "C:\\site", ""},
      {"C:\\site/index", "C:\\site/index", "C:\\site", ""},
      {"C:\\index", "C:\\index", "C:\\", ""},
      {"C:\\", "C:\\", "C:\\", ""},
      {"C:", "C:", "C:", ""},
      {"\\", "\\", "/", ""},  // a lone separator: the root
      {"\\\\server", "\\\\server", "\\\\server", ""},
      {"\\\\server\\share", "\\\\server\\share", "\\\\server", ""},
      {"name", "name", "name", ""},
      {"site//", "site/", "site", ""},
      {"", "", "", ""},
      {"C:\\docs\\kvr00000.d\\readme", "C:\\docs\\kvr00000.d\\readme", "C:\\docs\\kvr00000.d", ""},
      {"report.final.htm", "report.final.htm", "report.final.htm", ".htm"},
      {"/docs/kvr00001/kvr00001.pdf", "/docs/kvr00001/kvr00001.pdf", "/docs/kvr00001", ".pdf"},
      {"/home/.profile", "/home/.profile", "/home", ".profile"},
      {"trailing.", "trailing.", "trailing.", "."},
  };
  for (const auto& c : kPaths) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(StripTrailingSlash(c.path), c.stripped);
    EXPECT_EQ(GetParentFolder(c.path), c.parent);
    EXPECT_EQ(GetExtension(c.path), c.extension);
  }
}

TEST(PathTest, Roots) {
  for (const char* root : {"", "/", "C:", "c:", "C:\\", "C:/", "\\\\server", "\\\\server\\"}) {
    SCOPED_TRACE(root);
    EXPECT_TRUE(IsRootPath(root));
  }
  for (const char* other : {"\\", "\\\\server\\share", "/site", "C:\\site", "site", "C:x"}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(IsRootPath(other));
  }
}

TEST(FolderTest, ExistenceAndCreation) {
  testhost::TempDir dir;
  std::string file = dir.Write("a.txt", "abc");
  EXPECT_TRUE(FileExists(file));
  EXPECT_FALSE(FileExists(dir.path()));
  EXPECT_FALSE(FileExists(dir.File("none")));
  EXPECT_FALSE(FileExists(""));
  EXPECT_TRUE(FolderExists(dir.path()));
  EXPECT_TRUE(FolderExists(dir.path() + "/"));
  EXPECT_FALSE(FolderExists(file));
  EXPECT_FALSE(FolderExists(""));

  std::string deep = dir.File("x/y/z/");  // a trailing separator allowed
  EXPECT_TRUE(MakeFolderPath(deep));
  EXPECT_TRUE(FolderExists(dir.File("x/y/z")));
  EXPECT_TRUE(MakeFolderPath(deep));  // already there
  EXPECT_TRUE(MakeFolderPath(""));
  EXPECT_TRUE(MakeFolderPath("/"));
  EXPECT_FALSE(MakeFolderPath(file + "/sub"));  // a file stands in the way
  EXPECT_FALSE(MakeFolderPath("Q:"));           // a root that does not exist
}

TEST(FolderTest, DeleteTreeRemovesEverythingButFollowsNoLinks) {
  testhost::TempDir dir;
  std::string outside = dir.Write("outside/keep.txt", "keep");
  dir.Write("tree/a.txt", "a");
  dir.Write("tree/.hidden", "h");
  dir.Write("tree/sub/deeper/b.txt", "b");
  std::string readOnly = dir.Write("tree/sub/ro.txt", "r");
  ::chmod(readOnly.c_str(), 0444);
  fs::create_directory_symlink(dir.File("outside"), dir.File("tree/link"));

  DeleteFolderTree(dir.File("tree/"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.File("tree"))));
  EXPECT_TRUE(FileExists(outside));

  DeleteFolderTree(dir.File("missing"));  // nothing to do, no failure
  EXPECT_FALSE(ForceDeleteFile(dir.File("missing")));
  std::string other = dir.Write("ro2.txt", "x");
  ::chmod(other.c_str(), 0444);
  EXPECT_TRUE(ForceDeleteFile(other));
  EXPECT_FALSE(fs::exists(other));
}

TEST(FolderTest, SizeCountsFilesBelowAndWraps) {
  testhost::TempDir dir;
  dir.Write("t/a", std::string(10, 'a'));
  dir.Write("t/s/b", std::string(32, 'b'));
  dir.Write("t/.skip", std::string(1000, 'c'));
  fs::create_symlink(dir.File("t/s/b"), dir.File("t/link"));
  EXPECT_EQ(GetFolderSize(dir.File("t")), 42u);
  EXPECT_EQ(GetFolderSize(dir.File("t/")), 42u);
  EXPECT_EQ(GetFolderSize(dir.File("t/a")), 10u);
  EXPECT_EQ(GetFolderSize(dir.File("none")), 0u);

  // A sparse file just over 4 GiB takes no space and shows the wrap.
  std::string big = dir.Write("big/f", "");
  ASSERT_EQ(::truncate(big.c_str(), (1ll << 32) + 5), 0);
  dir.Write("big/g", "xx");
  EXPECT_EQ(GetFolderSize(big), 5u);
  EXPECT_EQ(GetFolderSize(dir.File("big")), 7u);
}

TEST(TempFolderTest, NamesTheFirstFreeCounter) {
  testhost::TempDir dir;  // is TMPDIR now
  EXPECT_EQ(GetTempFolder(), dir.path() + "/");
  std::string base = dir.path() + "/kvrsrch";
  EXPECT_EQ(MakeTempFolderName(), base + "0");
  fs::create_directory(base + "0");
  fs::create_directory(base + "1");
  EXPECT_EQ(MakeTempFolderName(), base + "2");
  for (int n = 2; n <= 9; ++n) fs::create_directory(base + std::to_string(n));
  EXPECT_EQ(MakeTempFolderName(), base + "a");
  char name[16];
  for (int n = 0; n <= 0xfe; ++n) {
    std::snprintf(name, sizeof name, "%x", n);
    fs::create_directories(base + name);
  }
  EXPECT_EQ(MakeTempFolderName(), base + "fe");  // all taken: the last one
}

}  // namespace
