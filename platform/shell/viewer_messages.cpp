/*
 * Carries numbered messages between processes of one user over a Unix datagram socket. Both ends
 * derive the same path from their environment, so they need no other arrangement to meet. The
 * sender checks the socket's owner, encodes number and payload as one datagram and sends it. On
 * the receiving side Listen must succeed before ReceiveAll can return anything; ReceiveAll then
 * drains the queue, checks each sender's user id and passes what is left to ParseViewerMessage.
 */
#include "platform/shell/viewer_messages.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace shell {
namespace {

// A socket address for path; false when the path does not fit.
bool MakeAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // A path exactly as long as sun_path is refused too, because the last byte must stay zero to end
  // the string. With the 108 bytes Linux has, 107 is the longest path that fits.
  if (path.empty() || path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

// Whether path is a socket that this user owns; the viewer of another user, or a file
// someone put there, gets nothing of ours.
bool IsOwnSocket(const std::string& path, struct stat* info) {
  // lstat looks at the path itself, so a symbolic link fails the socket test even when it points
  // to a socket.
  return ::lstat(path.c_str(), info) == 0 && S_ISSOCK(info->st_mode) && info->st_uid == ::geteuid();
}

}  // namespace

std::string ViewerSocketPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder;
  // A relative value is ignored, since it would name a different folder in each process depending
  // on its working directory.
  if (runtime != nullptr && runtime[0] == '/') {
    folder = runtime;
  } else {
    std::error_code error;
    folder = std::filesystem::temp_directory_path(error).string();
    if (error || folder.empty()) folder = "/tmp";
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // The root folder becomes an empty prefix, so the result has one leading slash and not two.
  return (folder == "/" ? "" : folder) + "/" + kViewerSocketName;
}

bool PostViewerMessage(uint32_t message, std::string_view payload) {
  const std::string path = ViewerSocketPath();
  struct stat info{};
  sockaddr_un address{};
  if (!IsOwnSocket(path, &info) || !MakeAddress(path, &address)) return false;
  std::string datagram = std::to_string(message) + " ";
  datagram.append(payload);
  // The limit covers the number and the space as well: with "1027 " in front, 65531 bytes remain
  // for the payload.
  if (datagram.size() > kViewerMessageBytes) return false;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Never waits: a viewer that does not read its queue does not stall the sender.
  ssize_t sent = ::sendto(fd, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::close(fd);
  // A socket file nobody listens on any more, or a full queue, makes sendto return -1, which ends
  // up as false here.
  return sent == static_cast<ssize_t>(datagram.size());
}

std::optional<ViewerMessage> ParseViewerMessage(std::string_view datagram) {
  size_t digits = 0;
  uint64_t number = 0;
  while (digits < datagram.size() && datagram[digits] >= '0' && datagram[digits] <= '9') {
    number = number * 10 + static_cast<uint64_t>(datagram[digits] - '0');
    // Stopping at the eleventh digit keeps the number far below the 64-bit limit, so the
    // comparison with UINT32_MAX sees the true value.
    if (++digits > 10) return std::nullopt;
  }
  if (digits == 0 || number > UINT32_MAX || digits >= datagram.size() || datagram[digits] != ' ')
    return std::nullopt;
  // For "1027 42" digits is 4, so the payload starts at offset 5 and is "42". "1027 " gives an
  // empty payload, while "1027" without the space is refused above.
  return ViewerMessage{static_cast<uint32_t>(number), std::string(datagram.substr(digits + 1))};
}

ViewerMessageReceiver::~ViewerMessageReceiver() {
  // Without a successful Listen there is no socket file of this object to remove.
  if (fd_ < 0) return;
  ::close(fd_);
  struct stat info{};
  // Another viewer that took the path over keeps its socket.
  if (::lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_)
    ::unlink(path_.c_str());
}

bool ViewerMessageReceiver::Listen(std::string* error) {
  if (fd_ >= 0) return true;
  path_ = ViewerSocketPath();
  sockaddr_un address{};
  if (!MakeAddress(path_, &address)) {
    *error = "the socket path " + path_ + " is too long";
    return false;
  }
  struct stat info{};
  // bind fails when the path already exists, so a socket left there has to be unlinked first.
  if (::lstat(path_.c_str(), &info) == 0) {
    if (!IsOwnSocket(path_, &info)) {
      *error = path_ + " is in the way: not a socket of this user";
      return false;
    }
    ::unlink(path_.c_str());
  }
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = std::string("cannot make a socket: ") + std::strerror(errno);
    return false;
  }
  int on = 1;
  // The kernel then tells every datagram's sender, so that other users' are dropped.
  if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path_.c_str(), 0600) != 0 || ::lstat(path_.c_str(), &info) != 0) {
    *error = "cannot listen on " + path_ + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  // Device and inode identify the file just bound, for the destructor's check. fd_ is set last, so
  // after a failed Listen the object still counts as not listening and Listen can be tried again.
  device_ = info.st_dev;
  inode_ = info.st_ino;
  fd_ = fd;
  return true;
}

std::vector<ViewerMessage> ViewerMessageReceiver::ReceiveAll() {
  std::vector<ViewerMessage> messages;
  if (fd_ < 0) return messages;
  std::string buffer(kViewerMessageBytes + 1, '\0');
  for (;;) {
    iovec part{buffer.data(), buffer.size()};
    // The CMSG macros read headers in place, hence the alignment of a cmsghdr.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t got = ::recvmsg(fd_, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (got < 0) {
      if (errno == EINTR) continue;
      break;  // nothing more waiting (or the socket failed: nothing to read either way)
    }
    // Stays false when no credentials arrive, so a datagram of unknown origin is dropped.
    bool own = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
        ucred sender{};
        std::memcpy(&sender, CMSG_DATA(c), sizeof sender);
        own = sender.uid == ::geteuid();
      }
    }
    // Goes on to the next datagram, so one that is dropped does not hold back those queued behind
    // it.
    if (!own || (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) continue;
    if (auto message = ParseViewerMessage(std::string_view(buffer.data(), static_cast<size_t>(got))))
      messages.push_back(std::move(*message));
  }
  return messages;
}

}  // namespace shell
