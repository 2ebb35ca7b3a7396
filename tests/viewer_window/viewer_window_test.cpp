// The desktop viewer on the published sample site: kavra-viewer's own RunViewer with
// --window in this process (the web engine starts once per process, so the whole road is
// one test), and the program run as a process of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QMainWindow>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QComboBox>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QStatusBar>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "hosts/viewer/server.h"
#include "hosts/viewer/site_documents.h"
#include "platform/shell/viewer_messages.h"
#include "tests/publisher/publish_process.h"
#include "tests/viewer/viewer_test_support.h"
#include "tests/viewer_window/xvfb_display.h"

namespace fs = std::filesystem;

namespace window_test {
namespace {

// Processes events until the condition holds; false after timeoutMs.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 20000) {
  // The condition is tested before the clock, so one that already holds returns true without
  // processing an event, and one that comes true in the last round still counts.
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > timeoutMs) return false;
    // Signal handlers run in here, such as the ones that set the flags the conditions read. A
    // plain sleep would keep those conditions from ever changing.
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Runs the action on the next modal dialog once it shows, from inside its event loop.
void OnNextModal(std::function<void(QWidget*)> action) {
  // Call this before the step that opens the dialog: a modal dialog keeps its caller waiting, so
  // only a timer that is already running can reach it. If no dialog shows, the timer stays armed
  // and takes whichever modal comes later.
  auto* timer = new QTimer(qApp);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, action = std::move(action)] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    // Stopped before the action runs, since the action may process events itself and a live timer
    // would then run it twice. Deletion is deferred because this code is still inside the timer's
    // own signal.
    timer->stop();
    timer->deleteLater();
    action(modal);
  });
  timer->start();
}

// Searches the whole tree below the parent by object name. It gives null for a null parent or an
// unknown name, and most callers use the result unchecked, so a renamed widget crashes the test
// instead of failing it.
template <typename Widget>
Widget* Find(const QObject* parent, const QString& name) {
  return parent ? parent->findChild<Widget*>(name) : nullptr;
}

// The results window is looked up among the application's top-level widgets, not below the viewer
// window. Null means no such window exists; the cast rests on the object name alone.
QMainWindow* ResultsWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == "CSearchFrame") return static_cast<QMainWindow*>(widget);
  return nullptr;
}

// A documentation picture of both windows: without a window manager they have no frames,
// so each gets a plain one with its own caption.
void SaveBothWindows(QWidget* viewer, QWidget* results, const std::string& name) {
  // Geometry is in logical pixels while the pixmaps hold device pixels, so the picture is
  // allocated at size times scale and then given the ratio. All painting below can then use
  // logical coordinates.
  const qreal scale = qApp->devicePixelRatio();
  const int caption = 24;
  const QPixmap viewerShot = viewer->grab();
  const QPixmap resultsShot = results->grab();
  // Each client area where it is on the screen, its caption above it.
  const QPoint offset = results->geometry().topLeft() - viewer->geometry().topLeft();
  // Large enough for both windows at their real offset plus one caption. With an 800x600 viewer
  // and a 700x600 results window at offset (100, 50), the width is max(800, 800) = 800 and the
  // height max(600, 650) + 24 = 674.
  const QSize size(std::max(viewer->width(), offset.x() + results->width()),
                   std::max(viewer->height(), offset.y() + results->height()) + caption);
  QPixmap picture(size * scale);
  picture.setDevicePixelRatio(scale);
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  auto frame = [&](const QPoint& at, const QPixmap& shot, const QString& title) {
    // A 1600x1200 shot taken at ratio 2 counts as 800x600 here, which matches the logical
    // coordinates of the painter.
    const QRect body(at + QPoint(0, caption), shot.deviceIndependentSize().toSize());
    p.fillRect(QRect(at, QSize(body.width(), caption)), QColor(0x2f, 0x3b, 0x48));
    p.setPen(Qt::white);
    p.drawText(QRect(at + QPoint(10, 0), QSize(body.width() - 20, caption)), Qt::AlignVCenter, title);
    p.drawPixmap(body.topLeft(), shot);
    p.setPen(QColor(0x2f, 0x3b, 0x48));
    // An outline one pixel wide is drawn one pixel beyond the rectangle's width and height, so
    // both are reduced by one to keep the right and bottom edges inside the frame.
    p.drawRect(QRect(at, QSize(body.width(), body.height() + caption)).adjusted(0, 0, -1, -1));
  };
  // The viewer is drawn first so that the results window covers it where they overlap.
  frame(QPoint(0, 0), viewerShot, viewer->windowTitle());
  frame(offset, resultsShot, results->windowTitle());
  p.end();
  const std::string folder = std::string(KAVRA_BUILD_DIR) + "/screenshots";
  fs::create_directories(folder);
  picture.save(QString::fromStdString(folder + "/" + name + (scale >= 2 ? "@2x" : "@1x") + ".png"));
}

// Renders the widget itself instead of copying the screen, so another window lying over it does
// not get into the picture.
void SaveWindow(QWidget* window, const std::string& name) {
  const std::string folder = std::string(KAVRA_BUILD_DIR) + "/screenshots";
  fs::create_directories(folder);
  window->grab().save(QString::fromStdString(folder + "/" + name + (qApp->devicePixelRatio() >= 2 ? "@2x" : "@1x") + ".png"));
}

// One X display serves the whole suite, while each test gets its own folder, freshly published
// site and record of opened files. The tests can therefore change their site without affecting
// each other.
class ViewerWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#if defined(__SANITIZE_ADDRESS__)
    // Mesa unloads its software GL driver when the window's display closes, and LeakSanitizer
    // then counts what the driver still held as lost, with no name to suppress it by: the
    // sanitizer build keeps the driver loaded.
    dlopen("/usr/lib/" KAVRA_MULTIARCH "/dri/swrast_dri.so", RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
#endif
    // Owned by the suite and deleted after its last test. A display that has no name is reported
    // by SetUp, which fails each test with the reason.
    display_ = new XvfbDisplay;
  }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }

  // The environment has to be complete before a test calls RunViewer or starts the program,
  // because Qt picks its platform and display at startup and child processes inherit these
  // variables.
  void SetUp() override {
    ASSERT_FALSE(display_->name().empty()) << display_->why();
    folder_ = viewer_test::TempFolder() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(folder_ + "/config");
    // Both the socket checks in the tests and the messages sent to a running viewer depend on this
    // folder. It is open to its owner only, as a runtime folder must be.
    fs::create_directories(folder_ + "/run");
    ::chmod((folder_ + "/run").c_str(), 0700);
    ::setenv("DISPLAY", display_->name().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("XDG_RUNTIME_DIR", (folder_ + "/run").c_str(), 1);
    // All four point into the test's folder, so settings and caches of the user running the tests
    // are neither read nor changed.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "HOME"})
      ::setenv(name, (folder_ + "/config").c_str(), 1);
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 1);
    // Chromium refuses to run as root with its sandbox on, which is common in build containers.
    // Other users keep the sandbox.
    if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    // The desktop's "open": a recorder of what it was asked to open.
    opened_ = folder_ + "/opened.txt";
    // The script appends one line per call, so the number of line ends in the record is the number
    // of opens, and text added since an earlier reading shows what was opened in between.
    viewer_test::WriteFile(folder_ + "/open", "#!/bin/sh\necho \"$1\" >> '" + opened_ + "'\n");
    ::chmod((folder_ + "/open").c_str(), 0755);
    ::setenv("KAVRA_OPEN_COMMAND", (folder_ + "/open").c_str(), 1);
    site_ = folder_ + "/site";
    publish_test::Outcome published =
        publish_test::RunPublish({publish_test::SampleSite(), site_, "--quiet", "--highlight"}, folder_ + "/config");
    ASSERT_EQ(published.status, 0) << published.err;
    // Published a day ago: a browser's cache takes such pages for fresh for hours.
    const auto dayAgo = fs::file_time_type::clock::now() - std::chrono::hours(24);
    // Browsers commonly guess a freshness of a tenth of a page's age, here 24 / 10 = 2.4 hours. A
    // copy cached before the re-publish would thus still count as fresh when the test loads that
    // page again.
    for (const auto& entry : fs::recursive_directory_iterator(site_ + "/docs/"))
      if (entry.is_regular_file()) fs::last_write_time(entry.path(), dayAgo);
  }

  // The URL of a document of the site's table.
  std::string DocumentUrl(bool home, int32_t number = 0) {
    // The table is read from disk at every call, so after a re-publish the answer comes from the
    // new table. When home is true, the number is ignored.
    viewer::SiteDocuments documents(site_ + "/");
    documents.Load(site_ + "/kavra-site.json");
    documents.SelectDocument(home ? documents.GetHomeNumber() : number);
    return documents.GetUrl();
  }

  static XvfbDisplay* display_;
  std::string folder_;
  std::string site_;
  std::string opened_;
};

XvfbDisplay* ViewerWindowTest::display_ = nullptr;

// What the window showed, taken down while it ran and checked after it closed.
struct Seen {
  std::string home_path, caption;
  // The start values are the failing ones: if the script never gets as far as reading the action,
  // the checks at the end fail instead of passing by default. The same goes for
  // reader_opened_for_view.
  bool search_results_before = true, search_results_after = false;
  int rows = 0;
  std::string results_caption, second_url, shown_after_next;
  // Stays 0 when the dialog never showed or no answer came in 10 seconds, and becomes -1 when the
  // request itself failed.
  int served_while_dialog_open = 0;
  std::string hints_path, hints_title;
  std::string republished_message, republished_row, republished_shown;
  int rows_added = 0;
  std::string pdf_link, pdf_path, pdf_in_view, pdf_in_reader, page_with_reader, status_with_reader;
  bool reader_opened_for_view = true;
  // Written only by the load thread and read only after it has been joined, so they need no lock.
  int web_searches = 0, web_failures = 0;
  std::string failed_step;
};

TEST_F(ViewerWindowTest, SearchFromTheWindowFindsAndOpensDocuments) {
  Seen seen;
  std::atomic<bool> stop_load{false};
  // Declared outside the callback so that it can still be joined after RunViewer returns.
  // Destroying a thread that is still joinable ends the whole program.
  std::thread load;
  viewer::ViewerOptions options;
  options.site = site_;
  // Port 0 lets the system choose a free one; the callback takes the real port from the server's
  // URL.
  options.port = 0;
  options.window = true;
  options.window_module_path = KAVRA_WINDOW_MODULE;
  // The whole script runs inside this callback and gets its events through WaitUntil and the
  // dialogs. Results go into seen and are checked once RunViewer has returned.
  options.on_window_shown = [&](void* shown, const std::string& server_url) {
    auto* window = static_cast<QMainWindow*>(shown);
    auto* view = Find<QWebEngineView>(window, "WebView");
    const int port = QUrl(QString::fromStdString(server_url)).port();
    bool loaded = false;
    // Cleared at each start, so the flag speaks of the latest load only. A load that finishes with
    // an error leaves it false.
    QObject::connect(view, &QWebEngineView::loadStarted, [&] { loaded = false; });
    QObject::connect(view, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
    // Keeps the name of the first step that failed. Later steps then return at once, so a broken
    // run costs one 20 second wait instead of one for each step, and still reaches the close at
    // the end.
    auto step = [&](const char* what, const std::function<bool()>& condition) {
      if (!seen.failed_step.empty()) return false;
      if (WaitUntil(condition)) return true;
      seen.failed_step = what;
      return false;
    };
    // Returns a condition to be polled, so the path is captured by value. Only the path is
    // compared: /search.dll matches whatever query follows it.
    auto loadedAt = [&](const std::string& path) {
      return [&, path] { return loaded && view->url().path().toStdString() == path; };
    };

    step("the home page", loadedAt(DocumentUrl(true)));
    seen.home_path = view->url().path().toStdString();
    step("the caption", [&] { return window->windowTitle().endsWith(" - Kavra Viewer"); });
    seen.caption = window->windowTitle().toStdString();
    seen.search_results_before = Find<QAction>(window, "SearchResults")->isEnabled();

    // Web searches go on meanwhile, on the server's threads, against the same index.
    load = std::thread([&] {
      // The flag is looked at between requests, so a join can take as long as the request in
      // progress.
      while (!stop_load) {
        auto answer = viewer_test::Get(port, "/search.dll?SearchEx?q=kiwi");
        ++seen.web_searches;
        if (!answer || answer->status != 200 || answer->body.find("kiwi") == std::string::npos) ++seen.web_failures;
      }
    });

    // Set up before the trigger below, which returns only when the dialog has closed. That is why
    // the lines after the trigger can read the results without waiting.
    OnNextModal([&](QWidget* dialog) {
      // The dialog waits for the user; the server does not.
      auto answer = std::async(std::launch::async, [port] { return viewer_test::Get(port, "/search.dll?SearchEx?q=frost"); });
      // This wait blocks the window's own thread on purpose: an answer can arrive only if the
      // server works without it.
      if (answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
        auto response = answer.get();
        seen.served_while_dialog_open = response ? response->status : -1;
      }
      Find<QComboBox>(dialog, "1000")->setEditText("kiwi");
      Find<QPushButton>(dialog, "1")->click();
    });
    Find<QAction>(window, "Search")->trigger();
    seen.search_results_after = Find<QAction>(window, "SearchResults")->isEnabled();
    QPointer<QMainWindow> results = ResultsWindow();
    // Without a results window its whole block is skipped, but the script goes on, since the
    // window must still be closed for RunViewer to return.
    if (!results) {
      seen.failed_step = "the results window";
    } else {
      auto* list = Find<QTreeWidget>(results, "59648");
      seen.rows = list->topLevelItemCount();
      seen.results_caption = results->windowTitle().toStdString();
      // Column 1 holds the document's URL path and column 0 the text of the row.
      if (seen.rows > 1) seen.second_url = list->topLevelItem(1)->text(1).toStdString();
      Find<QAction>(results, "41986")->trigger();  // Next
      // An HTML page shows in the web view; any other document opens with the desktop.
      if (seen.second_url.ends_with(".html") || seen.second_url.ends_with(".htm")) {
        step("the next document", loadedAt(seen.second_url));
        seen.shown_after_next = view->url().path().toStdString();
      } else {
        step("the next document opened", [&] { return !viewer_test::ReadFile(opened_).empty(); });
        std::string opened = viewer_test::ReadFile(opened_);
        // The recorder ends each entry with a line end, which has to go before the comparison with
        // the file's path: the site folder followed by the URL path.
        if (!opened.empty() && opened.back() == '\n') opened.pop_back();
        if (opened == site_ + seen.second_url) seen.shown_after_next = seen.second_url;
        else seen.shown_after_next = "opened " + opened;
      }
      // Back to the best hit for the pictures: a page the web view shows.
      Find<QAction>(results, "41988")->trigger();  // Prev
      step("the first document", loadedAt(list->topLevelItem(0)->text(1).toStdString()));
      // A moment for the page to be painted.
      QElapsedTimer settle;
      settle.start();
      // Used as a delay that keeps events running, because painting would stand still during a
      // sleep.
      WaitUntil([&] { return settle.elapsed() > 300; });
      SaveWindow(window, "viewer-window");
      SaveBothWindows(window, results, "viewer-window-with-results");

      // Published again: the list is found again before a document of it opens, and then
      // opens the new publish's documents.
      const int rows = list->topLevelItemCount();
      // Publishes into the same folder while the window, the server and the load thread are all
      // still using it.
      publish_test::Outcome again =
          publish_test::RunPublish({publish_test::ReviseSample(folder_), site_, "--quiet"}, folder_ + "/config");
      if (again.status != 0) seen.failed_step = "the re-publish: " + again.err;
      OnNextModal([&](QWidget* box) {
        seen.republished_message = static_cast<QMessageBox*>(box)->text().toStdString();
        static_cast<QMessageBox*>(box)->accept();
      });
      Find<QAction>(results, "41987")->trigger();  // Display
      // A rise from 6 rows to 7 gives 1. The list has already been refreshed by the time the
      // trigger returns.
      seen.rows_added = list->topLevelItemCount() - rows;
      // A page shown before the publish, the home page (not the one on show), is the new
      // publish's now.
      QTreeWidgetItem* again_shown = nullptr;
      // The refresh may have changed the rows, so the home page is found again by its URL and not
      // by an earlier position.
      for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(1).toStdString() == seen.home_path) again_shown = list->topLevelItem(i);
      if (again_shown == nullptr) {
        seen.failed_step = "the home page among the results";
      } else {
        list->setCurrentItem(again_shown);
        loaded = false;
        Find<QAction>(results, "41987")->trigger();
        step("the new publish's document", loadedAt(seen.home_path));
        // Takes everything after the first run of three spaces, so a row reading "12   Kiwi farms"
        // gives "Kiwi farms". A row without that separator gives an empty text, which a check
        // below rejects.
        seen.republished_row = again_shown->text(0).section("   ", 1).trimmed().toStdString();
        seen.republished_shown = view->title().toStdString();
      }
    }

    OnNextModal([](QWidget* dialog) {
      Find<QTabWidget>(dialog, "")->setCurrentIndex(1);
      Find<QPushButton>(dialog, "1032")->click();
    });
    Find<QAction>(window, "Search")->trigger();
    // Waits for the title as well as the path, because the two can reach the view at different
    // moments.
    step("the hints page", [&] {
      return loadedAt("/program/search/win32/hint19.htm")() && view->title() == "Kavra Search: Help On Search";
    });
    seen.hints_path = view->url().path().toStdString();
    seen.hints_title = view->title().toStdString();

    // The site's own search page in the window: a PDF result shows in the web view, the
    // server's highlighted copy in its PDF viewer.
    const std::string opened_before = viewer_test::ReadFile(opened_);
    // Reset by hand before each new load: until loadStarted arrives, the flag still holds the true
    // of the previous page and could satisfy the next step too early.
    loaded = false;
    view->setUrl(QUrl(QString::fromStdString(server_url + "search.htm")));
    step("the search page", loadedAt("/search.htm"));
    loaded = false;
    view->page()->runJavaScript("document.getElementById('q').value = 'altitude'; document.forms[0].submit();");
    step("the result page", loadedAt("/search.dll"));
    bool answered = false;
    // The script's answer comes later, through the callback, so the next step waits for it. With
    // no PDF among the links it is an empty text, which ends the wait and fails the check of the
    // link at the end. The href property gives absolute URLs, ready for setUrl.
    view->page()->runJavaScript("Array.from(document.links).map(a => a.href).find(h => h.includes('.pdf')) || ''",
                                [&](const QVariant& href) {
                                  seen.pdf_link = href.toString().toStdString();
                                  answered = true;
                                });
    step("the PDF result's link", [&] { return answered; });
    const QUrl pdf(QString::fromStdString(seen.pdf_link));
    seen.pdf_path = pdf.path().toStdString();
    loaded = false;
    view->setUrl(pdf);
    step("the PDF in the web view", loadedAt(seen.pdf_path));
    seen.pdf_in_view = view->url().path().toStdString();
    seen.reader_opened_for_view = viewer_test::ReadFile(opened_) != opened_before;

    // A web engine without a PDF viewer: the same link opens the desktop's reader, and the
    // result page stays.
    view->settings()->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    loaded = false;
    view->setUrl(QUrl(QString::fromStdString(server_url + "search.htm")));
    step("the search page again", loadedAt("/search.htm"));
    loaded = false;
    view->page()->runJavaScript("document.getElementById('q').value = 'altitude'; document.forms[0].submit();");
    step("the result page again", loadedAt("/search.dll"));
    // The loaded flag is not used here, since no page is expected to load; the sign of success is
    // a longer record of opened files.
    view->setUrl(pdf);
    step("the PDF in the reader", [&] { return viewer_test::ReadFile(opened_) != opened_before; });
    // The record only grows, so cutting off its earlier length leaves what this link alone opened.
    seen.pdf_in_reader = viewer_test::ReadFile(opened_).substr(opened_before.size());
    QElapsedTimer settle_reader;
    settle_reader.start();
    // Leaves time for an unwanted page change to show before the path and the status text are
    // read.
    WaitUntil([&] { return settle_reader.elapsed() > 300; });
    seen.page_with_reader = view->url().path().toStdString();
    seen.status_with_reader = window->statusBar()->currentMessage().toStdString();

    // The flag comes first or the join would never end, and the join comes before the close so
    // that the last request still finds its server.
    stop_load = true;
    load.join();
    window->close();
  };
  const int status = viewer::RunViewer(options);
  // Covers a run in which the thread was started but not joined by the callback; after a normal
  // run there is nothing left to join.
  if (load.joinable()) {
    stop_load = true;
    load.join();
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(seen.failed_step, "") << "waited in vain for " << seen.failed_step;
  // DocumentUrl reads the re-published table here, so this also requires the home page to have
  // kept its URL.
  EXPECT_EQ(seen.home_path, DocumentUrl(true));
  EXPECT_NE(seen.caption, " - Kavra Viewer");
  EXPECT_FALSE(seen.search_results_before) << "nothing to show before a search";
  EXPECT_TRUE(seen.search_results_after);
  EXPECT_GE(seen.rows, 5);
  EXPECT_EQ(seen.results_caption, "Kavra Search Results : " + std::to_string(seen.rows) + " documents matching kiwi");
  EXPECT_EQ(seen.shown_after_next, seen.second_url);
  EXPECT_EQ(seen.served_while_dialog_open, 200);
  EXPECT_TRUE(seen.republished_message.starts_with("The site has been published again since this search. "))
      << seen.republished_message;
  EXPECT_EQ(seen.rows_added, 1) << "the new publish's new kiwi page";
  EXPECT_NE(seen.republished_row, "");
  EXPECT_EQ(seen.republished_shown, seen.republished_row) << "the row's document, not another";
  EXPECT_EQ(seen.hints_path, "/program/search/win32/hint19.htm");
  EXPECT_EQ(seen.hints_title, "Kavra Search: Help On Search");
  EXPECT_NE(seen.pdf_link.find("lmfilter_terms=altitude"), std::string::npos) << seen.pdf_link;
  EXPECT_TRUE(seen.pdf_path.ends_with(".pdf")) << seen.pdf_path;
  EXPECT_EQ(seen.pdf_in_view, seen.pdf_path);
  EXPECT_FALSE(seen.reader_opened_for_view) << "the web view showed it";
  // For a result named report.pdf, the opened file's path must contain /report-hits-.
  const std::string copy = "/" + fs::path(seen.pdf_path).stem().string() + "-hits-";
  EXPECT_NE(seen.pdf_in_reader.find(copy), std::string::npos) << "the highlighted copy, and only that: " << seen.pdf_in_reader;
  EXPECT_EQ(std::count(seen.pdf_in_reader.begin(), seen.pdf_in_reader.end(), '\n'), 1);
  EXPECT_EQ(seen.page_with_reader, "/search.dll");
  EXPECT_NE(seen.status_with_reader.find("desktop's PDF reader"), std::string::npos) << seen.status_with_reader;
  // Without at least one search, the absence of failures below would prove nothing.
  EXPECT_GT(seen.web_searches, 0);
  EXPECT_EQ(seen.web_failures, 0);
  EXPECT_FALSE(fs::exists(folder_ + "/run/Kavra_Viewer19")) << "the socket goes with the window";
}

// Here the viewer is a separate process, so its port, its socket and its exit status are all seen
// from outside.
TEST_F(ViewerWindowTest, TheProgramServesWithItsWindowAndStopsOnASignal) {
  std::string error;
  auto process = viewer_test::ViewerProcess::Start({site_, "--window", "--port", "0"}, &error);
  ASSERT_NE(process, nullptr) << error;
  auto page = viewer_test::Get(process->port(), "/");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->status, 200);
  // Its window listens for the search window's requests.
  QElapsedTimer clock;
  // This process has no window of its own to keep alive, so a plain sleep between looks is enough.
  // The serving line can come before the socket exists, hence the wait.
  clock.start();
  while (!fs::exists(folder_ + "/run/Kavra_Viewer19") && clock.elapsed() < 20000) ::usleep(20000);
  // The message finds the other process because both use the runtime folder that SetUp put into
  // the environment.
  EXPECT_TRUE(shell::PostViewerMessage(shell::kViewerOpenDocument, "2"));
  // A status of 0 means the signal led to an orderly end; a process that had to be killed after 30
  // seconds gives -1.
  EXPECT_EQ(process->Stop(SIGTERM, 30000), 0) << process->Stderr();
  EXPECT_FALSE(fs::exists(folder_ + "/run/Kavra_Viewer19"));
}

TEST_F(ViewerWindowTest, WithoutADesktopTheWindowIsRefusedClearly) {
  ::unsetenv("DISPLAY");
  ::unsetenv("QT_QPA_PLATFORM");
  ::unsetenv("WAYLAND_DISPLAY");
  // The program inherits the environment without the three variables just removed. SetUp sets the
  // first two again for whichever test follows.
  auto [status, text] = viewer_test::RunToExit({site_, "--window", "--port", "0"}, 30000);
  EXPECT_EQ(status, 1);
  EXPECT_NE(text.find("cannot show the window: there is no desktop"), std::string::npos) << text;
}

}  // namespace
}  // namespace window_test
