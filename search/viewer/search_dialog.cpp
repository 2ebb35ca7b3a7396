/*
 * Builds the modal search sheet, with a page for the criteria, a page of syntax hints and the
 * buttons, and turns what the user enters into a query history entry and a list of field
 * conditions. Each change on the criteria page is stored in its field at once, then UpdatePreview
 * rebuilds the preview and the match flag and has the sheet enable or disable Search. Only
 * accepting the sheet adds to the history and builds the conditions; the result code tells the
 * caller how it closed.
 */
#include "search/viewer/search_dialog.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "search/resources/string_table.h"
#include "search/viewer/control_ids.h"

namespace {

// Counted in QString characters, so the UTF-8 text handed to the history can be longer in bytes.
constexpr int kQueryCharacters = 255;

// Returns the widget with its own type, so that one expression can create, number and store it.
template <typename Widget>
Widget* Named(Widget* widget, int id) {
  widget->setObjectName(QString::number(id));
  return widget;
}

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

// The query syntax, as the Hints page shows it: the criterion and what it finds.
constexpr const char* kExamples[][2] = {
    {"kiwi fruit and banana", "The phrase \"kiwi fruit\" and the word \"banana\""},
    {"kiwi or banana", "The word \"kiwi\" or the word \"banana\""},
    {"kiwi w/5 banana", "the word \"kiwi\" must occur within 5 words of \"banana\""},
    {"kiwi and not banana", "The word \"kiwi\" but not the word \"banana\""},
    {"kiwi w/5 XFIRSTWORD", "kiwi must occur in the first five words."},
    {"kiwi w/5 XLASTWORD", "kiwi must occur in the last five words."},
};

}  // namespace

// ---- Page 1 ----

CSearchPage::CSearchPage(CSearchDlg* sheet, CSearchHistory* history, int* natural,
                         std::string formPath, std::vector<CFieldCondition>* conditions,
                         int* matchAll)
    : m_pSheet(sheet),
      m_pNaturalFlag(natural),
      m_pHistory(history),
      m_pConditions(conditions),
      m_pMatchAll(matchAll),
      m_strFormPath(std::move(formPath)) {
  // The page keeps the caller's pointers and writes through them while the dialog runs, so the
  // history, the flags and the condition list must outlive it.
  setObjectName(QString::number(ids::kCriteriaPage));

  auto* searchFor = new QLabel("Search for:");
  m_pSearchFor = Named(new QComboBox, ids::kSearchFor);
  m_pSearchFor->setEditable(true);
  // Enter must not add the typed text to the drop-down; a query is recorded only in OnOK, through
  // the history.
  m_pSearchFor->setInsertPolicy(QComboBox::NoInsert);
  m_pSearchFor->setMinimumContentsLength(28);
  m_pSearchFor->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  searchFor->setBuddy(m_pSearchFor);
  m_pStructured = Named(new QRadioButton("Structured Search"), ids::kStructured);
  m_pNatural = Named(new QRadioButton("Natural Language Search"), ids::kNatural);
  auto* kind = new QButtonGroup(this);
  kind->addButton(m_pStructured, 0);
  kind->addButton(m_pNatural, 1);

  m_pFieldList = Named(new QListWidget, ids::kFieldList);
  m_pFieldList->setSelectionMode(QAbstractItemView::SingleSelection);
  m_pValueList = Named(new QListWidget, ids::kValueList);
  // A click toggles one row and leaves the others, so several values can be picked without a
  // modifier key.
  m_pValueList->setSelectionMode(QAbstractItemView::MultiSelection);
  m_pValueEdit = Named(new QLineEdit, ids::kValueEdit);
  m_pPreview = Named(new QPlainTextEdit, ids::kPreview);
  m_pPreview->setReadOnly(true);
  // Tab moves on to the next control instead of staying in the read-only box.
  m_pPreview->setTabChangesFocus(true);
  m_pMatchAllButton = Named(new QRadioButton("Match all of the values selected above"), ids::kMatchAll);
  m_pMatchAnyButton = Named(new QRadioButton("Match any of the values selected above"), ids::kMatchAny);
  auto* match = new QButtonGroup(this);
  match->addButton(m_pMatchAllButton);
  match->addButton(m_pMatchAnyButton);

  // The values of the selected field: nothing until a field is picked, then its choices or
  // the box for the typed value, in the same place.
  m_pValueArea = new QStackedWidget;
  // The order of adding sets the indices OnFieldChanged switches to: 0 the empty page, 1 the
  // choice list, 2 the box for typed text.
  m_pValueArea->addWidget(new QWidget);
  m_pValueArea->addWidget(m_pValueList);
  auto* editPage = new QWidget;
  auto* editLayout = new QVBoxLayout(editPage);
  editLayout->setContentsMargins(0, 0, 0, 0);
  editLayout->addWidget(m_pValueEdit);
  editLayout->addStretch();
  m_pValueArea->addWidget(editPage);

  // Sizes follow the font. The field list and the value area share one height, so they line up and
  // switching pages does not move the layout.
  const int lineHeight = fontMetrics().lineSpacing();
  m_pFieldList->setFixedWidth(fontMetrics().averageCharWidth() * 16);
  m_pFieldList->setFixedHeight(lineHeight * 5 + 8);
  m_pValueArea->setFixedHeight(lineHeight * 5 + 8);
  m_pPreview->setFixedHeight(lineHeight * 3 + 12);

  m_pStructuredPart = new QWidget;
  auto* structured = new QGridLayout(m_pStructuredPart);
  structured->setContentsMargins(0, 6, 0, 0);
  structured->setHorizontalSpacing(12);
  structured->addWidget(m_pFieldList, 0, 0);
  structured->addWidget(m_pValueArea, 0, 1);
  structured->addWidget(m_pPreview, 1, 0, 1, 2);
  structured->addWidget(m_pMatchAllButton, 2, 0, 1, 2);
  structured->addWidget(m_pMatchAnyButton, 3, 0, 1, 2);
  structured->setColumnStretch(1, 1);

  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->addWidget(searchFor, 0, 0);
  layout->addWidget(m_pSearchFor, 0, 1);
  layout->setColumnStretch(1, 1);
  auto* kinds = new QVBoxLayout;
  kinds->setSpacing(4);
  kinds->addWidget(m_pStructured);
  kinds->addWidget(m_pNatural);
  layout->addLayout(kinds, 1, 0, 1, 2);
  layout->addWidget(m_pStructuredPart, 2, 0, 1, 2);
  layout->setRowStretch(3, 1);

  // Opening: the flag, the history (newest first, the newest in the box), the form.
  (*m_pNaturalFlag == 1 ? m_pNatural : m_pStructured)->setChecked(true);
  for (const std::string& entry : m_pHistory->entries) m_pSearchFor->addItem(FromUtf8(entry));
  m_pSearchFor->setCurrentIndex(m_pHistory->entries.empty() ? -1 : 0);
  m_pSearchFor->lineEdit()->setMaxLength(kQueryCharacters);
  // The form is loaded and the history filled before the signals are connected. A change of the
  // query text would otherwise call the sheet's UpdateSearchButton, which uses the page pointer
  // and the button, and the sheet sets both only after this constructor returns.
  LoadForm();

  connect(m_pFieldList, &QListWidget::currentRowChanged, this, [this] { OnFieldChanged(); });
  connect(m_pValueList, &QListWidget::itemSelectionChanged, this, [this] { OnValuesChanged(); });
  connect(m_pValueEdit, &QLineEdit::textEdited, this, [this](const QString& text) { OnValueTyped(text); });
  connect(m_pMatchAllButton, &QRadioButton::clicked, this, [this] { UpdatePreview(); });
  connect(m_pMatchAnyButton, &QRadioButton::clicked, this, [this] { UpdatePreview(); });
  // Typing and picking from the drop-down both change the text; Search follows it.
  connect(m_pSearchFor, &QComboBox::editTextChanged, this, [this] { m_pSheet->UpdateSearchButton(); });
}

// A file that is missing, unreadable or empty leaves bytes empty, and all three cases hide the
// form part. UpdatePreview must not be called from here, because the sheet is still being built;
// that is why the match flag is set directly.
void CSearchPage::LoadForm() {
  QFile file(FromUtf8(m_strFormPath));
  QByteArray bytes;
  if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
  if (bytes.isEmpty()) {
    // Only the free-text search is offered.
    m_pStructuredPart->hide();
    return;
  }
  m_fields = ReadFormFile(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  for (size_t i = 0; i < m_fields.size(); ++i) {
    // An item made with the list as its parent adds itself to it. The stored index leads from the
    // item back to its entry in m_fields.
    auto* item = new QListWidgetItem(FromUtf8(m_fields[i].name), m_pFieldList);
    item->setData(Qt::UserRole, static_cast<int>(i));
  }
  m_pMatchAllButton->setChecked(true);
  *m_pMatchAll = 1;
}

// Null while no field is picked. The pointer leads into m_fields, which is filled once in LoadForm
// and not resized afterwards, so it stays valid while the sheet is open.
CFormField* CSearchPage::CurrentField() {
  QListWidgetItem* item = m_pFieldList->currentItem();
  if (!item) return nullptr;
  size_t index = static_cast<size_t>(item->data(Qt::UserRole).toInt());
  return index < m_fields.size() ? &m_fields[index] : nullptr;
}

void CSearchPage::OnFieldChanged() {
  CFormField* field = CurrentField();
  // Clearing the list and restoring its rows both emit selection signals. Without this flag,
  // OnValuesChanged would take the half-filled list for the user's choice: restoring {0, 2} would
  // store {0} after the first row, replacing the very vector the loop below walks through.
  m_bFilling = true;
  m_pValueList->clear();
  if (field && !field->IsChoice()) {
    // The box keeps what it shows: the text typed for the field chosen before, until typing.
    m_pValueArea->setCurrentIndex(2);
  } else if (field) {
    m_pValueArea->setCurrentIndex(1);
    // Rows are added in the order of the choices, so a row number is also an index into choices.
    for (const std::string& choice : field->choices) m_pValueList->addItem(FromUtf8(choice));
    if (field->selected)
      for (int index : *field->selected)
        if (QListWidgetItem* item = m_pValueList->item(index)) item->setSelected(true);
  }
  m_bFilling = false;
}

// Rebuilds the whole selection from the rows, top to bottom, which keeps the indices ascending:
// with the first and third rows marked, it stores {0, 2}. Unmarking the last row stores an empty
// list, which the preview and the conditions treat like no selection.
void CSearchPage::OnValuesChanged() {
  if (m_bFilling) return;
  CFormField* field = CurrentField();
  if (!field || !field->IsChoice()) return;
  std::vector<int> selected;
  for (int row = 0; row < m_pValueList->count(); ++row)
    if (m_pValueList->item(row)->isSelected()) selected.push_back(row);
  field->selected = std::move(selected);
  UpdatePreview();
}

// Connected to textEdited, which reports the user's typing and not text set by the program.
void CSearchPage::OnValueTyped(const QString& text) {
  CFormField* field = CurrentField();
  if (!field || field->IsChoice()) return;
  field->text = text.toStdString();
  UpdatePreview();
}

// Writes one line per field that has a value. A field "Type" with the choices "Map" and "Plan"
// picked gives "Type = Map OR Plan" when any value may match. This is also where the match flag
// takes its value from the buttons, so it has to run after each change of either.
void CSearchPage::UpdatePreview() {
  const bool all = m_pMatchAllButton->isChecked();
  const QString separator = all ? " AND " : " OR ";
  *m_pMatchAll = all ? 1 : 0;
  QString preview;
  for (const CFormField& field : m_fields) {
    if (field.IsChoice()) {
      if (!field.selected || field.selected->empty()) continue;
      QStringList values;
      // The indices were taken from rows of the value list, which held exactly this field's
      // choices, so each one is within range.
      for (int index : *field.selected) values << FromUtf8(field.choices[static_cast<size_t>(index)]);
      preview += FromUtf8(field.name) + " = " + values.join(separator) + "\r\n";
    } else if (!field.text.empty()) {
      preview += FromUtf8(field.name) + " = " + FromUtf8(field.text) + "\r\n";
    }
  }
  // Kept with its CR LF line ends; HasCriteria reads it to learn whether any field has a value.
  m_strPreview = preview;
  QString shown = preview;
  // The box gets plain line feeds and no final one, which would show as an empty last line.
  shown.replace("\r\n", "\n");
  if (shown.endsWith('\n')) shown.chop(1);
  m_pPreview->setPlainText(shown);
  m_pSheet->UpdateSearchButton();
}

// Appends without clearing, so a second call would list each condition twice. The connector comes
// from the match flag, which UpdatePreview must have set before.
void CSearchPage::BuildConditions() {
  for (const CFormField& field : m_fields) field.AddConditions(*m_pConditions, *m_pMatchAll);
}

// Either part is enough: a query text, or a value in at least one form field.
bool CSearchPage::HasCriteria() const {
  return !m_pSearchFor->currentText().isEmpty() || !m_strPreview.isEmpty();
}

void CSearchPage::ReadBackNatural() { *m_pNaturalFlag = m_pNatural->isChecked() ? 1 : 0; }

// UpdatePreview comes before BuildConditions because it sets the match flag the conditions are
// joined by. The query text may be empty here, when only form fields were filled in.
void CSearchPage::OnOK() {
  m_pHistory->Add(m_pSearchFor->currentText().toStdString());
  UpdatePreview();
  BuildConditions();
}

// ---- Page 2 ----

CSearchHint::CSearchHint(CSearchDlg* sheet) {
  setObjectName(QString::number(ids::kHintsPage));
  // The examples as a grid of plain labels: a rich-text table in one label measures its
  // height for one scale and is drawn at another, which cut off its last row at 2x.
  auto* table = new QGridLayout;
  table->setContentsMargins(4, 6, 4, 6);
  table->setHorizontalSpacing(16);
  table->setVerticalSpacing(8);
  auto heading = [](const char* text) {
    auto* label = new QLabel(text);
    // Changes a copy of the label's own font, so that only the weight differs from the other
    // labels.
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
  };
  table->addWidget(heading("Search Criteria"), 0, 0);
  table->addWidget(heading("To find documents containing ..."), 0, 1);
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // Row 0 holds the headings.
  int row = 1;
  for (const auto& example : kExamples) {
    auto* criterion = new QLabel(example[0]);
    criterion->setFont(fixed);
    // Plain text is set explicitly, since a label otherwise guesses from its content whether to
    // read it as markup.
    criterion->setTextFormat(Qt::PlainText);
    auto* finds = new QLabel(example[1]);
    finds->setTextFormat(Qt::PlainText);
    table->addWidget(criterion, row, 0);
    table->addWidget(finds, row, 1);
    ++row;
  }
  table->setColumnStretch(1, 1);
  auto* intro = new QLabel(
      "Searches operate on words or phrases linked by connectors such as AND and OR that "
      "indicate the relationship between them. ");
  intro->setWordWrap(true);
  auto* examples = new QLabel("Examples: ");
  auto* closing = new QLabel(
      "Search criteria are case insensitive.<br>Parenthesis can be used to create nested "
      "expressions, or to change the order of evaluation of an expression. Punctuation "
      "(colons, periods, quotes, etc.) is not searchable.");
  // Needed for the line break tag in the text.
  closing->setTextFormat(Qt::RichText);
  closing->setWordWrap(true);
  auto* help = Named(new QPushButton("Help on search"), ids::kHelpOnSearch);
  // Push buttons in a dialog are auto-default and would take Enter over from Search when focused.
  help->setAutoDefault(false);
  connect(help, &QPushButton::clicked, sheet, [sheet] { sheet->EndWithHelp(); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->addWidget(intro);
  layout->addWidget(examples);
  layout->addLayout(table);
  layout->addWidget(closing);
  layout->addStretch();
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(help);
  buttons->addStretch();
  layout->addLayout(buttons);
}

// ---- The sheet ----

CSearchDlg::CSearchDlg(CSearchHistory* history, int* natural, QWidget* parent, std::string formPath)
    : QDialog(parent) {
  setObjectName("CSearchDlg");
  setWindowTitle(LoadResourceString(23));
  // The page gets the addresses of the sheet's own condition list and match flag, so its results
  // are still there for the caller to read after the sheet has closed.
  m_pCriteria = new CSearchPage(this, history, natural, std::move(formPath), &conditions, &matchAll);
  m_pHints = new CSearchHint(this);
  m_pTabs = new QTabWidget;
  m_pTabs->addTab(m_pCriteria, "Search Criteria");
  m_pTabs->addTab(m_pHints, "Hints");
  // Leaving the first page reads its radio group back, as closing with Search does.
  connect(m_pTabs, &QTabWidget::currentChanged, this, [this](int index) {
    // Index 0 is the criteria page, so this runs on the switch to the hints.
    if (index != 0) m_pCriteria->ReadBackNatural();
  });

  auto* buttons = new QDialogButtonBox;
  // The sheet's OK button, relabelled "Search".
  m_pSearchButton = Named(buttons->addButton(LoadResourceString(23), QDialogButtonBox::AcceptRole), ids::kOk);
  m_pSearchButton->setDefault(true);
  Named(buttons->addButton(QDialogButtonBox::Cancel), ids::kCancel);
  // accept and reject are virtual, so these connections reach the sheet's own versions below.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->addWidget(m_pTabs);
  layout->addWidget(buttons);
  // Once the sheet is up, Search follows the criteria it opened with.
  QTimer::singleShot(0, this, [this] { UpdateSearchButton(); });
  // Sets the state at once as well, before the event loop gets to the timer. Both the criteria
  // page and the button must exist by now.
  UpdateSearchButton();
}

CSearchDlg::~CSearchDlg() = default;

// Returns one of the numbers in ids: 1 for Search, 2 for Cancel, 9 for help. Cancel thus differs
// from Qt's own value for a rejected dialog, which is 0.
int CSearchDlg::DoModal() {
  setWindowModality(Qt::ApplicationModal);
  return exec();
}

void CSearchDlg::UpdateSearchButton() { m_pSearchButton->setEnabled(m_pCriteria->HasCriteria()); }

// Closes without a history entry or conditions. The search mode is already read back, because the
// help button sits on the hints page and opening that page does so.
void CSearchDlg::EndWithHelp() { done(ids::kHelpResult); }

void CSearchDlg::accept() {
  // Enter in the box reaches here as well: never without a criterion.
  if (!m_pCriteria->HasCriteria()) return;
  // The flag, the history and the conditions are written before done, which ends exec and returns
  // control to the caller.
  m_pCriteria->ReadBackNatural();
  m_pCriteria->OnOK();
  done(ids::kOk);
}

// Escape and the window's close button arrive here too, so they give the same result as Cancel.
void CSearchDlg::reject() { done(ids::kCancel); }
