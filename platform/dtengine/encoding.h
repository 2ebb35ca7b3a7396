// Character encodings of the documents the engine reads: byte-order marks, UTF-8 checks and
// decoding, and conversion of the 8-bit charsets to UTF-8. Every function takes any bytes:
// malformed input is replaced (U+FFFD), never refused.
//
// All converters are stateless per byte for the 8-bit charsets, so a file may be converted
// chunk by chunk; for UTF-8 input, cut chunks with utf8CompletePrefix first.
#ifndef KAVRA_PLATFORM_DTENGINE_ENCODING_H
#define KAVRA_PLATFORM_DTENGINE_ENCODING_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dtengine {

enum class Charset {
  utf8,
  windows1252,  // browsers read iso-8859-1 and us-ascii labels as this one
  iso88591,     // strict Latin-1: 0x80-0x9F are C1 controls
  usascii,      // bytes above 0x7F become U+FFFD
  utf16le,
  utf16be
};

// The charset of a byte-order mark at the start of head, and the mark's length in bytes.
struct ByteOrderMark {
  Charset charset = Charset::utf8;
  size_t length = 0;  // 0: no mark
};
ByteOrderMark detectByteOrderMark(std::string_view head);

// A charset label as documents write it ("UTF-8", "utf8", "windows-1252", "cp1252",
// "ISO-8859-1", "latin1", "us-ascii", "ascii", "utf-16le", ...), case and surrounding blanks
// ignored. nullopt for a label we do not convert.
std::optional<Charset> charsetFromName(std::string_view name);
// The canonical label ("utf-8", "windows-1252", ...).
std::string_view charsetName(Charset charset);

// True when bytes are well-formed UTF-8 (no overlongs, surrogates or code points past
// U+10FFFF). An incomplete sequence at the very end counts as malformed unless
// allowTruncatedEnd is set (a buffer cut from a longer file).
bool isValidUtf8(std::string_view bytes, bool allowTruncatedEnd = false);

// The length of the longest prefix of bytes that does not end inside a UTF-8 sequence:
// bytes.size() minus an incomplete trailing sequence (at most 3 bytes).
size_t utf8CompletePrefix(std::string_view bytes);

// Decodes the code point at bytes[index] and advances index past it. A malformed sequence
// gives U+FFFD and advances by one byte, so any input is consumed in bounded steps.
// Requires index < bytes.size().
char32_t decodeUtf8(std::string_view bytes, size_t& index);

// Appends cp as UTF-8 (U+FFFD for surrogates and values past U+10FFFF).
void appendUtf8(std::string& out, char32_t cp);

// The Unicode character of one Windows-1252 byte (the five unassigned bytes map to the C1
// control of the same value, as browsers do).
char32_t windows1252ToUnicode(unsigned char byte);

// Appends bytes converted from charset to UTF-8. For utf8, malformed sequences become
// U+FFFD; for utf16, a lone trailing byte or an unpaired surrogate too.
void appendAsUtf8(std::string& out, std::string_view bytes, Charset charset);
std::string toUtf8(std::string_view bytes, Charset charset);

// Guesses the charset of a document without a mark or a declared charset: UTF-8 when the
// bytes are valid UTF-8, else Windows-1252. Set moreFollows when head is only the start of
// the file, so that a sequence cut at its end still counts as UTF-8.
Charset guessCharset(std::string_view head, bool moreFollows = false);

}  // namespace dtengine

#endif  // KAVRA_PLATFORM_DTENGINE_ENCODING_H
