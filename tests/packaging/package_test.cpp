// ./run package's kavra .deb, as a user installs it: unpacked into a scratch root
// (dpkg-deb -x), without the kavra-window package, its kavra-publish publishes the sample site
// and its kavra-viewer serves it, searches and marks hits, all without a file of the build tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/publisher/publish_process.h"
#include "tests/viewer/viewer_test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using viewer_test::ReadFile;
using viewer_test::TempFolder;

// A program started with its standard output on a pipe and its errors in a file.
struct Started {
  pid_t pid = -1;
  int out = -1;
  std::string errPath;
};

Started Start(std::vector<std::string> words, const std::vector<std::string>& environment = {}) {
  static int counter = 0;
  Started started;
  started.errPath = TempFolder() + "/stderr-" + std::to_string(++counter);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.push_back(*entry);
  env.insert(env.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return started;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, started.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (posix_spawn(&started.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) started.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  started.out = pipe_fds[0];
  return started;
}

// Reads the program's output until it holds a line ending in '\n' (wait_for_line) or ends.
std::string ReadOutput(int fd, bool wait_for_line, int timeout_ms = 120000) {
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!(wait_for_line && text.find('\n') != std::string::npos)) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    pollfd waiting{fd, POLLIN, 0};
    if (left <= 0 || poll(&waiting, 1, left) <= 0) break;
    char chunk[4096];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  return text;
}

struct Finished {
  int status = -1;
  std::string out, err;
};

Finished RunToEnd(const std::vector<std::string>& words, const std::vector<std::string>& environment = {}) {
  Started started = Start(words, environment);
  Finished finished;
  if (started.pid < 0) return finished;
  finished.out = ReadOutput(started.out, false);
  close(started.out);
  int status = 0;
  waitpid(started.pid, &status, 0);
  finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  finished.err = ReadFile(started.errPath);
  return finished;
}

bool Found(const std::string& program) {
  for (const char* folder : {"/usr/bin", "/bin"})
    if (access((std::string(folder) + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// The package as ./run package makes it, made in a folder of the test's own and unpacked
// there; skipped (reason) or failed (error) when it could not be.
struct Package {
  std::string deb, windowDeb, root, skipped, error;  // windowDeb: when the window module is built
};

Package MakePackage() {
  Package made;
  for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps"})
    if (!Found(tool)) {
      made.skipped = std::string("no ") + tool + " (dpkg-dev) to build the package; ./run test installs it";
      return made;
    }
  const std::string folder = TempFolder() + "/package";
  Finished built = RunToEnd({KAVRA_CPACK, "-G", "DEB", "--config", KAVRA_BUILD_DIR "/CPackConfig.cmake", "-B", folder});
  if (built.status != 0) {
    made.error = "cpack failed: " + built.out + built.err;
    return made;
  }
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("kavra_") && name.ends_with(".deb")) made.deb = entry.path().string();
    if (name.starts_with("kavra-window_") && name.ends_with(".deb")) made.windowDeb = entry.path().string();
  }
  if (made.deb.empty()) {
    made.error = "cpack made no .deb: " + built.out;
    return made;
  }
  made.root = folder + "/root";
  Finished unpacked = RunToEnd({"/usr/bin/dpkg-deb", "-x", made.deb, made.root});
  if (unpacked.status != 0) made.error = "dpkg-deb -x failed: " + unpacked.err;
  return made;
}

class PackageTest : public testing::Test {
 protected:
  void SetUp() override {
    const Package package = MakePackage();
    if (!package.skipped.empty()) GTEST_SKIP() << package.skipped;
    ASSERT_EQ(package.error, "");
    deb_ = package.deb;
    windowDeb_ = package.windowDeb;
    root_ = package.root;
    folder_ = TempFolder() + "/" + testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(folder_);
  }

  static std::string Field(const std::string& deb, const std::string& name) {
    Finished field = RunToEnd({"/usr/bin/dpkg-deb", "--field", deb, name});
    return field.out.substr(0, field.out.find('\n'));
  }
  std::string Field(const std::string& name) { return Field(deb_, name); }

  std::string folder_, deb_, windowDeb_, root_;
};

// The library files a process has mapped, from /proc.
std::vector<std::string> MappedFiles(pid_t pid) {
  std::vector<std::string> files;
  std::istringstream maps(ReadFile("/proc/" + std::to_string(pid) + "/maps"));
  for (std::string line; std::getline(maps, line);) {
    size_t slash = line.find('/');
    if (slash != std::string::npos && line.find(".so", slash) != std::string::npos) files.push_back(line.substr(slash));
  }
  return files;
}

// One test, as making the package is the costly part (ctest runs each test in a process of
// its own): the package's name, version and dependencies first, then what it runs.
TEST_F(PackageTest, InstallsIntoAScratchRootAndPublishesAndServesTheSampleSite) {
  EXPECT_EQ(Field("Package"), "kavra");
  EXPECT_EQ(Field("Version"), KAVRA_VERSION_TEXT);
  const std::string depends = Field("Depends");
  // From dpkg-shlibdeps: the engine's index library, and what the reader module reads with.
  for (const char* package : {"libxapian30", "libpoppler-cpp0v5", "libqt6core6", "libc6"})
    EXPECT_NE(depends.find(package), std::string::npos) << package << " in " << depends;
  // Nothing of the build or the tests, nor the browser engine of the viewer's window, which
  // has a package of its own.
  for (const char* package : {"gtest", "-dev", "chromium", "webengine"})
    EXPECT_EQ(depends.find(package), std::string::npos) << package << " in " << depends;
  if (!windowDeb_.empty()) {
    EXPECT_EQ(Field(windowDeb_, "Package"), "kavra-window");
    const std::string window = Field(windowDeb_, "Depends");
    EXPECT_TRUE(window.starts_with("kavra (= " KAVRA_VERSION_TEXT ")")) << window;
    EXPECT_NE(window.find("libqt6webenginewidgets6"), std::string::npos) << window;
  }
  for (const char* program : {"kavra-publish", "kavra-viewer", "dtengine", "dtswin"}) {
    Finished version = RunToEnd({root_ + "/usr/bin/" + program, "--version"});
    EXPECT_EQ(version.status, 0) << program << ": " << version.err;
    EXPECT_EQ(version.out.substr(0, version.out.find('\n')), std::string(program) + " " KAVRA_VERSION_TEXT);
  }

  const std::string site = folder_ + "/site";
  const std::vector<std::string> home = {"HOME=" + folder_ + "/home", "XDG_CONFIG_HOME=" + folder_ + "/config"};
  Finished published =
      RunToEnd({root_ + "/usr/bin/kavra-publish", KAVRA_SOURCE_DIR "/examples/site", site, "--highlight"}, home);
  ASSERT_EQ(published.status, 0) << published.out << published.err;
  // The PDF of the sample went through the installed dtswin.
  EXPECT_NE(published.out.find("PDF files   1"), std::string::npos) << published.out;

  // The site carries the package's runtime, stripped.
  for (const char* library : {"libsearch.so", "liblumark.so", "libdtengine.so", "libdtengine-readers.so"}) {
    const std::string copy = ReadFile(site + "/kavra/" + library);
    EXPECT_FALSE(copy.empty()) << library;
    EXPECT_EQ(copy, ReadFile(root_ + "/usr/lib/kavra/" + library)) << library;
    EXPECT_EQ(copy.find(".debug_info"), std::string::npos) << library << " has its debugging information";
  }

  Started viewer = Start({root_ + "/usr/bin/kavra-viewer", site, "--port", "0"}, home);
  ASSERT_GT(viewer.pid, 0);
  // Ends the viewer when an assertion leaves the test early. Only ever a real child: kill()
  // of 0 or -1 would signal whole process groups.
  struct Stop {
    pid_t pid;
    ~Stop() {
      if (pid <= 0) return;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } stop{viewer.pid};
  std::smatch serving;
  const std::string line = ReadOutput(viewer.out, true, 20000);
  ASSERT_TRUE(std::regex_search(line, serving, std::regex(R"(at http://127\.0\.0\.1:(\d+)/)")))
      << line << ReadFile(viewer.errPath);
  const int port = std::stoi(serving[1]);

  auto results = viewer_test::Exchange(
      port, viewer_test::RequestText("POST", "/search.dll?SearchEx", "Content-Type: application/x-www-form-urlencoded\r\n",
                                     publish_test::FormBody({{"q", "kiwi"}, {"lmfilter_prefix", "[["},
                                                             {"lmfilter_suffix", "]]"}})));
  ASSERT_TRUE(results && results->status == 200);
  std::smatch link;
  ASSERT_TRUE(std::regex_search(results->body, link, std::regex(R"re(HREF="(/docs/[^"]+\.html\?[^"]+)")re")))
      << results->body;
  const std::string url = std::regex_replace(link[1].str(), std::regex("&amp;"), "&");
  auto marked = viewer_test::Get(port, url);
  ASSERT_TRUE(marked && marked->status == 200) << url;
  EXPECT_NE(marked->body.find("[[kiwi]]"), std::string::npos) << url << "\n" << marked->body.substr(0, 2000);

  // Search and marking ran on the site's own libraries, the rest on the package's.
  // (SITE/kavra is a link into the site's current generation.)
  const std::string site_library = fs::canonical(site + "/kavra/libsearch.so").string();
  bool site_search = false;
  for (const std::string& file : MappedFiles(viewer.pid)) {
    EXPECT_FALSE(file.starts_with(KAVRA_BUILD_DIR "/")) << file;
    if (file == site_library) site_search = true;
    if (file.find("libkavra-shell.so") != std::string::npos) {
      EXPECT_EQ(file, root_ + "/usr/lib/kavra/libkavra-shell.so");
    }
  }
  EXPECT_TRUE(site_search);

  ASSERT_GT(viewer.pid, 0);
  kill(viewer.pid, SIGTERM);
  int status = 0;
  waitpid(viewer.pid, &status, 0);
  stop.pid = 0;
  close(viewer.out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(viewer.errPath);
}

}  // namespace

namespace {

// The long options a program's --help lists.
std::vector<std::string> HelpOptions(const std::string& help) {
  std::vector<std::string> options;
  static const std::regex kOption(R"((^|[\s,])(--[a-z][a-z-]+))");
  for (std::sregex_iterator it(help.begin(), help.end(), kOption), end; it != end; ++it)
    if (std::find(options.begin(), options.end(), (*it)[2]) == options.end()) options.push_back((*it)[2]);
  return options;
}

// Each program's manual page renders with man -l, without a warning, and names every option
// that its --help lists; its bash completion offers them. An option added to a program and
// not to these fails here, naming the file to complete.
TEST(ManualPages, RenderAndNameEveryOptionOfTheirProgram) {
  if (!Found("man")) GTEST_SKIP() << "no man (man-db) to render the pages; ./run test installs it";
  const struct {
    const char* program;
    std::vector<std::vector<std::string>> helps;  // the command lines that print its help
    bool completion;
  } kPrograms[] = {
      {"kavra-publish", {{"--help"}, {"options", "--help"}}, true},
      {"kavra-viewer", {{"--help"}}, true},
      {"dtengine",
       {{"--help"}, {"index", "--help"}, {"search", "--help"}, {"highlight", "--help"}, {"pdfhits", "--help"},
        {"text", "--help"}, {"title", "--help"}},
       true},
      {"dtswin", {{"--help"}}, false},
  };
  for (const auto& c : kPrograms) {
    SCOPED_TRACE(c.program);
    const std::string page = KAVRA_BUILD_DIR "/man/" + std::string(c.program) + ".1";
    Finished rendered = RunToEnd({"/usr/bin/man", "--warnings", "-l", page + ".gz"}, {"MANWIDTH=80", "LC_ALL=C.UTF-8"});
    EXPECT_EQ(rendered.status, 0) << rendered.err;
    EXPECT_EQ(rendered.err, "") << "groff's warnings on " << page;
    EXPECT_NE(rendered.out.find("SYNOPSIS"), std::string::npos) << rendered.out;

    const std::string source = ReadFile(page);
    const std::string completion =
        c.completion ? ReadFile(KAVRA_SOURCE_DIR "/packaging/completion/" + std::string(c.program)) : "";
    for (const std::vector<std::string>& arguments : c.helps) {
      std::vector<std::string> words{KAVRA_BUILD_DIR "/bin/" + std::string(c.program)};
      words.insert(words.end(), arguments.begin(), arguments.end());
      Finished help = RunToEnd(words);
      ASSERT_EQ(help.status, 0) << help.err;
      for (const std::string& option : HelpOptions(help.out)) {
        // roff writes a hyphen of an option as "\-".
        const std::string roff = std::regex_replace(option, std::regex("-"), "\\-");
        EXPECT_NE(source.find(roff), std::string::npos)
            << option << " is not described in packaging/man/" << c.program << ".1";
        if (c.completion) {
          EXPECT_NE(completion.find(option), std::string::npos)
              << option << " is not offered by packaging/completion/" << c.program;
        }
      }
    }
  }
}

}  // namespace
