// Small text helpers shared across the search library. Letter case is folded for ASCII
// only: names, commands and file names are ASCII, and the engine folds the rest itself.
#ifndef KAVRA_SEARCH_ENGINE_TEXT_UTIL_H
#define KAVRA_SEARCH_ENGINE_TEXT_UTIL_H

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/isapi/url_decode.h"

inline char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
inline char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

inline std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToLowerAscii(c);
  return out;
}

inline std::string ToUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToUpperAscii(c);
  return out;
}

inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
  return true;
}

inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// The value of a hexadecimal digit, -1 for any other byte.
inline int HexDigitValue(char c) { return UrlHexValue(c); }

// The first `count` characters of UTF-8 text (a character is never cut in two); "" for a
// count of 0 or less.
inline std::string FirstCharacters(std::string_view text, int32_t count) {
  if (count <= 0) return "";
  size_t end = 0;
  int32_t characters = 0;
  while (end < text.size()) {
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) {
      if (characters == count) break;
      ++characters;
    }
    ++end;
  }
  return std::string(text.substr(0, end));
}

// Appends a code point as UTF-8; values past U+10FFFF name no character and are dropped.
inline void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | cp >> 6);
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | cp >> 12);
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x110000) {
    out += char(0xF0 | cp >> 18);
    out += char(0x80 | (cp >> 12 & 0x3F));
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

#endif  // KAVRA_SEARCH_ENGINE_TEXT_UTIL_H
