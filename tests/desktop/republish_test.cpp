// The viewer's search window over a site that kavra-publish publishes again while the
// window is open: the real publisher, the viewer's own document table over kavra-site.json
// (brought to the new publish when the library asks, as the viewer's window does), and the
// window's search run driven through its dialog.
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>

#include <filesystem>
#include <memory>

#include "hosts/viewer/site_documents.h"
#include "hosts/viewer/thread_document_info.h"
#include "platform/shell/shell.h"
#include "platform/shell/viewer_messages.h"
#include "search/resources/string_table.h"
#include "search/viewer/control_ids.h"
#include "search/viewer/search_frame.h"
#include "search/viewer/viewer_search.h"
#include "tests/desktop/desktop_test_support.h"
#include "tests/publisher/publish_process.h"
#include "tests/viewer/viewer_test_support.h"

namespace fs = std::filesystem;

namespace desktop_test {
namespace {

std::string Counted(const std::string& text) { return std::string(1, static_cast<char>(text.size())) + text; }

class RepublishTest : public DesktopTest {
 protected:
  // The publisher's runs keep their output in the folder TMPDIR names at the first one.
  static void SetUpTestSuite() {
    folder_ = new testhost::TempDir;
    viewer_test::TempFolder();
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  void SetUp() override {
    DesktopTest::SetUp();
    site_ = temp_->path() + "/site";
    Publish(publish_test::SampleSite(), {"--no-fuzzy"});
    table_ = std::make_unique<viewer::SiteDocuments>(site_ + "/");
    ASSERT_EQ(table_->Load(site_ + "/kavra-site.json"), "");
    documents_ = std::make_unique<viewer::ThreadDocumentInfo>(table_.get());
    viewer_ = shell::RegisterReceiver([this](uint32_t message, uintptr_t wParam, intptr_t) -> intptr_t {
      if (message == kViewerFollowSiteMessage) {
        ++follows_;
        documents_->Follow();
        return 1;
      }
      if (message == kViewerSearchResultsMessage) told_.push_back(static_cast<int>(wParam));
      return 0;
    });
    shell::SetWindowObject(viewer_, &owner_);
    owner_.show();
    ASSERT_TRUE(receiver_.Listen(&error_)) << error_;
    GetViewerSearch().SetHost(site_ + "/", documents_.get(), viewer_);
    GetViewerSearch().SetFormFile(temp_->Write("form.msc", "TEXT" + Counted("Author") + "\r\n"));
  }
  void TearDown() override {
    GetViewerSearch().ShutDown();
    shell::UnregisterReceiver(viewer_);
    DesktopTest::TearDown();
  }

  void Publish(const std::string& source, std::vector<std::string> options) {
    std::vector<std::string> arguments = {source, site_, "--quiet"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    publish_test::Outcome published = publish_test::RunPublish(arguments, profile_);
    ASSERT_EQ(published.status, 0) << published.err;
  }

  // DoSearch with the text, and the author typed when given; the message it showed, if any.
  std::string Search(const std::string& text, const std::string& author = "") {
    OnNextModal([text, author](QWidget* dialog) {
      Find<QComboBox>(dialog, ids::kSearchFor)->setEditText(QString::fromStdString(text));
      if (!author.empty()) {
        Find<QListWidget>(dialog, ids::kFieldList)->setCurrentRow(0);
        auto* edit = Find<QLineEdit>(dialog, ids::kValueEdit);
        edit->selectAll();
        edit->insert(QString::fromStdString(author));
      }
      Find<QPushButton>(dialog, ids::kOk)->click();
    });
    return Command([] { GetViewerSearch().DoSearch(); });
  }

  // Runs the action; the text of the message box it showed, "" for none.
  std::string Command(const std::function<void()>& action) {
    auto shown = std::make_shared<std::string>();
    OnNextModal([shown](QWidget* box) {
      if (auto* message = qobject_cast<QMessageBox*>(box)) {
        *shown = message->text().toStdString();
        message->accept();
      }
    });
    action();
    DropPendingModals();
    return *shown;
  }

  CSearchFrame* Frame() { return GetViewerSearch().GetFrame(); }
  // The listed rows: "title | url", as the list shows them.
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    QTreeWidget* list = Frame()->GetView();
    for (int i = 0; list && i < list->topLevelItemCount(); ++i)
      rows.push_back(list->topLevelItem(i)->text(0).section("   ", 1).trimmed().toStdString() + " | " +
                     list->topLevelItem(i)->text(1).toStdString());
    return rows;
  }
  // The listed HTML documents whose file on the site does not carry the title listed.
  std::vector<std::string> RowsNamingOtherDocuments() {
    std::vector<std::string> wrong;
    for (const std::string& row : Rows()) {
      const std::string title = row.substr(0, row.find(" | ")), url = row.substr(row.find(" | ") + 3);
      if (!url.ends_with(".html")) continue;
      if (viewer_test::ReadFile(site_ + url).find("<title>" + title + "</title>") == std::string::npos)
        wrong.push_back(row);
    }
    return wrong;
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> shown;
    for (const shell::ViewerMessage& m : receiver_.ReceiveAll()) shown.push_back(std::to_string(m.message) + " " + m.payload);
    return shown;
  }

  static testhost::TempDir* folder_;
  std::string site_;
  std::unique_ptr<viewer::SiteDocuments> table_;
  std::unique_ptr<viewer::ThreadDocumentInfo> documents_;
  QWidget owner_;
  WindowHandle viewer_ = nullptr;
  shell::ViewerMessageReceiver receiver_;
  std::string error_;
  std::vector<int> told_;
  int follows_ = 0;
};

testhost::TempDir* RepublishTest::folder_ = nullptr;

TEST_F(RepublishTest, AListFromTheFormerPublishIsFoundAgainBeforeADocumentOpens) {
  EXPECT_EQ(Search("kiwl"), "No matches are found.") << "no fuzzy searching in this publish";
  EXPECT_EQ(Search("kiwi"), "");
  const std::vector<std::string> before = Rows();
  ASSERT_GT(before.size(), 5u);
  EXPECT_EQ(RowsNamingOtherDocuments(), std::vector<std::string>{});
  Messages();

  Publish(publish_test::ReviseSample(temp_->path()), {"--fuzzy", "2"});
  // The rows name the former publish's documents: nothing opens, the list is found again.
  EXPECT_EQ(Command([&] { Frame()->OnCommand(ids::kDisplayDocument); }), LoadResourceString(10830));
  EXPECT_EQ(Messages(), std::vector<std::string>{});
  const std::vector<std::string> after = Rows();
  EXPECT_EQ(after.size(), before.size() + 1);
  EXPECT_EQ(std::count_if(after.begin(), after.end(), [](const std::string& row) { return row.starts_with("Kiwi first |"); }), 1);
  for (const std::string& row : after)
    if (row.ends_with(".html")) {
      EXPECT_TRUE(row.starts_with("Kiwi first |") || row.find(" (2nd edition) | ") != std::string::npos) << row;
    }
  EXPECT_EQ(RowsNamingOtherDocuments(), std::vector<std::string>{});
  EXPECT_EQ(Frame()->GetWindow()->windowTitle().toStdString(),
            "Kavra Search Results : " + std::to_string(after.size()) + " documents matching kiwi");
  EXPECT_GE(follows_, 1) << "the viewer's table was brought to the new publish";

  // Now the list is the site's: Display opens the document the row names.
  EXPECT_EQ(Command([&] { Frame()->OnCommand(ids::kDisplayDocument); }), "");
  const uint32_t first = Frame()->GetDocument()->hits.docs[0];
  EXPECT_EQ(Messages(), std::vector<std::string>{"1027 " + std::to_string(first)});
  ASSERT_TRUE(documents_->SelectDocument(static_cast<int32_t>(first)));
  EXPECT_EQ(std::string(documents_->GetUrl()), after[0].substr(after[0].find(" | ") + 3));

  // A new search: the new publish's options (fuzzy searching) and catalogue.
  EXPECT_EQ(Search("kiwl"), "");
  EXPECT_FALSE(Rows().empty());
  EXPECT_EQ(Search("", "Zacharias"), "");
  const std::vector<std::string> byZacharias = Rows();
  EXPECT_EQ(std::count_if(byZacharias.begin(), byZacharias.end(),
                          [](const std::string& row) { return row.starts_with("Kiwi fruit (2nd edition) |"); }),
            1);
}

TEST_F(RepublishTest, AListTheNewPublishNoLongerHoldsIsEmptiedWithAWord) {
  EXPECT_EQ(Search("kiwi"), "");
  ASSERT_FALSE(Rows().empty());
  const std::string source = temp_->path() + "/apples";
  fs::create_directories(source);
  viewer_test::WriteFile(source + "/apples.html", "<title>Apples</title><p>Apples in autumn.</p>");
  Publish(source, {});
  told_.clear();
  int shown = -1;
  EXPECT_EQ(Command([&] { shown = GetViewerSearch().DoResults(); }), LoadResourceString(10831));
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(told_, std::vector<int>{0}) << "Search Results has nothing more to show";
  EXPECT_EQ(Rows(), std::vector<std::string>{});
  EXPECT_EQ(Frame()->GetWindow()->windowTitle().toStdString(), "Kavra Search Results");
  EXPECT_EQ(GetViewerSearch().DoResults(), 0);
  EXPECT_EQ(Search("apples"), "");
  EXPECT_EQ(Rows().size(), 1u);
}

}  // namespace
}  // namespace desktop_test
