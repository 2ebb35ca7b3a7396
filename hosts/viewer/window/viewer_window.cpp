#include "hosts/viewer/window/viewer_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QSettings>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineLoadingInfo>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "platform/shell/shell.h"

namespace viewer {

namespace {

const QString kCaption = "Kavra Viewer";

enum class Picture { kMagnifier, kList, kHouse };

// The toolbar's own pictures where the style has none: a magnifier for Search, a list of
// results for Search Results, a house for Home; drawn at each scale so they stay sharp.
QIcon DrawnIcon(Picture picture) {
  QIcon icon;
  for (qreal scale : {1.0, 2.0, 3.0}) {
    QPixmap image(static_cast<int>(24 * scale), static_cast<int>(24 * scale));
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(0x2b, 0x4c, 0x6f);
    if (picture == Picture::kHouse) {
      QPainterPath house;
      house.moveTo(12, 3.5);
      house.lineTo(21, 11.5);
      house.lineTo(18.5, 11.5);
      house.lineTo(18.5, 20.5);
      house.lineTo(5.5, 20.5);
      house.lineTo(5.5, 11.5);
      house.lineTo(3, 11.5);
      house.closeSubpath();
      p.setPen(QPen(ink, 1.4, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
      p.setBrush(QColor(0xd8, 0xe8, 0xf6));
      p.drawPath(house);
      p.setBrush(ink);
      p.drawRect(QRectF(10, 14, 4, 6.5));
    } else if (picture == Picture::kMagnifier) {
      p.setPen(QPen(ink, 2.4));
      p.setBrush(QColor(0xd8, 0xe8, 0xf6));
      p.drawEllipse(QPointF(10, 10), 6.2, 6.2);
      QPen handle(ink, 3.6);
      handle.setCapStyle(Qt::RoundCap);
      p.setPen(handle);
      p.drawLine(QPointF(14.8, 14.8), QPointF(20.5, 20.5));
    } else {
      p.setPen(QPen(ink, 1.2));
      p.setBrush(Qt::white);
      p.drawRoundedRect(QRectF(3.5, 3.5, 17, 17), 2, 2);
      p.setPen(QPen(ink, 2.0));
      for (qreal y : {8.0, 12.0, 16.0}) {
        p.drawPoint(QPointF(7, y));
        p.drawLine(QPointF(10, y), QPointF(17, y));
      }
    }
    p.end();
    icon.addPixmap(image);
  }
  return icon;
}

QSettings ViewerProfile() { return QSettings("Brindlecove", "Kavra Viewer"); }

}  // namespace

ViewerWindow::ViewerWindow(const WindowSite& site)
    : m_site(site), m_server(QUrl(QString::fromStdString(site.server_url))) {
  setObjectName("ViewerWindow");
  setWindowTitle(kCaption);

  // The pages come from this computer: nothing is kept on disc between runs, and nothing in
  // a cache either, where a page of the site's former publish would outlive a re-publish.
  m_pProfile = new QWebEngineProfile;
  m_pProfile->setHttpCacheType(QWebEngineProfile::NoCache);
  m_pView = new QWebEngineView(this);
  m_pView->setObjectName("WebView");
  m_pView->setPage(new QWebEnginePage(m_pProfile, m_pView));
  // A PDF result shows in the web engine's own PDF viewer, with its hits marked: the server
  // answers it with the highlighted copy (see OnDownload for a web engine without a viewer).
  m_pView->settings()->setAttribute(QWebEngineSettings::PluginsEnabled, true);
  m_pView->settings()->setAttribute(QWebEngineSettings::PdfViewerEnabled, true);
  setCentralWidget(m_pView);

  QToolBar* bar = addToolBar("Navigation");
  bar->setObjectName("Toolbar");
  bar->setMovable(false);
  bar->setFloatable(false);
  bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  bar->toggleViewAction()->setVisible(false);
  setContextMenuPolicy(Qt::NoContextMenu);
  auto add = [&](const char* name, const QString& text, const QIcon& icon, const QKeySequence& keys) {
    auto* action = new QAction(icon, text, this);
    action->setObjectName(name);
    if (!keys.isEmpty()) action->setShortcut(keys);
    bar->addAction(action);
    return action;
  };
  m_pBack = add("Back", "Back", style()->standardIcon(QStyle::SP_ArrowBack), QKeySequence::Back);
  m_pForward = add("Forward", "Forward", style()->standardIcon(QStyle::SP_ArrowForward), QKeySequence::Forward);
  QAction* home = add("Home", "Home", QIcon::fromTheme("go-home", DrawnIcon(Picture::kHouse)),
                      QKeySequence(Qt::ALT | Qt::Key_Home));
  bar->addSeparator();
  QAction* search = add("Search", "Search", DrawnIcon(Picture::kMagnifier), QKeySequence::Find);
  m_pSearchResults = add("SearchResults", "Search Results", DrawnIcon(Picture::kList), QKeySequence(Qt::CTRL | Qt::Key_R));
  search->setEnabled(m_site.do_search != nullptr);
  // Nothing to show until a search finds documents.
  m_pSearchResults->setEnabled(false);
  statusBar()->setObjectName("StatusLine");

  connect(m_pBack, &QAction::triggered, m_pView, &QWebEngineView::back);
  connect(m_pForward, &QAction::triggered, m_pView, &QWebEngineView::forward);
  connect(home, &QAction::triggered, this, [this] { Open(HomeAddress()); });
  connect(search, &QAction::triggered, this, [this] { OnSearch(); });
  connect(m_pSearchResults, &QAction::triggered, this, [this] { OnSearchResults(); });
  connect(m_pView, &QWebEngineView::titleChanged, this, [this](const QString& title) { UpdateCaption(title); });
  connect(m_pView, &QWebEngineView::urlChanged, this, [this] { UpdateHistoryButtons(); });
  connect(m_pView, &QWebEngineView::loadStarted, this, [this] {
    if (m_strNote.isEmpty()) statusBar()->showMessage("Loading ...");
  });
  connect(m_pView, &QWebEngineView::loadProgress, this, [this](int percent) {
    if (m_strNote.isEmpty()) statusBar()->showMessage(QString("Loading ... %1%").arg(percent));
  });
  connect(m_pView, &QWebEngineView::loadFinished, this, [this] { UpdateHistoryButtons(); });
  // A load that stops short is no failure: the server answered without a page (a PDF that
  // went to the reader) or the document went to the desktop; the page on show stays.
  connect(m_pView->page(), &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) return;
    if (!m_strNote.isEmpty()) {
      statusBar()->showMessage(m_strNote, 10000);
      m_strNote.clear();
    } else if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
      statusBar()->showMessage("Done", 2000);
    } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
      statusBar()->showMessage("The page cannot be shown: " + info.url().toDisplayString());
    } else if (statusBar()->currentMessage().startsWith("Loading ...")) {
      statusBar()->clearMessage();
    }
  });
  connect(m_pView->page(), &QWebEnginePage::linkHovered, this, [this](const QString& url) {
    if (url.isEmpty())
      statusBar()->clearMessage();
    else
      statusBar()->showMessage(url);
  });

  // What the web view cannot show (Word, PowerPoint) opens in the desktop's application for
  // it, from the site's own copy; nothing is downloaded.
  connect(m_pProfile, &QWebEngineProfile::downloadRequested, this,
          [this](QWebEngineDownloadRequest* download) { OnDownload(download); });

  // The search library parents its dialogs and results window to this window, tells it
  // whether Search Results has something to show, and has the document table follow a
  // re-published site before it reads the table.
  shell::SetWindowObject(m_site.handle, static_cast<QWidget*>(this));
  shell::SetReceiver(m_site.handle, [this](uint32_t message, uintptr_t wParam, intptr_t) -> intptr_t {
    if (message == kViewerFollowSiteMessage) {
      FollowSite();
      return 1;
    }
    if (message != kViewerSearchResultsMessage) return 0;
    m_pSearchResults->setEnabled(wParam != 0);
    return 1;
  });

  std::string error;
  if (m_receiver.Listen(&error)) {
    m_pNotifier = new QSocketNotifier(m_receiver.fd(), QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, [this] { OnViewerMessages(); });
  } else {
    statusBar()->showMessage("The search window cannot open documents here: " + QString::fromStdString(error));
  }

  if (!restoreGeometry(ViewerProfile().value("Viewer Window/Geometry").toByteArray())) resize(1024, 720);
  UpdateHistoryButtons();
  Open(HomeAddress());
}

ViewerWindow::~ViewerWindow() {
  shell::SetReceiver(m_site.handle, {});
  shell::SetWindowObject(m_site.handle, nullptr);
  // The page goes before the profile it belongs to.
  delete m_pView;
  delete m_pProfile;
}

void ViewerWindow::FollowSite() const {
  if (m_site.follow_documents) m_site.follow_documents();
}

QUrl ViewerWindow::DocumentAddress(int32_t number) const {
  FollowSite();
  IDocumentInfo* documents = m_site.documents;
  if (documents == nullptr || !documents->SelectDocument(number)) return {};
  const char* url = documents->GetUrl();
  if (url == nullptr || *url == '\0') return {};
  return m_server.resolved(QUrl(QString::fromUtf8(url)));
}

QUrl ViewerWindow::ResolveAddress(const std::string& address) const {
  const QUrl url(QString::fromStdString(address).trimmed());
  if (!url.isValid() || url.isEmpty()) return {};
  if (url.scheme().isEmpty()) return m_server.resolved(url);
  if (url.scheme() == "http" || url.scheme() == "https") return url;
  return {};
}

QUrl ViewerWindow::HomeAddress() const {
  IDocumentInfo* documents = m_site.documents;
  if (documents != nullptr) {
    QUrl home = DocumentAddress(documents->GetHomeNumber());
    if (!home.isEmpty()) return home;
  }
  return m_server;
}

void ViewerWindow::Open(const QUrl& address) {
  if (address.isEmpty()) return;
  m_pView->setUrl(address);
}

void ViewerWindow::OnSearch() {
  if (m_site.do_search == nullptr) return;
  m_pSearchResults->setEnabled(m_site.do_search() != 0);
}

void ViewerWindow::OnSearchResults() {
  if (m_site.do_results == nullptr || m_site.do_results() == 0) m_pSearchResults->setEnabled(false);
}

void ViewerWindow::OnViewerMessages() {
  for (const shell::ViewerMessage& message : m_receiver.ReceiveAll()) {
    QUrl address;
    if (message.message == shell::kViewerOpenDocument) {
      bool ok = false;
      const uint number = QString::fromStdString(message.payload).toUInt(&ok, 10);
      if (ok && number <= static_cast<uint>(INT32_MAX)) address = DocumentAddress(static_cast<int32_t>(number));
      if (address.isEmpty()) statusBar()->showMessage("No document " + QString::fromStdString(message.payload) + " on this site");
    } else if (message.message == shell::kViewerOpenAddress) {
      address = ResolveAddress(message.payload);
      if (address.isEmpty()) statusBar()->showMessage("Not an address to show: " + QString::fromStdString(message.payload));
    }
    if (address.isEmpty()) continue;
    Open(address);
    // The document comes to the front, as the search window expects.
    raise();
    activateWindow();
  }
}

void ViewerWindow::OnDownload(QWebEngineDownloadRequest* download) {
  const QUrl url = download->url();
  const bool pdf = download->mimeType() == "application/pdf" || url.path().endsWith(".pdf", Qt::CaseInsensitive);
  download->cancel();
  const bool ours = url.scheme() == m_server.scheme() && url.host() == m_server.host() && url.port() == m_server.port();
  // A web engine built without its PDF viewer: PDF results open in the desktop's reader
  // from now on, with their hits, this one first (the server answers it by opening the
  // reader and the page stays).
  if (ours && pdf && m_site.pdf_to_reader && !m_bPdfToReader) {
    m_bPdfToReader = true;
    m_site.pdf_to_reader();
    m_strNote = "PDF documents open in the desktop's PDF reader: this window cannot show them";
    m_pView->setUrl(url);
    return;
  }
  std::string path;
  FollowSite();
  IDocumentInfo* documents = m_site.documents;
  if (ours && documents != nullptr && documents->SelectByUrl(url.path().toUtf8().constData()))
    path = documents->GetPath();
  if (path.empty() || !shell::OpenDocument(path)) {
    statusBar()->showMessage("This document cannot be shown here: " + url.toDisplayString());
    return;
  }
  statusBar()->showMessage("Opened with the desktop: " + url.fileName(), 5000);
}

void ViewerWindow::closeEvent(QCloseEvent* event) {
  ViewerProfile().setValue("Viewer Window/Geometry", saveGeometry());
  event->accept();
  // The results window may still be open; the viewer ends with its main window.
  QApplication::quit();
}

void ViewerWindow::UpdateHistoryButtons() {
  m_pBack->setEnabled(m_pView->history()->canGoBack());
  m_pForward->setEnabled(m_pView->history()->canGoForward());
}

void ViewerWindow::UpdateCaption(const QString& title) {
  setWindowTitle(title.isEmpty() || title == m_pView->url().toString() ? kCaption : title + " - " + kCaption);
}

}  // namespace viewer
