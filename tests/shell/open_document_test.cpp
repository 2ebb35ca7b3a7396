#include "platform/shell/shell.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

// A fresh temporary folder (TMPDIR too, where "~dtpdf.tmp" lives) and a recorder script as
// the open command: it appends its arguments to a log, one line per call.
class OpenDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(::testing::TempDir()) / ("open-" + std::to_string(getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "tmp");
    setenv("TMPDIR", (folder_ / "tmp").c_str(), 1);
    log_ = folder_ / "opened.log";
    fs::path recorder = folder_ / "recorder with space.sh";
    // One write per call, so a half-written line is never read.
    std::ofstream(recorder) << "#!/bin/sh\nline=\nfor a in \"$@\"; do line=\"$line[$a]\"; done\n"
                            << "printf '%s\\n' \"$line\" >> '" << log_.string() << "'\n";
    fs::permissions(recorder, fs::perms::owner_all);
    setenv("KAVRA_OPEN_COMMAND", recorder.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KAVRA_OPEN_COMMAND");
    fs::remove_all(folder_);
  }

  fs::path makeFile(const std::string& name) {
    fs::path path = folder_ / name;
    std::ofstream(path) << "%PDF-1.4\n";
    return path;
  }
  void record(const std::string& original, const std::string& copy) {
    std::ofstream(folder_ / "tmp" / "~dtpdf.tmp") << original << "\n" << copy << "\n";
  }
  // What the recorder saw; it runs detached, so wait a little for its line.
  std::string opened() {
    for (int i = 0; i < 200; ++i) {
      std::ifstream in(log_);
      std::stringstream text;
      text << in.rdbuf();
      if (!text.str().empty()) return text.str();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }

  fs::path folder_, log_;
};

TEST_F(OpenDocumentTest, OpensTheHighlightedCopyOnlyOfItsOwnOriginal) {
  fs::path report = makeFile("report.pdf"), other = makeFile("other.pdf"), copy = makeFile("report-hits.pdf");
  struct Case {
    const char* name;
    std::string recordedOriginal;
    std::string recordedCopy;
    fs::path asked;
    fs::path expected;
  };
  const Case kCases[] = {
      {"the recorded original", report.string(), copy.string(), report, copy},
      {"the same file spelled otherwise", (folder_ / "tmp" / ".." / "report.pdf").string(), copy.string(), report, copy},
      {"another file", report.string(), copy.string(), other, other},
      {"a copy that is gone", report.string(), (folder_ / "gone.pdf").string(), report, report},
      {"no record", "", "", report, report},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(log_);
    fs::remove(folder_ / "tmp" / "~dtpdf.tmp");
    if (!c.recordedOriginal.empty()) record(c.recordedOriginal, c.recordedCopy);
    ASSERT_TRUE(shell::OpenDocument(c.asked.string()));
    EXPECT_EQ(opened(), "[" + c.expected.string() + "]\n");
  }
}

// The temporary folder may be shared: a record or a copy that another user could have put
// there, or changed, is not taken, and the original opens.
TEST_F(OpenDocumentTest, TakesOnlyARecordAndACopyOfThisUsersOwn) {
  fs::path report = makeFile("report.pdf"), copy = makeFile("report-hits.pdf");
  const fs::path recordPath = folder_ / "tmp" / "~dtpdf.tmp";
  const bool root = ::geteuid() == 0;  // only root can hand a file to another user
  struct Case {
    const char* name;
    std::function<void()> spoil;
    bool taken;
  };
  const Case kCases[] = {
      {"a record of this user's", [] {}, true},
      {"a record that is a link", [&] {
         fs::rename(recordPath, folder_ / "elsewhere");
         fs::create_symlink(folder_ / "elsewhere", recordPath);
       }, false},
      {"a record anyone may write", [&] { fs::permissions(recordPath, fs::perms::all); }, false},
      {"a record of another user's", [&] {
         if (root) {
           ASSERT_EQ(::chown(recordPath.c_str(), 12345, 12345), 0);
         }
       }, !root},
      {"a copy that is a link", [&] {
         fs::remove(recordPath);
         fs::create_symlink(copy, folder_ / "link-hits.pdf");
         record(report.string(), (folder_ / "link-hits.pdf").string());
       }, false},
      {"a copy of another user's", [&] {
         if (root) {
           ASSERT_EQ(::chown(copy.c_str(), 12345, 12345), 0);
         }
       }, !root},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(recordPath);
    fs::remove(folder_ / "elsewhere");
    fs::remove(folder_ / "link-hits.pdf");
    ASSERT_EQ(::chown(copy.c_str(), ::geteuid(), ::getegid()), 0);
    record(report.string(), copy.string());
    c.spoil();
    EXPECT_EQ(shell::HighlightedCopy(report.string()), c.taken ? copy.string() : "");
  }
}

// The path reaches the command as one argument, whatever it holds: no shell reads it.
TEST_F(OpenDocumentTest, PassesThePathAsOneArgument) {
  fs::path odd = makeFile("a $(touch pwned) 'quote\" ; b.pdf");
  ASSERT_TRUE(shell::OpenDocument(odd.string()));
  EXPECT_EQ(opened(), "[" + odd.string() + "]\n");
  EXPECT_FALSE(fs::exists(folder_ / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(OpenDocumentTest, FailsWhenNothingCanBeStarted) {
  EXPECT_FALSE(shell::OpenDocument(""));
  setenv("KAVRA_OPEN_COMMAND", (folder_ / "no-such-program").c_str(), 1);
  EXPECT_FALSE(shell::OpenDocument(makeFile("x.pdf").string()));
}

}  // namespace
