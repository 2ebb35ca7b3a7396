// The viewer's entry points: the interface version, what DoSearch and DoResults answer where
// no window can be shown, and ShutDown before any start.
#include <filesystem>
#include <thread>

#include "search/engine/file_util.h"
#include "search/viewer/viewer_search.h"
#include "tests/desktop/desktop_test_support.h"
#include "tests/websearch/site_fixture.h"

namespace desktop_test {
namespace {

using ViewerSearchTest = DesktopTest;

TEST_F(ViewerSearchTest, OnlyTheLowSixteenBitsOfTheVersionCount) {
  websearch::DocumentTable table;
  websearch::ViewerHost first(temp_->path() + "/one/", &table);
  websearch::ViewerHost second(temp_->path() + "/two/", &table);
  // The low sixteen bits of 0x00070001 are 1, the accepted version; the 7 above them is ignored.
  EXPECT_EQ(AttachViewer(0x00070001, &first), &first);
  EXPECT_EQ(GetViewerSearch().GetRoot(), temp_->path() + "/one/");
  // Version 2 is refused and gives null, and the host attached before stays in use.
  EXPECT_EQ(AttachViewer(2, &second), nullptr);
  EXPECT_EQ(GetViewerSearch().GetRoot(), temp_->path() + "/one/") << "nothing stored";
  EXPECT_EQ(AttachViewer(1, nullptr), nullptr);
}

TEST_F(ViewerSearchTest, ShutDownBeforeAnyStartLeavesTheEngineFolderAlone) {
  const std::string work = GetTempFolder() + "dtsearch";
  // The test makes the folder itself, so it stands for one this search did not create. ShutDown
  // removes the folder only after a start.
  std::filesystem::create_directories(work);
  GetViewerSearch().ShutDown();
  EXPECT_TRUE(FolderExists(work));
  EXPECT_FALSE(GetViewerSearch().IsStarted());
}

TEST_F(ViewerSearchTest, NoWindowsAwayFromTheInterfaceThread) {
  // The -1 values cannot be mistaken for the expected 0, so the checks prove that both calls
  // returned an answer.
  int search = -1, results = -1;
  std::thread other([&] {
    search = GetViewerSearch().DoSearch();
    results = GetViewerSearch().DoResults();
  });
  // The join must come before the results are read, since the other thread writes them.
  other.join();
  EXPECT_EQ(search, 0);
  EXPECT_EQ(results, 0);
  EXPECT_FALSE(GetViewerSearch().IsStarted()) << "nothing was started for it";
}

}  // namespace
}  // namespace desktop_test
