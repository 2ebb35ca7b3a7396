#include "search/engine/file_util.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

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

TEST(TempFolderTest, TakesTheFirstFreeCounterPrivatelyAndRemovesItWhenDone) {
  testhost::TempDir dir;  // is TMPDIR now
  EXPECT_EQ(GetTempFolder(), dir.path() + "/");
  const std::string base = dir.path() + "/kvrsrch";
  CTempFolder first = MakeTempFolder();
  EXPECT_EQ(first.GetPath(), base + "0");
  struct stat info {};
  ASSERT_EQ(::lstat(first.GetPath().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  CTempFolder second = MakeTempFolder();
  EXPECT_EQ(second.GetPath(), base + "1");
  dir.Write("kvrsrch0/sub/work file", "x");
  first.Remove();
  EXPECT_FALSE(fs::exists(base + "0"));
  EXPECT_EQ(MakeTempFolder().GetPath(), base + "0");  // free again, and gone with the object
  EXPECT_FALSE(fs::exists(base + "0"));

  // Every name held: no folder, rather than one that another run uses.
  std::vector<CTempFolder> held;
  for (CTempFolder folder = MakeTempFolder(); !folder.IsEmpty(); folder = MakeTempFolder())
    held.push_back(std::move(folder));
  EXPECT_EQ(held.size(), 254u);  // with `second`, kvrsrch0 to kvrsrchfe
  EXPECT_EQ(held.back().GetPath(), base + "fe");
}

// Runs body in a child process, which waits for a byte on its start pipe first, writes what
// body returns to its result pipe, then lives on until it is killed.
struct Child {
  pid_t pid = -1;
  int start = -1, result = -1;
};

Child StartChild(const std::function<std::string()>& body) {
  int start[2], result[2];
  if (::pipe(start) != 0 || ::pipe(result) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(start[1]);
    ::close(result[0]);
    char go;
    if (::read(start[0], &go, 1) != 1) ::_exit(1);
    std::string answer = body() + "\n";
    if (::write(result[1], answer.data(), answer.size()) < 0) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(start[0]);
  ::close(result[1]);
  return {pid, start[1], result[0]};
}

std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

void EndChild(Child& child) {
  ::kill(child.pid, SIGKILL);
  ::close(child.start);
  ::close(child.result);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
}

// Processes that start together each get a folder of their own (a name was once taken by
// looking for a free one, then made: two runs could share it).
TEST(TempFolderTest, FoldersMadeAtOnceAreNeverShared) {
  testhost::TempDir dir;
  std::vector<Child> children;
  for (int i = 0; i < 16; ++i) {
    children.push_back(StartChild([] {
      static CTempFolder folder;  // held until the process ends
      folder = MakeTempFolder();
      std::ofstream(folder.GetPath() + "/owner") << ::getpid();
      return folder.GetPath();
    }));
    ASSERT_GT(children.back().pid, 0);
  }
  for (Child& child : children) ASSERT_EQ(::write(child.start, "g", 1), 1);
  std::set<std::string> folders;
  for (Child& child : children) {
    std::string folder = ReadLine(child.result);
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(folders.insert(folder).second) << folder << " twice";
    EXPECT_EQ(testhost::ReadFile(folder + "/owner"), std::to_string(child.pid));
  }
  for (Child& child : children) EndChild(child);
}

// A killed run leaves its folder; the next run removes it, and only such folders: never one
// a living run holds, another user's, or what a link leads to.
TEST(TempFolderTest, TheNextRunRemovesTheFoldersOfKilledRuns) {
  testhost::TempDir dir;
  auto holder = [](bool unique) {
    return [unique] {
      static CTempFolder folder;
      folder = unique ? MakeUniqueTempFolder("kavra-publish-") : MakeTempFolder();
      std::ofstream(folder.GetPath() + "/work") << "half done";
      return folder.GetPath();
    };
  };
  Child killed = StartChild(holder(false)), living = StartChild(holder(false));
  Child killedUnique = StartChild(holder(true)), livingUnique = StartChild(holder(true));
  std::vector<std::string> folders;
  for (Child* child : {&killed, &living, &killedUnique, &livingUnique}) {
    ASSERT_EQ(::write(child->start, "g", 1), 1);
    folders.push_back(ReadLine(child->result));
    ASSERT_FALSE(folders.back().empty());
  }
  EndChild(killed);
  EndChild(killedUnique);
  // Left by a run from before folders had a lock, another user's, a link to a folder.
  const std::string unlocked = dir.Write("kvrsrch9/work", "old");
  const std::string foreign = dir.Write("kvrsrcha/work", "theirs");
  ASSERT_EQ(::chown(dir.File("kvrsrcha").c_str(), 12345, 12345), 0);
  const std::string target = dir.Write("elsewhere/keep", "mine");
  fs::create_directory_symlink(dir.File("elsewhere"), dir.File("kvrsrchb"));
  // Names of other families stay.
  const std::string other = dir.Write("kvrsrch-notes/keep", "mine");

  CTempFolder next = MakeTempFolder();
  CTempFolder nextUnique = MakeUniqueTempFolder("kavra-publish-");
  // The killed runs' folders are gone; the first name is free again and taken anew.
  EXPECT_EQ(next.GetPath(), folders[0]);
  EXPECT_FALSE(fs::exists(folders[0] + "/work"));
  EXPECT_FALSE(fs::exists(folders[2]));
  EXPECT_EQ(testhost::ReadFile(folders[1] + "/work"), "half done");  // living
  EXPECT_EQ(testhost::ReadFile(folders[3] + "/work"), "half done");
  EXPECT_FALSE(fs::exists(unlocked));
  EXPECT_EQ(testhost::ReadFile(foreign), "theirs");
  EXPECT_EQ(testhost::ReadFile(target), "mine");
  EXPECT_TRUE(fs::is_symlink(dir.File("kvrsrchb")));
  EXPECT_EQ(testhost::ReadFile(other), "mine");
  EndChild(living);
  EndChild(livingUnique);
}

}  // namespace
