/*
 * Finds a compiled-in resource by scanning the generated table for its number; the first match
 * wins.
 */
#include "search/resources/binary_resources.h"

#include "search/engine/text_util.h"
#include "search/resources/binary_resources_table.h"

std::optional<std::string_view> LoadBinaryResource(uint32_t id, std::string_view type) {
  if (!EqualsNoCase(type, "BINARY")) return std::nullopt;
  for (size_t i = 0; i < kBinaryResourceCount; ++i) {
    const BinaryResourceEntry& entry = kBinaryResources[i];
    // A view of the table's own bytes; nothing is copied.
    if (entry.id == id) return std::string_view(reinterpret_cast<const char*>(entry.bytes), entry.size);
  }
  return std::nullopt;
}
