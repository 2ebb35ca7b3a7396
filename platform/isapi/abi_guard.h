// The one way an exported C function runs its body: nothing thrown inside may cross into the
// host, which is not C++ (or not ours); any escape becomes the function's documented failure
// value.
#ifndef KAVRA_PLATFORM_ISAPI_ABI_GUARD_H
#define KAVRA_PLATFORM_ISAPI_ABI_GUARD_H

#include <utility>

template <class Result, class Body>
Result abi_guard(Result failure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return failure;
  }
}

#endif  // KAVRA_PLATFORM_ISAPI_ABI_GUARD_H
