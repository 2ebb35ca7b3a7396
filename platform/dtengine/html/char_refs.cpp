/*
 * Works out which characters an HTML reference stands for and how many bytes of input it takes.
 * matchNamedReference() measures the run of letters and digits and looks it up through findName(),
 * which tries a few common names before the full map. matchNumericReference() gathers the digits
 * and leaves the choice of character to numericReferenceCharacter(). The lookup tables are built
 * on first use and only read after that.
 */
#include "platform/dtengine/html/char_refs.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <cstdint>

#include "platform/dtengine/encoding.h"

namespace dtengine::html {
namespace {

struct NamedReference {
  // Sixteen bits, so a name must start within the first 65536 bytes of kNameText.
  uint16_t offset;   // into kNameText
  uint8_t length;
  uint8_t legacy;    // also valid without ';'
  uint32_t first;
  uint32_t second;
};

#include "platform/dtengine/html/named_references.inc"

// Must be no shorter than the longest name marked legacy, or that name would not be found without
// its ';'.
constexpr size_t kMaxLegacyName = 6;

std::string_view nameOf(const NamedReference& ref) {
  return std::string_view(kNameText + ref.offset, ref.length);
}

const NamedReference* lookUpName(std::string_view name) {
  static const std::unordered_map<std::string_view, const NamedReference*> kByName = [] {
    std::unordered_map<std::string_view, const NamedReference*> map;
    map.reserve(std::size(kNamedReferences));
    for (const NamedReference& ref : kNamedReferences) map.emplace(nameOf(ref), &ref);
    return map;
  }();
  const auto it = kByName.find(name);
  return it == kByName.end() ? nullptr : it->second;
}

// The names pages use most, looked up once: a page full of "&amp;" and "&nbsp;" should not
// pay a hash for each.
const NamedReference* findName(std::string_view name) {
  struct Common {
    std::string_view name;
    const NamedReference* ref = nullptr;
  };
  static const auto kCommon = [] {
    std::array<Common, 8> common;
    const std::string_view names[] = {"amp", "nbsp", "lt", "gt", "quot", "copy", "apos", "shy"};
    for (size_t i = 0; i < common.size(); ++i) common[i] = {names[i], lookUpName(names[i])};
    return common;
  }();
  // The common names have at most four letters; adding a longer one means raising this bound.
  if (name.size() <= 4)
    for (const Common& c : kCommon)
      if (c.name == name) return c.ref;
  return lookUpName(name);
}

bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

NamedMatch matchNamedReference(std::string_view input) {
  // The run may reach 32, one past the longest name, which marks it as too long to match whole.
  size_t run = 0;
  while (run < input.size() && run <= kMaxReferenceName && isAlnum(input[run])) ++run;
  if (run == 0) return {};
  if (run < input.size() && input[run] == ';' && run <= kMaxReferenceName) {
    if (const NamedReference* ref = findName(input.substr(0, run)))
      return {run + 1, ref->first, ref->second, true};
  }
  // For "copy2024" the run is 8, so the search tries "copy20", "copy2", then "copy", and returns
  // length 4; "2024" stays in the input.
  for (size_t length = std::min(run, kMaxLegacyName); length >= 2; --length) {
    const NamedReference* ref = findName(input.substr(0, length));
    if (ref && ref->legacy) return {length, ref->first, ref->second, false};
  }
  return {};
}

char32_t numericReferenceCharacter(unsigned long value) {
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
  if (value >= 0x80 && value <= 0x9F) return windows1252ToUnicode(static_cast<unsigned char>(value));
  return static_cast<char32_t>(value);
}

NumericMatch matchNumericReference(std::string_view input) {
  if (input.empty() || input[0] != '#') return {};
  size_t i = 1;
  const bool hex = i < input.size() && (input[i] == 'x' || input[i] == 'X');
  if (hex) ++i;
  const size_t digitsBegin = i;
  // Capped at 0x110000 in each round, so the next multiplication by 16 still fits in 32 bits.
  unsigned long value = 0;
  for (; i < input.size(); ++i) {
    const int digit = hex ? hexDigitValue(input[i]) : (input[i] >= '0' && input[i] <= '9' ? input[i] - '0' : -1);
    if (digit < 0) break;
    // Saturate: any value past U+10FFFF reads as U+FFFD, however many digits follow.
    value = std::min<unsigned long>(value * (hex ? 16 : 10) + digit, 0x110000);
  }
  // "#" or "#x" without a digit is no reference. "#x41;" has its digits at 2 and 3 and gives 65
  // with length 5.
  if (i == digitsBegin) return {};
  if (i < input.size() && input[i] == ';') ++i;
  return {i, numericReferenceCharacter(value)};
}

}  // namespace dtengine::html
