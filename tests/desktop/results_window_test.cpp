// The results window: its rows, caption and message, the enabled rules of its commands,
// Keep Visible, and its place on the screen.
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QMessageBox>
#include <QScrollBar>
#include <QScreen>
#include <QSettings>

#include "platform/shell/shell.h"
#include "platform/shell/viewer_messages.h"
#include "search/viewer/control_ids.h"
#include "search/viewer/profiles.h"
#include "search/viewer/search_frame.h"
#include "tests/desktop/desktop_test_support.h"
#include "tests/websearch/site_fixture.h"

namespace desktop_test {
namespace {

// Builds a results window over a table of 600 documents, with a plain widget standing as the
// viewer's window. Show fills the frame's document with hits, activates the frame and then updates
// the list and commands; tests needing other hits or no table build the frame themselves. The
// frame uses the table and the viewer's handle, so it goes first at the end of a test. Window
// activation arrives through events, so tests that depend on it wait instead of checking at once.
class ResultsWindowTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    std::vector<websearch::SiteDocument> documents;
    // More documents than the 500 hits the largest test lists. Odd numbers have a title and even
    // ones an empty title, so both kinds of row turn up.
    for (int32_t n = 1; n <= 600; ++n)
      documents.push_back({n, "/docs/kvr00000/kvr" + std::to_string(n) + ".htm", "htm", "text/html",
                           n % 2 ? "Title " + std::to_string(n) : "", ""});
    table_ = websearch::DocumentTable(documents, temp_->path() + "/");
    viewer_ = shell::RegisterReceiver({});
    shell::SetWindowObject(viewer_, &owner_);
    // A fixed place, because the default position of the results window is checked against it.
    owner_.setGeometry(100, 100, 640, 480);
    owner_.show();
  }
  void TearDown() override {
    // Destroying the frame stores its placement in the profile, so this comes before the viewer's
    // handle is unregistered and before the base class cleans up.
    frame_.reset();
    shell::UnregisterReceiver(viewer_);
    DesktopTest::TearDown();
  }

  // n hits for documents 1..n, best first, of which the search found `total`.
  void Show(int n, int total, const std::string& query = "kiwi") {
    // The new frame is built before the assignment deletes the old one. A test that wants the old
    // placement stored first must reset frame_ itself.
    frame_ = std::make_unique<CSearchFrame>(nullptr, &table_, viewer_, temp_->path() + "/");
    CSearchDoc* doc = frame_->GetDocument();
    // Scores fall from 100 for document 1 to 1 for document 100 and stay at 1 after that, so they
    // never reach 0 and the order stays best first.
    for (int i = 1; i <= n; ++i) doc->hits.AddHit(static_cast<uint32_t>(i), static_cast<uint32_t>(101 - std::min(i, 100)), "");
    doc->hits.total = total;
    doc->query = query;
    frame_->ActivateFrame(true);
    frame_->GetView()->OnUpdate();
    // Comes after OnUpdate because which commands are enabled depends on the rows and the
    // selection.
    frame_->UpdateCommandStates();
  }

  bool Enabled(int id) { return frame_->GetAction(id)->isEnabled(); }

  QWidget owner_;
  WindowHandle viewer_ = nullptr;
  websearch::DocumentTable table_;
  std::unique_ptr<CSearchFrame> frame_;
};

// A score of 7 is followed by four spaces and 100 by three. The 255 characters include the
// percentage, so a long title is cut.
TEST(ResultRowTest, RelevanceTitleAndColumnWidths) {
  EXPECT_EQ(CSearchView::RowText(7, "Kiwi"), "7%    Kiwi");
  EXPECT_EQ(CSearchView::RowText(100, "Kiwi"), "100%   Kiwi");
  EXPECT_EQ(CSearchView::RowText(55, std::string(300, 'x')).size(), 255);
  // The results fit w = 650 - 16 - 50 = 584: two thirds of it, 389, plus 40 for the first column
  // and one third, 194, for the second. With w at 0 or below, fixed widths are used.
  EXPECT_EQ(CSearchView::ColumnWidths(650, 16), std::make_pair(389 + 40, 194));
  EXPECT_EQ(CSearchView::ColumnWidths(66, 16), std::make_pair(290, 250)) << "w = 0";
  EXPECT_EQ(CSearchView::ColumnWidths(10, 16), std::make_pair(290, 250)) << "w < 0";
}

// Rectangles are stored as edges, so 10 to 310 is 300 wide. On the 800 by 600 screen, one reaching
// 900 keeps its width of 200 and moves to 800 - 1 - 200 = 599. An edge left of or above the screen
// becomes 1 while the opposite edge stays, so -50 to 100 turns into 1 to 100, 99 wide. Without
// height there is no placement at all.
TEST(PlacementTest, StoredRectanglesComeBackOntoTheScreen) {
  struct Case {
    const char* what;
    int left, top, right, bottom;
    std::optional<QRect> placed;
  } cases[] = {
      {"inside", 10, 20, 310, 220, QRect(10, 20, 300, 200)},
      {"right edge beyond the screen", 700, 20, 900, 220, QRect(599, 20, 200, 200)},
      {"bottom beyond", 10, 500, 110, 700, QRect(10, 399, 100, 200)},
      {"left and top above zero", -50, -5, 100, 100, QRect(1, 1, 99, 99)},
      {"larger than the screen", 0, 0, 1000, 700, QRect(1, 1, 798, 598)},
      {"nothing stored", 0, 0, 0, 0, std::nullopt},
      {"no height", 10, 10, 100, 10, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CPlacementStore::Clamp(c.left, c.top, c.right, c.bottom, 800, 600), c.placed) << c.what;
}

TEST_F(ResultsWindowTest, RowsCaptionAndTheMessageWhenMoreWereFound) {
  QString message;
  // Queued before Show, because the message box opens while Show is still running.
  OnNextModal([&](QWidget* box) {
    message = static_cast<QMessageBox*>(box)->text();
    static_cast<QMessageBox*>(box)->accept();
  });
  // 500 hits are listed out of 612 found; the difference is what brings up the message.
  Show(500, 612);
  EXPECT_EQ(message.toStdString(),
            "612 matches are found.  Only the first 500 matching documents are included in the search results.");
  CSearchView* view = frame_->GetView();
  ASSERT_EQ(view->RowCount(), 500);
  EXPECT_EQ(frame_->GetWindow()->windowTitle(), "Kavra Search Results : 500 documents matching kiwi");
  EXPECT_EQ(view->topLevelItem(0)->text(0), "100%   Title 1");
  EXPECT_EQ(view->topLevelItem(1)->text(0).toStdString(), "99%    /docs/kvr00000/kvr2.htm") << "no title: the URL";
  EXPECT_EQ(view->topLevelItem(1)->text(1), "/docs/kvr00000/kvr2.htm");
  EXPECT_EQ(view->headerItem()->text(0), "Relevance   Title");
  EXPECT_EQ(view->headerItem()->text(1), "URL");
  EXPECT_EQ(view->SelectedRow(), 0);
}

TEST_F(ResultsWindowTest, OneHitAndADocumentTheViewerDoesNotKnow) {
  // Without a document table neither title nor URL can be looked up, so both columns fall back to
  // the document number.
  frame_ = std::make_unique<CSearchFrame>(nullptr, nullptr, viewer_, temp_->path() + "/");
  frame_->GetDocument()->hits.AddHit(42, 7, "");
  frame_->GetDocument()->hits.total = 1;
  frame_->GetDocument()->query = "frost";
  frame_->ActivateFrame(true);
  frame_->GetView()->OnUpdate();
  EXPECT_EQ(frame_->GetWindow()->windowTitle(), "Kavra Search Results : 1 document matching frost");
  EXPECT_EQ(frame_->GetView()->topLevelItem(0)->text(0), "7%    Url: Doc 42");
  EXPECT_EQ(frame_->GetView()->topLevelItem(0)->text(1), "Url: Doc 42");
}

// A hit's own title normally wins: document 5 shows "Frost dates" although the table has "Title
// 5". A site file name gives way to the table's title, and is kept when the table has none, as for
// document 4.
TEST_F(ResultsWindowTest, ASiteFileNameIsNoTitle) {
  frame_ = std::make_unique<CSearchFrame>(nullptr, &table_, viewer_, temp_->path() + "/");
  CSearchDoc* doc = frame_->GetDocument();
  doc->hits.AddHit(3, 90, "kvr00003.txt");  // the viewer knows it as "Title 3"
  doc->hits.AddHit(4, 80, "kvr00004.txt");  // and this one by no title
  doc->hits.AddHit(5, 70, "Frost dates");
  EXPECT_EQ(doc->GetHitTitle(0), "Title 3");
  EXPECT_EQ(doc->GetHitTitle(1), "kvr00004.txt");
  EXPECT_EQ(doc->GetHitTitle(2), "Frost dates");
}

TEST_F(ResultsWindowTest, NextAndPrevStepThroughTheRowsAndAskTheViewer) {
  shell::ViewerMessageReceiver receiver;
  std::string error;
  // Listening starts before the first command, so that the requests sent by the steps below are
  // received.
  ASSERT_TRUE(receiver.Listen(&error)) << error;
  Show(3, 3);
  EXPECT_FALSE(Enabled(ids::kPrevDocument)) << "on the first row";
  EXPECT_TRUE(Enabled(ids::kNextDocument));
  EXPECT_TRUE(Enabled(ids::kDisplayDocument));
  EXPECT_TRUE(Enabled(ids::kSearchResults));
  EXPECT_TRUE(frame_->OnCommand(ids::kNextDocument));
  EXPECT_TRUE(frame_->OnCommand(ids::kNextDocument));
  EXPECT_EQ(frame_->GetView()->SelectedRow(), 2);
  EXPECT_FALSE(Enabled(ids::kNextDocument)) << "on the last row";
  // A refused command returns false and sends nothing, which is why it does not appear in the list
  // at the end.
  EXPECT_FALSE(frame_->OnCommand(ids::kNextDocument));
  EXPECT_TRUE(frame_->OnCommand(ids::kPrevDocument));
  // No row is selected now, which differs from being on the first row: Next is enabled while
  // Display and Prev are not.
  frame_->GetView()->clearSelection();
  EXPECT_FALSE(Enabled(ids::kDisplayDocument));
  EXPECT_FALSE(Enabled(ids::kPrevDocument));
  EXPECT_TRUE(Enabled(ids::kNextDocument)) << "nothing selected: the first row is next";
  EXPECT_FALSE(frame_->OnCommand(ids::kDisplayDocument));

  std::vector<std::string> shown;
  for (const shell::ViewerMessage& m : receiver.ReceiveAll()) shown.push_back(std::to_string(m.message) + " " + m.payload);
  // One request for each successful step, with the document number as payload: Next to 2, Next to
  // 3, Prev to 2.
  EXPECT_EQ(shown, (std::vector<std::string>{"1027 2", "1027 3", "1027 2"}));
}

TEST_F(ResultsWindowTest, KeepVisibleOffHidesTheWindowWhenTheViewerIsActivated) {
  Show(2, 2);
  QMainWindow* window = frame_->GetWindow();
  ASSERT_TRUE(WaitUntil([&] { return window->isActiveWindow(); }));
  EXPECT_TRUE(frame_->GetKeepVisible()) << "on unless the profile says otherwise";
  EXPECT_TRUE(frame_->GetAction(ids::kKeepVisible)->isChecked());
  owner_.activateWindow();
  ASSERT_TRUE(WaitUntil([&] { return owner_.isActiveWindow(); }));
  EXPECT_TRUE(window->isVisible());

  frame_->OnCommand(ids::kKeepVisible);
  EXPECT_FALSE(frame_->GetAction(ids::kKeepVisible)->isChecked());
  // The results window must be active again first, so that activating the owner is a real change.
  frame_->ActivateFrame(true);
  ASSERT_TRUE(WaitUntil([&] { return window->isActiveWindow(); }));
  owner_.activateWindow();
  // Hiding follows from the activation event, so the test waits for it.
  EXPECT_TRUE(WaitUntil([&] { return !window->isVisible(); }));

  // Closing hides too; the results stay.
  frame_->ActivateFrame(true);
  window->close();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(frame_->GetView()->RowCount(), 2);
  frame_->DestroyWindow();
  // The window was closed before the frame was destroyed, so it is stored as not visible.
  EXPECT_EQ(ProfileText(kViewerProfile, "Search Window/Visible"), "0");
}

TEST_F(ResultsWindowTest, PlacementIsStoredAndComesBackClamped) {
  Show(2, 2);
  // The default: the lower quarter of the owner's client area.
  QRect placed = frame_->GetWindow()->geometry();
  // The owner starts at 100 and is 480 high, so the window's top must lie below 340, in the lower
  // half.
  EXPECT_GT(placed.top(), owner_.geometry().top() + owner_.height() / 2);
  EXPECT_LE(placed.bottom(), owner_.geometry().bottom());
  frame_->GetWindow()->setGeometry(50, 60, 300, 200);
  // Destroying the frame writes the edges: left 50 and width 300 give right 350, top 60 and height
  // 200 give bottom 260.
  frame_.reset();
  EXPECT_EQ(ProfileText(kViewerProfile, "Search Window/left"), "50");
  EXPECT_EQ(ProfileText(kViewerProfile, "Search Window/right"), "350");
  EXPECT_EQ(ProfileText(kViewerProfile, "Search Window/bottom"), "260");
  {
    // The inner scope destroys the settings object, which writes out its pending changes before
    // the next frame reads them.
    QSettings profile(kRegistryKey, kViewerProfile);
    const int width = QGuiApplication::primaryScreen()->availableGeometry().width();
    // Keeps the stored width of 300 but puts the right edge 200 beyond the screen. On a screen 800
    // wide, 700 to 1000 would come back at 800 - 1 - 300 = 499, with the top still at 60.
    profile.setValue("Search Window/left", width - 100);
    profile.setValue("Search Window/right", width + 200);
  }
  Show(2, 2);
  const int width = QGuiApplication::primaryScreen()->availableGeometry().width();
  EXPECT_EQ(frame_->GetWindow()->geometry(), QRect(width - 1 - 300, 60, 300, 200));
}

TEST_F(ResultsWindowTest, Screenshot) {
  owner_.setGeometry(0, 0, 900, 640);
  frame_ = std::make_unique<CSearchFrame>(nullptr, &table_, viewer_, temp_->path() + "/");
  const char* titles[] = {"Kiwi vines in a late frost", "Harvesting kiwi fruit", "The orchard in winter",
                          "Pruning notes", "Fruit and vegetable markets"};
  CSearchDoc* doc = frame_->GetDocument();
  uint32_t score = 100;
  // Scores run 100, 83, 66, 49, 32. The last subtraction leaves 15, so the unsigned value does not
  // wrap.
  for (uint32_t i = 0; i < 5; ++i, score -= 17) doc->hits.AddHit(i + 1, score, titles[i]);
  doc->hits.total = 5;
  doc->query = "kiwi";
  // The size the window opens with, as it was left there: the columns fit it.
  {
    QSettings profile = OpenViewerProfile();
    profile.setValue("Search Window/left", 20);
    profile.setValue("Search Window/top", 20);
    profile.setValue("Search Window/right", 780);
    profile.setValue("Search Window/bottom", 240);
  }
  frame_->ActivateFrame(true);
  frame_->GetView()->OnUpdate();
  // The layout must have settled before the scroll bar is checked and the window is grabbed.
  QApplication::processEvents();
  EXPECT_FALSE(frame_->GetView()->horizontalScrollBar()->isVisible()) << "the columns fit the window";
  SaveScreenshot(frame_->GetWindow(), "results-window");
}

}  // namespace
}  // namespace desktop_test
