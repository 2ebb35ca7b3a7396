// Result-list handles (EngineNewResults, EngineFreeResults): a search given a handle keeps
// its retrieved documents there, so that EnginePdfHighlight can reach item N later. Handles
// are process-wide and thread-safe; an item is handed out as a copy.
#ifndef KAVRA_PLATFORM_DTENGINE_RESULT_STORE_H
#define KAVRA_PLATFORM_DTENGINE_RESULT_STORE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dtengine {

// One retrieved document, best first in its handle.
struct StoredResult {
  int32_t docId = 0;
  int32_t score = 0;
  std::string path;           // the indexed path (or the searched file's path)
  std::string title;
  std::vector<int32_t> hits;  // word positions (tokenizer.h), ascending, no repeats
};

// A new empty handle (> 0) keeping at most capacity items; 0 when capacity is not positive
// or too many handles are open.
int32_t newResultHandle(int32_t capacity);
void freeResultHandle(int32_t handle);

// Replaces the handle's items with the first `capacity` of items. False for an unknown handle.
bool storeResults(int32_t handle, std::vector<StoredResult> items);

// Item `item` (from 0) of a handle; nullopt for an unknown handle or item.
std::optional<StoredResult> storedResult(int32_t handle, int32_t item);
// Number of items a handle holds; -1 for an unknown handle.
int32_t storedResultCount(int32_t handle);

// Drops every handle (EngineStop of the last start).
void freeAllResultHandles();

}  // namespace dtengine

#endif  // KAVRA_PLATFORM_DTENGINE_RESULT_STORE_H
