// libFuzzer: the PowerPoint record walker. The first 24 bytes are the "Current User" stream,
// the rest the "PowerPoint Document" stream. The whole input is also walked as the file's
// property set stream (its custom properties).
#include <cstddef>
#include <cstdint>

#include "platform/dtengine/formats/formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dtengine::formats;
  constexpr size_t kCurrentUser = 24;
  std::span<const uint8_t> input(data, size);
  size_t head = std::min(size, kCurrentUser);
  TextBuilder out(nullptr);
  walkPowerPointText(input.subspan(head), input.first(head), out);
  std::vector<NamedValue> properties;
  walkUserProperties(input, properties);
  return 0;
}
