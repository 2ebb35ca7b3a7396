#include "platform/shell/content_types.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// The system's database, as ./run installs it (shared-mime-info, media-types).
TEST(ContentTypes, ComeFromTheSystemsMimeDatabase) {
  struct Case {
    const char* name;
    const char* type;
  } const kCases[] = {
      {"kvr00001.htm", "text/html"},
      {"docs/kvr00000/kvr00002.PDF", "application/pdf"},
      {"a.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"a.odt", "application/vnd.oasis.opendocument.text"},
      {"a.odp", "application/vnd.oasis.opendocument.presentation"},
      {"tool.py", "text/x-python"},
      {"data.json", "application/json"},
      {"table.csv", "text/csv"},
      {"notes.md", "text/markdown"},
      {"logo.png", "image/png"},
      {"archive.tar.gz", "application/x-compressed-tar"},
      {"no-extension", "application/octet-stream"},
      {"x.qqqq", "application/octet-stream"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shell::ContentTypeForName(c.name), c.type);
  }
  // One type under its other names: the canonical one first.
  std::vector<std::string> names = shell::ContentTypeNames("application/x-javascript");
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], "application/javascript");
  EXPECT_NE(std::find(names.begin(), names.end(), "application/x-javascript"), names.end());
  EXPECT_EQ(shell::ContentTypeNames("text/plain")[0], "text/plain");
}

// What goes out with a charset: text, and what the database makes a kind of text.
TEST(ContentTypes, TextTypesAreTextAndWhatTheDatabaseMakesText) {
  struct Case {
    const char* type;
    bool text;
  } const kCases[] = {
      {"text/plain", true},          {"text/markdown", true},        {"text/x-python", true},
      {"Text/CSV", true},            {"application/json", true},     {"application/x-shellscript", true},
      {"application/x-yaml", true},  {"text/plain; charset=x", true},
      // HTML and XML name their own charset; the rest is no text.
      {"text/html", false},          {"application/xhtml+xml", false}, {"image/svg+xml", false},
      {"application/xml", false},    {"application/pdf", false},     {"image/png", false},
      {"application/octet-stream", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(shell::IsTextType(c.type), c.text);
  }
}

class ContentTypeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(::testing::TempDir()) / ("content-types-" + std::to_string(getpid()));
    fs::create_directories(folder_ / "share" / "mime");
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path write(const std::string& name, const std::string& bytes) {
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
    return folder_ / name;
  }
  fs::path folder_;
};

// The rules of the database files: the higher weight, then the longer pattern; case-sensitive
// globs; literal names and patterns; aliases; mime.types for what the globs do not name.
TEST_F(ContentTypeFiles, ReadGlobsAliasesAndMimeTypes) {
  write("share/mime/globs2",
        "# comment\n"
        "60:text/x-python:*.py\n"
        "50:text/x-python3:*.py\n"
        "50:application/gzip:*.gz\n"
        "50:application/x-compressed-tar:*.tar.gz\n"
        "50:text/x-c++src:*.C:cs\n"
        "50:text/x-csrc:*.c\n"
        "50:text/x-makefile:makefile\n"
        "50:text/troff:*.[1-9]\n"
        "50:__NOGLOBS__:*.zzz\n");
  write("share/mime/aliases", "application/x-gzip application/gzip\napplication/x-sh application/x-shellscript\n");
  // A kind of text two steps away, under its alias too; a loop is no text.
  write("share/mime/subclasses",
        "application/x-shellscript application/x-script\napplication/x-script text/plain\n"
        "application/x-one application/x-two\napplication/x-two application/x-one\n");
  write("mime.types", "# type extensions\ntext/x-fallback qqq qqr\napplication/x-python py\n");
  auto database = shell::MimeDatabase::Load({(folder_ / "share").string()}, {(folder_ / "mime.types").string()});
  struct Case {
    const char* name;
    const char* type;
  } const kCases[] = {
      {"a.py", "text/x-python"},       {"A.PY", "text/x-python"},         {"x.gz", "application/gzip"},
      {"x.tar.gz", "application/x-compressed-tar"},                        {"x.C", "text/x-c++src"},
      {"x.c", "text/x-csrc"},          {"Makefile", "text/x-makefile"},   {"ls.1", "text/troff"},
      {"a.QQR", "text/x-fallback"},    {"a.zzz", "application/octet-stream"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(database->TypeForName(c.name), c.type);
  }
  EXPECT_EQ(database->Names("application/x-gzip"), (std::vector<std::string>{"application/gzip", "application/x-gzip"}));
  EXPECT_EQ(database->Names("Application/GZIP"), (std::vector<std::string>{"application/gzip", "application/x-gzip"}));
  EXPECT_TRUE(database->IsTextType("application/x-shellscript"));
  EXPECT_TRUE(database->IsTextType("application/x-sh"));
  EXPECT_FALSE(database->IsTextType("application/x-one"));
  EXPECT_FALSE(database->IsTextType("application/gzip"));
}

// A name the database does not know is text/plain when the file's bytes are text.
TEST_F(ContentTypeFiles, AnUnknownNameIsTextWhenItsBytesAre) {
  EXPECT_EQ(shell::ContentTypeForFile(write("LICENCE-kiwi", "Permission is granted\n").string()), "text/plain");
  EXPECT_EQ(shell::ContentTypeForFile(write("notes.qqqq", "Z\xFCrich\r\n").string()), "text/plain");
  EXPECT_EQ(shell::ContentTypeForFile(write("blob.qqqq", std::string("\x7F" "ELF\0\1", 6)).string()),
            "application/octet-stream");
  EXPECT_EQ(shell::ContentTypeForFile((folder_ / "missing.qqqq").string()), "application/octet-stream");
  EXPECT_EQ(shell::ContentTypeForFile(write("page.htm", std::string("\0\0", 2)).string()), "text/html");
}

}  // namespace
