// "Advanced Search Options" over a site's qfind.opt and "Advanced Options" over the profile:
// what they show, what OK writes (and only OK), and what they refuse.
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>

#include <filesystem>

#include "search/publisher/index_opt.h"
#include "search/publisher/options_dialogs.h"
#include "search/viewer/control_ids.h"
#include "search/viewer/profiles.h"
#include "tests/desktop/desktop_test_support.h"

namespace desktop_test {
namespace {

// Each test works on an options file in its own temporary folder and on its own profile. The
// dialogs are opened with show(), so the test keeps control and can read result() straight after a
// click. Message boxes and nested dialogs run their own event loop inside that click, so the
// action that closes them has to be queued before it.
class OptionsDialogsTest : public DesktopTest {
 protected:
  std::string OptionsFile() { return temp_->File("index/qfind.opt"); }
  void SetUp() override {
    // The base class comes first because temp_ is used on the next line. The folder is made but
    // not the file, so a test starts without stored options.
    DesktopTest::SetUp();
    std::filesystem::create_directories(temp_->File("index"));
  }
  // The slots run before click() returns. The id must belong to a button of the dialog, as the
  // pointer from Find is used unchecked.
  static void Click(QWidget* dialog, int id) { Find<QPushButton>(dialog, id)->click(); }
  // What a message box said, closing it.
  static void Remember(QString* text) {
    // The string behind the pointer must live until the box has been shown. The cast relies on the
    // next modal widget being a message box.
    OnNextModal([text](QWidget* box) {
      *text = static_cast<QMessageBox*>(box)->text();
      // Ends the box's event loop; without it the click that raised the box would not return.
      static_cast<QMessageBox*>(box)->accept();
    });
  }
};

TEST_F(OptionsDialogsTest, DefaultsWithoutAFileAndOKCreatesIt) {
  CSearchOptionsDlg dialog(OptionsFile(), nullptr);
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "Advanced Search Options");
  EXPECT_TRUE(Find<QCheckBox>(&dialog, ids::kIndexNumbers)->isChecked());
  EXPECT_TRUE(Find<QCheckBox>(&dialog, ids::kFuzzySearch)->isChecked());
  EXPECT_FALSE(Find<QCheckBox>(&dialog, ids::kHighlighting)->isChecked());
  auto* slider = Find<QSlider>(&dialog, ids::kFuzziness);
  EXPECT_EQ(slider->value(), 2);
  EXPECT_EQ(slider->minimum(), 1);
  EXPECT_EQ(slider->maximum(), 10);
  EXPECT_TRUE(slider->isEnabled());
  EXPECT_FALSE(std::filesystem::exists(OptionsFile())) << "nothing written before OK";
  Click(&dialog, ids::kOk);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // Six four-byte integers, low byte first: 1, 0, 0, 1, 2, 0. The length 24 is given because a
  // string built from the literal alone would end at its first zero byte.
  EXPECT_EQ(testhost::ReadFile(OptionsFile()), std::string("\1\0\0\0\0\0\0\0\0\0\0\0\1\0\0\0\2\0\0\0\0\0\0\0", 24));
}

// The stored values differ from the defaults (fuzziness 7 instead of 2, highlighting on instead of
// off), so a dialog that ignored the file would be noticed.
TEST_F(OptionsDialogsTest, OKKeepsTheHiddenOptionsAndTheSliderOfAnOffFuzzySearch) {
  CIndexOpt stored;
  stored.indexNumbers = 0;
  stored.searchOption2 = 1;
  stored.searchOption4 = 1;
  stored.fuzzySearch = 0;
  stored.fuzziness = 7;
  stored.highlightHits = 1;
  ASSERT_TRUE(stored.Save(OptionsFile()));
  {
    CSearchOptionsDlg dialog(OptionsFile(), nullptr);
    dialog.show();
    auto* slider = Find<QSlider>(&dialog, ids::kFuzziness);
    EXPECT_FALSE(slider->isEnabled()) << "the slider follows its box from the start";
    EXPECT_EQ(slider->value(), 7);
    // Turns highlighting off, so that Cancel has a change to discard: the file must still say 1
    // afterwards.
    Find<QCheckBox>(&dialog, ids::kHighlighting)->click();
    Find<QCheckBox>(&dialog, ids::kFuzzySearch)->click();
    EXPECT_TRUE(slider->isEnabled());
    Find<QCheckBox>(&dialog, ids::kFuzzySearch)->click();
    slider->setValue(9);  // still read while disabled
    Click(&dialog, ids::kCancel);
  }
  EXPECT_EQ(CIndexOpt(OptionsFile()).highlightHits, 1) << "Cancel writes nothing";
  CSearchOptionsDlg dialog(OptionsFile(), nullptr);
  dialog.show();
  // Fuzzy searching is off in the file and stays off, yet the 9 must be saved. The two numbered
  // search options are not touched here and must come back as 1.
  Find<QSlider>(&dialog, ids::kFuzziness)->setValue(9);
  Find<QCheckBox>(&dialog, ids::kIndexNumbers)->click();
  Click(&dialog, ids::kOk);
  CIndexOpt saved(OptionsFile());
  EXPECT_EQ(saved.indexNumbers, 1);
  EXPECT_EQ(saved.searchOption2, 1);
  EXPECT_EQ(saved.searchOption4, 1);
  EXPECT_EQ(saved.fuzzySearch, 0);
  EXPECT_EQ(saved.fuzziness, 9);
  EXPECT_EQ(saved.highlightHits, 1);
}

TEST_F(OptionsDialogsTest, AnOptionsFileThatCannotBeWrittenIsToldAndTheDialogStaysOpen) {
  // A folder where the file should be: it cannot be created, whoever runs the test.
  std::filesystem::create_directories(OptionsFile());
  CSearchOptionsDlg dialog(OptionsFile(), nullptr);
  dialog.show();
  QString said;
  // Queued before the click, since the box opens and closes while Click is still running.
  Remember(&said);
  Click(&dialog, ids::kOk);
  EXPECT_TRUE(said.startsWith("The options cannot be saved in '" + QString::fromStdString(OptionsFile()) + "'"))
      << said.toStdString();
  EXPECT_TRUE(dialog.isVisible());
  // 0 is QDialog::Rejected but also the result of a dialog not yet finished, so it is the
  // visibility check above that shows the dialog stayed open.
  EXPECT_EQ(dialog.result(), 0);
}

// The cases share one profile, and an accepted one writes to it, so the next dialog starts from
// those values.
TEST_F(OptionsDialogsTest, PdfProgramMustBeAnExecutableWhilePdfIndexingIsOn) {
  const std::string program = temp_->Write("bin/dtswin", "#!/bin/sh\n");
  ::chmod(program.c_str(), 0755);
  const std::string plain = temp_->Write("notes.txt", "text");
  struct Case {
    const char* what;
    std::string path;
    bool indexPdf;
    bool accepted;
  } cases[] = {
      {"empty", "", true, false},
      {"a folder", temp_->File("bin"), true, false},
      {"missing", temp_->File("bin/none"), true, false},
      {"not executable", plain, true, false},
      {"a program", program, true, true},
      {"off: any path", temp_->File("bin/none"), false, true},
  };
  for (const Case& c : cases) {
    CPdfOptionsDlg dialog(nullptr);
    dialog.show();
    // Clicks just when the box differs from what the case wants. It starts checked, and the
    // accepted program case stores it as on, so the last case alone clicks.
    if (Find<QCheckBox>(&dialog, ids::kIndexPdf)->isChecked() != c.indexPdf) Find<QCheckBox>(&dialog, ids::kIndexPdf)->click();
    EXPECT_EQ(Find<QLineEdit>(&dialog, ids::kProgramPath)->isEnabled(), c.indexPdf) << c.what;
    // Setting the text from code works on a disabled field too, which the last case needs.
    Find<QLineEdit>(&dialog, ids::kProgramPath)->setText(QString::fromStdString(c.path));
    QString said;
    // Queued for refused cases alone: with no box to take it, the action would stay pending for a
    // later modal widget.
    if (!c.accepted) Remember(&said);
    Click(&dialog, ids::kOk);
    EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted) << c.what;
    if (!c.accepted) {
      EXPECT_EQ(said.toStdString(), "'" + c.path + "' is not a valid executable.") << c.what;
      EXPECT_TRUE(dialog.isVisible());
    } else {
      EXPECT_EQ(GetIndexPdf(), c.indexPdf ? 1 : 0) << c.what;
      EXPECT_EQ(GetPdfProgramPath(), c.path) << c.what;
    }
  }
}

TEST_F(OptionsDialogsTest, PdfOptionsShowTheProfileAndBrowseStartsFromDtswin) {
  {
    CPdfOptionsDlg dialog(nullptr);
    EXPECT_TRUE(Find<QCheckBox>(&dialog, ids::kIndexPdf)->isChecked()) << "\"pdf\" is 1 when absent";
    EXPECT_EQ(Find<QLineEdit>(&dialog, ids::kProgramPath)->text(), "");
    EXPECT_EQ(Find<QLineEdit>(&dialog, ids::kProgramPath)->maxLength(), 255);
    // The test owns the file dialog. Declared after the options dialog, it is deleted before it.
    std::unique_ptr<QFileDialog> browse(dialog.MakeBrowseDialog());
    // "fileNameEdit" is the object name inside Qt's own file dialog; a native one would have no
    // such child.
    EXPECT_EQ(browse->findChild<QLineEdit*>("fileNameEdit")->text(), "dtswin");
    Click(&dialog, ids::kCancel);
  }
  // The profile is changed before the second dialog is built, which must show these values.
  ASSERT_TRUE(SetIndexPdf(0));
  ASSERT_TRUE(SetPdfProgramPath(temp_->File("tools/dtswin")));
  CPdfOptionsDlg dialog(nullptr);
  dialog.show();
  EXPECT_FALSE(Find<QCheckBox>(&dialog, ids::kIndexPdf)->isChecked());
  EXPECT_EQ(Find<QLineEdit>(&dialog, ids::kProgramPath)->text().toStdString(), temp_->File("tools/dtswin"));
  // Browse: a file chosen in the dialog replaces the path.
  const std::string chosen = temp_->Write("other/indexer", "#!/bin/sh\n");
  OnNextModal([chosen](QWidget* modal) {
    auto* files = static_cast<QFileDialog*>(modal);
    files->selectFile(QString::fromStdString(chosen));
    // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so it still
    // runs the file dialog's version.
    static_cast<QDialog*>(files)->accept();
  });
  Click(&dialog, ids::kBrowse);
  EXPECT_EQ(Find<QLineEdit>(&dialog, ids::kProgramPath)->text().toStdString(), chosen);
}

TEST_F(OptionsDialogsTest, IndexPdfFilesOpensAdvancedOptions) {
  CSearchOptionsDlg dialog(OptionsFile(), nullptr);
  dialog.show();
  QString title;
  // Capturing by reference is fine here because the action runs before the click below returns.
  // Cancel ends the inner dialog's loop and lets that click finish.
  OnNextModal([&](QWidget* modal) {
    title = modal->windowTitle();
    Click(modal, ids::kCancel);
  });
  Click(&dialog, ids::kIndexPdfFiles);
  EXPECT_EQ(title, "Advanced Options");
}

TEST_F(OptionsDialogsTest, Screenshots) {
  CSearchOptionsDlg options(OptionsFile(), nullptr);
  options.show();
  // Lets pending layout and paint events run before the grab.
  QApplication::processEvents();
  SaveScreenshot(&options, "advanced-search-options");
  SetPdfProgramPath("/usr/local/bin/dtswin");
  CPdfOptionsDlg pdf(nullptr);
  pdf.show();
  QApplication::processEvents();
  SaveScreenshot(&pdf, "advanced-options");
}

}  // namespace
}  // namespace desktop_test
