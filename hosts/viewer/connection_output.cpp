#include "hosts/viewer/connection_output.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace viewer {

void ConnectionOutput::Write(std::string_view bytes) {
  if (broken_ || bytes.empty()) return;
  pending_.append(bytes);
  if (pending_.size() >= cap_bytes_) Flush();
}

void ConnectionOutput::Flush() {
  size_t sent = 0;
  while (sent < pending_.size()) {
    ssize_t n = ::send(fd_, pending_.data() + sent, pending_.size() - sent,
                       MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd waiting{fd_, POLLOUT, 0};
      int ready = ::poll(&waiting, 1, write_timeout_ms_);
      if (ready > 0 && (waiting.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0) continue;
      if (ready < 0 && errno == EINTR) continue;
    }
    broken_ = true;
    break;
  }
  // Give the memory back: a connection that streamed a large response keeps nothing.
  std::string().swap(pending_);
}

}  // namespace viewer
