#include "platform/dtengine/html/html_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "platform/dtengine/encoding.h"

namespace dtengine::html {

HtmlFile::~HtmlFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool HtmlFile::open(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  struct stat info;
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  head_.resize(kDetectionWindow);
  size_t filled = 0;
  while (filled < head_.size()) {
    const long got = readAt(filled, head_.data() + filled, head_.size() - filled);
    if (got < 0) return false;
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  head_.resize(filled);
  encoding_ = detectEncoding(head_);
  return true;
}

long HtmlFile::readAt(uint64_t offset, char* buffer, size_t size) const {
  while (true) {
    const ssize_t got = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) return -1;
  }
}

HtmlFile::LexResult HtmlFile::lex(LexerHandler& handler, const std::function<bool()>& stop) const {
  const bool utf16 = encoding_.utf16.has_value();
  Lexer lexer(handler, encoding_.encoding, utf16 ? 0 : encoding_.bomLength);
  auto buffer = std::make_unique<char[]>(kReadChunk);
  std::string converted;
  size_t carried = 0;  // UTF-16: bytes of a unit or surrogate pair cut by the chunk's end
  uint64_t offset = encoding_.bomLength;
  while (true) {
    const long got = readAt(offset, buffer.get() + carried, kReadChunk - carried);
    if (got < 0) return LexResult::readError;
    offset += static_cast<uint64_t>(got);
    const size_t filled = carried + static_cast<size_t>(got);
    const bool atEnd = got == 0;
    if (!utf16) {
      lexer.feed(std::string_view(buffer.get(), filled));
    } else {
      size_t usable = atEnd ? filled : filled & ~size_t{1};
      if (!atEnd && usable >= 2) {
        // A high surrogate waits for its pair.
        const auto* last = reinterpret_cast<const unsigned char*>(buffer.get() + usable - 2);
        const unsigned high = *encoding_.utf16 == Charset::utf16le ? last[1] : last[0];
        if (high >= 0xD8 && high <= 0xDB) usable -= 2;
      }
      converted.clear();
      appendAsUtf8(converted, std::string_view(buffer.get(), usable), *encoding_.utf16);
      lexer.feed(converted);
      carried = filled - usable;
      std::copy(buffer.get() + usable, buffer.get() + filled, buffer.get());
    }
    if (atEnd) break;
    if (stop && stop()) return LexResult::stopped;
  }
  lexer.finish();
  return LexResult::ok;
}

}  // namespace dtengine::html
