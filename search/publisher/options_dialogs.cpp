/*
 * Shows two dialogs, one for a site's search options and one, opened from the first, for the PDF
 * settings of the publishing machine. Each constructor loads the stored values, builds its
 * controls and fills them; changes stay in the controls until OK runs the dialog's accept, which
 * checks and saves. When saving fails, a warning appears and the dialog stays open with the
 * entries intact. The two save separately: the first to the options file, the second to the user's
 * profile.
 */
#include "search/publisher/options_dialogs.h"

#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/shell/shell.h"
#include "search/engine/file_util.h"
#include "search/resources/string_table.h"
#include "search/viewer/control_ids.h"
#include "search/viewer/profiles.h"
#include "search/viewer/search_app.h"

namespace {

// Gives a control its numeric id as object name, so that it can be looked up by number, and
// returns it with its own type so that creating and naming fit in one expression.
template <typename Widget>
Widget* Named(Widget* widget, int id) {
  widget->setObjectName(QString::number(id));
  return widget;
}

QString Message(uint32_t id, const std::string& first, const std::string& second = {}) {
  return QString::fromStdString(FormatMessageText(LoadResourceString(id), first, second));
}

// The application's help: the host program's help file, opened with the desktop.
void ShowHelp(QWidget* dialog) {
  const std::string& file = AfxGetSearchApp().GetHelpFilePath();
  // The message below appears when any of these steps fails: no file name, no such file, or a
  // desktop that could not open it.
  if (!file.empty() && FileExists(file) && shell::OpenDocument(file)) return;
  QMessageBox::information(dialog, dialog->windowTitle(), Message(1824, file));
}

// The button gets the dialog as parent and is deleted with it; the caller connects its click.
QPushButton* AddButton(QWidget* dialog, QBoxLayout* layout, const QString& text, int id) {
  auto* button = Named(new QPushButton(text, dialog), id);
  layout->addWidget(button);
  return button;
}

// Whether a path names a program that can be started: an existing regular file that may
// be executed.
bool IsExecutable(const std::string& path) {
  return !path.empty() && FileExists(path) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

// ---- Advanced Search Options ----

CSearchOptionsDlg::CSearchOptionsDlg(std::string optionsPath, QWidget* parent)
    : QDialog(parent), m_strPath(std::move(optionsPath)), m_options(m_strPath) {
  setObjectName(QString::number(ids::kSearchOptionsDialog));
  setWindowTitle("Advanced Search Options");

  auto* indexGroup = new QGroupBox("Index Options");
  m_pIndexNumbers = Named(new QCheckBox("Index Numbers"), ids::kIndexNumbers);
  auto* indexPdf = Named(new QPushButton("Index PDF Files ..."), ids::kIndexPdfFiles);
  // Push buttons in a dialog become the default when focused; switching that off leaves the Enter
  // key with OK.
  indexPdf->setAutoDefault(false);
  auto* indexLayout = new QVBoxLayout(indexGroup);
  indexLayout->addWidget(m_pIndexNumbers);
  auto* pdfRow = new QHBoxLayout;
  pdfRow->addWidget(indexPdf);
  pdfRow->addStretch();
  indexLayout->addLayout(pdfRow);

  auto* searchGroup = new QGroupBox("Search Options for the Kavra Users");
  m_pFuzzySearch = Named(new QCheckBox("Fuzzy Search"), ids::kFuzzySearch);
  m_pFuzziness = Named(new QSlider(Qt::Horizontal), ids::kFuzziness);
  m_pFuzziness->setRange(1, 10);
  m_pFuzziness->setTickPosition(QSlider::TicksAbove);
  m_pFuzziness->setTickInterval(1);
  m_pFuzziness->setPageStep(1);
  auto* less = new QLabel("Less Fuzzy");
  auto* more = new QLabel("More Fuzzy");
  // Wide enough for its two end labels with room between them.
  m_pFuzziness->setMinimumWidth(std::max(fontMetrics().averageCharWidth() * 24,
                                         less->sizeHint().width() + more->sizeHint().width() + 24));
  m_pHighlighting = Named(new QCheckBox("Enable Search Term Highlighting"), ids::kHighlighting);
  auto* searchLayout = new QGridLayout(searchGroup);
  searchLayout->setHorizontalSpacing(12);
  searchLayout->addWidget(m_pFuzzySearch, 0, 0);
  searchLayout->addWidget(m_pFuzziness, 0, 1);
  auto* ends = new QHBoxLayout;
  ends->setContentsMargins(0, 0, 0, 0);
  ends->addWidget(less);
  ends->addStretch();
  ends->addWidget(more);
  searchLayout->addLayout(ends, 1, 1);
  searchLayout->addWidget(m_pHighlighting, 2, 0, 1, 2);
  // The 6 extra pixels set the highlighting box a little apart from the slider's end labels above
  // it.
  searchLayout->setRowMinimumHeight(2, m_pHighlighting->sizeHint().height() + 6);
  searchLayout->setColumnStretch(1, 1);

  auto* groups = new QVBoxLayout;
  groups->addWidget(indexGroup);
  groups->addWidget(searchGroup);
  groups->addStretch();

  auto* buttons = new QVBoxLayout;
  QPushButton* ok = AddButton(this, buttons, "OK", ids::kOk);
  ok->setDefault(true);
  QPushButton* cancel = AddButton(this, buttons, "Cancel", ids::kCancel);
  QPushButton* help = AddButton(this, buttons, "Help", ids::kHelp);
  buttons->addStretch();

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(12);
  layout->addLayout(groups, 1);
  layout->addLayout(buttons);

  // Opening: the controls from the options; the slider follows its check box.
  m_pIndexNumbers->setChecked(m_options.indexNumbers != 0);
  // Any value other than 0 shows as checked, and accept then stores it as 1.
  m_pFuzzySearch->setChecked(m_options.fuzzySearch != 0);
  m_pHighlighting->setChecked(m_options.highlightHits != 0);
  // The slider limits the value to its range: a file holding 25 shows 10, and OK then writes 10
  // back.
  m_pFuzziness->setValue(m_options.fuzziness);
  m_pFuzziness->setEnabled(m_pFuzzySearch->isChecked());

  // The clicked signal comes from the user's action and not from setChecked, which is why the
  // opening state is set directly above.
  connect(m_pFuzzySearch, &QCheckBox::clicked, this, [this] { OnFuzzyClicked(); });
  connect(indexPdf, &QPushButton::clicked, this, [this] { OnIndexPdfFiles(); });
  // accept is virtual, so this connection reaches the override below, which saves before it closes
  // the dialog.
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(help, &QPushButton::clicked, this, [this] { ShowHelp(this); });
  // Has to follow the filling of the layouts, because the size hint is computed from what they
  // contain.
  setFixedSize(sizeHint());
}

void CSearchOptionsDlg::OnFuzzyClicked() { m_pFuzziness->setEnabled(m_pFuzzySearch->isChecked()); }

// The inner dialog saves its own settings on its own OK, so cancelling the outer one afterwards
// does not take them back.
void CSearchOptionsDlg::OnIndexPdfFiles() {
  CPdfOptionsDlg dialog(nullptr);
  dialog.setWindowModality(Qt::ApplicationModal);
  dialog.exec();
}

void CSearchOptionsDlg::accept() {
  // The slider's position counts even while it is disabled.
  m_options.indexNumbers = m_pIndexNumbers->isChecked() ? 1 : 0;
  // Only options that have a control are taken over here; searchOption2 and searchOption4 are
  // written back as they were loaded.
  m_options.fuzzySearch = m_pFuzzySearch->isChecked() ? 1 : 0;
  m_options.fuzziness = m_pFuzziness->value();
  m_options.highlightHits = m_pHighlighting->isChecked() ? 1 : 0;
  // Cleared so that an old error is not reported as the reason. A stream may fail without setting
  // errno, hence the fixed text for 0 in the warning.
  errno = 0;
  if (!m_options.Save(m_strPath)) {
    // Copied at once, since building the message and showing the box can change errno.
    const int error = errno;
    QMessageBox::warning(this, windowTitle(),
                         Message(1822, m_strPath, error != 0 ? std::strerror(error) : "the file cannot be written"));
    // Returning without the base call keeps the dialog open, so the user can remove the cause and
    // press OK again.
    return;
  }
  QDialog::accept();
}

// ---- Advanced Options ----

CPdfOptionsDlg::CPdfOptionsDlg(QWidget* parent)
    : QDialog(parent), m_strProgramPath(GetPdfProgramPath()), m_nIndexPdf(GetIndexPdf()) {
  setObjectName(QString::number(ids::kPdfOptionsDialog));
  setWindowTitle("Advanced Options");

  auto* group = new QGroupBox("PDF Files Index");
  m_pIndexPdf = Named(new QCheckBox("Index PDF files"), ids::kIndexPdf);
  auto* label = new QLabel("dtSearch Path:");
  m_pProgramPath = Named(new QLineEdit, ids::kProgramPath);
  // The same limit is applied wherever the path is set or read, so a longer stored or browsed path
  // is cut to it.
  m_pProgramPath->setMaxLength(kPathCharacters);
  m_pProgramPath->setMinimumWidth(fontMetrics().averageCharWidth() * 40);
  label->setBuddy(m_pProgramPath);
  auto* browse = Named(new QPushButton("Browse ..."), ids::kBrowse);
  browse->setAutoDefault(false);
  auto* groupLayout = new QGridLayout(group);
  groupLayout->addWidget(m_pIndexPdf, 0, 0, 1, 2);
  groupLayout->addWidget(label, 1, 0, 1, 2);
  groupLayout->addWidget(m_pProgramPath, 2, 0);
  groupLayout->addWidget(browse, 2, 1);
  groupLayout->setColumnStretch(0, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  QPushButton* ok = AddButton(this, buttons, "OK", ids::kOk);
  ok->setDefault(true);
  QPushButton* cancel = AddButton(this, buttons, "Cancel", ids::kCancel);
  QPushButton* help = AddButton(this, buttons, "Help", ids::kHelp);
  buttons->addStretch();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(12);
  layout->addWidget(group);
  layout->addLayout(buttons);

  m_pProgramPath->setText(QString::fromStdString(m_strProgramPath).left(kPathCharacters));
  m_pIndexPdf->setChecked(m_nIndexPdf != 0);
  // The path matters only for PDF indexing; it follows the box from the start.
  m_pProgramPath->setEnabled(m_pIndexPdf->isChecked());

  connect(m_pIndexPdf, &QCheckBox::clicked, this, [this] { m_pProgramPath->setEnabled(m_pIndexPdf->isChecked()); });
  connect(browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(help, &QPushButton::clicked, this, [this] { ShowHelp(this); });
  setFixedSize(sizeHint());
}

// Returns a dialog that is a child of this one but that the caller is expected to delete after
// use.
QFileDialog* CPdfOptionsDlg::MakeBrowseDialog() {
  auto* dialog = new QFileDialog(this, "Browse");
  dialog->setObjectName("BrowseDialog");
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  // Programs here carry no ".exe": the filter keeps its name and shows every file.
  dialog->setNameFilter("Executables Files (*)");
  // Starts from the path loaded when the options dialog opened, not from text typed since; with
  // none stored, a bare program name is suggested.
  const QString start = m_strProgramPath.empty() ? QString("dtswin") : QString::fromStdString(m_strProgramPath);
  const QFileInfo info(start);
  // An absolute path such as /opt/tools/dtswin opens /opt/tools with dtswin selected. A bare name
  // says nothing about a folder, so the dialog keeps its own starting place.
  if (info.isAbsolute()) dialog->setDirectory(info.absolutePath());
  dialog->selectFile(info.fileName());
  return dialog;
}

void CPdfOptionsDlg::OnBrowse() {
  QFileDialog* dialog = MakeBrowseDialog();
  dialog->setWindowModality(Qt::WindowModal);
  // The list is tested as well because front() on an empty one is undefined.
  if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
    m_pProgramPath->setText(dialog->selectedFiles().front().left(kPathCharacters));
  // Deleted now and not left to the parent, or each use of Browse would leave another dialog
  // behind until this one closes.
  delete dialog;
}

void CPdfOptionsDlg::accept() {
  const std::string path = m_pProgramPath->text().left(kPathCharacters).toStdString();
  const bool indexPdf = m_pIndexPdf->isChecked();
  // The program is checked only when indexing is on; with the box cleared, any path is stored,
  // even an empty one.
  if (indexPdf && !IsExecutable(path)) {
    QMessageBox::warning(this, windowTitle(), Message(6, path));
    // The field can take the focus because it is enabled whenever the box is checked, which is the
    // case here.
    m_pProgramPath->setFocus();
    return;
  }
  const bool written = SetIndexPdf(indexPdf ? 1 : 0);
  // The path is written only after the flag has been stored. One warning serves both failures and
  // names the settings file behind the profile.
  if (!written || !SetPdfProgramPath(path)) {
    QMessageBox::warning(this, windowTitle(),
                         Message(1823, QSettings(kRegistryKey, kPublisherProfile).fileName().toStdString()));
    return;
  }
  QDialog::accept();
}

bool RunSearchOptionsDialog(const std::string& optionsPath) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  // Widgets need a QApplication and may be used only on its thread. The cast gives null both when
  // no application exists and when it is a plain QCoreApplication, so callers get false instead of
  // a crash.
  if (app == nullptr || QThread::currentThread() != app->thread()) return false;
  CSearchOptionsDlg dialog(optionsPath, nullptr);
  dialog.setWindowModality(Qt::ApplicationModal);
  dialog.exec();
  // True means that the dialog was shown; whether the user saved or cancelled is not passed on.
  return true;
}
