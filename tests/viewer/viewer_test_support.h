// What the viewer's tests share: a fresh temporary folder, a small site on disk, the
// kavra-viewer program run as a real process, and a plain-socket HTTP client.
#ifndef KAVRA_TESTS_VIEWER_VIEWER_TEST_SUPPORT_H
#define KAVRA_TESTS_VIEWER_VIEWER_TEST_SUPPORT_H

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace viewer_test {

// The test's own temporary folder (TMPDIR points at it; made fresh for each test program).
const std::string& TempFolder();

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view bytes);

// Writes the fixture site into folder/site (and a secret next to it, in folder/outside, that
// must never be served) and returns the site's path.
std::string MakeFixtureSite(const std::string& folder);

// The paths the build gives the tests.
std::string ViewerProgram();
std::string TestExtension();
std::string TestFilter();
// The build's highlighting filter, liblumark.so.
std::string HighlightingFilter();

// Limits a program runs under; 0 leaves the test's own.
struct ProcessLimits {
  long open_files = 0;  // RLIMIT_NOFILE
};

// A running kavra-viewer.
class ViewerProcess {
 public:
  // Starts the program with the arguments and waits for its "Serving ..." line. Null when
  // it did not start; *error then holds what it said.
  static std::unique_ptr<ViewerProcess> Start(const std::vector<std::string>& arguments,
                                              std::string* error, const ProcessLimits& limits = {});
  ~ViewerProcess();

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& serving_line() const { return serving_line_; }
  // Everything it had written to stdout when the serving line came (the lines it starts
  // with, each ending with '\n').
  const std::string& announced() const { return announced_; }
  std::string Stderr() const;
  // Resident memory in KB, from /proc.
  long ResidentKb() const;
  // Whether the process is still running.
  bool Running();
  // Sends the signal and waits (at most timeout_ms) for the end; the exit status, or -1
  // when the process had to be killed.
  int Stop(int signal_number, int timeout_ms = 10000);

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string serving_line_;
  std::string announced_;
  std::string stderr_path_;
};

// Runs the program to its end (at most timeout_ms) and returns its exit status with what it
// wrote to stderr.
std::pair<int, std::string> RunToExit(const std::vector<std::string>& arguments,
                                      int timeout_ms = 10000);

struct HttpResponse {
  int status = 0;
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> Header(std::string_view name) const;
};

// One client connection to 127.0.0.1.
class HttpConnection {
 public:
  // receive_buffer_bytes: a small receive buffer for a client that stops reading, so that
  // the server meets a full socket soon; 0 for the system's.
  explicit HttpConnection(int port, int receive_buffer_bytes = 0);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool Send(std::string_view bytes);
  // Reads one response: a body of Content-Length bytes, or up to the end of the connection
  // when it has none. head_only: a response to HEAD (no body). nullopt on a timeout or when
  // the connection ends before a whole response.
  std::optional<HttpResponse> Read(int timeout_ms = 10000, bool head_only = false);
  // Everything the server sends until it ends the connection; nullopt when it does not end
  // it within the time.
  std::optional<std::string> ReadToClose(int timeout_ms = 10000);
  // Waits for the server to end the connection: true when it did within the time.
  bool WaitForClose(int timeout_ms = 5000);
  void Close();

 private:
  bool Fill(int timeout_ms);  // reads more into buffer_; false on timeout, error or end
  int fd_ = -1;
  std::string buffer_;
  bool ended_ = false;
};

// A whole GET (or other) request with a Host header; extra_headers end with CR LF each.
std::string RequestText(std::string_view method, std::string_view target,
                        std::string_view extra_headers = "", std::string_view body = "");

// Connects, sends, reads one response.
std::optional<HttpResponse> Exchange(int port, std::string_view request, bool head_only = false);
std::optional<HttpResponse> Get(int port, std::string_view target,
                                std::string_view extra_headers = "");

}  // namespace viewer_test

#endif  // KAVRA_TESTS_VIEWER_VIEWER_TEST_SUPPORT_H
