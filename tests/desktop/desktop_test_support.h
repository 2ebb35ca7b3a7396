// What the desktop tests share: a QApplication on the offscreen platform (made in main), a
// fresh temporary folder, profile and runtime folder per test, and helpers to drive modal
// dialogs from inside their event loops.
#ifndef KAVRA_TESTS_DESKTOP_DESKTOP_TEST_SUPPORT_H
#define KAVRA_TESTS_DESKTOP_DESKTOP_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "tests/support/temp_dir.h"

namespace desktop_test {

// TMPDIR, the user's profile (QSettings) and XDG_RUNTIME_DIR, all in a folder of the test.
class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::unique_ptr<testhost::TempDir> temp_;
  std::string profile_;  // where the QSettings files go
  std::string runtime_;  // XDG_RUNTIME_DIR
};

// Runs `action` on the next modal widget (dialog, message box) once it is shown, from inside
// its event loop. Several may be queued; each takes the next new modal widget.
void OnNextModal(std::function<void(QWidget*)> action);
// Forgets the actions no modal widget has taken yet.
void DropPendingModals();
// Processes events until condition holds or timeoutMs pass; true when it held.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

template <typename Widget>
Widget* Find(const QObject* parent, int id) {
  return parent ? parent->findChild<Widget*>(QString::number(id)) : nullptr;
}

// Clicks the button `id` of a dialog, later, from its event loop.
void ClickLater(QWidget* dialog, int id);

// The profile's value (section/name), as the library would read it.
QString ProfileText(const char* profile, const QString& key);

// Saves a grab of a widget as build/screenshots/NAME.png (and returns the path).
std::string SaveScreenshot(QWidget* widget, const std::string& name);

}  // namespace desktop_test

#endif  // KAVRA_TESTS_DESKTOP_DESKTOP_TEST_SUPPORT_H
