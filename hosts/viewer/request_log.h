// The request log of --verbose (standard error) and --log FILE: one line per request, as
//   2026-05-04T09:30:12.345+0200 POST /search.dll?SearchEx 200 5123 3.2ms
// the local time the request was read, the method, the target (its query cut at 200
// characters, "..." marking the cut), the status and bytes of the answer as it went out,
// and the milliseconds it took. A request that could not be read shows "-" for method and
// target. Bytes outside printable ASCII are written %XX, so a target cannot forge a line or
// send a terminal its control codes.
#ifndef KAVRA_HOSTS_VIEWER_REQUEST_LOG_H
#define KAVRA_HOSTS_VIEWER_REQUEST_LOG_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace viewer {

inline constexpr size_t kLoggedQueryChars = 200;

struct LoggedRequest {
  std::chrono::system_clock::time_point time;  // when the request had been read
  std::string_view method;                     // empty: the request could not be read
  std::string_view target;
  int status = 0;                              // 0: no answer went out
  uint64_t bytes = 0;
  std::chrono::steady_clock::duration took{};
};

// The line of one request, without its line end.
std::string RequestLogLine(const LoggedRequest& request);

class RequestLog {
 public:
  // A log to standard error (to_stderr), to the file (appended to, made readable by its
  // owner only: targets hold what users search for), or both. Null with *error set when the
  // file cannot be opened; a log that writes nowhere when neither is asked for.
  static std::unique_ptr<RequestLog> Open(bool to_stderr, const std::string& file, std::string* error);
  ~RequestLog();

  bool enabled() const { return to_stderr_ || file_ != nullptr; }
  // Writes the line whole; any thread.
  void Write(const LoggedRequest& request);

 private:
  RequestLog() = default;
  bool to_stderr_ = false;
  std::FILE* file_ = nullptr;
  std::mutex lock_;
};

}  // namespace viewer

#endif  // KAVRA_HOSTS_VIEWER_REQUEST_LOG_H
