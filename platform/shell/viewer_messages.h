// The viewer's messages: the search window asks a running Kavra Viewer to show a document or
// an address. One datagram goes to the Unix datagram socket "Kavra_Viewer19" of this user
// ($XDG_RUNTIME_DIR, else the temporary folder): the message number in decimal, one space,
// then the payload's bytes ("1027 42" opens document 42). Sending never waits: without a
// listener nothing happens.
#ifndef KAVRA_PLATFORM_SHELL_VIEWER_MESSAGES_H
#define KAVRA_PLATFORM_SHELL_VIEWER_MESSAGES_H

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

inline constexpr uint32_t kViewerOpenAddress = 0x0402;   // payload: a web address
inline constexpr uint32_t kViewerOpenDocument = 0x0403;  // payload: a document number, "%lu"
inline constexpr const char* kViewerSocketName = "Kavra_Viewer19";
// The largest datagram a receiver reads; longer ones are dropped.
inline constexpr size_t kViewerMessageBytes = 64 * 1024;

// $XDG_RUNTIME_DIR/Kavra_Viewer19 when the variable names an absolute folder, else the
// same name in the system temporary folder.
std::string ViewerSocketPath();

// Sends one message. False, and nothing sent, when no socket of this user is there, nobody
// listens on it, or its queue is full.
bool PostViewerMessage(uint32_t message, std::string_view payload);

struct ViewerMessage {
  uint32_t message = 0;
  std::string payload;
};

// "NUMBER PAYLOAD": decimal digits (at most 10, a 32-bit value), one space, the rest.
std::optional<ViewerMessage> ParseViewerMessage(std::string_view datagram);

// The viewer's end: binds the socket (mode 0600) and reads what arrives. A socket of this
// user left at the path (by a viewer that ended, or one still running) is taken over: the
// newest viewer receives. Datagrams sent by other users are dropped.
class ViewerMessageReceiver {
 public:
  ViewerMessageReceiver() = default;
  // Closes the socket and removes its file unless another viewer took the path over since.
  ~ViewerMessageReceiver();
  ViewerMessageReceiver(const ViewerMessageReceiver&) = delete;
  ViewerMessageReceiver& operator=(const ViewerMessageReceiver&) = delete;

  // False, with the reason in *error, when the socket cannot be made (the path too long, a
  // file of another kind or of another user in the way).
  bool Listen(std::string* error);
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // The messages waiting now, oldest first; never blocks.
  std::vector<ViewerMessage> ReceiveAll();

 private:
  int fd_ = -1;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace shell

#endif  // KAVRA_PLATFORM_SHELL_VIEWER_MESSAGES_H
