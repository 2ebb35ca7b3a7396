/*
 * Opens a page and feeds it to the Lexer, from memory when the file is small enough and otherwise
 * in chunks from the descriptor. open() makes that choice and must succeed first; head(), readAt()
 * and lex() then follow in_memory_. The encoding is detected from the head of the file, and UTF-16
 * is converted to UTF-8 before the lexer sees it, while other encodings are passed on as they are.
 */
#include "platform/dtengine/html/html_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/dtengine/encoding.h"

namespace dtengine::html {

HtmlFile::~HtmlFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool HtmlFile::open(const std::string& path, size_t wholeUpTo) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    open_error_ = errno;
    return false;
  }
  struct stat info;
  if (::fstat(fd_, &info) != 0) {
    open_error_ = errno;
    return false;
  }
  // This failure sets no open_error_, unlike the others, since no system call failed.
  if (!S_ISREG(info.st_mode)) return false;
  // Reads into target from `filled` until it is full or the file ends.
  auto fill = [this](std::string& target, size_t& filled) {
    // One read may return fewer bytes than asked for, so it repeats until the target is full or
    // the file ends.
    while (filled < target.size()) {
      const long got = readAt(filled, target.data() + filled, target.size() - filled);
      if (got < 0) return false;
      if (got == 0) break;
      filled += static_cast<size_t>(got);
    }
    return true;
  };
  size_t filled = 0;
  const auto size = static_cast<uint64_t>(std::max<off_t>(info.st_size, 0));
  if (size <= wholeUpTo) {
    // Room for one byte more than fstat said: a full buffer means the file grew meanwhile.
    whole_.resize(size + 1);
    // With a limit of 100 and a file first reported as 40 bytes, the buffer grows 41, 82, 101;
    // filling all 101 proves the file is past the limit.
    while (true) {
      if (!fill(whole_, filled)) {
        open_error_ = errno;
        return false;
      }
      if (filled < whole_.size() || whole_.size() > wholeUpTo) break;
      whole_.resize(std::min(whole_.size() * 2, wholeUpTo + 1));
    }
    if (filled <= wholeUpTo) {
      whole_.resize(filled);
      // Set only after filling: until then readAt() must go to the descriptor, not to whole_.
      in_memory_ = true;
      return true;
    }
    // It grew past the limit: read it in chunks like any large file.
    head_.assign(whole_, 0, kDetectionWindow);
    // Swapping with an empty string gives the memory back, which clear() need not do.
    std::string().swap(whole_);
    return true;
  }
  head_.resize(kDetectionWindow);
  if (!fill(head_, filled)) {
    open_error_ = errno;
    return false;
  }
  // Cut to the bytes really read, so that detection does not see zero padding after a short file.
  head_.resize(filled);
  return true;
}

std::string_view HtmlFile::head() const {
  return in_memory_ ? std::string_view(whole_).substr(0, kDetectionWindow) : std::string_view(head_);
}

const DetectedEncoding& HtmlFile::encoding() const {
  // Detected once and kept. Ask for it before releaseBytes(), which leaves an in-memory file with
  // an empty head.
  if (!encoding_) encoding_ = detectEncoding(head());
  return *encoding_;
}

// in_memory_ stays set, so readAt() and lex() find an empty file afterwards. A file read in chunks
// gives an empty string.
std::string HtmlFile::releaseBytes() {
  std::string out;
  out.swap(whole_);
  return out;
}

long HtmlFile::readAt(uint64_t offset, char* buffer, size_t size) const {
  if (in_memory_) {
    // Must come before the subtraction below, which would wrap for an offset past the end.
    if (offset >= whole_.size()) return 0;
    const size_t count = std::min<size_t>(size, whole_.size() - offset);
    std::memcpy(buffer, whole_.data() + offset, count);
    return static_cast<long>(count);
  }
  while (true) {
    // pread leaves the file position alone, so each pass can start again from any offset.
    const ssize_t got = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) return -1;
  }
}

HtmlFile::LexResult HtmlFile::lex(LexerHandler& handler, const std::function<bool()>& stop) const {
  const DetectedEncoding& detected = encoding();
  const bool utf16 = detected.utf16.has_value();
  Lexer lexer(handler, detected.encoding, utf16 ? 0 : detected.bomLength);
  if (in_memory_ && !utf16) {
    // Straight from memory, in the same chunks as from the disc.
    for (size_t at = std::min(detected.bomLength, whole_.size()); at < whole_.size(); at += kReadChunk) {
      lexer.feed(std::string_view(whole_).substr(at, kReadChunk));
      // Stopping skips finish(), so the lexer is not told that the input ended.
      if (stop && stop()) return LexResult::stopped;
    }
    lexer.finish();
    return LexResult::ok;
  }
  auto buffer = std::make_unique_for_overwrite<char[]>(kReadChunk);
  std::string converted;
  size_t carried = 0;  // UTF-16: bytes of a unit or surrogate pair cut by the chunk's end
  uint64_t offset = detected.bomLength;
  while (true) {
    // Carried bytes sit at the front of the buffer, and the new ones go right after them.
    const long got = readAt(offset, buffer.get() + carried, kReadChunk - carried);
    if (got < 0) return LexResult::readError;
    offset += static_cast<uint64_t>(got);
    const size_t filled = carried + static_cast<size_t>(got);
    const bool atEnd = got == 0;
    if (!utf16) {
      lexer.feed(std::string_view(buffer.get(), filled));
    } else {
      // With 5 bytes filled, 4 are usable; if the last unit is a high surrogate, 2 are, and 3 are
      // carried. At the end of the file everything goes out, even half a pair.
      size_t usable = atEnd ? filled : filled & ~size_t{1};
      if (!atEnd && usable >= 2) {
        // A high surrogate waits for its pair.
        const auto* last = reinterpret_cast<const unsigned char*>(buffer.get() + usable - 2);
        const unsigned high = *detected.utf16 == Charset::utf16le ? last[1] : last[0];
        if (high >= 0xD8 && high <= 0xDB) usable -= 2;
      }
      converted.clear();
      appendAsUtf8(converted, std::string_view(buffer.get(), usable), *detected.utf16);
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
