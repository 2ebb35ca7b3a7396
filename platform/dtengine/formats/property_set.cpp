// Custom properties of Word and PowerPoint 97-2003 files: our own walk of the user-defined
// section of the "DocumentSummaryInformation" property set. Every offset and length in the
// stream is checked before it is used, so a damaged stream costs only what it damages.
#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/dtengine/formats/formats.h"

namespace dtengine::formats {
namespace {

// {D5CDD505-2E9C-101B-9397-08002B2CF9AE}, in its stored byte order.
constexpr uint8_t kUserDefinedSection[16] = {0x05, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                             0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};

constexpr size_t kStreamHeaderBytes = 28;   // byte order, version, system, class id, count
constexpr size_t kSectionEntryBytes = 20;   // format id, offset
constexpr uint32_t kDictionaryId = 0;
constexpr uint32_t kCodePageId = 1;

constexpr uint16_t kUtf16CodePage = 1200;
constexpr uint16_t kUtf8CodePage = 65001;
constexpr uint16_t kWesternCodePage = 1252;

enum VarType : uint16_t {
  kI2 = 0x02, kI4 = 0x03, kR4 = 0x04, kR8 = 0x05, kCurrency = 0x06, kDate = 0x07, kBstr = 0x08,
  kBool = 0x0B, kI1 = 0x10, kUi1 = 0x11, kUi2 = 0x12, kUi4 = 0x13, kI8 = 0x14, kUi8 = 0x15,
  kInt = 0x16, kUint = 0x17, kLpstr = 0x1E, kLpwstr = 0x1F, kFiletime = 0x40
};

uint64_t le64(std::span<const uint8_t> bytes, size_t offset) {
  return le32(bytes, offset) | (static_cast<uint64_t>(le32(bytes, offset + 4)) << 32);
}

// ---- strings -------------------------------------------------------------------------------

// Stored strings end with a NUL, and some writers pad them with more.
std::string withoutTrailingNuls(std::string text) {
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::string fromUtf16le(std::span<const uint8_t> bytes) {
  std::string out;
  size_t units = bytes.size() / 2;
  for (size_t i = 0; i < units; ++i) {
    char32_t u = le16(bytes, 2 * i);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      char32_t low = le16(bytes, 2 * i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        appendCodePoint(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    appendCodePoint(out, u);
  }
  return withoutTrailingNuls(std::move(out));
}

std::string fromWestern(std::span<const uint8_t> bytes) {
  std::string out;
  for (uint8_t b : bytes) appendCodePoint(out, cp1252ToCodePoint(b));
  return out;
}

// Malformed sequences become U+FFFD, so that the sink always gets UTF-8.
std::string fromUtf8(std::span<const uint8_t> bytes) {
  static constexpr char32_t kMinimum[4] = {0, 0x80, 0x800, 0x10000};
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    const uint8_t lead = bytes[i];
    size_t need;
    char32_t value;
    if (lead < 0x80) {
      need = 0, value = lead;
    } else if (lead >= 0xC2 && lead < 0xE0) {
      need = 1, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      need = 2, value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead < 0xF5) {
      need = 3, value = lead & 0x07;
    } else {
      appendCodePoint(out, 0xFFFD);
      ++i;
      continue;
    }
    size_t k = 1;
    while (k <= need && i + k < bytes.size() && (bytes[i + k] & 0xC0) == 0x80)
      value = (value << 6) | (bytes[i + k++] & 0x3F);
    appendCodePoint(out, k == need + 1 && value >= kMinimum[need] ? value : 0xFFFD);
    i += k;
  }
  return out;
}

// Turns the strings of one section into UTF-8, in the section's code page. Code pages other
// than UTF-16, UTF-8 and Western (Central European, Cyrillic, the East Asian ones) go through
// the C library's converters; one it does not know is read as Western.
class Decoder {
 public:
  explicit Decoder(uint16_t codePage) : codePage_(codePage) {
    if (codePage == 0 || codePage == kUtf16CodePage || codePage == kUtf8CodePage || codePage == kWesternCodePage)
      return;
    char name[16];
    std::snprintf(name, sizeof name, "CP%u", static_cast<unsigned>(codePage));
    converter_ = iconv_open("UTF-8", name);
  }
  ~Decoder() {
    if (converter_ != kNoConverter) iconv_close(converter_);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  bool unicode() const { return codePage_ == kUtf16CodePage; }

  std::string text(std::span<const uint8_t> bytes) const {
    if (codePage_ == kUtf16CodePage) return fromUtf16le(bytes);
    if (codePage_ == kUtf8CodePage) return withoutTrailingNuls(fromUtf8(bytes));
    if (converter_ == kNoConverter) return withoutTrailingNuls(fromWestern(bytes));
    return withoutTrailingNuls(converted(bytes));
  }

 private:
  static inline const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

  std::string converted(std::span<const uint8_t> bytes) const {
    iconv(converter_, nullptr, nullptr, nullptr, nullptr);  // a fresh start for each string
    std::string out;
    std::vector<char> input(bytes.begin(), bytes.end());
    char* in = input.data();
    size_t inLeft = input.size();
    char chunk[256];
    while (inLeft > 0) {
      char* at = chunk;
      size_t outLeft = sizeof chunk;
      size_t done = iconv(converter_, &in, &inLeft, &at, &outLeft);
      out.append(chunk, static_cast<size_t>(at - chunk));
      if (done == static_cast<size_t>(-1) && errno != E2BIG) {
        appendCodePoint(out, 0xFFFD);  // a byte the code page does not map, or a cut sequence
        ++in;
        --inLeft;
      }
    }
    return out;
  }

  uint16_t codePage_;
  iconv_t converter_ = kNoConverter;
};

// ---- numbers and dates ---------------------------------------------------------------------

template <typename Number>
std::string numberText(Number value) {
  char text[64];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::string();
}

// Currency: a count of ten-thousandths.
std::string currencyText(int64_t value) {
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string text = (value < 0 ? "-" : "") + std::to_string(magnitude / 10000);
  if (uint64_t fraction = magnitude % 10000) {
    char digits[8];
    std::snprintf(digits, sizeof digits, ".%04u", static_cast<unsigned>(fraction));
    std::string tail(digits);
    while (tail.back() == '0') tail.pop_back();
    text += tail;
  }
  return text;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shifted = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  month = shifted < 10 ? shifted + 3 : shifted - 9;
  year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2);
}

std::string dateText(int64_t secondsSince1970, bool utc) {
  int64_t days = secondsSince1970 >= 0 ? secondsSince1970 / 86400 : -((-secondsSince1970 + 86399) / 86400);
  int64_t seconds = secondsSince1970 - days * 86400;
  int64_t year;
  unsigned month, day;
  civilFromDays(days, year, month, day);
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02u%s", static_cast<long long>(year), month, day,
                static_cast<unsigned>(seconds / 3600), static_cast<unsigned>(seconds / 60 % 60),
                static_cast<unsigned>(seconds % 60), utc ? "Z" : "");
  return text;
}

// A file time counts 100-nanosecond ticks from 1601-01-01 UTC.
std::string fileTimeText(uint64_t ticks) {
  constexpr int64_t k1601To1970 = 11644473600;
  return dateText(static_cast<int64_t>(ticks / 10000000) - k1601To1970, true);
}

// An automation date counts days from 1899-12-30, the fraction being the time of day (for
// days before then too: -1.25 is 1899-12-29 06:00). Nonsense values give no text.
std::string automationDateText(double days) {
  if (!std::isfinite(days) || std::fabs(days) > 3e6) return {};
  double whole = std::trunc(days);
  int64_t seconds = std::llround(std::fabs(days - whole) * 86400);
  constexpr int64_t k1899To1970 = 25569;
  return dateText((static_cast<int64_t>(whole) - k1899To1970) * 86400 + seconds, false);
}

// ---- the section ---------------------------------------------------------------------------

// What one stream's custom properties may produce in all. A real document has a few dozen
// short ones; a forged table can point thousands of entries at one long string.
constexpr size_t kMaxPropertyBytes = 1 << 20;
// Each name and each value looked at costs its text and this much besides, so that a flood
// of empty names and values stops too.
constexpr size_t kPropertyOverheadBytes = 64;

class Section {
 public:
  Section(std::span<const uint8_t> bytes, const Decoder& decoder) : bytes_(bytes), decoder_(decoder) {}

  // The value at offset as text; false when it runs past the section, or when it is a
  // string longer than limit bytes. A type we do not turn into text gives true and no text.
  bool valueText(uint32_t offset, size_t limit, std::string& text) const {
    text.clear();
    if (!fits(bytes_, offset, 4)) return false;
    const uint16_t type = le16(bytes_, offset);
    const size_t at = offset + 4;
    auto need = [&](size_t length) { return fits(bytes_, at, length); };
    switch (type) {
      case kI2: if (!need(2)) return false; text = numberText(static_cast<int16_t>(le16(bytes_, at))); break;
      case kUi2: if (!need(2)) return false; text = numberText(le16(bytes_, at)); break;
      case kI1: if (!need(1)) return false; text = numberText(static_cast<int8_t>(bytes_[at])); break;
      case kUi1: if (!need(1)) return false; text = numberText(bytes_[at]); break;
      case kI4:
      case kInt: if (!need(4)) return false; text = numberText(static_cast<int32_t>(le32(bytes_, at))); break;
      case kUi4:
      case kUint: if (!need(4)) return false; text = numberText(le32(bytes_, at)); break;
      case kI8: if (!need(8)) return false; text = numberText(static_cast<int64_t>(le64(bytes_, at))); break;
      case kUi8: if (!need(8)) return false; text = numberText(le64(bytes_, at)); break;
      case kBool: if (!need(2)) return false; text = le16(bytes_, at) != 0 ? "true" : "false"; break;
      case kR4: {
        if (!need(4)) return false;
        float value = std::bit_cast<float>(le32(bytes_, at));
        if (std::isfinite(value)) text = numberText(value);
        break;
      }
      case kR8: {
        if (!need(8)) return false;
        double value = std::bit_cast<double>(le64(bytes_, at));
        if (std::isfinite(value)) text = numberText(value);
        break;
      }
      case kCurrency: if (!need(8)) return false; text = currencyText(static_cast<int64_t>(le64(bytes_, at))); break;
      case kDate: if (!need(8)) return false; text = automationDateText(std::bit_cast<double>(le64(bytes_, at))); break;
      case kFiletime: if (!need(8)) return false; text = fileTimeText(le64(bytes_, at)); break;
      case kBstr:
      case kLpstr: {
        if (!need(4)) return false;
        const uint32_t length = le32(bytes_, at);  // in bytes, the NUL included
        if (length > limit || !fits(bytes_, at + 4, length)) return false;
        text = decoder_.text(bytes_.subspan(at + 4, length));
        break;
      }
      case kLpwstr: {
        if (!need(4)) return false;
        const uint64_t length = 2ull * le32(bytes_, at);  // in UTF-16 units, the NUL included
        if (length > limit || !fits(bytes_, at + 4, length)) return false;
        text = fromUtf16le(bytes_.subspan(at + 4, length));
        break;
      }
      default: break;
    }
    return true;
  }

  // Adds the names of the dictionary at offset, by property id (the first name of an id
  // holds). False when it is damaged or past the budget: the entries before are kept.
  bool readDictionary(uint32_t offset, std::map<uint32_t, std::string>& names, size_t& budget) const {
    if (!fits(bytes_, offset, 4)) return false;
    const uint32_t count = le32(bytes_, offset);
    size_t at = offset + 4;
    for (uint32_t i = 0; i < count; ++i) {
      if (!fits(bytes_, at, 8)) return false;
      const uint32_t id = le32(bytes_, at);
      const uint64_t length = le32(bytes_, at + 4);  // characters, the NUL included
      at += 8;
      // Unicode names take two bytes a character and are padded to a multiple of four.
      const uint64_t bytes = decoder_.unicode() ? 2 * length : length;
      if (!fits(bytes_, at, bytes)) return false;
      std::string name = decoder_.text(bytes_.subspan(at, bytes));
      at += decoder_.unicode() ? (bytes + 3) & ~uint64_t{3} : bytes;
      if (!spend(budget, name.size())) return false;
      names.emplace(id, std::move(name));
    }
    return true;
  }

  static bool spend(size_t& budget, size_t bytes) {
    if (bytes + kPropertyOverheadBytes > budget) return false;
    budget -= bytes + kPropertyOverheadBytes;
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
  const Decoder& decoder_;
};

// The bytes of the user-defined section, cut to the stream when its size claims more; empty
// when the stream has none. damaged says the header, the size or the offset was wrong.
std::span<const uint8_t> userDefinedSection(std::span<const uint8_t> stream, bool& damaged) {
  if (!fits(stream, 0, kStreamHeaderBytes) || le16(stream, 0) != 0xFFFE) {
    damaged = !stream.empty();
    return {};
  }
  const uint32_t sections = le32(stream, 24);
  for (uint32_t i = 0; i < sections; ++i) {
    const size_t entry = kStreamHeaderBytes + kSectionEntryBytes * static_cast<size_t>(i);
    if (!fits(stream, entry, kSectionEntryBytes)) {
      damaged = true;
      return {};
    }
    if (std::memcmp(stream.data() + entry, kUserDefinedSection, sizeof kUserDefinedSection) != 0) continue;
    const uint32_t offset = le32(stream, entry + 16);
    if (!fits(stream, offset, 8)) {
      damaged = true;
      return {};
    }
    const uint32_t size = le32(stream, offset);
    if (!fits(stream, offset, size)) {
      damaged = true;
      return stream.subspan(offset);
    }
    return stream.subspan(offset, size);
  }
  return {};
}

}  // namespace

WalkResult walkUserProperties(std::span<const uint8_t> stream, std::vector<NamedValue>& out) {
  bool damaged = false;
  std::span<const uint8_t> bytes = userDefinedSection(stream, damaged);
  auto result = [&] {
    return damaged ? WalkResult{ExtractStatus::partial, "the custom properties are damaged"} : WalkResult{};
  };
  if (bytes.size() < 8) {
    damaged = damaged || !bytes.empty();
    return result();
  }

  // The table of (id, offset) pairs; a count past the section is cut to what is there.
  uint64_t count = le32(bytes, 4);
  if (count > (bytes.size() - 8) / 8) {
    count = (bytes.size() - 8) / 8;
    damaged = true;
  }
  auto idAt = [&](uint64_t i) { return le32(bytes, 8 + 8 * i); };
  auto offsetAt = [&](uint64_t i) { return le32(bytes, 12 + 8 * i); };

  // The code page first: the dictionary and the 8-bit strings are written in it.
  uint16_t codePage = kWesternCodePage;
  for (uint64_t i = 0; i < count; ++i) {
    if (idAt(i) != kCodePageId) continue;
    const uint32_t offset = offsetAt(i);
    if (fits(bytes, offset, 6) && le16(bytes, offset) == kI2) codePage = le16(bytes, offset + 4);
    else damaged = true;
    break;
  }
  const Decoder decoder(codePage);
  const Section section(bytes, decoder);

  size_t budget = kMaxPropertyBytes;
  std::map<uint32_t, std::string> names;
  for (uint64_t i = 0; i < count; ++i) {
    if (idAt(i) != kDictionaryId) continue;
    if (!section.readDictionary(offsetAt(i), names, budget)) damaged = true;
    break;
  }

  std::string text;
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t id = idAt(i);
    if (id == kDictionaryId || id == kCodePageId) continue;
    auto name = names.find(id);
    if (name == names.end() || name->second.empty()) continue;
    // Charged before the value is decoded, so that a forged table of many entries pointing
    // at one long string costs no more than the budget.
    if (!Section::spend(budget, name->second.size())) {
      damaged = true;
      break;
    }
    if (!section.valueText(offsetAt(i), budget, text)) {
      damaged = true;
      continue;
    }
    if (text.empty()) continue;
    if (text.size() > budget) {
      damaged = true;
      break;
    }
    budget -= text.size();
    out.push_back({name->second, text});
  }
  return result();
}

}  // namespace dtengine::formats
