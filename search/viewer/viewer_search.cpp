/*
 * Connects the viewer to the search window: the exported functions go through abi_guard to
 * AttachViewer or to the one CViewerSearch object. AttachViewer has to come before the first
 * search, because EnsureStarted builds the search object and the frame from the root, document
 * information and window stored by SetHost. DoSearch and DoResults start everything on first use,
 * and ShutDown returns the object to its unstarted state.
 */
#include "search/viewer/viewer_search.h"

#include <QApplication>
#include <QThread>

#include <utility>

#include "platform/isapi/abi_guard.h"
#include "platform/isapi/isapi.h"
#include "search/engine/engine_start.h"
#include "search/engine/file_util.h"
#include "search/engine/search.h"
#include "search/server/extension.h"
#include "search/server/form_server.h"
#include "search/viewer/control_ids.h"
#include "search/viewer/search_frame.h"

namespace {
CViewerSearch theViewerSearch;
}  // namespace

CViewerSearch& GetViewerSearch() { return theViewerSearch; }

CViewerSearch::CViewerSearch() = default;

// At unload only the strings go: the engine and the windows are ShutDown's business, and
// widgets cannot outlive their application anyway.
CViewerSearch::~CViewerSearch() {
  (void)m_pFrame.release();
}

void CViewerSearch::SetHost(std::string root, IDocumentInfo* docs, WindowHandle viewer) {
  m_strRoot = std::move(root);
  m_pDocs = docs;
  m_hViewer = viewer;
}

void CViewerSearch::SetFormFile(std::string path) {
  m_strFormFile = std::move(path);
  // The path is kept as well as passed on, so that a frame made later by EnsureStarted gets it
  // too.
  if (m_pFrame) m_pFrame->SetFormFile(m_strFormFile);
}

bool CViewerSearch::CanShowWindows() {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  // The cast gives null for a plain QCoreApplication as well as for none at all, so a host without
  // widgets is refused before the threads are compared.
  return app != nullptr && QThread::currentThread() == app->thread();
}

void CViewerSearch::EnsureStarted() {
  if (m_bStarted) return;
  // Start-up goes on whatever the engine says; a search then finds nothing.
  m_bEngineStarted = StartEngine(EngineSide::kViewerWindow, CFormServer::GetModuleFolder());
  m_strTempFolder = EngineWorkFolder(EngineSide::kViewerWindow);
  m_pFrame = std::make_unique<CSearchFrame>(std::make_unique<CSearch>(JoinPath(m_strRoot, "index")), m_pDocs,
                                            m_hViewer, m_strRoot);
  if (!m_strFormFile.empty()) m_pFrame->SetFormFile(m_strFormFile);
  m_bStarted = true;
}

int CViewerSearch::DoSearch() {
  if (!CanShowWindows()) return 0;
  EnsureStarted();
  m_pFrame->OnCommand(ids::kSearch);
  return m_pFrame->HasResults() ? 1 : 0;
}

int CViewerSearch::DoResults() {
  if (!CanShowWindows()) return 0;
  EnsureStarted();
  if (!m_pFrame->HasResults()) return 0;
  // A list made again for a re-published site may have come out empty.
  return m_pFrame->OnCommand(ids::kSearchResults) && m_pFrame->HasResults() ? 1 : 0;
}

void CViewerSearch::ShutDown() {
  if (!m_bStarted) return;
  // The windows belong to the interface thread; from anywhere else they are left alone.
  if (CanShowWindows()) {
    m_pFrame.reset();
  } else {
    (void)m_pFrame.release();
  }
  // The frame was given the CSearch to own, so on the interface thread both are gone before the
  // engine stops.
  StopEngine(EngineSide::kViewerWindow, m_bEngineStarted);
  m_bEngineStarted = false;
  m_bStarted = false;
}

IViewerHost* AttachViewer(uint32_t version, IViewerHost* host) {
  // Only the low 16 bits count: 0x00020001 is accepted like 1, while 0x00010002 is refused.
  if ((version & 0xFFFF) != kViewerInterfaceVersion || !host) return nullptr;
  const char* root = host->GetRootFolder();
  IDocumentProvider* provider = host->GetDocumentProvider();
  IDocumentInfo* docs = provider ? provider->GetDocumentInfo() : nullptr;
  // Both sides get the same document information pointer. A null root becomes an empty string,
  // since a std::string cannot be made from null.
  GetSearchServer().SetSite(root ? root : "", docs);
  GetViewerSearch().SetHost(root ? root : "", docs, host->GetViewerWindow());
  return host;
}

extern "C" {

KAVRA_EXPORT IViewerHost* KavraSupportProc(int32_t version, IViewerHost* host) {
  return abi_guard(static_cast<IViewerHost*>(nullptr),
                   [&] { return AttachViewer(static_cast<uint32_t>(version), host); });
}

KAVRA_EXPORT int DoSearch() {
  return abi_guard(0, [] { return GetViewerSearch().DoSearch(); });
}

KAVRA_EXPORT int DoResults() {
  return abi_guard(0, [] { return GetViewerSearch().DoResults(); });
}

KAVRA_EXPORT void ShutDown() {
  abi_guard(0, [] {
    GetViewerSearch().ShutDown();
    return 0;
  });
}

}  // extern "C"
