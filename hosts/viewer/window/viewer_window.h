// The desktop viewer's main window: the published site in a web view, served by the
// viewer's own server on loopback; Back, Forward, Home, Search and Search Results; the page
// title in the caption and a status line. It receives the viewer messages of the search
// window on the socket "Kavra_Viewer19": open document N shows document N, open address
// shows the address (one of the site's own when it has no scheme). A document the web view
// cannot show itself (Word, PowerPoint) opens in the desktop's application for it; a PDF
// shows in the web view, or where that has no PDF viewer, in the desktop's reader.
#ifndef KAVRA_HOSTS_VIEWER_WINDOW_VIEWER_WINDOW_H
#define KAVRA_HOSTS_VIEWER_WINDOW_VIEWER_WINDOW_H

#include <QMainWindow>
#include <QString>
#include <QUrl>

#include <memory>
#include <string>

#include "hosts/viewer/window_module.h"
#include "platform/shell/viewer_messages.h"

class QAction;
class QLabel;
class QSocketNotifier;
class QWebEngineDownloadRequest;
class QWebEngineProfile;
class QWebEngineView;

namespace viewer {

class ViewerWindow : public QMainWindow {
 public:
  explicit ViewerWindow(const WindowSite& site);
  ~ViewerWindow() override;

  // The page an open-document message shows: the document's URL on the server, from the
  // site's current publish; empty when the site has no such document.
  QUrl DocumentAddress(int32_t number) const;
  // The page an open-address message shows: an address without a scheme is the site's own;
  // http and https addresses are shown as they are; anything else is refused (empty).
  QUrl ResolveAddress(const std::string& address) const;
  QUrl HomeAddress() const;

  void Open(const QUrl& address);
  void OnSearch();
  void OnSearchResults();
  // Reads and carries out the messages waiting on the socket.
  void OnViewerMessages();
  // A document the web view does not show itself: the site's file goes to the desktop.
  void OnDownload(QWebEngineDownloadRequest* download);

  QWebEngineView* view() const { return m_pView; }
  bool IsListening() const { return m_receiver.fd() >= 0; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // The document table to the site's current publish (one stat when it is).
  void FollowSite() const;
  void UpdateHistoryButtons();
  void UpdateCaption(const QString& title);

  const WindowSite& m_site;
  QUrl m_server;
  QWebEngineProfile* m_pProfile;
  QWebEngineView* m_pView;
  QAction* m_pBack;
  QAction* m_pForward;
  QAction* m_pSearchResults;
  shell::ViewerMessageReceiver m_receiver;
  QSocketNotifier* m_pNotifier = nullptr;
  bool m_bPdfToReader = false;  // the web view turned out to show no PDFs
  QString m_strNote;             // the status line's text once the load under way ends
};

}  // namespace viewer

#endif  // KAVRA_HOSTS_VIEWER_WINDOW_VIEWER_WINDOW_H
