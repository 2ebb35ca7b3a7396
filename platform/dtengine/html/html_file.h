// An HTML file on disc, read in bounded chunks: its encoding from the first bytes, then
// its bytes through the lexer. The reader and the highlighter both read pages through
// this, so they see the same words at the same positions.
#ifndef KAVRA_PLATFORM_DTENGINE_HTML_HTML_FILE_H
#define KAVRA_PLATFORM_DTENGINE_HTML_HTML_FILE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/dtengine/html/html_lexer.h"

namespace dtengine::html {

inline constexpr size_t kReadChunk = 64 * 1024;

class HtmlFile {
 public:
  HtmlFile() = default;
  HtmlFile(const HtmlFile&) = delete;
  HtmlFile& operator=(const HtmlFile&) = delete;
  ~HtmlFile();

  // Opens the file and reads its first bytes; false when it cannot be opened or read, or
  // is not a regular file.
  bool open(const std::string& path);

  std::string_view head() const { return head_; }
  const DetectedEncoding& encoding() const { return encoding_; }

  enum class LexResult { ok, readError, stopped };
  // Lexes the whole page from its start through a new lexer; `stop` is asked after each
  // chunk. A UTF-16 page is converted to UTF-8 first, so its source ranges count bytes of
  // the converted text, not of the file.
  LexResult lex(LexerHandler& handler, const std::function<bool()>& stop = {}) const;

  // Reads up to size bytes at offset; 0 at the end of the file, -1 on an error.
  long readAt(uint64_t offset, char* buffer, size_t size) const;

 private:
  int fd_ = -1;
  std::string head_;
  DetectedEncoding encoding_;
};

}  // namespace dtengine::html

#endif  // KAVRA_PLATFORM_DTENGINE_HTML_HTML_FILE_H
