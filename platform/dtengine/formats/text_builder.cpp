/*
 * Turns code points, UTF-8 and UTF-16LE into UTF-8 text with folded breaks, and hands it to a sink
 * in pieces of bounded size. addUtf8() and addUtf16le() decode and feed add(), which replaces
 * invalid values and decides when buffer_ is full enough. flush() is the one place that calls the
 * sink; once the sink asks to stop, later pieces are dropped, though callers may go on adding.
 * Text below the soft limit waits in buffer_ until breakPiece() hands it over.
 */
#include "platform/dtengine/formats/formats.h"

namespace dtengine::formats {
namespace {

// A piece is handed over at the first break past this size, and cut inside a word (with
// joinsNext) only past the hard limit, so that memory stays small whatever the document.
constexpr size_t kSoftPieceBytes = 32 * 1024;
constexpr size_t kHardPieceBytes = 128 * 1024;

constexpr char32_t kReplacement = 0xFFFD;

// U+00A0 counts as a break, but wider Unicode spaces such as U+2003 do not and are kept as
// characters.
bool isBreak(char32_t c) { return c <= 0x20 || (c >= 0x7F && c <= 0xA0); }

// Windows-1252 0x80..0x9F.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

void appendCodePoint(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC becomes E2 82 AC: 0xE0 | 2, 0x80 | 0x02, 0x80 | 0x2C.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void TextBuilder::add(char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  bool breaks = isBreak(c);
  if (breaks) {
    // Flushing comes before the space is added: the buffer is then empty, so the next piece does
    // not start with a space.
    if (buffer_.size() >= kSoftPieceBytes) flush(false);
    // Controls (paragraph marks, tabs, cell marks) separate words like a space does.
    if (!buffer_.empty() && buffer_.back() != ' ') buffer_ += ' ';
    return;
  }
  // Tested before appending, so a piece can pass the limit by up to 3 bytes: 131071 bytes plus a
  // four-byte character.
  if (buffer_.size() >= kHardPieceBytes) flush(true);
  appendCodePoint(buffer_, c);
  ++codePoints_;
}

void TextBuilder::addUtf8(std::string_view text) {
  // The smallest value for each count of continuation bytes, to refuse overlong forms: E0 80 80
  // decodes to 0, below 0x800, and becomes U+FFFD.
  static constexpr char32_t kMinimum[4] = {0, 0x80, 0x800, 0x10000};
  size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<uint8_t>(text[i]);
    size_t need = 0;
    char32_t value = 0;
    if (lead < 0x80) {
      add(lead);
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead < 0xE0) {
      need = 1, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      need = 2, value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead < 0xF5) {
      need = 3, value = lead & 0x07;
    } else {
      add(kReplacement);
      ++i;
      continue;
    }
    size_t k = 1;
    // Stops at the first byte that does not continue the sequence, so that byte is read again as a
    // lead: E2 82 41 gives one U+FFFD, then 'A'.
    while (k <= need && i + k < text.size() && (static_cast<uint8_t>(text[i + k]) & 0xC0) == 0x80) {
      value = (value << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
      ++k;
    }
    add(k == need + 1 && value >= kMinimum[need] ? value : kReplacement);
    i += k;
  }
}

void TextBuilder::breakPiece() { flush(false); }

void TextBuilder::flush(bool joinsNext) {
  if (!buffer_.empty() && !(buffer_.size() == 1 && buffer_[0] == ' ')) {
    if (sink_ != nullptr && !stopped_) {
      TextPiece piece;
      piece.text = buffer_;
      piece.joinsNext = joinsNext;
      sink_->piece(piece);
    }
  }
  buffer_.clear();
  // Asked even when the buffer was empty, so each breakPiece() also picks up a stop request.
  if (sink_ != nullptr && !stopped_ && sink_->stopRequested()) stopped_ = true;
}

char32_t cp1252ToCodePoint(uint8_t byte) {
  return byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : byte;
}

void addUtf16le(TextBuilder& out, std::span<const uint8_t> bytes) {
  // An odd last byte is dropped.
  size_t units = bytes.size() / 2;
  for (size_t i = 0; i < units; ++i) {
    char32_t u = bytes[2 * i] | (bytes[2 * i + 1] << 8);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      char32_t low = bytes[2 * i + 2] | (bytes[2 * i + 3] << 8);
      if (low >= 0xDC00 && low < 0xE000) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        out.add(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    out.add(u);  // a lone surrogate becomes U+FFFD in add()
  }
}

}  // namespace dtengine::formats
