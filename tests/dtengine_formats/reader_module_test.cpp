// The reader module: opened only when an Office or PDF document is read, found beside the
// engine wherever the pair is copied, and a clear reason when it is missing.
#include "platform/dtengine/reader_module.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "tests/dtengine_formats/engine_support.h"

namespace kavra_test {
namespace {

struct ProgramRun {
  int status = -1;
  std::string out;  // standard output and error
};

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a command line program with the environment prefix (VAR=value ...) and arguments.
ProgramRun runProgram(const std::string& environment, const std::string& program, const std::vector<std::string>& args) {
  std::string command = environment + " " + quoted(program);
  for (const std::string& a : args) command += " " + quoted(a);
  command += " 2>&1";
  ProgramRun result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool mentions(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ReaderModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = freshFolder("reader-module"); }
  fs::path folder_;
};

TEST_F(ReaderModuleTest, ASearchLoadsNoDocumentLibraryAndAnOfficeDocumentLoadsThem) {
  fs::path page = folder_ / "page.htm";
  std::ofstream(page) << "<html><head><title>Kiwi</title></head><body>kiwi fruit</body></html>";
  std::string index = (folder_ / "index").string();
  ASSERT_EQ(runProgram("", DTENGINE_CLI, {"index", index, page.string()}).status, 0);

  // The dynamic loader names every library it opens.
  ProgramRun search = runProgram("LD_DEBUG=files", DTENGINE_CLI, {"search", index, "kiwi"});
  EXPECT_EQ(search.status, 0) << search.out;
  EXPECT_TRUE(mentions(search.out, "total 1")) << search.out;
  for (const char* library : {"libdtengine-readers", "poppler", "libgsf", "libzip", "pugixml", "cairo", "glib"})
    EXPECT_FALSE(mentions(search.out, library)) << library;

  ProgramRun docx = runProgram("LD_DEBUG=files", DTENGINE_CLI, {"title", kFixtures + "/report.docx"});
  EXPECT_EQ(docx.status, 0) << docx.out;
  for (const char* library : {"libdtengine-readers", "libzip", "pugixml"})
    EXPECT_TRUE(mentions(docx.out, library)) << library;
}

TEST_F(ReaderModuleTest, IsFoundBesideTheEngineWhereverBothAreCopied) {
  // A site's kavra/ folder holds the engine and the module side by side.
  fs::path runtime = folder_ / "site" / "kavra";
  fs::create_directories(runtime);
  fs::copy_file(DTENGINE_CLI, runtime / "dtengine");
  fs::copy_file(READER_MODULE, runtime / dtengine::kReaderModuleName);
  ProgramRun read = runProgram("", (runtime / "dtengine").string(), {"text", kFixtures + "/report.docx"});
  EXPECT_EQ(read.status, 0) << read.out;
  EXPECT_TRUE(mentions(read.out, "Kiwi")) << read.out;

  // Without it, HTML and text still read, and Office and PDF documents fail with a reason.
  fs::path alone = folder_ / "alone";
  fs::create_directories(alone);
  fs::copy_file(DTENGINE_CLI, alone / "dtengine");
  fs::path page = folder_ / "page.htm";
  std::ofstream(page) << "<html><body>kiwi fruit</body></html>";
  EXPECT_EQ(runProgram("", (alone / "dtengine").string(), {"text", page.string()}).out, "kiwi fruit\n");
  for (const char* document : {"/report.docx", "/report.pdf", "/report.doc"}) {
    ProgramRun missing = runProgram("", (alone / "dtengine").string(), {"text", kFixtures + document});
    EXPECT_EQ(missing.status, 1) << document;
    EXPECT_TRUE(mentions(missing.out, "the document readers are not installed: no libdtengine-readers.so"))
        << missing.out;
  }
}

}  // namespace
}  // namespace kavra_test
