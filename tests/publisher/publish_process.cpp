/*
 * Spawns the publisher as a child process, collects what it prints, and checks a published site by
 * posting searches to a viewer over HTTP. Start connects the child's stdout to a pipe and its
 * stderr to a temporary file; ReadSome moves pipe data into out_, which both WaitForOutput and
 * Finish use. Finish reaps the child and combines exit status and both streams into an Outcome.
 * The search helpers build form bodies, pull links out of the result page with regular expressions
 * and compare titles with the pages served.
 */
#include "tests/publisher/publish_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/viewer/viewer_test_support.h"

extern char** environ;

namespace publish_test {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative timeout as "wait without limit", which would
// defeat the deadline.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

std::string UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are read as unsigned: a negative char would be invalid for isalnum and would index
  // outside kHex. The UTF-8 byte 0xC3 gives kHex[12] and kHex[3], so it becomes "%C3".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The text of HTML, its character references of the escaped five replaced.
std::string HtmlText(std::string text) {
  // "&amp;" has to come last. Replaced earlier, it would turn "&amp;lt;" into "&lt;" and then into
  // "<", though the text meant is "&lt;".
  static const std::pair<const char*, const char*> kReferences[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&#039;", "'"}, {"&amp;", "&"}};
  for (const auto& [reference, character] : kReferences)
    for (size_t at; (at = text.find(reference)) != std::string::npos;) text.replace(at, std::strlen(reference), character);
  return text;
}

}  // namespace

std::string PublishProgram() { return KAVRA_PUBLISH_PROGRAM; }
std::string DtswinProgram() { return KAVRA_DTSWIN; }
std::string SampleSite() { return std::string(KAVRA_SOURCE_DIR) + "/examples/site"; }

std::string ReviseSample(const std::string& folder) {
  const std::string source = folder + "/revised";
  // Without an overwrite option the copy throws when the files already exist, so a folder can be
  // revised only once.
  std::filesystem::copy(SampleSite(), source, std::filesystem::copy_options::recursive);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(source)) {
    if (entry.path().extension() != ".html") continue;
    std::string page = viewer_test::ReadFile(entry.path());
    if (page.find("kiwi") == std::string::npos) continue;
    page = std::regex_replace(page, std::regex("</title>"), " (2nd edition)</title>");
    page = std::regex_replace(page, std::regex("Tom\xc3\xa1s Ferreira"), "Zacharias Newman");
    viewer_test::WriteFile(entry.path(), page);
  }
  viewer_test::WriteFile(source + "/aaa-kiwi.html", "<title>Kiwi first</title><p>A kiwi page.</p>");
  return source;
}

// Returns null when the pipe or the spawn fails. With a runner, argv[0] is the runner's program
// and the publisher becomes one of its arguments; posix_spawn does not search PATH, so that
// program needs a path.
std::unique_ptr<PublishProcess> PublishProcess::Start(const std::vector<std::string>& arguments,
                                                      const std::string& configHome,
                                                      const std::vector<std::string>& environment,
                                                      const std::vector<std::string>& runner) {
  auto process = std::unique_ptr<PublishProcess>(new PublishProcess);
  static int counter = 0;
  // The process id keeps parallel test programs apart, and the counter keeps apart several runs
  // within one.
  process->err_path_ = viewer_test::TempFolder() + "/publish-stderr-" + std::to_string(getpid()) + "-" +
                       std::to_string(++counter);
  std::vector<std::string> args = runner;
  args.push_back(PublishProgram());
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change or go away before the spawn; the
  // same holds for env and envp.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  // The inherited XDG_CONFIG_HOME is dropped, since with two entries of one name the child could
  // read the wrong profile folder.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0) env.push_back(*e);
  env.push_back("XDG_CONFIG_HOME=" + configHome);
  env.insert(env.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipe_fds[2];
  // Close-on-exec keeps both original ends out of spawned programs. The copy that dup2 puts on
  // stdout does not carry the flag, so it survives the exec.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return nullptr;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, process->err_path_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int failed = posix_spawn(&process->pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end, or the pipe would never report end of file and Finish
  // would read until its deadline.
  close(pipe_fds[1]);
  process->out_fd_ = pipe_fds[0];
  if (failed != 0) {
    // The pid is not meaningful after a failed spawn; -1 stops the destructor from killing it,
    // while the read end stored above still gets closed.
    process->pid_ = -1;
    return nullptr;
  }
  return process;
}

// A child not yet reaped by Finish is killed and waited for, so a test that returns early leaves
// neither a running process nor a zombie.
PublishProcess::~PublishProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (!err_path_.empty()) unlink(err_path_.c_str());
}

// Returns true only when bytes were added to out_. False covers both a timeout and the end of
// output; callers tell them apart by out_fd_, which becomes -1 at the end.
bool PublishProcess::ReadSome(int timeout_ms) {
  if (out_fd_ < 0) return false;
  pollfd waiting{out_fd_, POLLIN, 0};
  if (poll(&waiting, 1, timeout_ms) <= 0) return false;
  char chunk[4096];
  ssize_t n = read(out_fd_, chunk, sizeof chunk);
  if (n <= 0) {
    close(out_fd_);
    out_fd_ = -1;
    return false;
  }
  out_.append(chunk, static_cast<size_t>(n));
  return true;
}

// Searches everything printed since the start, so text that came earlier succeeds at once, even
// with a zero timeout. Nothing is consumed: Finish still returns the whole output.
bool PublishProcess::WaitForOutput(const std::string& text, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (out_.find(text) == std::string::npos) {
    if (out_fd_ < 0 || RemainingMs(deadline) == 0) return false;
    ReadSome(RemainingMs(deadline));
  }
  return true;
}

// The guard matters: kill with pid -1 would signal every process the user may signal.
void PublishProcess::Signal(int signal_number) {
  if (pid_ > 0) kill(pid_, signal_number);
}

Outcome PublishProcess::Finish(int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (out_fd_ >= 0 && RemainingMs(deadline) > 0) ReadSome(RemainingMs(deadline));
  Outcome outcome;
  int status = 0;
  while (pid_ > 0) {
    // WNOHANG keeps the deadline in force for a child that has closed its stdout but goes on
    // running.
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      break;
    }
    if (RemainingMs(deadline) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
      outcome.err = "killed after " + std::to_string(timeout_ms) + " ms\n";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Death by a signal gives -1, while an exit code such as 130 is passed through.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.out = out_;
  outcome.err += viewer_test::ReadFile(err_path_);
  return outcome;
}

Outcome RunPublish(const std::vector<std::string>& arguments, const std::string& configHome,
                   const std::vector<std::string>& environment, const std::vector<std::string>& runner) {
  std::unique_ptr<PublishProcess> process = PublishProcess::Start(arguments, configHome, environment, runner);
  // A failed start also has status -1; only the err text distinguishes it from a killed run.
  if (!process) return Outcome{-1, "", "cannot start " + PublishProgram()};
  return process->Finish();
}

// Order and repeated names are kept, so two v2 fields give "v2=Fruit&v2=Vegetable", a multiple
// choice.
std::string FormBody(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) body += (body.empty() ? "" : "&") + UrlEncode(name) + "=" + UrlEncode(value);
  return body;
}

std::vector<std::string> SearchUrls(int port, const std::string& body) {
  auto response = viewer_test::Exchange(
      port, viewer_test::RequestText("POST", "/search.dll?SearchEx",
                                     "Content-Type: application/x-www-form-urlencoded\r\n", body));
  // The marker entry keeps a failed request from passing for a search without hits, which returns
  // an empty list.
  if (!response || response->status != 200) return {"no answer"};
  std::vector<std::string> urls;
  // The capture stops at a '?' and the rest of the address is matched but dropped:
  // "/docs/kvr00000/kvr00008.html?x=1" yields "/docs/kvr00000/kvr00008.html".
  static const std::regex kLink(R"(HREF="(/docs/[^"?]*)[^"]*")", std::regex::icase);
  for (std::sregex_iterator it(response->body.begin(), response->body.end(), kLink), end; it != end; ++it)
    urls.push_back((*it)[1]);
  return urls;
}

std::vector<Hit> SearchHits(int port, const std::string& body) {
  auto response = viewer_test::Exchange(
      port, viewer_test::RequestText("POST", "/search.dll?SearchEx",
                                     "Content-Type: application/x-www-form-urlencoded\r\n", body));
  if (!response || response->status != 200) return {{"no answer", ""}};
  std::vector<Hit> hits;
  // The link text must run straight to the closing tag, so a link with another element inside it
  // is not counted as a hit.
  static const std::regex kLink(R"(HREF="(/docs/[^"?]*)[^"]*"[^>]*>([^<]*)</A>)", std::regex::icase);
  for (std::sregex_iterator it(response->body.begin(), response->body.end(), kLink), end; it != end; ++it)
    hits.push_back({(*it)[1], HtmlText((*it)[2])});
  return hits;
}

// An empty result means every HTML hit matched. Each entry otherwise gives the address, the
// expected title and what was served instead, for the test's failure message.
std::vector<std::string> LinksToOtherDocuments(int port, const std::vector<Hit>& hits) {
  std::vector<std::string> wrong;
  static const std::regex kTitle(R"(<title>([^<]*)</title>)", std::regex::icase);
  for (const Hit& hit : hits) {
    if (!hit.url.ends_with(".html") && !hit.url.ends_with(".htm")) continue;
    auto page = viewer_test::Exchange(port, viewer_test::RequestText("GET", hit.url, "", ""));
    std::smatch title;
    // The match results hold iterators into this string, so it has to outlive title, which the
    // message below still reads.
    std::string body = page ? page->body : std::string();
    if (!page || page->status != 200 || !std::regex_search(body, title, kTitle) || title[1] != hit.title)
      wrong.push_back(hit.url + " \"" + hit.title + "\" serves " +
                      (page ? std::to_string(page->status) + " " + (title.empty() ? "" : title[1].str()) : "nothing"));
  }
  return wrong;
}

}  // namespace publish_test
