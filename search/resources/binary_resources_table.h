// The table behind LoadBinaryResource, filled by the source that the build generates from
// the resource files (embed_resources.cmake).
#ifndef KAVRA_SEARCH_RESOURCES_BINARY_RESOURCES_TABLE_H
#define KAVRA_SEARCH_RESOURCES_BINARY_RESOURCES_TABLE_H

#include <cstddef>
#include <cstdint>

struct BinaryResourceEntry {
  uint32_t id;
  const unsigned char* bytes;
  size_t size;
};

extern const BinaryResourceEntry kBinaryResources[];
extern const size_t kBinaryResourceCount;

#endif  // KAVRA_SEARCH_RESOURCES_BINARY_RESOURCES_TABLE_H
