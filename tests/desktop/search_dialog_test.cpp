// The search dialog: its history, the Search button's rule, the structured part from
// form.msc with its preview and conditions, and how it ends.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include "search/viewer/control_ids.h"
#include "search/viewer/search_dialog.h"
#include "tests/desktop/desktop_test_support.h"

namespace desktop_test {
namespace {

// Puts one length byte before the text, so "Type" becomes a byte of value 4 and four letters. The
// length has a single byte to fit in, so the text must stay short.
std::string Counted(const std::string& text) { return std::string(1, static_cast<char>(text.size())) + text; }

// Each test gets its own history, flag and form file. The dialogs receive pointers to the first
// two, so a test reads the outcome from the members, and two dialogs opened in one test share
// them.
class SearchDialogTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    // Field row 0 is a choice between two values and row 1 takes typed text; the tests name the
    // fields by these rows.
    form_ = temp_->Write("form.msc", "CHOICE" + Counted("Type") + Counted("Fruit") + Counted("Vegetable") +
                                         "\r\nTEXT" + Counted("Author") + "\r\n");
  }

  // Shows the dialog without a modal loop, so the test keeps control and can drive it step by
  // step. The events are processed here so that visibility and layout are settled before anything
  // is checked.
  std::unique_ptr<CSearchDlg> Open(const std::string& form) {
    auto dialog = std::make_unique<CSearchDlg>(&history_, &natural_, nullptr, form);
    dialog->show();
    QApplication::processEvents();
    return dialog;
  }

  QPushButton* SearchButton(CSearchDlg& d) { return Find<QPushButton>(&d, ids::kOk); }
  QComboBox* Combo(CSearchDlg& d) { return Find<QComboBox>(&d, ids::kSearchFor); }

  // Picks the field by its row, then its values by their rows.
  void Pick(CSearchDlg& d, int field, std::initializer_list<int> values) {
    // The value list is shared by the fields, so the field's row has to be current before its
    // values can be picked.
    Find<QListWidget>(&d, ids::kFieldList)->setCurrentRow(field);
    auto* list = Find<QListWidget>(&d, ids::kValueList);
    // Toggles each row instead of setting it: picking the same row in a second call deselects it
    // again.
    for (int row : values) list->item(row)->setSelected(!list->item(row)->isSelected());
  }

  void Type(CSearchDlg& d, int field, const QString& text) {
    Find<QListWidget>(&d, ids::kFieldList)->setCurrentRow(field);
    auto* edit = Find<QLineEdit>(&d, ids::kValueEdit);
    // With everything selected, the insert replaces the former value; without it the new text
    // would be added to the old.
    edit->selectAll();
    edit->insert(text);  // as typing does: textEdited
  }

  CSearchHistory history_;
  int natural_ = 0;
  std::string form_;
};

TEST_F(SearchDialogTest, HistoryFillsTheBoxNewestFirstAndSearchNeedsACriterion) {
  {
    // The form path names a file that was never written, which leaves the dialog with its free
    // text alone.
    auto d = Open(temp_->File("none.msc"));
    EXPECT_EQ(Combo(*d)->count(), 0);
    EXPECT_EQ(Combo(*d)->currentText(), "");
    EXPECT_FALSE(SearchButton(*d)->isEnabled()) << "no history and no criterion";
    EXPECT_EQ(SearchButton(*d)->text(), "Search");
    EXPECT_EQ(d->windowTitle(), "Search");
    Combo(*d)->setEditText("kiwi");
    EXPECT_TRUE(SearchButton(*d)->isEnabled());
    Combo(*d)->setEditText("");
    EXPECT_FALSE(SearchButton(*d)->isEnabled());
    EXPECT_FALSE(Find<QListWidget>(d.get(), ids::kFieldList)->isVisible()) << "no form file: free text only";
    EXPECT_FALSE(Find<QPlainTextEdit>(d.get(), ids::kPreview)->isVisible());
  }
  // The front entry is the newest. It becomes the box's current text, so Search is enabled before
  // anything is typed.
  history_.entries = {"beta", "alpha"};
  auto d = Open(form_);
  ASSERT_EQ(Combo(*d)->count(), 2);
  EXPECT_EQ(Combo(*d)->itemText(0), "beta");
  EXPECT_EQ(Combo(*d)->itemText(1), "alpha");
  EXPECT_EQ(Combo(*d)->currentText(), "beta");
  EXPECT_TRUE(SearchButton(*d)->isEnabled());
  EXPECT_EQ(Combo(*d)->lineEdit()->maxLength(), 255);
}

TEST_F(SearchDialogTest, SearchAddsTheTextToTheHistoryLowerCasedAndMovedFirst) {
  history_.entries = {"kiwi", "apple"};
  auto d = Open(form_);
  // Lower-casing makes "Kiwi" equal to the stored "kiwi", so the list keeps its two entries and
  // does not gain a third.
  Combo(*d)->setEditText("Kiwi");
  Find<QRadioButton>(d.get(), ids::kNatural)->setChecked(true);
  SearchButton(*d)->click();
  EXPECT_EQ(d->result(), ids::kOk);
  EXPECT_EQ(history_.entries, (std::list<std::string>{"kiwi", "apple"}));
  EXPECT_EQ(natural_, 1);
  EXPECT_TRUE(d->conditions.empty());
}

TEST_F(SearchDialogTest, PreviewAndConditionsFollowTheFieldsAndMatchAllOrAny) {
  auto d = Open(form_);
  auto* fields = Find<QListWidget>(d.get(), ids::kFieldList);
  ASSERT_EQ(fields->count(), 2);
  EXPECT_EQ(fields->item(0)->text(), "Type");
  EXPECT_TRUE(Find<QRadioButton>(d.get(), ids::kMatchAll)->isChecked());
  // With no field chosen yet, neither of the two value editors is shown.
  EXPECT_FALSE(Find<QListWidget>(d.get(), ids::kValueList)->isVisible());
  EXPECT_FALSE(Find<QLineEdit>(d.get(), ids::kValueEdit)->isVisible());
  EXPECT_FALSE(SearchButton(*d)->isEnabled());

  Pick(*d, 0, {0, 1});
  EXPECT_TRUE(Find<QListWidget>(d.get(), ids::kValueList)->isVisible());
  // One field gives one preview line, its values joined by AND because match all is the initial
  // choice.
  EXPECT_EQ(d->criteriaPage()->previewText(), "Type = Fruit AND Vegetable\r\n");
  EXPECT_TRUE(SearchButton(*d)->isEnabled()) << "a structured criterion is enough";

  Type(*d, 1, "smith");
  EXPECT_TRUE(Find<QLineEdit>(d.get(), ids::kValueEdit)->isVisible());
  // Switching to match any rewrites the joining word in the preview to OR; the fields still have a
  // line each.
  Find<QRadioButton>(d.get(), ids::kMatchAny)->click();
  EXPECT_EQ(d->criteriaPage()->previewText(), "Type = Fruit OR Vegetable\r\nAuthor = smith\r\n");

  // Back on Type: its values are selected again as they were.
  fields->setCurrentRow(0);
  auto* values = Find<QListWidget>(d.get(), ids::kValueList);
  EXPECT_TRUE(values->item(0)->isSelected() && values->item(1)->isSelected());

  SearchButton(*d)->click();
  // Each selected value makes a condition of its own: Fruit, Vegetable, then smith. They come in
  // field order, which puts Author at index 2.
  ASSERT_EQ(d->conditions.size(), 3u);
  EXPECT_EQ(d->matchAll, 0);
  for (const CFieldCondition& c : d->conditions) EXPECT_EQ(c.op, "or");
  EXPECT_EQ(d->conditions[2].field + "=" + d->conditions[2].value, "Author=smith");
  EXPECT_EQ(history_.entries, (std::list<std::string>{""})) << "the empty text is added like any other";
}

TEST_F(SearchDialogTest, DeselectedValuesLeaveNoLineAndNoCondition) {
  auto d = Open(form_);
  // The second call toggles the same row off, so the field was touched but ends with no value.
  Pick(*d, 0, {1});
  Pick(*d, 0, {1});
  EXPECT_EQ(d->criteriaPage()->previewText(), "");
  EXPECT_FALSE(SearchButton(*d)->isEnabled());
  // A free text is needed here to enable Search, since click() does nothing on a disabled button.
  Combo(*d)->setEditText("kiwi");
  SearchButton(*d)->click();
  EXPECT_TRUE(d->conditions.empty());
  EXPECT_EQ(d->matchAll, 1);
}

TEST_F(SearchDialogTest, EndsWithHelpOrCancelWithoutTouchingTheHistory) {
  history_.entries = {"apple"};
  natural_ = 0;
  {
    auto d = Open(form_);
    Combo(*d)->setEditText("kiwi");
    Find<QRadioButton>(d.get(), ids::kNatural)->setChecked(true);
    auto* tabs = d->findChild<QTabWidget*>();
    tabs->setCurrentIndex(1);  // leaving the page reads the radio group back
    ASSERT_NE(Find<QPushButton>(d.get(), ids::kHelpOnSearch), nullptr);
    Find<QPushButton>(d.get(), ids::kHelpOnSearch)->click();
    // Help closes the dialog with a result value of its own. The radio choice has reached natural_
    // by then, while the typed "kiwi" is not added to the history.
    EXPECT_EQ(d->result(), ids::kHelpResult);
    EXPECT_EQ(natural_, 1);
  }
  {
    auto d = Open(form_);
    EXPECT_TRUE(Find<QRadioButton>(d.get(), ids::kNatural)->isChecked()) << "the flag opens the next run";
    Combo(*d)->setEditText("banana");
    Find<QPushButton>(d.get(), ids::kCancel)->click();
    EXPECT_EQ(d->result(), ids::kCancel);
  }
  // Neither "kiwi" nor "banana" was added, so only Search writes to the list.
  EXPECT_EQ(history_.entries, (std::list<std::string>{"apple"}));
}

TEST_F(SearchDialogTest, RunsModallyOverTheOtherWindows) {
  QWidget viewer;
  viewer.show();
  int seen = 0;
  // The handler has to be in place before DoModal, which returns only once the dialog has been
  // closed, here by the handler's own click.
  OnNextModal([&](QWidget* modal) {
    // Three outcomes are kept apart: 0 if the handler never ran, 1 if the dialog was modal and the
    // viewer not active, -1 otherwise.
    seen = modal->isModal() && !viewer.isActiveWindow() ? 1 : -1;
    Find<QComboBox>(modal, ids::kSearchFor)->setEditText("kiwi");
    Find<QPushButton>(modal, ids::kOk)->click();
  });
  CSearchDlg dialog(&history_, &natural_, &viewer, form_);
  EXPECT_EQ(dialog.DoModal(), ids::kOk);
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(history_.entries.front(), "kiwi");
}

// At any scale (the 2x run too) each page shows its texts whole: every label and button as
// large as its text needs, inside the dialog, and the Hints page every example.
TEST_F(SearchDialogTest, BothSheetPagesShowEveryTextWhole) {
  auto d = Open(form_);
  Type(*d, 1, "Smith");
  auto* tabs = d->findChild<QTabWidget*>();
  for (int page = 0; page < tabs->count(); ++page) {
    tabs->setCurrentIndex(page);
    // The page just switched to gets its final geometry while events are processed; measuring
    // earlier could read old sizes.
    QApplication::processEvents();
    SCOPED_TRACE(tabs->tabText(page).toStdString());
    QStringList shown;
    for (QWidget* widget : d->findChildren<QWidget*>()) {
      auto* label = qobject_cast<QLabel*>(widget);
      auto* button = qobject_cast<QAbstractButton*>(widget);
      // Widgets of the page that is not current are invisible, so each round measures the current
      // page and what both share.
      if ((label == nullptr && button == nullptr) || !widget->isVisible()) continue;
      const QString text = label ? label->text() : button->text();
      if (text.isEmpty()) continue;
      shown << text;
      // The position is translated into the dialog's coordinates, because a widget's own geometry
      // is relative to its parent.
      const QRect at(widget->mapTo(d.get(), QPoint(0, 0)), widget->size());
      EXPECT_TRUE(d->rect().contains(at)) << text.toStdString();
      const QSize needs = widget->sizeHint();
      // A wrapped label's size hint assumes a width of its own choosing, so the height needed is
      // asked for at the width it really has.
      const int height = widget->hasHeightForWidth() ? widget->heightForWidth(widget->width()) : needs.height();
      EXPECT_GE(widget->height(), height) << text.toStdString();
      // A label that wraps may be narrower than its hint and still show everything, so the width
      // is checked only for the rest.
      if (label == nullptr || !label->wordWrap()) {
        EXPECT_GE(widget->width(), needs.width()) << text.toStdString();
      }
    }
    if (page == 1) {
      for (const char* criterion : {"kiwi fruit and banana", "kiwi or banana", "kiwi w/5 banana", "kiwi and not banana",
                                    "kiwi w/5 XFIRSTWORD", "kiwi w/5 XLASTWORD"})
        EXPECT_TRUE(shown.contains(criterion)) << criterion;
    }
  }
}

TEST_F(SearchDialogTest, Screenshots) {
  history_.entries = {"kiwi w/5 frost", "apple"};
  auto d = Open(form_);
  Pick(*d, 0, {0});
  Type(*d, 1, "Smith");
  SaveScreenshot(d.get(), "search-dialog-criteria");
  d->findChild<QTabWidget*>()->setCurrentIndex(1);
  QApplication::processEvents();
  SaveScreenshot(d.get(), "search-dialog-hints");
}

}  // namespace
}  // namespace desktop_test
