// The viewer's side of the library: what the Kavra Viewer hands over through
// KavraSupportProc, and the search window that DoSearch and DoResults open. The engine and
// the results window are made on first use and torn down by ShutDown.
//
// DoSearch, DoResults and ShutDown run on the viewer's interface thread, the thread of its
// QApplication; without one (a viewer with no window) they show nothing and answer 0. The
// search extension of the same library keeps serving on the server's thread meanwhile: the
// two share the engine but no object.
#ifndef KAVRA_SEARCH_VIEWER_VIEWER_SEARCH_H
#define KAVRA_SEARCH_VIEWER_VIEWER_SEARCH_H

#include <cstdint>
#include <memory>
#include <string>

#include "search/viewer/viewer_host.h"

class CSearch;
class CSearchFrame;

// The interface version KavraSupportProc accepts (the low 16 bits of its argument).
constexpr uint32_t kViewerInterfaceVersion = 1;

class CViewerSearch {
 public:
  CViewerSearch();
  ~CViewerSearch();
  CViewerSearch(const CViewerSearch&) = delete;
  CViewerSearch& operator=(const CViewerSearch&) = delete;

  // Keeps the site root, the viewer's document information (borrowed) and its main window.
  // A later call replaces them; a results window already made keeps the earlier ones.
  void SetHost(std::string root, IDocumentInfo* docs, WindowHandle viewer);

  // Starts the engine for the viewer side and makes the search object and the results
  // frame; once.
  void EnsureStarted();
  // The search dialog, then the results window when the search found documents: 1 then,
  // else 0.
  int DoSearch();
  // Shows the results of the last search again: nonzero when there were results to show.
  int DoResults();
  // Destroys the results window, the search object, stops the engine and removes its work
  // folder. Afterwards everything starts afresh on the next DoSearch or DoResults.
  void ShutDown();

  const std::string& GetRoot() const { return m_strRoot; }
  IDocumentInfo* GetDocumentInfo() const { return m_pDocs; }
  WindowHandle GetViewerWindow() const { return m_hViewer; }
  bool IsStarted() const { return m_bStarted; }
  CSearchFrame* GetFrame() const { return m_pFrame.get(); }

  // The folder "form.msc" is read from instead of the library's (tests).
  void SetFormFile(std::string path);

 private:
  // Whether windows can be shown here: a QApplication runs and this is its thread.
  static bool CanShowWindows();

  std::string m_strRoot;
  IDocumentInfo* m_pDocs = nullptr;
  WindowHandle m_hViewer = nullptr;
  bool m_bStarted = false;
  bool m_bEngineStarted = false;
  std::string m_strTempFolder;
  std::unique_ptr<CSearchFrame> m_pFrame;
  std::string m_strFormFile;
};

CViewerSearch& GetViewerSearch();

// The entry point's work: hands the host's site to the search server and to the viewer side.
// Null, and nothing changed, for another interface version or no host.
IViewerHost* AttachViewer(uint32_t version, IViewerHost* host);

#endif  // KAVRA_SEARCH_VIEWER_VIEWER_SEARCH_H
