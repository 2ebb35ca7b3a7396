/*
 * Turns document bytes of a known or guessed charset into UTF-8, substituting U+FFFD for what
 * cannot be decoded. A caller gets a Charset from a byte-order mark, a label or a guess at the
 * bytes, then hands it with the bytes to appendAsUtf8, directly or through toUtf8. UTF-8
 * validation and decoding share one well-formedness check, so they agree on what is malformed.
 * Decoded code points are written by appendUtf8, while ASCII and well-formed UTF-8 are copied as
 * they stand. The functions share only constant tables, and a byte-order mark is reported but not
 * removed, so the caller skips its length.
 */
#include "platform/dtengine/encoding.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "platform/dtengine/byte_scan.h"

namespace dtengine {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Windows-1252 bytes 0x80-0x9F; 0 marks the five unassigned ones.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

// Length of the sequence a lead byte starts, 0 for a byte that cannot lead.
int sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could only start overlong forms of ASCII, and leads from 0xF5 up would pass
  // U+10FFFF, so both groups fall through to 0.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether the second byte of a sequence is allowed after this lead (rules out overlongs,
// surrogates and code points past U+10FFFF).
bool validSecond(unsigned char lead, unsigned char second) {
  switch (lead) {
    // A smaller second byte would encode a value below U+0800, which fits in two bytes.
    case 0xE0: return second >= 0xA0 && second <= 0xBF;
    // ED 9F BF is U+D7FF; a second byte of 0xA0 or more would reach the surrogates.
    case 0xED: return second >= 0x80 && second <= 0x9F;
    // F0 90 80 80 is U+10000, the first code point that needs four bytes.
    case 0xF0: return second >= 0x90 && second <= 0xBF;
    // F4 8F BF BF is U+10FFFF, the last code point.
    case 0xF4: return second >= 0x80 && second <= 0x8F;
    default: return second >= 0x80 && second <= 0xBF;
  }
}

// Number of bytes of a well-formed sequence at bytes[index]: 0 when malformed, -1 when the
// bytes end before the sequence does (and what is there is a valid start).
int wellFormedLength(std::string_view bytes, size_t index) {
  auto lead = static_cast<unsigned char>(bytes[index]);
  int length = sequenceLength(lead);
  if (length <= 1) return length;
  for (int k = 1; k < length; ++k) {
    // Checked before each read, after the earlier bytes passed: E2 82 at the end gives -1, but E2
    // 41 gives 0 because 0x41 is already wrong.
    if (index + k >= bytes.size()) return -1;
    auto next = static_cast<unsigned char>(bytes[index + k]);
    bool ok = k == 1 ? validSecond(lead, next) : (next >= 0x80 && next <= 0xBF);
    if (!ok) return 0;
  }
  return length;
}

// The keys in charsetFromName must be in the form this produces: " ISO_8859-1 " becomes
// "iso88591". Other punctuation stays, hence the dot in "ansix3.41968".
std::string normalizedLabel(std::string_view name) {
  size_t begin = 0, end = name.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(name[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(name[end - 1]))) --end;
  std::string label;
  for (char c : name.substr(begin, end - begin)) {
    // "ISO_8859-1", "iso8859-1" and "ISO-8859-1" are the same label.
    if (c == '_' || c == '-' || c == ' ') continue;
    label.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return label;
}

void appendUtf16(std::string& out, std::string_view bytes, bool littleEndian) {
  size_t i = 0;
  auto unit = [&](size_t at) -> char16_t {
    auto a = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 1]);
    return static_cast<char16_t>(littleEndian ? (b << 8 | a) : (a << 8 | b));
  };
  while (i + 1 < bytes.size()) {
    char16_t first = unit(i);
    i += 2;
    // A high surrogate needs a whole second unit. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // U+1F600.
    if (first >= 0xD800 && first <= 0xDBFF && i + 1 < bytes.size()) {
      char16_t second = unit(i);
      if (second >= 0xDC00 && second <= 0xDFFF) {
        i += 2;
        appendUtf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
        continue;
      }
    }
    // When no low surrogate follows, only the first unit has been consumed, so the next one is
    // decoded again on its own and an ordinary character after a stray surrogate survives.
    appendUtf8(out, first >= 0xD800 && first <= 0xDFFF ? kReplacement : first);
  }
  // An odd byte count leaves one byte that cannot form a unit.
  if (i < bytes.size()) appendUtf8(out, kReplacement);
}

}  // namespace

ByteOrderMark detectByteOrderMark(std::string_view head) {
  // substr clamps to the length of head, so an empty or very short head matches no mark and falls
  // through to length 0.
  if (head.substr(0, 3) == "\xEF\xBB\xBF") return {Charset::utf8, 3};
  if (head.substr(0, 2) == "\xFF\xFE") return {Charset::utf16le, 2};
  if (head.substr(0, 2) == "\xFE\xFF") return {Charset::utf16be, 2};
  return {};
}

std::optional<Charset> charsetFromName(std::string_view name) {
  static constexpr struct {
    std::string_view label;  // as normalizedLabel leaves it
    Charset charset;
  } kLabels[] = {
      {"utf8", Charset::utf8},
      {"unicode11utf8", Charset::utf8},
      {"windows1252", Charset::windows1252},
      {"cp1252", Charset::windows1252},
      {"xcp1252", Charset::windows1252},
      {"iso88591", Charset::iso88591},
      {"latin1", Charset::iso88591},
      {"l1", Charset::iso88591},
      {"isoir100", Charset::iso88591},
      {"ibm819", Charset::iso88591},
      {"cp819", Charset::iso88591},
      {"usascii", Charset::usascii},
      {"ascii", Charset::usascii},
      {"ansix3.41968", Charset::usascii},
      {"utf16le", Charset::utf16le},
      {"utf16", Charset::utf16le},
      {"unicode", Charset::utf16le},
      {"utf16be", Charset::utf16be},
  };
  std::string label = normalizedLabel(name);
  for (const auto& entry : kLabels)
    if (entry.label == label) return entry.charset;
  return std::nullopt;
}

std::string_view charsetName(Charset charset) {
  switch (charset) {
    case Charset::utf8: return "utf-8";
    case Charset::windows1252: return "windows-1252";
    case Charset::iso88591: return "iso-8859-1";
    case Charset::usascii: return "us-ascii";
    case Charset::utf16le: return "utf-16le";
    case Charset::utf16be: return "utf-16be";
  }
  // Reached only for a value outside the enumerators.
  return "utf-8";
}

bool isValidUtf8(std::string_view bytes, bool allowTruncatedEnd) {
  size_t i = 0;
  while (i < bytes.size()) {
    // ASCII runs are the common case.
    i += scan::findNonAscii(reinterpret_cast<const unsigned char*>(bytes.data()) + i, bytes.size() - i);
    if (i >= bytes.size()) break;
    int length = wellFormedLength(bytes, i);
    // The sequence runs to the end of the input, so nothing can follow it and the caller's flag
    // decides the answer.
    if (length == -1) return allowTruncatedEnd;
    if (length == 0) return false;
    i += length;
  }
  return true;
}

size_t utf8CompletePrefix(std::string_view bytes) {
  // Look back at most three bytes for a lead byte whose sequence runs past the end.
  size_t size = bytes.size();
  // Three bytes are enough because the longest sequence has four: an incomplete one shows at most
  // its lead and two continuation bytes.
  for (size_t back = 1; back <= 3 && back <= size; ++back) {
    auto byte = static_cast<unsigned char>(bytes[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: keep looking for the lead
    int length = sequenceLength(byte);
    // back is the number of bytes present from the lead on. For a tail E2 82, back is 2 and the
    // length 3, so both bytes are cut; with E2 82 AC it is 3 and nothing is.
    return length > static_cast<int>(back) ? size - back : size;
  }
  // Only continuation bytes were seen, or the input is empty: there is no pending lead to wait
  // for, so nothing is held back.
  return size;
}

char32_t decodeUtf8(std::string_view bytes, size_t& index) {
  auto lead = static_cast<unsigned char>(bytes[index]);
  if (lead < 0x80) {
    ++index;
    return lead;
  }
  int length = wellFormedLength(bytes, index);
  // A truncated sequence (-1) is treated like a malformed one, and the bytes after the lead are
  // examined again by the next call.
  if (length <= 0) {
    ++index;
    return kReplacement;
  }
  // The mask keeps the payload bits of the lead: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2 82
  // AC starts with 2, then becomes 0x82 and finally 0x20AC.
  char32_t cp = lead & (0xFF >> (length + 1));
  for (int k = 1; k < length; ++k) cp = cp << 6 | (static_cast<unsigned char>(bytes[index + k]) & 0x3F);
  index += length;
  return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
  // Must come before the branches below, which would otherwise encode a surrogate as three bytes.
  if (cp >= 0xD800 && (cp <= 0xDFFF || cp > 0x10FFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

char32_t windows1252ToUnicode(unsigned char byte) {
  if (byte < 0x80 || byte >= 0xA0) return byte;
  char16_t mapped = kWindows1252High[byte - 0x80];
  // Byte 0x80 gives U+20AC, while 0x81 has a 0 in the table and gives U+0081.
  return mapped ? mapped : byte;
}

void appendAsUtf8(std::string& out, std::string_view bytes, Charset charset) {
  switch (charset) {
    case Charset::utf8: {
      size_t i = 0;
      while (i < bytes.size()) {
        size_t start = i;
        while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
        out.append(bytes.substr(start, i - start));
        if (i < bytes.size()) {
          size_t before = i;
          char32_t cp = decodeUtf8(bytes, i);
          // A genuine U+FFFD in the input takes this branch too, with the same three bytes as a
          // result.
          if (cp == kReplacement) appendUtf8(out, cp);
          else out.append(bytes.substr(before, i - before));
        }
      }
      return;
    }
    case Charset::windows1252:
    case Charset::iso88591:
    case Charset::usascii:
      // A lower bound only: a byte above 0x7F grows to two or three bytes.
      out.reserve(out.size() + bytes.size());
      for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) out.push_back(c);
        else if (charset == Charset::windows1252) appendUtf8(out, windows1252ToUnicode(byte));
        else if (charset == Charset::iso88591) appendUtf8(out, byte);
        else appendUtf8(out, kReplacement);
      }
      return;
    case Charset::utf16le:
    case Charset::utf16be:
      appendUtf16(out, bytes, charset == Charset::utf16le);
      return;
  }
}

std::string toUtf8(std::string_view bytes, Charset charset) {
  std::string out;
  appendAsUtf8(out, bytes, charset);
  return out;
}

Charset guessCharset(std::string_view head, bool moreFollows) {
  // Pure ASCII and empty input count as UTF-8.
  return isValidUtf8(head, moreFollows) ? Charset::utf8 : Charset::windows1252;
}

}  // namespace dtengine
