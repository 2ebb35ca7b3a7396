// The viewer's search run through DoSearch, DoResults and ShutDown, over the fixture site's
// real index and catalogue: the dialog driven as a user would, the four ways of combining
// the free text with the catalogue, the messages, and the requests to the viewer.
#include <QComboBox>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

#include <filesystem>

#include "platform/shell/shell.h"
#include "platform/shell/viewer_messages.h"
#include "search/engine/file_util.h"
#include "search/viewer/control_ids.h"
#include "search/viewer/search_frame.h"
#include "search/viewer/search_run.h"
#include "search/viewer/viewer_search.h"
#include "tests/desktop/desktop_test_support.h"
#include "tests/websearch/site_fixture.h"

namespace desktop_test {
namespace {

std::string Counted(const std::string& text) { return std::string(1, static_cast<char>(text.size())) + text; }

// What the user enters in one run of the dialog. The defaults let a test write only what matters:
// {"tax"} is free text alone, {"tax", {1}} adds the year 1998, and a final true chooses match any.
struct Picks {
  Picks(std::string query, std::vector<int> rows = {}, bool any = false)
      : text(std::move(query)), years(std::move(rows)), matchAny(any) {}
  std::string text;
  std::vector<int> years;  // rows of the choices 1997, 1998
  bool matchAny;
};

// The site is built once and shared by the tests. The viewer's search is reached through
// GetViewerSearch() and outlives each fixture object, so every test attaches it in SetUp and shuts
// it down in TearDown.
class SearchRunTest : public DesktopTest {
 protected:
  static void SetUpTestSuite() {
    folder_ = new testhost::TempDir;
    site_ = new websearch::FixtureSite(folder_->path());
  }
  static void TearDownTestSuite() {
    // The site was created inside the folder, so it goes first and the folder after it.
    delete site_;
    delete folder_;
  }

  void SetUp() override {
    DesktopTest::SetUp();
    viewer_ = shell::RegisterReceiver([this](uint32_t message, uintptr_t wParam, intptr_t) -> intptr_t {
      // Keeps the number sent with each results message: the tests expect 1 after a search that
      // found something and 0 after one that found nothing.
      if (message == kViewerSearchResultsMessage) told_.push_back(static_cast<int>(wParam));
      return 0;
    });
    shell::SetWindowObject(viewer_, &owner_);
    owner_.show();
    ASSERT_TRUE(receiver_.Listen(&error_)) << error_;
    GetViewerSearch().SetHost(site_->root(), &site_->documents(), viewer_);
    GetViewerSearch().SetFormFile(temp_->Write(
        "form.msc", "CHOICE" + Counted("year") + Counted("1997") + Counted("1998") + "\r\n"));
  }
  void TearDown() override {
    // The search is ended while the receiver it was given is still registered; only then is the
    // handle withdrawn.
    GetViewerSearch().ShutDown();
    shell::UnregisterReceiver(viewer_);
    DesktopTest::TearDown();
  }

  // DoSearch with the dialog filled in and closed with Search.
  int Search(const Picks& picks) {
    FillDialog(picks);
    return DoSearch();
  }

  static void FillDialog(const Picks& picks) {
    // The handler runs later, when DoSearch opens the dialog, so it holds its own copy of the
    // picks.
    OnNextModal([picks](QWidget* dialog) {
      Find<QComboBox>(dialog, ids::kSearchFor)->setEditText(QString::fromStdString(picks.text));
      if (!picks.years.empty()) {
        Find<QListWidget>(dialog, ids::kFieldList)->setCurrentRow(0);
        // Each search opens a new dialog, so the rows are simply selected; the field's row must be
        // current first to fill the value list.
        for (int row : picks.years) Find<QListWidget>(dialog, ids::kValueList)->item(row)->setSelected(true);
      }
      if (picks.matchAny) Find<QRadioButton>(dialog, ids::kMatchAny)->click();
      Find<QPushButton>(dialog, ids::kOk)->click();
    });
  }

  // DoSearch where the search finds nothing: the message it shows.
  std::string SearchFindingNothing(const Picks& picks) {
    std::string message;
    FillDialog(picks);
    // Registered second, so it meets the message box that follows the dialog. It must close the
    // box, or DoSearch would not return.
    OnNextModal([&](QWidget* box) {
      message = static_cast<QMessageBox*>(box)->text().toStdString();
      static_cast<QMessageBox*>(box)->accept();
    });
    // An EXPECT, because the fatal ASSERT form cannot be used in a function that returns a value.
    EXPECT_EQ(DoSearch(), 0);
    return message;
  }

  static int DoSearch() { return GetViewerSearch().DoSearch(); }
  static int DoResults() { return GetViewerSearch().DoResults(); }
  CSearchFrame* Frame() { return GetViewerSearch().GetFrame(); }
  // Gives the document numbers in list order, separated by spaces, such as "5 9 19 17", so one
  // comparison checks both the set and the order.
  std::string Hits() {
    std::string text;
    const CHitList& hits = Frame()->GetDocument()->hits;
    for (int i = 0; i < hits.Count(); ++i) text += (i ? " " : "") + std::to_string(hits.docs[size_t(i)]);
    return text;
  }
  // Gives each request as its number, a space and its payload, such as "1027 5".
  std::vector<std::string> Messages() {
    std::vector<std::string> shown;
    for (const shell::ViewerMessage& m : receiver_.ReceiveAll()) shown.push_back(std::to_string(m.message) + " " + m.payload);
    return shown;
  }

  static testhost::TempDir* folder_;
  static websearch::FixtureSite* site_;
  QWidget owner_;
  WindowHandle viewer_ = nullptr;
  shell::ViewerMessageReceiver receiver_;
  std::string error_;
  std::vector<int> told_;
};

testhost::TempDir* SearchRunTest::folder_ = nullptr;
websearch::FixtureSite* SearchRunTest::site_ = nullptr;

TEST(CombineResultsTest, TheFourWaysOfCombining) {
  CHitList engine;
  engine.AddHit(5, 90, "five");
  engine.AddHit(9, 40, "nine");
  engine.total = 2;
  CDocSet catalogue;
  for (uint32_t doc : {3u, 9u, 12u}) catalogue.InsertSorted(doc);
  auto text = [](const CHitList& hits) { return hits.describe(); };
  // With no free text the engine's hits are ignored, so 5 is absent, and each catalogue document
  // scores 100.
  EXPECT_EQ(text(CombineResults("", engine, catalogue, true, true)), "total 3: 3/100 9/100 12/100");
  // The first flag is false here, and the filled catalogue set then has no effect on the engine's
  // list.
  EXPECT_EQ(text(CombineResults("kiwi", engine, catalogue, false, true)), "total 2: 5/90 9/40");
  // Match all keeps the documents in both lists. Only 9 is, and it keeps the engine's score of 40.
  EXPECT_EQ(text(CombineResults("kiwi", engine, catalogue, true, true)), "total 1: 9/40");
  // Match any keeps the engine's hits in front and appends 3 and 12, which take the last engine
  // score, 40. Document 9 is in both lists but appears once.
  EXPECT_EQ(text(CombineResults("kiwi", engine, catalogue, true, false)), "total 4: 5/90 9/40 3/40 12/40");
  // Without an engine hit there is no last score to take over, so the catalogue's documents get
  // 100.
  EXPECT_EQ(text(CombineResults("kiwi", CHitList(), catalogue, true, false)), "total 3: 3/100 9/100 12/100")
      << "nothing found by the text, match any: the catalogue's documents";
}

TEST_F(SearchRunTest, FreeTextAndConditionsMatchAllOrAny) {
  EXPECT_EQ(DoResults(), 0) << "no search yet";
  EXPECT_EQ(Search({"tax"}), 1);
  EXPECT_EQ(Hits(), "5 9 19 17");
  ASSERT_NE(Frame()->GetWindow(), nullptr);
  EXPECT_TRUE(Frame()->GetWindow()->isVisible());
  EXPECT_EQ(Frame()->GetWindow()->windowTitle(), "Kavra Search Results : 4 documents matching tax");
  EXPECT_EQ(Frame()->GetView()->RowCount(), 4);

  EXPECT_EQ(Search({"Tax", {1}}), 1);
  // The catalogue gives 5, 9, 12 and 17 for 1998, as the search without text shows further down,
  // so 19 drops out.
  EXPECT_EQ(Hits(), "5 9 17") << "match all: the engine's order, only the catalogue's documents";
  EXPECT_EQ(Search({"tax", {1}, true}), 1);
  // The engine's four come first in their own order, then 12, the one document that only the
  // catalogue has.
  EXPECT_EQ(Hits(), "5 9 19 17 12");
  const CHitList& hits = Frame()->GetDocument()->hits;
  EXPECT_EQ(hits.scores[4], hits.scores[3]) << "the catalogue's other document takes the last relevance";

  EXPECT_EQ(Search({"", {1}}), 1);
  EXPECT_EQ(Hits(), "5 9 12 17");
  for (uint32_t score : Frame()->GetDocument()->hits.scores) EXPECT_EQ(score, 100u);
  EXPECT_EQ(Frame()->GetWindow()->windowTitle(), "Kavra Search Results : 4 documents matching ");
  // The three searches for "tax" share one entry despite the capital in the second; the empty text
  // then goes in front.
  EXPECT_EQ(Frame()->GetDocument()->history.entries, (std::list<std::string>{"", "tax"}));
  EXPECT_EQ(told_, (std::vector<int>{1, 1, 1, 1}));
  EXPECT_NE(DoResults(), 0);
}

TEST_F(SearchRunTest, NothingFoundKeepsTheFormerResultsAndTellsTheViewer) {
  ASSERT_EQ(Search({"greenhouse"}), 1);
  const std::string before = Hits();
  EXPECT_EQ(SearchFindingNothing({"zebrafish"}), "No matches are found.");
  // Match all asks for 1997 and 1998 in the same document, which none satisfies.
  EXPECT_EQ(SearchFindingNothing({"", {0, 1}}), "No matches are found.")
      << "two years of one document at once";
  EXPECT_EQ(Hits(), before);
  // The frame still holds the earlier hits, but DoResults answers for the latest search and so
  // returns 0.
  EXPECT_EQ(DoResults(), 0) << "the last search found nothing";
  EXPECT_EQ(told_, (std::vector<int>{1, 0, 0}));
}

TEST_F(SearchRunTest, CancelAndHelpOnSearch) {
  OnNextModal([](QWidget* dialog) { Find<QPushButton>(dialog, ids::kCancel)->click(); });
  EXPECT_EQ(DoSearch(), 0);
  EXPECT_EQ(DoResults(), 0);
  OnNextModal([](QWidget* dialog) { Find<QPushButton>(dialog, ids::kHelpOnSearch)->click(); });
  EXPECT_EQ(DoSearch(), 0);
  // The comparison covers both runs: Cancel sent no request, and Help on Search sent this one.
  EXPECT_EQ(Messages(), (std::vector<std::string>{"1026 /program/search/win32/hint19.htm"}));
}

TEST_F(SearchRunTest, DisplayAsksTheViewerForTheDocumentAndShutDownEndsItAll) {
  ASSERT_EQ(Search({"tax"}), 1);
  Frame()->OnCommand(ids::kDisplayDocument);
  Frame()->OnCommand(ids::kNextDocument);
  // Display asks for the current document, at first the top hit 5; Next moves to the second hit,
  // 9, and asks for that.
  EXPECT_EQ(Messages(), (std::vector<std::string>{"1027 5", "1027 9"}));
  const std::string work = GetTempFolder() + "dtsearch";
  EXPECT_TRUE(FolderExists(work));
  // A QPointer turns null when its object is destroyed, so the window can be checked after
  // ShutDown without touching freed memory.
  QPointer<QMainWindow> window = Frame()->GetWindow();
  GetViewerSearch().ShutDown();
  EXPECT_TRUE(window.isNull());
  EXPECT_FALSE(FolderExists(work));
  EXPECT_FALSE(GetViewerSearch().IsStarted());
  GetViewerSearch().ShutDown();  // twice: nothing more happens
  // It starts afresh; the new frame has no results.
  EXPECT_EQ(DoResults(), 0);
  EXPECT_TRUE(GetViewerSearch().IsStarted());
}

}  // namespace
}  // namespace desktop_test
