// The one decoder of %XX escapes in the tree, for URLs, query strings and form bodies: the
// server's typed parameters, the extension's parameter values, the filter's highlighting
// parameters, the viewer's request paths and the publisher's links all decode through it.
#ifndef KAVRA_PLATFORM_ISAPI_URL_DECODE_H
#define KAVRA_PLATFORM_ISAPI_URL_DECODE_H

#include <string>
#include <string_view>

enum UrlDecodeFlags : unsigned {
  kUrlPlusIsSpace = 1,  // form encoding (query strings, form bodies): '+' is a space
  kUrlKeepZero = 2,     // "%00" stays as it is, for text that a zero byte would end
};

// The value of a hexadecimal digit, -1 for any other byte.
inline int UrlHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each %XX becomes its byte, in one pass ("%2541" gives "%41"); a '%' without two
// hexadecimal digits after it stays as it is. '+' stays '+' unless kUrlPlusIsSpace.
inline std::string PercentDecode(std::string_view text, unsigned flags = 0) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && (flags & kUrlPlusIsSpace)) {
      out += ' ';
      continue;
    }
    if (c == '%' && i + 2 < text.size()) {
      const int high = UrlHexValue(text[i + 1]);
      const int low = UrlHexValue(text[i + 2]);
      const int value = high * 16 + low;
      if (high >= 0 && low >= 0 && (value != 0 || !(flags & kUrlKeepZero))) {
        out += static_cast<char>(value);
        i += 2;
        continue;
      }
    }
    out += c;
  }
  return out;
}

#endif  // KAVRA_PLATFORM_ISAPI_URL_DECODE_H
