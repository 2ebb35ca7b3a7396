// The plug-in's options dialogs. "Advanced Search Options" edits a site's "qfind.opt":
// whether numbers are indexed, fuzzy searching and its level, hit highlighting. Its button
// "Index PDF Files ..." opens "Advanced Options", which edits the publishing machine's PDF
// settings in the profile ("pdf" and "exe" of section "search").
//
// Both write only on OK. A file or setting that cannot be written is said in a message box
// and the dialog stays open, so nothing the user chose is lost without a word. Qt Widgets:
// made only on the thread of a running QApplication.
#ifndef KAVRA_SEARCH_PUBLISHER_OPTIONS_DIALOGS_H
#define KAVRA_SEARCH_PUBLISHER_OPTIONS_DIALOGS_H

#include <QDialog>

#include <string>

#include "search/publisher/index_opt.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSlider;
class QFileDialog;

class CSearchOptionsDlg : public QDialog {
 public:
  // Loads the options file (the defaults when there is none or it is damaged).
  CSearchOptionsDlg(std::string optionsPath, QWidget* parent);

  void accept() override;
  const CIndexOpt& options() const { return m_options; }

 private:
  void OnFuzzyClicked();
  void OnIndexPdfFiles();

  QSlider* m_pFuzziness;
  QCheckBox* m_pIndexNumbers;
  QCheckBox* m_pFuzzySearch;
  QCheckBox* m_pHighlighting;
  std::string m_strPath;
  CIndexOpt m_options;
};

class CPdfOptionsDlg : public QDialog {
 public:
  static constexpr int kPathCharacters = 255;

  // Reads "exe" (empty when absent) and "pdf" (1 when absent) of the profile.
  explicit CPdfOptionsDlg(QWidget* parent);

  void accept() override;

  // The file dialog of Browse, set up as it opens: starting from the path as it was when
  // this dialog opened, or "dtswin". Its result replaces the edit's text when confirmed.
  QFileDialog* MakeBrowseDialog();

 private:
  void OnBrowse();

  std::string m_strProgramPath;  // as read when the dialog opened
  int m_nIndexPdf;
  QCheckBox* m_pIndexPdf;
  QLineEdit* m_pProgramPath;
};

// What ShowOptions runs: the dialog on folder/qfind.opt, when windows can be shown on this
// thread (a QApplication runs here). False when they cannot.
bool RunSearchOptionsDialog(const std::string& optionsPath);

#endif  // KAVRA_SEARCH_PUBLISHER_OPTIONS_DIALOGS_H
