// Fuzzes the query language: any bytes parse (or fall back to natural language) within the
// bounds, and a query tree renders without fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/dtengine/query_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool natural : {false, true}) {
    dtengine::ParsedQuery query = dtengine::parseQuery(text, natural);
    if (query.root) (void)query.root->describe();
  }
  return 0;
}
