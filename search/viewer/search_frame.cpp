/*
 * Builds the window that lists search hits, fills it from the shared results document and turns
 * toolbar clicks, double-clicks and Enter into commands. These all pass through OnCommand, which
 * tests the enabled rule, then whether the listed hits are out of date, and only then calls the
 * view or the frame. The view hands the chosen hit back to the document, which asks the viewer to
 * open it. Window, view and toolbar are held in QPointers that turn null when the window is
 * deleted, so most frame methods test them first. Placement and the Keep Visible flag are read
 * when the window is made and written just before it is destroyed.
 */
#include "search/viewer/search_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QToolBar>

#include <algorithm>
#include <utility>

#include "platform/shell/shell.h"
#include "search/resources/string_table.h"
#include "search/viewer/control_ids.h"
#include "search/viewer/form_file.h"
#include "search/viewer/profiles.h"
#include "search/viewer/toolbar_images.h"

namespace {

// Counted in QString units (UTF-16), so a character outside the basic plane takes two.
constexpr int kRowCharacters = 255;
const QString kSettingsSection = "Search Window";

QString Text(uint32_t id) { return QString::fromUtf8(LoadResourceString(id)); }

// A command's tooltip: the part of its string after the line feed; the part before it is
// the prompt.
QString Tooltip(int id) { return Text(static_cast<uint32_t>(id)).section('\n', 1); }
QString Prompt(int id) { return Text(static_cast<uint32_t>(id)).section('\n', 0, 0); }

// Climbs the parent chain, which in Qt also leads from a dialog to the window it was opened over.
// The owner itself counts as owned; a null widget gives false.
bool IsOwnedBy(const QWidget* widget, const QWidget* owner) {
  for (; widget != nullptr; widget = widget->parentWidget())
    if (widget == owner) return true;
  return false;
}

// The window itself: closing hides it, losing activation may hide it.
class CSearchFrameWnd : public QMainWindow {
 public:
  // Qt::Window keeps this a separate top-level window although it has a parent. The parent still
  // owns it, so it can be deleted along with the viewer's window.
  CSearchFrameWnd(CSearchFrame* frame, QWidget* owner) : QMainWindow(owner, Qt::Window), m_pFrame(frame) {}

 protected:
  void changeEvent(QEvent* event) override {
    QMainWindow::changeEvent(event);
    // Qt sends ActivationChange both on gaining and on losing activation; the second test lets
    // only the loss through.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) m_pFrame->OnDeactivated();
  }
  void closeEvent(QCloseEvent* event) override {
    // The event is refused so that Qt does not carry out the close itself. Hiding keeps the rows
    // and the selection for the next time the window is shown.
    event->ignore();
    hide();
  }

 private:
  CSearchFrame* m_pFrame;
};

}  // namespace

// ---- The list ----

CSearchView::CSearchView(CSearchFrame* frame, CSearchDoc* doc, QWidget* parent)
    : QTreeWidget(parent), m_pFrame(frame), m_pDoc(doc) {
  setObjectName(QString::number(ids::kResultList));
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setTextElideMode(Qt::ElideRight);
  header()->setStretchLastSection(true);
  header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setHeaderHidden(true);  // until the columns are made
  connect(this, &QTreeWidget::itemDoubleClicked, this, [this] { m_pFrame->OnCommand(ids::kDisplayDocument); });
  connect(this, &QTreeWidget::itemSelectionChanged, this, [this] { m_pFrame->UpdateCommandStates(); });
  connect(this, &QTreeWidget::itemClicked, this, [this] { m_pFrame->UpdateCommandStates(); });
}

std::pair<int, int> CSearchView::ColumnWidths(int frameClientWidth, int scrollBarWidth) {
  // The 50 pixels are held back before the two-to-one split, and the first column then gets 40 of
  // them. Width 800 with a scroll bar of 16 gives w = 734, so the columns are 489 + 40 = 529 and
  // 244. With w at zero or below they are 290 and 250.
  const int w = frameClientWidth - scrollBarWidth - 50;
  const int title = w > 0 ? 2 * w / 3 : 250;
  const int url = w > 0 ? w / 3 : 250;
  return {title + 40, url};
}

void CSearchView::OnInitialUpdate(int frameClientWidth) {
  auto [first, url] = ColumnWidths(frameClientWidth, style()->pixelMetric(QStyle::PM_ScrollBarExtent));
  setColumnCount(2);
  setHeaderLabels({Text(54) + "   " + Text(24), Text(10826)});
  setHeaderHidden(false);
  setColumnWidth(0, first);
  setColumnWidth(1, url);
}

QString CSearchView::RowText(uint32_t relevance, const std::string& title) {
  QString text = QString::number(relevance) + "%";
  // Brings a two-digit relevance to the length of "100%": "85%" gets one space before the three
  // that follow for every row.
  if (text.size() < 4) text += ' ';
  text += "   ";
  text += QString::fromStdString(title);
  if (text.size() > kRowCharacters) {
    text.truncate(kRowCharacters);
    // The cut can fall inside a surrogate pair. The orphaned first half is dropped, leaving 254
    // units, so that the text stays valid UTF-16.
    if (text.back().isHighSurrogate()) text.chop(1);
  }
  return text;
}

void CSearchView::OnUpdate() {
  const CHitList& hits = m_pDoc->hits;
  // The total may exceed the number of hits that can be listed: 500 gives no message, 501 does.
  // The box is modal and comes before the wait cursor is set, so the user answers it with the
  // normal pointer.
  if (hits.total > CSearchFrame::kMaxHits) {
    QMessageBox::information(window(), Text(10818),
                             QString::fromStdString(FormatMessageText(
                                 LoadResourceString(10822), std::to_string(hits.total),
                                 std::to_string(CSearchFrame::kMaxHits))));
  }
  // Limited by the hits actually held as well as by the cap, because scores is indexed with i
  // below.
  const int n = std::min(hits.Count(), CSearchFrame::kMaxHits);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  clear();
  QList<QTreeWidgetItem*> rows;
  rows.reserve(n);
  for (int i = 0; i < n; ++i) {
    std::string title = m_pDoc->GetHitTitle(i);
    const std::string url = m_pDoc->GetHitUrl(i);
    auto* row = new QTreeWidgetItem;
    // A hit without a title shows its URL in both columns, so no row is left with a bare
    // percentage.
    row->setText(0, RowText(hits.scores[static_cast<size_t>(i)], title.empty() ? url : title));
    // OnDisplay reads this index back to tell the document which hit to open.
    row->setData(0, Qt::UserRole, i);
    row->setText(1, QString::fromStdString(url));
    rows.append(row);
  }
  // The rows are made without a parent; the tree takes ownership here, and adding them together
  // avoids a view update for each one.
  addTopLevelItems(rows);
  if (n > 0) {
    // Selecting the best hit makes Display available at once, and the focus lets Enter and the
    // arrow keys work on the list.
    SelectRow(0);
    setFocus();
  }
  QApplication::restoreOverrideCursor();
}

int CSearchView::SelectedRow() const {
  const QList<QTreeWidgetItem*> selected = selectedItems();
  return selected.isEmpty() ? -1 : indexOfTopLevelItem(selected.front());
}

// A row out of range has no item and leaves the selection as it was. Otherwise the change of
// selection raises itemSelectionChanged, which refreshes the toolbar states.
void CSearchView::SelectRow(int row) {
  QTreeWidgetItem* item = topLevelItem(row);
  if (!item) return;
  clearSelection();
  item->setSelected(true);
  setCurrentItem(item);
  scrollToItem(item);
}

void CSearchView::OnNext() {
  const int selected = SelectedRow();
  // With nothing selected, the next row is the first.
  if (selected < RowCount() - 1) SelectRow(selected + 1);
  m_pFrame->UpdateCommandStates();
  // Goes through OnCommand rather than straight to OnDisplay, so the enabled rule and the
  // out-of-date test apply here too. On the last row the selection stays put and that document is
  // opened again.
  m_pFrame->OnCommand(ids::kDisplayDocument);
}

void CSearchView::OnPrev() {
  const int selected = SelectedRow();
  if (selected > 0) SelectRow(selected - 1);
  m_pFrame->UpdateCommandStates();
  m_pFrame->OnCommand(ids::kDisplayDocument);
}

void CSearchView::OnDisplay() {
  const int selected = SelectedRow();
  if (selected < 0) return;
  m_pDoc->OpenDocument(topLevelItem(selected)->data(0, Qt::UserRole).toInt());
}

void CSearchView::keyPressEvent(QKeyEvent* event) {
  // Key_Return is the main key and Key_Enter the keypad's. Returning early keeps the tree from
  // also handling the press.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    m_pFrame->OnCommand(ids::kDisplayDocument);
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

// ---- Placement ----

std::optional<QRect> CPlacementStore::Clamp(int left, int top, int right, int bottom, int screenWidth,
                                            int screenHeight) {
  if (right - left <= 0 || bottom - top <= 0) return std::nullopt;
  const int maxX = screenWidth - 1;
  const int maxY = screenHeight - 1;
  // Moves the rectangle without resizing it. On a screen 1920 wide, left 1800 and right 2200
  // become 1519 and 1919, still 400 wide.
  if (right > maxX) {
    left -= right - maxX;
    right = maxX;
  }
  if (bottom > maxY) {
    top -= bottom - maxY;
    bottom = maxY;
  }
  // Unlike the shift above, this can shrink the rectangle: left -100 and right 300 become 1 and
  // 300, a width of 299.
  left = std::max(left, 1);
  top = std::max(top, 1);
  // Tested again because raising left or top can use up the whole size: left -500 and right -100
  // end as 1 and -100, which gives nothing.
  if (right - left <= 0 || bottom - top <= 0) return std::nullopt;
  return QRect(left, top, right - left, bottom - top);
}

bool CPlacementStore::Restore(QSettings& profile) {
  // A missing entry reads as 0, so a profile with nothing stored yields an empty rectangle, which
  // Clamp rejects.
  auto value = [&](const char* name) { return profile.value(m_strSection + "/" + name, 0).toInt(); };
  QScreen* screen = m_pWindow->screen() ? m_pWindow->screen() : QGuiApplication::primaryScreen();
  if (!screen) return false;
  const QSize area = screen->availableGeometry().size();
  std::optional<QRect> rect = Clamp(value("left"), value("top"), value("right"), value("bottom"),
                                    area.width(), area.height());
  if (!rect) return false;
  m_pWindow->setGeometry(*rect);
  return true;
}

void CPlacementStore::Save(QSettings& profile) {
  const QRect rect = m_pWindow->geometry();
  profile.setValue(m_strSection + "/left", rect.x());
  profile.setValue(m_strSection + "/top", rect.y());
  // Computed from the width because QRect::right() is one less than x plus width. Clamp takes
  // right minus left as the width, so using right() would shrink the window by a pixel at each
  // save and restore.
  profile.setValue(m_strSection + "/right", rect.x() + rect.width());
  profile.setValue(m_strSection + "/bottom", rect.y() + rect.height());
}

// ---- The frame ----

CSearchFrame::CSearchFrame(std::unique_ptr<CSearch> search, IDocumentInfo* docs, WindowHandle viewer,
                           std::string root)
    : m_pSearch(std::move(search)),
      m_doc(docs),
      m_catalog(root),
      m_hViewer(viewer),
      m_strRoot(std::move(root)),
      m_strFormFile(DefaultFormFilePath()) {}

// Runs while the members are still alive: saving needs the Keep Visible flag, and the view holds a
// pointer to m_doc.
CSearchFrame::~CSearchFrame() { DestroyWindow(); }

QWidget* CSearchFrame::ViewerWidget() const {
  return m_hViewer ? static_cast<QWidget*>(shell::GetWindowObject(m_hViewer)) : nullptr;
}

QAction* CSearchFrame::GetAction(int id) const {
  return m_pWindow ? m_pWindow->findChild<QAction*>(QString::number(id)) : nullptr;
}

bool CSearchFrame::IsCommandEnabled(int id) const {
  // Without a view the counts stand for an empty list with nothing selected, so this can be asked
  // before the window is made.
  const int rows = m_pView ? m_pView->RowCount() : 0;
  const int selected = m_pView ? m_pView->SelectedRow() : -1;
  switch (id) {
    case ids::kSearch:
    case ids::kKeepVisible:
      return true;
    case ids::kSearchResults:
      return m_doc.hits.Count() > 0;
    case ids::kNextDocument:
      // With three rows, Next is enabled for selections -1, 0 and 1 but not 2. An empty list gives
      // -1 < -1, which is false.
      return m_pView && selected < rows - 1;
    case ids::kDisplayDocument:
      return m_pView && selected >= 0;
    case ids::kPrevDocument:
      return m_pView && selected > 0;
    default:
      return false;
  }
}

bool CSearchFrame::OnCommand(int id) {
  if (!IsCommandEnabled(id)) return false;
  // A list found before the site was published anew is found again before it is shown or
  // a document of it opened: the user then chooses from what the site holds now.
  const bool usesList = id == ids::kSearchResults || id == ids::kNextDocument || id == ids::kDisplayDocument ||
                        id == ids::kPrevDocument;
  if (usesList && IsListOutOfDate()) {
    // The command that led here is not carried out afterwards, since the selected row may no
    // longer mean the same document. It still counts as handled.
    RefreshList();
    return true;
  }
  switch (id) {
    case ids::kSearch:
      OnSearch();
      return true;
    case ids::kSearchResults:
      ActivateFrame(true);
      return true;
    case ids::kKeepVisible:
      SetKeepVisible(!m_bKeepVisible);
      return true;
    case ids::kNextDocument:
      m_pView->OnNext();
      return true;
    case ids::kDisplayDocument:
      m_pView->OnDisplay();
      return true;
    case ids::kPrevDocument:
      m_pView->OnPrev();
      return true;
    default:
      return false;
  }
}

QRect CSearchFrame::DefaultPlacement() const {
  QRect client;
  if (QWidget* owner = ViewerWidget()) {
    // The owner's client area: for a main window, the part between its bars.
    QWidget* area = owner;
    if (auto* main = qobject_cast<QMainWindow*>(owner); main && main->centralWidget()) area = main->centralWidget();
    // Mapped to screen coordinates, which is what a top-level window's geometry is given in.
    client = QRect(area->mapToGlobal(QPoint(0, 0)), area->size());
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    client = screen->availableGeometry();
  }
  const int scrollBar = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  // The lower quarter, clear of the owner's scroll bars.
  const int height = client.height();
  // The height was taken beforehand because setTop moves only the top edge and so changes it. For
  // an area of 1200 by 800 at the origin and a scroll bar of 16, the top becomes 584, the right
  // edge 1183 and the bottom 783.
  client.setTop(client.top() + height * 3 / 4 - scrollBar);
  client.setRight(client.right() - scrollBar);
  client.setBottom(client.bottom() - scrollBar);
  return client;
}

// The order matters. The actions must exist before LoadSettings, which looks up the Keep Visible
// action by name; the default geometry comes before it so that a stored one wins; and the columns
// are sized last, from the final width.
bool CSearchFrame::CreateFrameWindow() {
  auto* window = new CSearchFrameWnd(this, ViewerWidget());
  window->setObjectName("CSearchFrame");
  window->setWindowTitle(Text(10818));
  m_pWindow = window;

  auto* bar = new QToolBar(window);
  bar->setObjectName(QString::number(ids::kToolbar));
  bar->setMovable(false);
  bar->setFloatable(false);
  bar->setIconSize(kToolbarImageSize);
  bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  // Together with the disabled context menu below, this leaves the user no menu entry for hiding
  // the toolbar.
  bar->toggleViewAction()->setVisible(false);
  window->addToolBar(Qt::TopToolBarArea, bar);
  window->setContextMenuPolicy(Qt::NoContextMenu);
  m_pToolBar = bar;
  auto add = [&](int id, int image) {
    auto* action = new QAction(ToolbarIcon(image), Tooltip(id), window);
    action->setObjectName(QString::number(id));
    action->setToolTip(Tooltip(id));
    action->setStatusTip(Prompt(id));
    // With the window as context object, the connection ends when the window goes.
    QObject::connect(action, &QAction::triggered, window, [this, id] { OnCommand(id); });
    return action;
  };
  QAction* keep = add(ids::kKeepVisible, 5);
  keep->setCheckable(true);
  bar->addAction(keep);
  bar->addSeparator();
  bar->addAction(add(ids::kSearch, 1));
  bar->addSeparator();
  bar->addAction(add(ids::kPrevDocument, 2));
  bar->addAction(add(ids::kDisplayDocument, 3));
  bar->addAction(add(ids::kNextDocument, 4));
  // A command without a button, for the routing of the viewer's request.
  window->addAction(add(ids::kSearchResults, 3));

  auto* view = new CSearchView(this, &m_doc, window);
  window->setCentralWidget(view);
  m_pView = view;
  window->setGeometry(DefaultPlacement());
  LoadSettings();
  view->OnInitialUpdate(window->width());
  UpdateCommandStates();
  return true;
}

void CSearchFrame::ActivateFrame(bool show) {
  // The window is made even when asked to hide, so a first call with false leaves a complete but
  // hidden window.
  if (!m_pWindow && !CreateFrameWindow()) return;
  UpdateTitle();
  if (!show) {
    m_pWindow->hide();
    return;
  }
  // show() alone would leave a minimized window minimized.
  if (m_pWindow->isMinimized()) m_pWindow->showNormal();
  m_pWindow->show();
  m_pWindow->raise();
  m_pWindow->activateWindow();
}

void CSearchFrame::DestroyWindow() {
  if (!m_pWindow) return;
  // Must come before the deletion, because the placement is read from the live window.
  SaveSettings();
  delete m_pWindow.data();
}

void CSearchFrame::LoadSettings() {
  QSettings profile = OpenViewerProfile();
  CPlacementStore(m_pWindow, kSettingsSection).Restore(profile);
  // Keep Visible is on when the profile has no entry.
  SetKeepVisible(profile.value(kSettingsSection + "/Visible", 1).toInt() != 0);
}

void CSearchFrame::SaveSettings() {
  QSettings profile = OpenViewerProfile();
  CPlacementStore(m_pWindow, kSettingsSection).Save(profile);
  profile.setValue(kSettingsSection + "/Visible", m_bKeepVisible ? 1 : 0);
}

void CSearchFrame::SetKeepVisible(bool on) {
  m_bKeepVisible = on;
  if (QAction* keep = GetAction(ids::kKeepVisible)) {
    // A click has already toggled the checkable action; this sets it to match the flag. setChecked
    // does not emit triggered, so the command is not run again.
    keep->setChecked(on);
    keep->setIcon(ToolbarIcon(on ? 5 : 0));
  }
}

void CSearchFrame::OnDeactivated() {
  if (m_bKeepVisible || !m_pWindow || !m_pWindow->isVisible()) return;
  // A message box or dialog of the window's own does not send it away.
  if (IsOwnedBy(QApplication::activeWindow(), m_pWindow) || IsOwnedBy(QApplication::activeModalWidget(), m_pWindow))
    return;
  m_pWindow->hide();
}

void CSearchFrame::UpdateTitle() {
  if (!m_pWindow) return;
  // The caption counts listed rows, not everything found: 732 hits held would read as 500. None,
  // one and several each have their own string.
  const int n = std::min(m_doc.hits.Count(), kMaxHits);
  const uint32_t id = n == 0 ? 10818 : n == 1 ? 10819 : 10820;
  m_pWindow->setWindowTitle(QString::fromStdString(
      FormatMessageText(LoadResourceString(id), std::to_string(n), m_doc.query)));
}

void CSearchFrame::UpdateCommandStates() {
  if (!m_pWindow) return;
  for (int id : {ids::kSearch, ids::kSearchResults, ids::kNextDocument, ids::kDisplayDocument,
                 ids::kPrevDocument, ids::kKeepVisible})
    if (QAction* action = GetAction(id)) action->setEnabled(IsCommandEnabled(id));
  if (QAction* keep = GetAction(ids::kKeepVisible)) keep->setChecked(m_bKeepVisible);
}

// Passes on m_bHasResults as 1 or 0, so the flag must be set before the call.
void CSearchFrame::TellViewer() {
  shell::SendMessage(m_hViewer, kViewerSearchResultsMessage, m_bHasResults ? 1 : 0, 0);
}
