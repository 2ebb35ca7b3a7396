#include "platform/dtengine/result_store.h"

#include <map>
#include <mutex>

namespace dtengine {

namespace {

// A caller that leaks handles (never calls EngineFreeResults) must not grow the process
// without end: past this many open handles, EngineNewResults answers 0.
constexpr size_t kMaxOpenHandles = 4096;

struct Handle {
  int32_t capacity = 0;
  std::vector<StoredResult> items;
};

struct Store {
  std::mutex mutex;
  std::map<int32_t, Handle> handles;
  int32_t lastHandle = 0;
};

// Never destroyed, like the engine's state (EngineStop empties it from callers' destructors).
Store& store() {
  static Store& instance = *new Store;
  return instance;
}

}  // namespace

int32_t newResultHandle(int32_t capacity) {
  if (capacity <= 0) return 0;
  Store& s = store();
  std::lock_guard lock(s.mutex);
  if (s.handles.size() >= kMaxOpenHandles) return 0;
  // Handles count up and wrap past the int32 range, skipping any still open.
  do {
    s.lastHandle = s.lastHandle == INT32_MAX ? 1 : s.lastHandle + 1;
  } while (s.handles.count(s.lastHandle));
  s.handles[s.lastHandle].capacity = capacity;
  return s.lastHandle;
}

void freeResultHandle(int32_t handle) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  s.handles.erase(handle);
}

bool storeResults(int32_t handle, std::vector<StoredResult> items) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  auto it = s.handles.find(handle);
  if (it == s.handles.end()) return false;
  if (items.size() > static_cast<size_t>(it->second.capacity)) items.resize(it->second.capacity);
  it->second.items = std::move(items);
  return true;
}

std::optional<StoredResult> storedResult(int32_t handle, int32_t item) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  auto it = s.handles.find(handle);
  if (it == s.handles.end() || item < 0 || static_cast<size_t>(item) >= it->second.items.size())
    return std::nullopt;
  return it->second.items[item];
}

int32_t storedResultCount(int32_t handle) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  auto it = s.handles.find(handle);
  return it == s.handles.end() ? -1 : static_cast<int32_t>(it->second.items.size());
}

void freeAllResultHandles() {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  s.handles.clear();
}

}  // namespace dtengine
