// What the test window module (test_window_module.cpp) hands its test as the "window".
#ifndef KAVRA_TESTS_VIEWER_TEST_WINDOW_MODULE_H
#define KAVRA_TESTS_VIEWER_TEST_WINDOW_MODULE_H

#include <atomic>

struct TestWindowReads {
  std::atomic<long> described{0};  // documents selected and read on the window's thread
  std::atomic<long> missing{0};    // numbers the table in use did not have
  // Whether the window's thread follows re-publishes too, or leaves that to the server.
  std::atomic<bool> follow{false};
};

#endif  // KAVRA_TESTS_VIEWER_TEST_WINDOW_MODULE_H
