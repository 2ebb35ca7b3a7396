// An HTML file on disc: its encoding from the first bytes, then its bytes through the
// lexer. The reader, the folder search and the highlighter all read pages through this, so
// they see the same words at the same positions.
//
// A page up to kWholeFileBytes (an index run's reading) or kSearchedWholeFileBytes (a search
// of one page and its marked copy) is read into memory at once (one read, and the bytes can
// be kept: see page_words.h); a larger one is read in bounded chunks as it is lexed.
#ifndef KAVRA_PLATFORM_DTENGINE_HTML_HTML_FILE_H
#define KAVRA_PLATFORM_DTENGINE_HTML_HTML_FILE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dtengine/html/html_lexer.h"

namespace dtengine::html {

inline constexpr size_t kReadChunk = 64 * 1024;
inline constexpr size_t kWholeFileBytes = 1024 * 1024;
// The filter marks one page at a time, searched and then copied: kept in memory between the
// two, a page of a few megabytes is lexed once, not twice.
inline constexpr size_t kSearchedWholeFileBytes = 16 * 1024 * 1024;

class HtmlFile {
 public:
  HtmlFile() = default;
  HtmlFile(const HtmlFile&) = delete;
  HtmlFile& operator=(const HtmlFile&) = delete;
  ~HtmlFile();

  // Opens the file and reads its first bytes (all of them when it is at most wholeUpTo
  // bytes); false when it cannot be opened or read, or is not a regular file.
  bool open(const std::string& path, size_t wholeUpTo = kWholeFileBytes);
  // The errno of a failed open(): ENOENT for a missing file, say; 0 for one that is not a
  // regular file.
  int openError() const { return open_error_; }

  std::string_view head() const;
  // Detected on first use.
  const DetectedEncoding& encoding() const;

  // The whole file when it was read into memory; empty otherwise (see inMemory).
  std::string_view bytes() const { return whole_; }
  bool inMemory() const { return in_memory_; }
  // Hands over the bytes of a file read into memory; the file reads as empty afterwards.
  std::string releaseBytes();

  enum class LexResult { ok, readError, stopped };
  // Lexes the whole page from its start through a new lexer; `stop` is asked after each
  // chunk. A UTF-16 page is converted to UTF-8 first, so its source ranges count bytes of
  // the converted text, not of the file.
  LexResult lex(LexerHandler& handler, const std::function<bool()>& stop = {}) const;

  // Reads up to size bytes at offset; 0 at the end of the file, -1 on an error.
  long readAt(uint64_t offset, char* buffer, size_t size) const;

 private:
  int fd_ = -1;
  int open_error_ = 0;
  bool in_memory_ = false;
  std::string whole_;  // in memory: the file
  std::string head_;   // otherwise: its first kDetectionWindow bytes
  mutable std::optional<DetectedEncoding> encoding_;
};

}  // namespace dtengine::html

#endif  // KAVRA_PLATFORM_DTENGINE_HTML_HTML_FILE_H
