// libFuzzer: the Word piece-table walker over arbitrary streams. The input is split into the
// WordDocument stream and the table stream at the offset its first two bytes give. The whole
// input is also walked as the file's property set stream (its custom properties).
#include <cstddef>
#include <cstdint>

#include "platform/dtengine/formats/formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dtengine::formats;
  if (size < 2) return 0;
  size_t split = (data[0] | (data[1] << 8)) % (size - 1);
  std::span<const uint8_t> rest(data + 2, size - 2);
  TextBuilder out(nullptr);
  std::span<const uint8_t> document = rest.first(split), table = rest.subspan(split);
  walkWordText(document, table, table, out);
  std::vector<NamedValue> properties;
  walkUserProperties({data, size}, properties);
  return 0;
}
