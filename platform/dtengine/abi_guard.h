// The one guard every extern "C" function of the engine runs its body through: whatever
// the body throws (a broken index, a failed allocation, a bug) ends as the function's
// documented failure value, never as an exception crossing the C boundary.
#ifndef KAVRA_PLATFORM_DTENGINE_ABI_GUARD_H
#define KAVRA_PLATFORM_DTENGINE_ABI_GUARD_H

#include <cstdint>

namespace dtengine {

template <typename Result, typename Body>
Result abiGuard(Result failure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

// For the operations that answer through a status pointer: 0 when body returns true, -1
// when it returns false or throws. A null status pointer is tolerated.
template <typename Body>
void abiGuardStatus(int16_t* status, Body&& body) noexcept {
  int16_t result = abiGuard<int16_t>(-1, [&]() -> int16_t { return body() ? 0 : -1; });
  if (status) *status = result;
}

// Whether a caller's record is there and at least as large as the struct we read.
template <typename Record>
bool recordFits(const Record* record) {
  return record && record->structSize >= static_cast<int32_t>(sizeof(Record));
}

}  // namespace dtengine

#endif  // KAVRA_PLATFORM_DTENGINE_ABI_GUARD_H
