// libFuzzer: one XML part of an Office or OpenDocument package, as the readers take it after
// inflating: the shape bounds, pugixml's parse and both text walks.
#include <cstddef>
#include <cstdint>

#include "platform/dtengine/formats/zip_package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dtengine::formats;
  XmlPart part;
  part.bytes.assign(reinterpret_cast<const char*>(data), size);
  part.status = PartStatus::ok;
  parsePart(part);
  TextBuilder out(nullptr);
  addOfficeXmlText(part, out, false);
  addOfficeXmlText(part, out, true);
  addOpenDocumentText(part, out);
  return 0;
}
