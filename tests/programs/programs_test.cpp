// kavra-publish, kavra-viewer, dtengine and dtswin answer --version and --help on standard
// output, and a wrong command line with one line on standard error and exit status 2.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

// The status is the program's exit status, or stays -1 when it could not be started or was ended
// by a signal.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs build/bin/PROGRAM with the arguments, its output and errors caught in files.
Outcome RunProgram(const testhost::TempDir& folder, const std::string& program, const std::vector<std::string>& arguments) {
  // posix_spawn wants pointers to writable characters, so the words are owned here and must not
  // change once argv points into them.
  std::vector<std::string> words{std::string(KAVRA_BIN_DIR) + "/" + program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  // The argument list has no count; the null pointer is what ends it.
  argv.push_back(nullptr);
  // Files rather than pipes, so the program cannot block on a full pipe while waitpid waits for
  // it. Each run in a folder uses the same two names, so runs there must follow one another.
  const std::string out = folder.File("out"), err = folder.File("err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A program that reads its standard input meets the end at once instead of waiting for a
  // terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Truncating matters because the folder is reused: a shorter output would otherwise keep the
  // tail of the previous run's.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Outcome run;
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is asked first.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // Read only after waitpid, when the program has ended and its output is complete.
  run.out = testhost::ReadFile(out);
  run.err = testhost::ReadFile(err);
  return run;
}

const char* const kPrograms[] = {"kavra-publish", "kavra-viewer", "dtengine", "dtswin"};

TEST(Programs, AnswerVersionAndHelpOnStandardOutput) {
  testhost::TempDir folder;
  for (const char* program : kPrograms) {
    SCOPED_TRACE(program);
    Outcome version = RunProgram(folder, program, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");
    // The engine's line names the Xapian release under it: the engine was found and asked.
    const std::string first = std::string(program) + " " KAVRA_VERSION_TEXT "\nengine " KAVRA_VERSION_TEXT " (Xapian 1.";
    // The expected text stops after "Xapian 1.", inside the engine's line, so any 1.x release
    // passes and what follows is left open.
    EXPECT_EQ(version.out.substr(0, first.size()), first) << version.out;
    EXPECT_EQ(version.out.back(), '\n');

    Outcome help = RunProgram(folder, program, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
  }
}

TEST(Programs, RefuseAWrongCommandLineWithOneLineAndStatusTwo) {
  testhost::TempDir folder;
  const struct {
    const char* program;
    std::vector<std::string> arguments;
    // A piece the message must contain: the argument that is missing, or the word that was
    // refused, such as 70000, which lies above the highest port number, 65535.
    const char* says;
    const char* name = nullptr;  // the name the message starts with, when not the program's
  } kCases[] = {
      {"kavra-publish", {}, "SOURCE"},
      {"kavra-publish", {"a", "b", "--no-such-option"}, "--no-such-option"},
      {"kavra-publish", {"a", "b", "--fuzzy", "11"}, "11"},
      {"kavra-publish", {"a", "b", "--fuzzy", "2", "--no-fuzzy"}, "--no-fuzzy"},
      {"kavra-publish", {"options"}, "SITE", "kavra-publish options"},
      {"kavra-publish", {"options", "site", "more"}, "more", "kavra-publish options"},
      {"kavra-viewer", {}, "SITE"},
      {"kavra-viewer", {"site", "--port", "70000"}, "70000"},
      {"kavra-viewer", {"site", "--port", "eighty"}, "eighty"},
      {"kavra-viewer", {"site", "--extension", "x.so", "--no-extension"}, "--no-extension"},
      {"dtengine", {}, "subcommand"},
      {"dtengine", {"search", "index-only"}, "QUERY"},
      {"dtengine", {"frobnicate"}, "frobnicate"},
      {"dtswin", {}, "no script"},
      {"dtswin", {"/script"}, "/script FILE"},
      {"dtswin", {"/scrip", "file"}, "/script FILE"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.program) + " " + testing::PrintToString(c.arguments));
    Outcome run = RunProgram(folder, c.program, c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // For the options subcommand the message must start with "kavra-publish options: " and end by
    // pointing to "kavra-publish options --help", not to the help of the program itself.
    const std::string name = c.name != nullptr ? c.name : c.program;
    const std::string start = name + ": ";
    const std::string end = " (see " + name + " --help)\n";
    EXPECT_EQ(run.err.substr(0, start.size()), start) << run.err;
    // Has to stop the test: with a message shorter than the ending, the unsigned subtraction below
    // would wrap and substr would throw.
    ASSERT_GE(run.err.size(), end.size()) << run.err;
    EXPECT_EQ(run.err.substr(run.err.size() - end.size()), end) << run.err;
    // The first line feed must also be the last character, which rules out a second line.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

}  // namespace
