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
  // room: where the bytes collect, kept (up to the cap) from one response to the next so
  // that each response does not grow a new buffer; null for a buffer of its own.
  ConnectionOutput(int fd, size_t cap_bytes, int write_timeout_ms, std::string* room = nullptr);
  ConnectionOutput(const ConnectionOutput&) = delete;
  ConnectionOutput& operator=(const ConnectionOutput&) = delete;
  ~ConnectionOutput();

  // Queues bytes; writes the queue out when it grows past the cap. Once the client is gone
  // or too slow (no progress within the write timeout), bytes are dropped.
  void Write(std::string_view bytes);

  // Writes as much of the queue as the socket takes at once, without waiting for the
  // client; the rest stays queued.
  void SendAvailable();

  // What is still queued, for the server to write after the extension or filter returns;
  // the queue is empty afterwards.
  std::string TakePending();
  bool broken() const { return broken_; }

 private:
  size_t Send(bool wait);
  void Flush();
  // Drops the queue's room when it outgrew the cap.
  void Trim();

  int fd_;
  size_t cap_bytes_;
  int write_timeout_ms_;
  std::string own_;
  std::string& queue_;
  bool broken_ = false;
};

}  // namespace viewer

#endif  // KAVRA_HOSTS_VIEWER_CONNECTION_OUTPUT_H
