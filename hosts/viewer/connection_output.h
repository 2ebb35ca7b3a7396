// Bytes on their way to one client while the extension or the filter runs, and what the
// server learns from them about the response they make.
//
// The threads that call the extension and the filter never wait for a client: what the
// socket does not take at once stays queued, up to a cap per connection, and the
// connection's own thread writes the rest afterwards, waiting for that client alone. A
// response that outgrows the cap while the client does not read breaks the connection.
#ifndef KAVRA_HOSTS_VIEWER_CONNECTION_OUTPUT_H
#define KAVRA_HOSTS_VIEWER_CONNECTION_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace viewer {

// Reads the bytes of one response as they go out: the head's status and framing, and how
// many bytes there were. Knows what was sent whoever made it (the server, the extension or
// the filter writing its own answer).
class ResponseMeter {
 public:
  // A new response; head_request: it answers HEAD, so no body may follow its head.
  void Reset(bool head_request);
  void Feed(std::string_view bytes);

  // The status of the head, 0 until a whole head has gone out.
  int status() const { return status_; }
  // Every byte of the response, head included.
  uint64_t bytes() const { return bytes_; }
  // The bytes make exactly one HTTP/1.1 response that says where it ends (a Content-Length
  // met exactly, or a status without a body) and keeps the connection: the client can read
  // another response after it. http10_client: the client spoke HTTP/1.0, which keeps a
  // connection only when the head says "Connection: keep-alive".
  bool WholeResponse(bool http10_client) const;

 private:
  void ReadHead();

  bool head_request_ = false;
  std::string head_;       // the head while it is incomplete
  bool head_done_ = false;
  bool head_broken_ = false;  // no readable head: nothing can be said of the framing
  int status_ = 0;
  bool http11_ = false;
  bool has_length_ = false;
  uint64_t length_ = 0;
  bool chunked_ = false;
  bool says_close_ = false;
  bool says_keep_alive_ = false;
  uint64_t body_bytes_ = 0;
  uint64_t bytes_ = 0;
};

class ConnectionOutput {
 public:
  // fd: the connection's socket, or -1 to keep everything queued (nothing is sent).
  // cap_bytes: what may stay queued before the connection counts as broken.
  ConnectionOutput(int fd, size_t cap_bytes);
  ConnectionOutput(const ConnectionOutput&) = delete;
  ConnectionOutput& operator=(const ConnectionOutput&) = delete;

  // A new response (see ResponseMeter::Reset); the output is usable again.
  void BeginResponse(bool head_request);

  // Queues bytes and, once enough have gathered, sends what the socket takes without
  // waiting. Never waits for the client. Once broken, bytes are dropped.
  void Write(std::string_view bytes);
  // Sends what the socket takes now, without waiting; the rest stays queued.
  void SendAvailable();

  // What is still queued, for the connection's own thread to write (it may wait for the
  // client); the caller clears it once written.
  std::string& pending() { return queue_; }
  // Forgets what is queued and gives back room a large response grew.
  void ClearPending();

  // The client is gone, or the queue outgrew the cap.
  bool broken() const { return broken_; }
  void MarkBroken() { broken_ = true; }
  ResponseMeter& meter() { return meter_; }

 private:
  int fd_;
  size_t cap_bytes_;
  std::string queue_;
  bool broken_ = false;
  ResponseMeter meter_;
};

}  // namespace viewer

#endif  // KAVRA_HOSTS_VIEWER_CONNECTION_OUTPUT_H
