// build/bin/dtengine, run as a user runs it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

#include "tests/dtengine/engine_fixture.h"

namespace dtengine_test {
namespace {

struct CliRun {
  int status = -1;
  std::string out;
};

// Runs the command line with arguments (each quoted for the shell); stderr joins stdout,
// standard input is empty.
CliRun runCli(const std::vector<std::string>& args) {
  std::string command = "'" DTENGINE_CLI "'";
  for (const auto& a : args) {
    std::string quoted;
    for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += " '" + quoted + "'";
  }
  command += " </dev/null 2>&1";
  CliRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class CliTest : public EngineTest {};

TEST_F(CliTest, IndexesSearchesAndPrintsResults) {
  fs::path a = write("a.htm", "<html><head><title>Kiwi Guide</title></head><body>kiwi fruit</body></html>");
  fs::path b = write("b.txt", "a kiwi");
  std::string idx = path("idx").string();
  CliRun indexed = runCli({"index", idx, a.string(), b.string()});
  EXPECT_EQ(indexed.status, 0);
  EXPECT_EQ(indexed.out, "indexed 2\n");

  CliRun found = runCli({"search", idx, "kiwi", "--max", "5"});
  EXPECT_EQ(found.status, 0);
  std::regex shape("total 2\n[0-9]+\t" + a.string() + "\tKiwi Guide\t1,3\n[0-9]+\t" + b.string() + "\tb.txt\t2\n");
  EXPECT_TRUE(std::regex_match(found.out, shape)) << found.out;
  EXPECT_EQ(runCli({"search", idx, "kiwi", "--max", "1"}).out.substr(0, 8), "total 2\n");
  CliRun fuzzy = runCli({"search", idx, "kiwo", "--flags", "1", "--fuzziness", "2"});
  EXPECT_EQ(fuzzy.out.substr(0, 8), "total 2\n");
  EXPECT_EQ(runCli({"search", idx, "guide kiwi", "--natural"}).out.substr(0, 8), "total 2\n");

  EXPECT_EQ(runCli({"text", a.string()}).out, "kiwi fruit\n");
  EXPECT_EQ(runCli({"title", a.string()}).out, "Kiwi Guide\n");
  EXPECT_EQ(runCli({"title", b.string()}).out, "b.txt\n");
}

TEST_F(CliTest, HighlightsAPage) {
  fs::path page = write("page.htm", "<html><head><title>Kiwi</title></head><body><p>A kiwi, a <i>kiwi</i>.</p></body></html>");
  CliRun marked = runCli({"highlight", page.string(), "kiwi", "--prefix", "[%%ThisHit%%", "--suffix", "]"});
  EXPECT_EQ(marked.status, 0);
  EXPECT_EQ(marked.out, "<html><head><title>Kiwi</title></head><body><p>A [1kiwi], a <i>[2kiwi]</i>.</p></body></html>");
  CliRun standard = runCli({"highlight", page.string(), "kiwi"});
  EXPECT_NE(standard.out.find("<A NAME=\"hit1\"></A>"), std::string::npos);
  EXPECT_NE(standard.out.find("/program/search/win32/hit2.gif"), std::string::npos);
}

// Regression: every run installed an empty index before adding, so a second run kept only
// its own files and a killed one left the index empty.
TEST_F(CliTest, IndexAddsToTheIndexThatIsThere) {
  std::string idx = path("idx").string();
  ASSERT_EQ(runCli({"index", idx, write("a.txt", "kiwi").string()}).status, 0);
  ASSERT_EQ(runCli({"index", idx, write("b.txt", "kiwi mango").string()}).status, 0);
  EXPECT_EQ(runCli({"search", idx, "kiwi"}).out.substr(0, 8), "total 2\n");

  // A run killed while it writes its documents leaves the two.
  std::string big;
  for (int i = 0; big.size() < 40u << 20; ++i) big += "tolstoy word" + std::to_string(i % 5000) + " ";
  std::string bigPath = write("big.txt", big).string();
  std::string cli = DTENGINE_CLI;
  std::vector<char*> argv = {cli.data(), const_cast<char*>("index"), idx.data(), bigPath.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, cli.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  // The run writes its shards in a folder of its own under TMPDIR: kill it once one is there.
  auto writing = [&] {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path("tmp"), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->path().filename().string().rfind("shard", 0) == 0) return true;
    return false;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!writing() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it could be killed";
  EXPECT_EQ(runCli({"search", idx, "kiwi"}).out.substr(0, 8), "total 2\n");
  EXPECT_EQ(runCli({"search", idx, "tolstoy"}).out.substr(0, 8), "total 0\n");
}

// Regression: the file list was one path per line, so a name holding a line break became two
// paths (here two other files, which would have been indexed in its place).
TEST_F(CliTest, IndexTakesAnyPathWholeFromArgumentsOrANulSeparatedList) {
  fs::path odd = write("line\nbreak.txt", "kiwi");
  write("line", "decoy");
  write("break.txt", "decoy");
  fs::path other = write("other\r.txt", "mango");
  std::string idx = path("idx").string();
  CliRun indexed = runCli({"index", idx, odd.string()});
  EXPECT_EQ(indexed.out, "indexed 1\n");
  CliRun found = runCli({"search", idx, "kiwi"});
  EXPECT_NE(found.out.find("\t" + odd.string() + "\t"), std::string::npos) << found.out;
  EXPECT_EQ(runCli({"search", idx, "decoy"}).out, "total 0\n");

  // find -print0 | dtengine index INDEX --files0-from -
  writeFile(path("list0"), other.string() + '\0' + odd.string() + '\0');
  EXPECT_EQ(runCli({"index", path("idx2").string(), "--files0-from", path("list0").string()}).out, "indexed 2\n");
  EXPECT_EQ(runCli({"search", path("idx2").string(), "kiwi or mango"}).out.substr(0, 8), "total 2\n");
  EXPECT_EQ(runCli({"index", path("idx3").string(), "--files0-from", "-"}).status, 1);  // nothing on stdin
}

TEST_F(CliTest, FailsWithOneLine) {
  struct Case {
    std::vector<std::string> args;
  } const kCases[] = {
      {{"search", path("missing").string(), "kiwi"}},
      {{"text", path("missing.txt").string()}},
      {{"highlight", path("missing.htm").string(), "kiwi"}},
      {{"index", path("idx").string(), "/"}},  // a folder is not a file: skipped, still 0
  };
  for (size_t i = 0; i + 1 < std::size(kCases); ++i) {
    CliRun run = runCli(kCases[i].args);
    SCOPED_TRACE(run.out);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
    EXPECT_EQ(run.out.rfind("dtengine: ", 0), 0u);
  }
  EXPECT_NE(runCli({}).status, 0);  // usage
}

}  // namespace
}  // namespace dtengine_test
