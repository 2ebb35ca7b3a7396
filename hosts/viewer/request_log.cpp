/*
 * Turns one answered or refused request into a line of text and appends it to standard error, a
 * file or both. Open settles the destinations once, and Write then formats the request and sends
 * the same line to each. Formatting uses only the request and local buffers, so the lock guards
 * nothing but the output.
 */
#include "hosts/viewer/request_log.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace viewer {

namespace {

// Printable ASCII stays; every other byte (and the space, which separates the fields) is
// written %XX, as in a URL.
void AppendEscaped(std::string& line, std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  // Unsigned, so that c >> 4 stays within 0 to 15: byte 0xC3 becomes %C3. A '%' passes unchanged,
  // so a client's own %20 still reads %20.
  for (unsigned char c : text) {
    if (c > 0x20 && c < 0x7F) {
      line += static_cast<char>(c);
    } else {
      line += '%';
      line += kHex[c >> 4];
      line += kHex[c & 15];
    }
  }
}

std::string LocalTime(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
  std::tm local{};
  // The _r form fills our own tm; localtime's shared one could be overwritten by another thread
  // that logs.
  localtime_r(&seconds, &local);
  char date[32], zone[8];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  std::strftime(zone, sizeof zone, "%z", &local);
  char text[48];
  std::snprintf(text, sizeof text, "%s.%03d%s", date, static_cast<int>(millis < 0 ? 0 : millis), zone);
  return text;
}

}  // namespace

std::string RequestLogLine(const LoggedRequest& request) {
  std::string line = LocalTime(request.time);
  line += ' ';
  if (request.method.empty()) {
    line += "- -";
  } else {
    AppendEscaped(line, request.method);
    line += ' ';
    const size_t question = request.target.find('?');
    // Without a '?', question is npos and substr takes the whole target.
    AppendEscaped(line, request.target.substr(0, question));
    if (question != std::string_view::npos) {
      std::string_view query = request.target.substr(question + 1);
      line += '?';
      // The cut counts bytes before escaping, so 200 of them can fill up to 600 characters.
      AppendEscaped(line, query.substr(0, kLoggedQueryChars));
      if (query.size() > kLoggedQueryChars) line += "...";
    }
  }
  const double millis = std::chrono::duration<double, std::milli>(request.took).count();
  char tail[64];
  std::snprintf(tail, sizeof tail, " %d %llu %.1fms", request.status,
                static_cast<unsigned long long>(request.bytes), millis);
  return line + tail;
}

std::unique_ptr<RequestLog> RequestLog::Open(bool to_stderr, const std::string& file, std::string* error) {
  std::unique_ptr<RequestLog> log(new RequestLog);
  log->to_stderr_ = to_stderr;
  if (!file.empty()) {
    // Mode 0600 applies only when the file is created; an existing one keeps its permissions.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
      *error = "cannot write the log " + file + ": " + std::strerror(errno);
      return nullptr;
    }
    // On success the stream owns fd and the destructor's fclose closes it; on failure fd is still
    // ours to close.
    log->file_ = ::fdopen(fd, "a");
    if (log->file_ == nullptr) {
      ::close(fd);
      *error = "cannot write the log " + file;
      return nullptr;
    }
  }
  return log;
}

RequestLog::~RequestLog() {
  if (file_ != nullptr) std::fclose(file_);
}

void RequestLog::Write(const LoggedRequest& request) {
  if (!enabled()) return;
  const std::string line = RequestLogLine(request) + "\n";
  std::lock_guard<std::mutex> hold(lock_);
  if (to_stderr_) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  if (file_ != nullptr) {
    std::fwrite(line.data(), 1, line.size(), file_);
    // Flushed per line, so that an entry does not linger in the stream's buffer.
    std::fflush(file_);
  }
}

}  // namespace viewer
