// Inside the catalogue reader: a field's page block and its page cache. Included by
// catalog.cpp and the catalogue tests only.
#ifndef KAVRA_SEARCH_ENGINE_CATALOG_INTERNAL_H
#define KAVRA_SEARCH_ENGINE_CATALOG_INTERNAL_H

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "search/engine/catalog.h"

// One page of a field's block: S bytes as stored.
class CCatalogPage {
 public:
  explicit CCatalogPage(uint32_t size) : buffer(size) {}
  std::vector<uint8_t> buffer;
};

// A field of the directory and the head of its page block in kavraf.idx.
class CCatalogField {
 public:
  static constexpr int kSlots = 4;

  struct Slot {
    int64_t page = -1;                  // -1: empty
    std::unique_ptr<CCatalogPage> data;  // made on first use, then reused
  };

  std::string type;          // "Choice": exact match; anything else: prefix match
  uint32_t blockOffset = 0;  // position of the block in kavraf.idx
  uint32_t pageCount = 0;    // P; 0 as well when the block does not fit the file
  uint32_t pageSize = 0;     // S
  // The keys are case-folded (case_fold.h), and a text field's also hold every word suffix
  // of its values: the first page's first u32 carries the writer's mark. Without it (a site
  // published before), keys are in ASCII lower case.
  bool foldedKeys = false;
  std::array<Slot, kSlots> slots;

  bool IsExact() const { return type == "Choice"; }

  // Page `page` through the cache. The pages of the first two binary-search steps (probe 0
  // and 1) settle in slots 0 to 2 and are read once; deeper probes and the walk over
  // following pages share slot 3. Null when the page cannot be read whole.
  const CCatalogPage* GetPage(int probe, uint32_t page, const CCatalogFile& pages);
};

#endif  // KAVRA_SEARCH_ENGINE_CATALOG_INTERNAL_H
