/*
 * Runs headless Chromium once per call against a URL and returns what it printed, or an error
 * text. DumpDom and Screenshot only assemble the arguments for their mode; Run does the work for
 * both. It checks Available, makes a throwaway profile, starts the browser in a process group of
 * its own, drains its stdout up to a deadline, reaps it and removes the profile and the stderr
 * file. ok is set only after an exit with status 0 in time, and Screenshot withdraws it if no
 * image was written. Calls share no state, as each has its own profile folder.
 */
#include "tests/support/browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace browser {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A file that cannot be read gives an empty string; the text only goes into error messages, so
// that is no reason to stop.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Tail(const std::string& text, size_t bytes) {
  return text.size() <= bytes ? text : text.substr(text.size() - bytes);
}

// A fresh, empty folder under the temporary folder.
std::string MakeTempFolder(const char* stem) {
  std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  // mkdtemp replaces the X characters in place, so the string that was passed in holds the real
  // folder name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// Runs the browser with the arguments; stdout is collected, stderr kept in a file. The
// browser and the helpers it starts share one process group, so a run past its time is
// ended as a whole.
Result Run(const std::vector<std::string>& mode_arguments, const std::string& url,
           int timeout_seconds) {
  Result result;
  std::string why;
  if (!Available(&why)) {
    result.error = why;
    return result;
  }
  std::string profile = MakeTempFolder("chromium-profile");
  if (profile.empty()) {
    result.error = "cannot make a profile folder under " + fs::temp_directory_path().string();
    return result;
  }
  std::vector<std::string> arguments = {
      kChromiumPath, "--headless", "--disable-gpu", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--user-data-dir=" + profile};
  // The sandbox cannot start as root; anyone else keeps it.
  if (::geteuid() == 0) arguments.push_back("--no-sandbox");
  arguments.insert(arguments.end(), mode_arguments.begin(), mode_arguments.end());
  arguments.push_back(url);
  // argv points into the strings of arguments, so it may be filled only after the last one has
  // been added; a later push_back could move them. posix_spawn needs the null at the end.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // Lies beside the profile folder, not in it, and is therefore removed separately.
  std::string stderr_path = profile + ".stderr";
  int out[2];
  // With O_CLOEXEC the browser does not inherit the two pipe ends themselves. The copy that dup2
  // makes on its stdout does not carry the flag and stays open.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    result.error = "cannot make a pipe";
    fs::remove_all(profile);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group 0 means a new group whose number is the child's own pid, which is what lets kill(-pid)
  // reach the browser together with its helpers.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  int failed = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out[1]);
  // posix_spawn returns the error number itself; there is no child to wait for in this case, only
  // the pipe and the profile to clear away.
  if (failed != 0) {
    ::close(out[0]);
    result.error = std::string("cannot start ") + kChromiumPath;
    fs::remove_all(profile);
    return result;
  }

  auto deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
  bool timed_out = false;
  for (;;) {
    // Recomputed in each round, so the limit covers the whole run and not the wait for a single
    // chunk.
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd waiting{out[0], POLLIN, 0};
    // A timeout or an interrupted wait goes back to the top, where the remaining time decides.
    if (::poll(&waiting, 1, left) <= 0) continue;
    char chunk[65536];
    ssize_t n = ::read(out[0], chunk, sizeof chunk);
    // End of file arrives only when no process holds the write end any more, which is why this
    // process closed its own copy right after the spawn.
    if (n <= 0) break;
    result.output.append(chunk, static_cast<size_t>(n));
  }
  ::close(out[0]);

  int status = 0;
  // Output may end before the process does, so the exit is awaited without blocking, in steps of
  // 20 ms. After a normal end of output the browser has until five seconds past the deadline: with
  // a limit of 30 s, 35 s from the start. After a timeout it is killed at once if still running.
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || done < 0) break;
    if (timed_out || Clock::now() > deadline + std::chrono::seconds(5)) {
      timed_out = true;
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Helpers left behind by the browser go with it.
  ::kill(-pid, SIGKILL);

  std::string messages = ReadAll(stderr_path);
  fs::remove(stderr_path);
  std::error_code ignored;
  // The overload with an error code does not throw, so a leftover folder cannot turn a finished
  // run into a failure.
  fs::remove_all(profile, ignored);
  // Tested first because a killed browser also has a bad status, and the timeout is the more
  // useful message.
  if (timed_out) {
    result.error = "Chromium did not finish within " + std::to_string(timeout_seconds) +
                   " s; its last messages:\n" + Tail(messages, 2000);
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // This is the raw wait status, not the exit code: an exit with code 1 is shown as 256.
    result.error = "Chromium failed (status " + std::to_string(status) + "); its last messages:\n" +
                   Tail(messages, 2000);
  } else {
    result.ok = true;
  }
  return result;
}

}  // namespace

// Writes *why only when the answer is false, so the caller must pass a valid pointer but need not
// clear the string.
bool Available(std::string* why) {
  if (::access(kChromiumPath, X_OK) == 0) return true;
  *why = std::string("headless Chromium is not installed at ") + kChromiumPath +
         "; run ./run deps (Debian package chromium)";
  return false;
}

namespace {

std::vector<std::string> PageArguments(Page page) {
  std::vector<std::string> arguments;
  // Only departures from the browser's defaults become arguments; a page with scripts on and dark
  // off adds none.
  if (!page.scripts) arguments.push_back("--blink-settings=scriptEnabled=false");
  if (page.dark) arguments.push_back("--force-dark-mode");
  return arguments;
}

}  // namespace

Result DumpDom(const std::string& url, int timeout_seconds, Page page) {
  std::vector<std::string> arguments = PageArguments(page);
  arguments.push_back("--dump-dom");
  return Run(arguments, url, timeout_seconds);
}

Result Screenshot(const std::string& url, const std::string& png_path, int width, int height,
                  int timeout_seconds, Page page) {
  std::error_code ignored;
  fs::create_directories(fs::path(png_path).parent_path(), ignored);
  // An image left from an earlier run would otherwise pass for the result of this one in the check
  // below.
  fs::remove(png_path, ignored);
  std::vector<std::string> arguments = PageArguments(page);
  // With a scale factor of 1, one CSS pixel is one image pixel, so width and height are also the
  // size of the PNG.
  arguments.insert(arguments.end(), {"--screenshot=" + png_path,
                                     "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                                     "--hide-scrollbars", "--force-device-scale-factor=1"});
  Result result = Run(arguments, url, timeout_seconds);
  // A clean exit does not prove that a file was written, for instance when the folder could not be
  // created above, where errors are ignored.
  if (result.ok && (!fs::exists(png_path) || fs::file_size(png_path, ignored) == 0)) {
    result.ok = false;
    result.error = "Chromium wrote no screenshot to " + png_path;
  }
  return result;
}

}  // namespace browser
