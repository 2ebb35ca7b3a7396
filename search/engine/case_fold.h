// Unicode case folding for the site catalogue: its writer folds every key with it and its
// reader folds what is asked for the same way, so "MÜLLER", "Müller" and "müller" are one
// value (full folding: "Straße" is "strasse"). Separately, where the words of a value begin,
// for text fields, which also match by the beginning of any word.
#ifndef KAVRA_SEARCH_ENGINE_CASE_FOLD_H
#define KAVRA_SEARCH_ENGINE_CASE_FOLD_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace casefold {

struct Entry {
  uint32_t code;
  const char* folded;  // UTF-8
};

inline constexpr Entry kTable[] = {
#include "search/engine/case_fold_table.inc"
};

// The code point at text[i] and its length in bytes; a byte that does not begin a
// well-formed character stands for itself (length 1, code 0xFFFFFFFF).
inline uint32_t Decode(std::string_view text, size_t i, size_t& length) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const size_t extra = lead < 0x80 ? 0 : lead >= 0xC2 && lead < 0xE0 ? 1 : lead >= 0xE0 && lead < 0xF0 ? 2
                       : lead >= 0xF0 && lead < 0xF5 ? 3 : 4;
  length = 1;
  if (extra == 0) return lead;
  if (extra == 4 || i + extra >= text.size()) return 0xFFFFFFFF;
  uint32_t code = lead & (0x3F >> extra);
  for (size_t k = 1; k <= extra; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0xFFFFFFFF;
    code = code << 6 | (next & 0x3F);
  }
  static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (code < kLeast[extra] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return 0xFFFFFFFF;
  length = extra + 1;
  return code;
}

}  // namespace casefold

// text with every character case-folded; bytes that are not UTF-8 are kept as they are.
inline std::string FoldCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t length = 1;
    const uint32_t code = casefold::Decode(text, i, length);
    if (code < 0x80) {
      const char c = text[i];
      out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    } else {
      const auto* end = std::end(casefold::kTable);
      const auto* it = std::lower_bound(std::begin(casefold::kTable), end, code,
                                        [](const casefold::Entry& e, uint32_t c) { return e.code < c; });
      if (code != 0xFFFFFFFF && it != end && it->code == code)
        out += it->folded;
      else
        out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

// The byte offsets after 0 where a word of text begins: a letter or digit (any character
// outside ASCII punctuation, spaces and Unicode's general punctuation) after one that is not.
inline std::vector<size_t> WordStarts(std::string_view text) {
  auto separates = [](uint32_t code) {
    if (code < 0x80) return !((code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9'));
    return code == 0xA0 || (code >= 0x2000 && code <= 0x206F) || code == 0x3000 || code == 0xFFFFFFFF;
  };
  std::vector<size_t> starts;
  bool after = false;  // the character before is a separator
  for (size_t i = 0; i < text.size();) {
    size_t length = 1;
    const bool separator = separates(casefold::Decode(text, i, length));
    if (!separator && after && i > 0) starts.push_back(i);
    after = separator;
    i += length;
  }
  return starts;
}

#endif  // KAVRA_SEARCH_ENGINE_CASE_FOLD_H
