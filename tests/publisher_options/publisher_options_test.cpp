// The options of a published site, edited in the plug-in's dialog and used by the next
// publish unless its command line sets them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTimer>

#include <filesystem>
#include <functional>

#include "hosts/publisher/options_command.h"
#include "search/publisher/index_opt.h"
#include "tests/publisher/publish_process.h"
#include "tests/viewer/viewer_test_support.h"

namespace fs = std::filesystem;

namespace publish_test {
namespace {

// Runs the action on the next modal dialog once it shows, from inside its event loop.
void OnNextModal(std::function<void(QWidget*)> action) {
  // The timer belongs to qApp, so one that never meets a dialog goes away with the application. A
  // dialog that is not yet visible is left for a later tick.
  auto* timer = new QTimer(qApp);
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, action = std::move(action)] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    // Stopping comes before the action because the action may open another dialog, whose event
    // loop would let this timer fire again. Deletion is deferred because this lambda is still
    // running and belongs to the timer's connection.
    timer->stop();
    timer->deleteLater();
    action(modal);
  });
  timer->start();
}

// Looks a widget up by its object name, the id in decimal. findChild gives null when no descendant
// has both that name and that type, and the callers use the result at once.
template <typename Widget>
Widget* Find(const QObject* parent, int id) {
  return parent->findChild<Widget*>(QString::number(id));
}

class PublisherOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = viewer_test::TempFolder() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    config_ = folder_ + "/config";
    fs::create_directories(config_);
    // The dialogs here and the publishes as processes read one profile.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(config_));
    // Each format has its own path, so both are redirected, before a test creates a QSettings
    // object.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(config_));
    site_ = folder_ + "/site";
  }

  // The assertion returns only from this helper: after a failed publish the test is marked failed,
  // but its body goes on.
  void Publish(std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = {SampleSite(), site_, "--quiet"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    Outcome outcome = RunPublish(arguments, config_);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
  }
  // A new object for each call, so that an expectation sees the file as the last dialog or publish
  // left it.
  CIndexOpt Options() { return CIndexOpt(site_ + "/index/qfind.opt"); }

  std::string folder_, config_, site_;
};

TEST_F(PublisherOptionsTest, TheDialogSavesTheSiteOptionsAndTheNextPublishKeepsThem) {
  Publish({"--fuzzy", "3"});
  EXPECT_EQ(Options().highlightHits, 0);
  bool shown = false;
  // Armed before ShowSiteOptions, which has to have the dialog open for the action to run. The
  // slider at 3, the value just published, shows that the stored options were loaded.
  OnNextModal([&](QWidget* dialog) {
    shown = dialog->objectName() == "1820" && Find<QSlider>(dialog, 1006)->value() == 3;
    Find<QCheckBox>(dialog, 1033)->click();  // highlighting on
    Find<QSlider>(dialog, 1006)->setValue(5);
    Find<QPushButton>(dialog, 1)->click();
  });
  std::string error;
  ASSERT_TRUE(publisher::ShowSiteOptions(site_, KAVRA_LIBRARY_FOLDER, &error)) << error;
  EXPECT_TRUE(shown) << "the dialog opened on the site's options";
  EXPECT_EQ(Options().highlightHits, 1);
  EXPECT_EQ(Options().fuzziness, 5);

  Publish();
  EXPECT_EQ(Options().highlightHits, 1) << "kept by a publish that does not say";
  EXPECT_EQ(Options().fuzziness, 5);
  EXPECT_NE(viewer_test::ReadFile(site_ + "/search.htm").find("lmfilter_prefix"), std::string::npos)
      << "the form pages ask for marked hits";

  // Only the options named here change; the fuzziness of 5 set in the dialog has to survive.
  Publish({"--no-highlight", "--no-index-numbers"});
  EXPECT_EQ(Options().highlightHits, 0) << "the command line wins";
  EXPECT_EQ(Options().indexNumbers, 0);
  EXPECT_EQ(Options().fuzziness, 5);
  Publish({"--index-numbers", "--no-fuzzy"});
  EXPECT_EQ(Options().indexNumbers, 1);
  EXPECT_EQ(Options().fuzzySearch, 0);
}

TEST_F(PublisherOptionsTest, PdfIndexingSetInTheDialogHoldsForTheNextPublish) {
  Publish();
  // The three actions are armed in the order of the steps: open the PDF dialog, switch indexing
  // off in it, leave the site dialog.
  OnNextModal([](QWidget* dialog) { Find<QPushButton>(dialog, 1014)->click(); });
  OnNextModal([](QWidget* pdf) {
    // A click toggles, so it is made only on a checked box; the box ends unchecked from either
    // state.
    if (Find<QCheckBox>(pdf, 1015)->isChecked()) Find<QCheckBox>(pdf, 1015)->click();
    Find<QPushButton>(pdf, 1)->click();
  });
  OnNextModal([](QWidget* dialog) { Find<QPushButton>(dialog, 2)->click(); });
  std::string error;
  ASSERT_TRUE(publisher::ShowSiteOptions(site_, KAVRA_LIBRARY_FOLDER, &error)) << error;
  EXPECT_EQ(QSettings("Brindlecove", "Kavra Publisher").value("search/pdf").toInt(), 0);
  // Publish() passes --quiet and drops the output, so this run is made directly to read the
  // message.
  Outcome outcome = RunPublish({SampleSite(), site_}, config_);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.out.find("not indexed: PDF indexing is off"), std::string::npos) << outcome.out;
}

TEST_F(PublisherOptionsTest, OnlyAPublishedSiteAndOnlyOnADesktop) {
  std::string error;
  // The folder exists, so the refusal is about its content. No action is armed, as no dialog may
  // open.
  fs::create_directories(folder_ + "/plain");
  EXPECT_FALSE(publisher::ShowSiteOptions(folder_ + "/plain", KAVRA_LIBRARY_FOLDER, &error));
  EXPECT_NE(error.find("is not a published site; publish it first"), std::string::npos) << error;

  Publish();
  // The child process inherits the environment, including the offscreen platform set in main.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(name);
  Outcome outcome = RunPublish({"options", site_}, config_);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("needs a desktop session"), std::string::npos) << outcome.err;
}

}  // namespace
}  // namespace publish_test

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  // mkdtemp replaces the X characters in place, so afterwards the string holds the real folder
  // name.
  std::string pattern = (fs::temp_directory_path() / "kavra-options-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 2;
  ::setenv("TMPDIR", pattern.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1);
  int status = 0;
  {
    // The inner scope destroys the application before its temporary folder is removed.
    QApplication app(argc, argv);
    status = RUN_ALL_TESTS();
  }
  std::error_code ignored;
  fs::remove_all(pattern, ignored);
  return status;
}
