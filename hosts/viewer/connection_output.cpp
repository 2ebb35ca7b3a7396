#include "hosts/viewer/connection_output.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "hosts/viewer/http_text.h"

namespace viewer {

namespace {

// A head longer than this is not one the meter reads (the server's own are far smaller).
constexpr size_t kMaxHeadBytes = 64 * 1024;
// Small writes gather up to this much before a send is tried: one system call for a few
// blocks of a filter's answer rather than one per block.
constexpr size_t kSendAtBytes = 64 * 1024;
// Room a connection keeps between responses.
constexpr size_t kKeptRoomBytes = 256 * 1024;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

}  // namespace

void ResponseMeter::Reset(bool head_request) {
  *this = ResponseMeter();
  head_request_ = head_request;
}

void ResponseMeter::Feed(std::string_view bytes) {
  bytes_ += bytes.size();
  if (head_broken_) return;
  if (head_done_) {
    body_bytes_ += bytes.size();
    return;
  }
  // Only the head is kept (a piece may carry 64 KB of body after it). Its end may straddle
  // two pieces: the last three bytes kept are looked at with the new ones.
  size_t tail = std::min<size_t>(head_.size(), 3);
  std::string joint = head_.substr(head_.size() - tail) + std::string(bytes.substr(0, 3));
  size_t at = joint.find("\r\n\r\n");
  size_t head_bytes = at != std::string::npos ? at + 4 - tail : bytes.find("\r\n\r\n");
  if (at == std::string::npos && head_bytes != std::string_view::npos) head_bytes += 4;
  if (head_bytes == std::string_view::npos) {
    head_.append(bytes);
    if (head_.size() > kMaxHeadBytes) head_broken_ = true;
    return;
  }
  head_.append(bytes.substr(0, head_bytes));
  body_bytes_ = bytes.size() - head_bytes;
  head_.resize(head_.size() - 2);  // the head's lines, each with its CR LF
  head_done_ = true;
  ReadHead();
  head_.clear();
  head_.shrink_to_fit();
}

// The head's status line and the fields that say where the response ends. Lines end with
// CR LF; a head that is not of that form leaves the framing unknown.
void ResponseMeter::ReadHead() {
  std::string_view head = head_;
  size_t line_end = head.find("\r\n");
  std::string_view status_line = head.substr(0, line_end);
  head.remove_prefix(line_end + 2);
  if (status_line.size() < 12 || (status_line.substr(0, 9) != "HTTP/1.1 " && status_line.substr(0, 9) != "HTTP/1.0 ")) {
    head_broken_ = true;
    return;
  }
  http11_ = status_line[7] == '1';
  int code = 0;
  auto [end, error] = std::from_chars(status_line.data() + 9, status_line.data() + 12, code);
  if (error != std::errc() || end != status_line.data() + 12 || code < 100 || code > 599) {
    head_broken_ = true;
    return;
  }
  status_ = code;
  while (!head.empty()) {
    line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    head.remove_prefix(line_end == std::string_view::npos ? head.size() : line_end + 2);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || line.find('\n') != std::string_view::npos) {
      head_broken_ = true;
      return;
    }
    std::string_view name = Trim(line.substr(0, colon));
    std::string_view value = Trim(line.substr(colon + 1));
    if (EqualsIgnoreCase(name, "Content-Length")) {
      uint64_t length = 0;
      auto [ptr, failed] = std::from_chars(value.data(), value.data() + value.size(), length);
      // Two lengths that disagree, or one that cannot be read: the end is unknown.
      if (failed != std::errc() || ptr != value.data() + value.size() || (has_length_ && length != length_)) {
        head_broken_ = true;
        return;
      }
      has_length_ = true;
      length_ = length;
    } else if (EqualsIgnoreCase(name, "Transfer-Encoding")) {
      chunked_ = true;
    } else if (EqualsIgnoreCase(name, "Connection")) {
      if (EqualsIgnoreCase(value, "close")) says_close_ = true;
      if (EqualsIgnoreCase(value, "keep-alive")) says_keep_alive_ = true;
    }
  }
}

bool ResponseMeter::WholeResponse(bool http10_client) const {
  if (!head_done_ || head_broken_ || !http11_ || chunked_ || says_close_) return false;
  if (http10_client && !says_keep_alive_) return false;
  if (status_ < 200) return false;  // an interim answer is not the response
  if (head_request_ || status_ == 204 || status_ == 304) return body_bytes_ == 0;
  return has_length_ && body_bytes_ == length_;
}

ConnectionOutput::ConnectionOutput(int fd, size_t cap_bytes) : fd_(fd), cap_bytes_(cap_bytes) {}

void ConnectionOutput::BeginResponse(bool head_request) {
  ClearPending();
  broken_ = false;
  meter_.Reset(head_request);
}

void ConnectionOutput::Write(std::string_view bytes) {
  if (broken_ || bytes.empty()) return;
  meter_.Feed(bytes);
  queue_.append(bytes);
  if (queue_.size() >= kSendAtBytes) SendAvailable();
  if (queue_.size() > cap_bytes_) {
    // The client does not read what it asked for: it loses the connection, and no one
    // else waits for it.
    broken_ = true;
    ClearPending();
  }
}

void ConnectionOutput::SendAvailable() {
  if (broken_ || fd_ < 0 || queue_.empty()) return;
  size_t sent = 0;
  while (sent < queue_.size()) {
    ssize_t n = ::send(fd_, queue_.data() + sent, queue_.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    broken_ = true;
    ClearPending();
    return;
  }
  queue_.erase(0, sent);
}

void ConnectionOutput::ClearPending() {
  queue_.clear();
  if (queue_.capacity() > kKeptRoomBytes) std::string().swap(queue_);
}

}  // namespace viewer
