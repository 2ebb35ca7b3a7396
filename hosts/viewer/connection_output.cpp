#include "hosts/viewer/connection_output.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace viewer {

ConnectionOutput::ConnectionOutput(int fd, size_t cap_bytes, int write_timeout_ms, std::string* room)
    : fd_(fd), cap_bytes_(cap_bytes), write_timeout_ms_(write_timeout_ms),
      queue_(room != nullptr ? *room : own_) {
  queue_.clear();
}

ConnectionOutput::~ConnectionOutput() {
  queue_.clear();
  Trim();
}

void ConnectionOutput::Write(std::string_view bytes) {
  if (broken_ || bytes.empty()) return;
  queue_.append(bytes);
  if (queue_.size() >= cap_bytes_) Flush();
}

// Writes the queue from its start; on a full socket, waits (up to the write timeout) when
// `wait` is set, else stops. Returns the bytes written; a client gone or too slow sets
// broken_.
size_t ConnectionOutput::Send(bool wait) {
  size_t sent = 0;
  while (sent < queue_.size()) {
    ssize_t n = ::send(fd_, queue_.data() + sent, queue_.size() - sent,
                       MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait) break;
      pollfd waiting{fd_, POLLOUT, 0};
      int ready = ::poll(&waiting, 1, write_timeout_ms_);
      if (ready > 0 && (waiting.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0) continue;
      if (ready < 0 && errno == EINTR) continue;
    }
    broken_ = true;
    break;
  }
  return sent;
}

void ConnectionOutput::Flush() {
  Send(/*wait=*/true);
  // A connection that streamed a large response keeps no more room than the cap.
  queue_.clear();
  Trim();
}

void ConnectionOutput::SendAvailable() {
  if (broken_) return;
  size_t sent = Send(/*wait=*/false);
  if (broken_)
    queue_.clear();
  else
    queue_.erase(0, sent);
}

std::string ConnectionOutput::TakePending() {
  if (&queue_ == &own_) return std::move(own_);
  // The room stays with its owner: the rest is copied out.
  std::string rest(queue_);
  queue_.clear();
  return rest;
}

void ConnectionOutput::Trim() {
  if (queue_.capacity() > cap_bytes_) std::string().swap(queue_);
}

}  // namespace viewer
