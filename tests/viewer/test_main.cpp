// Every viewer test program runs in a fresh temporary folder of its own (TMPDIR), so the
// programs can run in parallel and leave nothing behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::string pattern = (std::filesystem::temp_directory_path() / "kavra-viewer-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 2;
  setenv("TMPDIR", pattern.c_str(), 1);
  int result = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(pattern, ignored);
  return result;
}
