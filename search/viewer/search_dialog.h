// The viewer's search dialog "Search": a modal two-page sheet. "Search Criteria" takes the
// free text (with the query history), structured or natural-language search, and the
// catalogue fields of "form.msc" with their values; "Hints" explains the query syntax and
// offers the on-line hints page. The dialog only collects input; the results frame runs the
// search from it.
//
// Built on Qt Widgets, and only ever made on the thread of a running QApplication.
#ifndef KAVRA_SEARCH_VIEWER_SEARCH_DIALOG_H
#define KAVRA_SEARCH_VIEWER_SEARCH_DIALOG_H

#include <QDialog>
#include <QString>

#include <string>
#include <vector>

#include "search/engine/field_condition.h"
#include "search/engine/hit_list.h"
#include "search/viewer/form_file.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTabWidget;
class CSearchDlg;

// Page 1, "Search Criteria".
class CSearchPage : public QWidget {
 public:
  CSearchPage(CSearchDlg* sheet, CSearchHistory* history, int* natural, std::string formPath,
              std::vector<CFieldCondition>* conditions, int* matchAll);

  // Reads the form file; without one (missing, unreadable, empty) only the free text shows.
  void LoadForm();
  // The summary of the chosen field values; fixes match all from the radio buttons.
  void UpdatePreview();
  void BuildConditions();
  bool HasCriteria() const;
  // The radio group back into the natural-language flag, as whenever the page is left.
  void ReadBackNatural();
  // Search: the text into the history, the preview and the conditions brought up to date.
  void OnOK();

  const std::vector<CFormField>& fields() const { return m_fields; }
  const QString& previewText() const { return m_strPreview; }  // lines end with CR LF

 private:
  void OnFieldChanged();
  void OnValuesChanged();
  void OnValueTyped(const QString& text);
  CFormField* CurrentField();

  CSearchDlg* m_pSheet;
  QLineEdit* m_pValueEdit = nullptr;
  QListWidget* m_pValueList = nullptr;
  QPlainTextEdit* m_pPreview = nullptr;
  QListWidget* m_pFieldList = nullptr;
  QComboBox* m_pSearchFor = nullptr;
  QRadioButton* m_pStructured = nullptr;
  QRadioButton* m_pNatural = nullptr;
  QRadioButton* m_pMatchAllButton = nullptr;
  QRadioButton* m_pMatchAnyButton = nullptr;
  QStackedWidget* m_pValueArea = nullptr;
  QWidget* m_pStructuredPart = nullptr;
  int* m_pNaturalFlag;
  CSearchHistory* m_pHistory;
  std::vector<CFormField> m_fields;
  std::vector<CFieldCondition>* m_pConditions;
  int* m_pMatchAll;
  std::string m_strFormPath;
  QString m_strPreview;
  bool m_bFilling = false;  // the values list is being filled, not changed by the user
};

// Page 2, "Hints".
class CSearchHint : public QWidget {
 public:
  explicit CSearchHint(CSearchDlg* sheet);
};

class CSearchDlg : public QDialog {
 public:
  // history and natural belong to the results document and outlive the dialog. formPath:
  // the form file, "form.msc" beside the library unless a caller names another.
  CSearchDlg(CSearchHistory* history, int* natural, QWidget* parent,
             std::string formPath = DefaultFormFilePath());
  ~CSearchDlg() override;

  // Runs the sheet modally: ids::kOk after Search, ids::kCancel after Cancel (or closing),
  // ids::kHelpResult after "Help on search". Every other window of the application is
  // blocked meanwhile.
  int DoModal();

  // Enables Search exactly when there is a criterion.
  void UpdateSearchButton();
  void EndWithHelp();

  std::vector<CFieldCondition> conditions;
  int matchAll = 0;

  CSearchPage* criteriaPage() { return m_pCriteria; }
  CSearchHint* hintsPage() { return m_pHints; }

  void accept() override;
  void reject() override;

 private:
  CSearchPage* m_pCriteria;
  CSearchHint* m_pHints;
  QTabWidget* m_pTabs;
  QPushButton* m_pSearchButton;
};

#endif  // KAVRA_SEARCH_VIEWER_SEARCH_DIALOG_H
