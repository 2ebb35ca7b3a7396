// libFuzzer: the Office property-set reader (the custom properties of Word and PowerPoint
// 97-2003 files) over arbitrary DocumentSummaryInformation streams. Besides never crashing,
// what it delivers must be text: every name and value valid UTF-8, none of them empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/dtengine/formats/formats.h"

namespace {

bool validUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    uint32_t code = length == 1 ? byte : byte & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return false;
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<dtengine::formats::NamedValue> properties;
  dtengine::formats::walkUserProperties({data, size}, properties);
  for (const auto& property : properties)
    if (property.name.empty() || property.value.empty() || !validUtf8(property.name) || !validUtf8(property.value))
      std::abort();
  return 0;
}
