// The window module's entry points: KavraViewerWindowRun makes the application and the
// window and runs them on the calling thread; KavraViewerWindowQuit closes them from any
// thread.
#include <unistd.h>

#include <QApplication>
#include <QLoggingCategory>
#include <QTimer>

#include <cstdlib>
#include <mutex>

#include "hosts/viewer/window/viewer_window.h"
#include "platform/shell/shell.h"

#define KAVRA_WINDOW_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_lock;
QApplication* g_app = nullptr;  // while Run runs
bool g_quit = false;            // asked to quit before or while it ran

}  // namespace

KAVRA_WINDOW_EXPORT int KavraViewerWindowRun(const viewer::WindowSite* site, std::string* error) {
  if (!shell::CanShowQtWindows()) {
    *error = "there is no desktop to show it on (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    return -1;
  }
  // The web engine's sandbox refuses to run for root; whoever does so must say it knowingly.
  if (::geteuid() == 0 && std::getenv("QTWEBENGINE_DISABLE_SANDBOX") == nullptr) {
    *error = "the web view does not run as root with its sandbox; set QTWEBENGINE_DISABLE_SANDBOX=1 to run it without";
    return -1;
  }
  std::string program = site->program.empty() ? std::string("kavra-viewer") : site->program;
  int argc = 1;
  char* argv[] = {program.data(), nullptr};
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // The web engine reports its start-up parameters unasked.
  QLoggingCategory::setFilterRules("qt.webenginecontext.info=false");
  QApplication app(argc, argv);
  QApplication::setApplicationName("Kavra Viewer");
  {
    std::lock_guard hold(g_lock);
    g_app = &app;
    if (g_quit) QTimer::singleShot(0, &app, &QCoreApplication::quit);
  }
  int status = 0;
  {
    viewer::ViewerWindow window(*site);
    window.show();
    if (site->on_shown) QTimer::singleShot(0, &window, [site, &window] { site->on_shown(&window, site->server_url); });
    status = app.exec();
    // The server goes first: the search library's shut-down removes the engine folder it
    // shares with the extension.
    if (site->stop_server) site->stop_server();
    if (site->shut_down) site->shut_down();
  }
  // The web view's parts go away through deferred deletions; they must be gone, and the web
  // engine's own shut-down done, before the application closes its display connection.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  std::lock_guard hold(g_lock);
  g_app = nullptr;
  return status;
}

KAVRA_WINDOW_EXPORT void KavraViewerWindowQuit() {
  std::lock_guard hold(g_lock);
  g_quit = true;
  if (g_app != nullptr) QMetaObject::invokeMethod(g_app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}
