// The viewer's side of the library: what the Kavra Viewer hands over through
// KavraSupportProc, kept for the search window that DoSearch and DoResults open.
#ifndef KAVRA_SEARCH_VIEWER_VIEWER_SEARCH_H
#define KAVRA_SEARCH_VIEWER_VIEWER_SEARCH_H

#include <cstdint>
#include <string>

#include "search/viewer/viewer_host.h"

// The interface version KavraSupportProc accepts (the low 16 bits of its argument).
constexpr uint32_t kViewerInterfaceVersion = 1;

class CViewerSearch {
 public:
  // Keeps the site root, the viewer's document information (borrowed) and its main window.
  // A later call replaces them.
  void SetHost(std::string root, IDocumentInfo* docs, WindowHandle viewer);

  // The search window is not built yet: no search runs and there are no results to show.
  int DoSearch() { return 0; }
  int DoResults() { return 0; }
  void ShutDown() {}

  const std::string& GetRoot() const { return m_strRoot; }
  IDocumentInfo* GetDocumentInfo() const { return m_pDocs; }
  WindowHandle GetViewerWindow() const { return m_hViewer; }

 private:
  std::string m_strRoot;
  IDocumentInfo* m_pDocs = nullptr;
  WindowHandle m_hViewer = nullptr;
};

CViewerSearch& GetViewerSearch();

// The entry point's work: hands the host's site to the search server and to the viewer side.
// Null, and nothing changed, for another interface version or no host.
IViewerHost* AttachViewer(uint32_t version, IViewerHost* host);

#endif  // KAVRA_SEARCH_VIEWER_VIEWER_SEARCH_H
