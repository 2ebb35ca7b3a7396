// HTML character references: the named set of the HTML standard and numeric references.
// The lexer collects the bytes after '&' and asks here what they mean.
#ifndef KAVRA_PLATFORM_DTENGINE_HTML_CHAR_REFS_H
#define KAVRA_PLATFORM_DTENGINE_HTML_CHAR_REFS_H

#include <cstddef>
#include <string_view>

namespace dtengine::html {

// The longest name, without '&' and ';'. A run of more letters and digits can still start
// with a legacy name ("&copy2024" is "©2024").
inline constexpr size_t kMaxReferenceName = 31;

struct NamedMatch {
  size_t length = 0;        // bytes of the input taken, ';' included; 0: no reference
  char32_t first = 0;       // the character, or the first of two
  char32_t second = 0;      // 0 unless the name stands for two characters
  bool semicolon = false;   // the match ended with ';'
};

// Matches the start of `input`, the bytes right after '&': a name of letters and digits,
// optionally followed by ';'. The longest match wins: the whole name with its ';', else
// the longest legacy name that starts it (those may omit the ';'). Whether a match without
// ';' counts inside an attribute value is the caller's rule.
NamedMatch matchNamedReference(std::string_view input);

// The character a numeric reference stands for: 0, surrogates and values past U+10FFFF
// become U+FFFD; 128 to 159 are read as Windows-1252, as browsers do.
char32_t numericReferenceCharacter(unsigned long value);

// A numeric reference at the start of `input`, the bytes right after '&': "#65", "#x41"
// or "#X41", digits without limit, an optional ';'. length 0: not a numeric reference.
struct NumericMatch {
  size_t length = 0;
  char32_t character = 0;
};
NumericMatch matchNumericReference(std::string_view input);

// The value of a hexadecimal digit, -1 for any other byte.
inline int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace dtengine::html

#endif  // KAVRA_PLATFORM_DTENGINE_HTML_CHAR_REFS_H
