/*
 * Runs the viewer as a real child process and talks to it over plain sockets, so tests see what a
 * user and a browser would see. A test builds a site on disk, starts the viewer on a free port,
 * learns that port from the first line on stdout, and then sends requests with its own small HTTP
 * client. The child's stderr goes to a file that can be read while it runs. Bytes from a
 * connection collect in one buffer, from which each read takes its response and leaves the rest
 * for the next. Waits for the child and for answers have deadlines, so a viewer that hangs fails a
 * test instead of blocking it.
 */
#include "tests/viewer/viewer_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

// Handed to posix_spawn, so that variables a test sets with setenv reach the viewer.
extern char** environ;

namespace viewer_test {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Never below zero, because poll takes a negative timeout as a wait without end.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Starts the program with stdout on a pipe (when out_fd is given) and stderr in a file.
pid_t Spawn(const std::vector<std::string>& arguments, const std::string& stderr_path, int* out_fd,
            const ProcessLimits& limits = {}) {
  std::vector<std::string> argv_text = {ViewerProgram()};
  // A short-lived sh sets the limits and becomes the program.
  if (limits.open_files > 0)
    argv_text = {"/bin/sh", "-c", "ulimit -n " + std::to_string(limits.open_files) + " && exec \"$0\" \"$@\"",
                 ViewerProgram()};
  // In the sh form, the program's path becomes $0 and these arguments become "$@", so they need no
  // quoting. Since exec replaces the shell, the pid returned is the viewer's own.
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of argv_text, so that vector must be complete by now:
  // growing it later could move the strings.
  for (std::string& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  // Close-on-exec keeps both pipe ends out of the child, while the copy that dup2 makes as stdout
  // stays open. With the parent's write end closed after the spawn, a read gives end of file once
  // the child has gone.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, so any value but 0 is a failure. It does not
  // search PATH, so argv[0] has to be a path.
  int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (failed != 0) {
    ::close(pipe_fds[0]);
    return -1;
  }
  *out_fd = pipe_fds[0];
  // The caller now owns the read end of the pipe and has to close it, and has to reap the child as
  // well.
  return pid;
}

// Waits for the child to end; its exit status (128 + signal when killed by one), or -1 on
// timeout.
int WaitFor(pid_t pid, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    // WNOHANG makes this a look rather than a wait, repeated every 10 ms. The deadline is tested
    // after it, so even a timeout of 0 looks once.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // There is no such child to wait for, for example because it was already reaped.
    if (done < 0) return -1;
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The pid keeps apart test programs that share a temporary folder, and the counter keeps apart the
// names within one of them.
std::string UniqueName(const char* stem) {
  static int counter = 0;
  return TempFolder() + "/" + stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

}  // namespace

const std::string& TempFolder() {
  static const std::string folder = [] {
    const char* tmpdir = std::getenv("TMPDIR");
    // Without TMPDIR the tests stop here rather than write to a place nobody chose.
    if (tmpdir == nullptr || *tmpdir == '\0') throw std::runtime_error("TMPDIR is not set");
    return std::string(tmpdir);
  }();
  return folder;
}

// A file that is missing or can't be opened gives an empty string, not an error, so comparing with
// the expected text also shows that the file was never written.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, std::string_view bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Builds folder/site, and next to it folder/outside, which is meant to be reached only through
// links. Call it once for each folder: making the links and the fifo fails when they already
// exist.
std::string MakeFixtureSite(const std::string& folder) {
  std::string site = folder + "/site";
  std::string outside = folder + "/outside";
  WriteFile(outside + "/secret.txt", "TOP SECRET, never served\n");
  WriteFile(site + "/index.htm",
            "<html><head><title>Fixture home</title></head><body>"
            "<h1 id=\"greeting\">Hello from the fixture site</h1>"
            "<p><a href=\"page.htm\">the page</a></p></body></html>\n");
  WriteFile(site + "/page.htm", "<html><body><p>The quick brown fox.</p></body></html>\n");
  // One small file for each kind of name, for tests of content types, including one with no
  // extension and one in capitals.
  for (const char* name : {"a.html", "a.txt", "a.pdf", "a.doc", "a.docx", "a.ppt", "a.pptx",
                           "a.jpg", "a.jpeg", "a.gif", "a.png", "a.svg", "a.css", "a.js",
                           "a.json", "a.odt", "a.py", "a.bin", "noextension", "UPPER.HTM"})
    WriteFile(site + "/types/" + name, std::string("content of ") + name + "\n");
  // The length is given because the bytes contain zeros, at which a plain C string would end. The
  // literal is split after \x7F because E is a hex digit and would be read as part of the escape.
  WriteFile(site + "/types/blob.bin", std::string("\x7F" "ELF\0\1\0", 7));
  WriteFile(site + "/docs/index.htm", "<html><body>documents</body></html>\n");
  WriteFile(site + "/docs/kvr00000/kvr00001.htm",
            "<html><head><title>First document</title></head><body>first</body></html>\n");
  WriteFile(site + "/docs/kvr00000/kvr00002.pdf", "%PDF-1.4 not really\n");
  WriteFile(site + "/100%.htm", "<p>one hundred percent</p>\n");
  WriteFile(site + "/with space.htm", "<p>a name with a space</p>\n");
  std::string large;
  // 300 KB of the letters A to W in turn. As 23 does not divide a power of two, a lost block
  // shows: dropping 4096 bytes shifts the letters after it by 2.
  for (int i = 0; i < 300 * 1024; ++i) large.push_back(static_cast<char>('A' + i % 23));
  WriteFile(site + "/large.bin", large);

  // Links out of the site, relative, absolute and to a folder, then one that stays inside for
  // contrast. A relative target counts from the folder of the link, so ../outside is the folder
  // next to the site.
  fs::create_symlink("../outside/secret.txt", site + "/out.htm");
  fs::create_symlink(outside + "/secret.txt", site + "/absolute.htm");
  fs::create_directory_symlink("../outside", site + "/outdir");
  fs::create_symlink("page.htm", site + "/inside.htm");
  // Opening a fifo to read normally blocks until someone writes, so a server that treats it as a
  // plain file would hang.
  if (::mkfifo((site + "/fifo.htm").c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");

  WriteFile(site + "/kavra-site.json", R"({"home": 1, "documents": [
    {"number": 1, "url": "/docs/kvr00000/kvr00001.htm", "ext": "htm", "type": "text/html",
     "title": "First document", "abstract": "The first one."},
    {"number": 2, "url": "/docs/kvr00000/kvr00002.pdf", "ext": "pdf",
     "type": "application/pdf", "title": "Second", "abstract": ""}]})");
  return site;
}

std::string ViewerProgram() { return KAVRA_VIEWER_PROGRAM; }
std::string TestExtension() { return KAVRA_TEST_EXTENSION; }
std::string TestFilter() { return KAVRA_TEST_FILTER; }
std::string HighlightingFilter() { return KAVRA_LUMARK_LIBRARY; }

std::unique_ptr<ViewerProcess> ViewerProcess::Start(const std::vector<std::string>& arguments,
                                                    std::string* error, const ProcessLimits& limits) {
  auto process = std::unique_ptr<ViewerProcess>(new ViewerProcess);
  // Set before the spawn, so the destructor can remove the file whichever way Start ends.
  process->stderr_path_ = UniqueName("viewer-stderr");
  int out_fd = -1;
  process->pid_ = Spawn(arguments, process->stderr_path_, &out_fd, limits);
  if (process->pid_ < 0) {
    *error = "cannot start " + ViewerProgram();
    return nullptr;
  }
  // The first line on stdout announces the address.
  std::string line;
  auto deadline = Clock::now() + std::chrono::seconds(20);
  // A read may bring part of a line or more than one. The loop ends with the first chunk that
  // completes a line, and announced_ keeps whatever came with it.
  while (line.find('\n') == std::string::npos) {
    pollfd waiting{out_fd, POLLIN, 0};
    if (::poll(&waiting, 1, RemainingMs(deadline)) <= 0) break;
    char chunk[256];
    ssize_t n = ::read(out_fd, chunk, sizeof chunk);
    // End of file means that the viewer closed its stdout, most likely by exiting. What it said is
    // then reported through the error text.
    if (n <= 0) break;
    line.append(chunk, static_cast<size_t>(n));
  }
  ::close(out_fd);
  std::smatch match;
  static const std::regex kServing(R"(^Serving (.+) at http://127\.0\.0\.1:(\d+)/\n)");
  if (!std::regex_search(line, match, kServing)) {
    *error = "no serving line; stdout: \"" + line + "\"; stderr: " + process->Stderr();
    return nullptr;  // the destructor stops what was started
  }
  process->serving_line_ = line.substr(0, line.find('\n'));
  process->announced_ = line;
  process->port_ = std::stoi(match[2]);
  return process;
}

ViewerProcess::~ViewerProcess() {
  // Running() reaps a child that has already ended, so the kill goes only to one that is still
  // there.
  if (pid_ > 0 && Running()) Stop(SIGKILL, 5000);
  if (!stderr_path_.empty()) ::unlink(stderr_path_.c_str());
}

std::string ViewerProcess::Stderr() const { return ReadFile(stderr_path_); }

long ViewerProcess::ResidentKb() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  // The value follows the six characters of "VmRSS:". atol skips the blanks before the number and
  // stops at the unit after it. A process that has gone has no such file, which gives -1.
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

bool ViewerProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    // Once reaped, the pid may be given to another process, so it is forgotten here and can't be
    // signalled by mistake. The exit status is lost with it: a later Stop returns -1.
    pid_ = -1;
    return false;
  }
  return done == 0;
}

int ViewerProcess::Stop(int signal_number, int timeout_ms) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal_number);
  int status = WaitFor(pid_, timeout_ms);
  // The child did not end in time. It is killed and reaped so that it does not outlive the test,
  // but -1 is still returned, so the caller sees that the stop failed.
  if (status < 0) {
    ::kill(pid_, SIGKILL);
    WaitFor(pid_, 5000);
  }
  pid_ = -1;
  return status;
}

std::pair<int, std::string> RunToExit(const std::vector<std::string>& arguments, int timeout_ms) {
  std::string stderr_path = UniqueName("run-stderr");
  int out_fd = -1;
  pid_t pid = Spawn(arguments, stderr_path, &out_fd);
  if (pid < 0) return {-1, "cannot start"};
  ::close(out_fd);
  int status = WaitFor(pid, timeout_ms);
  if (status < 0) {
    ::kill(pid, SIGKILL);
    WaitFor(pid, 5000);
  }
  // The returned text is stderr alone. It is read after the child has ended, so it is complete,
  // and before the file is removed.
  std::string text = ReadFile(stderr_path);
  ::unlink(stderr_path.c_str());
  return {status, text};
}

std::optional<std::string> HttpResponse::Header(std::string_view name) const {
  // The first header of that name wins when there are several.
  for (const auto& [key, value] : headers)
    if (EqualsIgnoreCase(key, name)) return value;
  return std::nullopt;
}

HttpConnection::HttpConnection(int port, int receive_buffer_bytes) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The size must be set before connect, since the window scale is agreed when the connection
  // opens. A small buffer lets a test play a client that reads slowly.
  if (fd_ >= 0 && receive_buffer_bytes > 0)
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer_bytes, sizeof receive_buffer_bytes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // Small pieces go out at once instead of being held back to be joined, so a request sent in
  // parts arrives in parts.
  int one = 1;
  if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

HttpConnection::~HttpConnection() { Close(); }

void HttpConnection::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool HttpConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE would
    // end the test program. The call may take only some of the bytes, hence the loop.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Adds one chunk to the buffer. False can mean a timeout or the end of the connection, and callers
// tell them apart by ended_, which is set only for the end or a receive error.
bool HttpConnection::Fill(int timeout_ms) {
  if (ended_ || fd_ < 0) return false;
  pollfd waiting{fd_, POLLIN, 0};
  if (::poll(&waiting, 1, timeout_ms) <= 0) return false;
  char chunk[16384];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) {
    ended_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

std::optional<HttpResponse> HttpConnection::Read(int timeout_ms, bool head_only) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t head_end;
  while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos)
    if (!Fill(RemainingMs(deadline))) return std::nullopt;

  HttpResponse response;
  // The + 2 keeps the line break of the last header line and leaves out the empty line.
  std::istringstream head(buffer_.substr(0, head_end + 2));
  std::getline(head, response.status_line);
  if (!response.status_line.empty() && response.status_line.back() == '\r') response.status_line.pop_back();
  // In "HTTP/1.1 200 OK" the code stands at positions 9 to 11, so a shorter line has none and the
  // status is not set from it.
  if (response.status_line.size() >= 12) response.status = std::atoi(response.status_line.c_str() + 9);
  std::string line;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    response.headers.emplace_back(line.substr(0, colon), value);
  }
  // Removes the head and its four closing characters. Bytes after them are the body, or the next
  // response on a kept connection.
  buffer_.erase(0, head_end + 4);

  // These answers end with their head even when they give a Content-Length, as one to HEAD may.
  // Waiting for that many bytes would run into the deadline.
  bool no_body = head_only || response.status == 304 || response.status == 204 ||
                 response.status / 100 == 1;
  if (no_body) return response;
  if (std::optional<std::string> length = response.Header("Content-Length")) {
    size_t want = std::stoul(*length);
    while (buffer_.size() < want)
      if (!Fill(RemainingMs(deadline))) return std::nullopt;
    response.body = buffer_.substr(0, want);
    buffer_.erase(0, want);
    return response;
  }
  // No length: the body ends with the connection.
  while (Fill(RemainingMs(deadline))) {
  }
  // The loop also ends on a timeout, and then the body may be incomplete, so it is not returned.
  if (!ended_) return std::nullopt;
  response.body.swap(buffer_);
  buffer_.clear();
  return response;
}

// Returns the raw bytes, heads included, of everything not yet taken by Read.
std::optional<std::string> HttpConnection::ReadToClose(int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Fill(RemainingMs(deadline))) {
  }
  if (!ended_) return std::nullopt;
  std::string all;
  all.swap(buffer_);
  return all;
}

bool HttpConnection::WaitForClose(int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!ended_) {
    // Data that arrives is kept and the wait goes on. A false from Fill without ended_ is a
    // timeout or a connection that was never made.
    if (!Fill(RemainingMs(deadline)) && !ended_) return false;
  }
  return true;
}

std::string RequestText(std::string_view method, std::string_view target,
                        std::string_view extra_headers, std::string_view body) {
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  text += extra_headers;
  // A POST states its length even when the body is empty, so the server knows not to wait for one.
  // Extra headers must bring their own line breaks.
  if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n";
  text += body;
  return text;
}

std::optional<HttpResponse> Exchange(int port, std::string_view request, bool head_only) {
  HttpConnection connection(port);
  // The connection lives for this one exchange and closes on return, so nothing is left over for
  // the next.
  if (!connection.connected() || !connection.Send(request)) return std::nullopt;
  return connection.Read(10000, head_only);
}

std::optional<HttpResponse> Get(int port, std::string_view target, std::string_view extra_headers) {
  return Exchange(port, RequestText("GET", target, extra_headers));
}

}  // namespace viewer_test
