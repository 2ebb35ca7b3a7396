// Bytes on their way to one client while the extension or the filter is running. They
// collect in memory; past a cap they are written out at once, so a large response never
// piles up, and a client that stops reading cannot hold the server for more than a bounded
// time.
#ifndef KAVRA_HOSTS_VIEWER_CONNECTION_OUTPUT_H
#define KAVRA_HOSTS_VIEWER_CONNECTION_OUTPUT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace viewer {

class ConnectionOutput {
 public:
  // fd: the connection's socket; nothing else may use it while this object writes.
  ConnectionOutput(int fd, size_t cap_bytes, int write_timeout_ms)
      : fd_(fd), cap_bytes_(cap_bytes), write_timeout_ms_(write_timeout_ms) {}

  // Queues bytes; writes the queue out when it grows past the cap. Once the client is gone
  // or too slow (no progress within the write timeout), bytes are dropped.
  void Write(std::string_view bytes);

  // What is still queued: the server writes it after the extension or filter returns.
  std::string& pending() { return pending_; }
  bool broken() const { return broken_; }

 private:
  void Flush();

  int fd_;
  size_t cap_bytes_;
  int write_timeout_ms_;
  std::string pending_;
  bool broken_ = false;
};

}  // namespace viewer

#endif  // KAVRA_HOSTS_VIEWER_CONNECTION_OUTPUT_H
