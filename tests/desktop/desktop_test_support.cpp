#include "tests/desktop/desktop_test_support.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSettings>
#include <QTimer>

#include <cstdio>
#include <deque>
#include <filesystem>

#include "search/viewer/profiles.h"

namespace desktop_test {

namespace {

std::deque<std::function<void(QWidget*)>>& PendingModals() {
  static std::deque<std::function<void(QWidget*)>> pending;
  return pending;
}

QTimer* ModalWatch() {
  static QTimer* timer = [] {
    auto* t = new QTimer(qApp);
    t->setInterval(5);
    static QPointer<QWidget> handled;
    QObject::connect(t, &QTimer::timeout, [t] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || !modal->isVisible() || modal == handled.data()) {
        if (modal == nullptr) handled = nullptr;
        return;
      }
      auto& pending = PendingModals();
      if (pending.empty()) {
        t->stop();
        return;
      }
      handled = modal;
      std::function<void(QWidget*)> action = std::move(pending.front());
      pending.pop_front();
      action(modal);
    });
    return t;
  }();
  return timer;
}

}  // namespace

void DesktopTest::SetUp() {
  PendingModals().clear();
  temp_ = std::make_unique<testhost::TempDir>();
  profile_ = temp_->path() + "/config";
  runtime_ = temp_->path() + "/run";
  std::filesystem::create_directories(profile_);
  std::filesystem::create_directories(runtime_);
  ::chmod(runtime_.c_str(), 0700);
  ::setenv("XDG_CONFIG_HOME", profile_.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  // QSettings keeps the folder it found first; every test gets its own.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(profile_));
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(profile_));
}

void DesktopTest::TearDown() {
  // Whatever a test left open goes before the next one starts.
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->isVisible()) widget->hide();
  PendingModals().clear();
  temp_.reset();
}

void OnNextModal(std::function<void(QWidget*)> action) {
  PendingModals().push_back(std::move(action));
  ModalWatch()->start();
}

void DropPendingModals() { PendingModals().clear(); }

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > timeoutMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

void ClickLater(QWidget* dialog, int id) {
  QTimer::singleShot(0, dialog, [dialog, id] {
    if (auto* button = Find<QAbstractButton>(dialog, id)) button->click();
  });
}

QString ProfileText(const char* profile, const QString& key) {
  return QSettings(kRegistryKey, profile).value(key).toString();
}

std::string SaveScreenshot(QWidget* widget, const std::string& name) {
  const std::string folder = std::string(KAVRA_BUILD_DIR) + "/screenshots";
  std::filesystem::create_directories(folder);
  const qreal scale = qApp->devicePixelRatio();
  const std::string path = folder + "/" + name + (scale >= 2 ? "@2x" : "@1x") + ".png";
  widget->grab().save(QString::fromStdString(path));
  return path;
}

}  // namespace desktop_test

namespace {

// The offscreen platform says so each time a window asks for what it cannot do.
void DropPlatformNotes(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.startsWith("This plugin does not support")) return;
  std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

}  // namespace

int main(int argc, char** argv) {
  qInstallMessageHandler(DropPlatformNotes);
  // Until a test gives it a folder of its own, the application's runtime folder is a fresh one.
  std::string runtime = std::filesystem::temp_directory_path().string() + "/kavra-desktop-XXXXXX";
  if (::mkdtemp(runtime.data()) != nullptr) ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // Widgets without a desktop; a test run may ask for another scale with QT_SCALE_FACTOR. The
  // screen is a desktop's, 3840 x 2400 pixels: the platform's own 800 x 600 is 400 x 300 at
  // twice the scale, too small for a dialog's natural size.
  const std::string screen = runtime + "/screen.json";
  if (std::FILE* file = std::fopen(screen.c_str(), "w")) {
    std::fputs(R"({"screens": [{"name": "Screen", "x": 0, "y": 0, "width": 3840, "height": 2400, "logicalDpi": 96}]})",
               file);
    std::fclose(file);
  }
  ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screen).c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  int status = 0;
  {
    QApplication app(argc, argv);
    status = RUN_ALL_TESTS();
  }
  std::error_code ignored;
  std::filesystem::remove_all(runtime, ignored);
  return status;
}
