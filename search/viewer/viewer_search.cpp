#include "search/viewer/viewer_search.h"

#include <utility>

#include "platform/isapi/abi_guard.h"
#include "platform/isapi/isapi.h"
#include "search/server/extension.h"

namespace {
CViewerSearch theViewerSearch;
}  // namespace

CViewerSearch& GetViewerSearch() { return theViewerSearch; }

void CViewerSearch::SetHost(std::string root, IDocumentInfo* docs, WindowHandle viewer) {
  m_strRoot = std::move(root);
  m_pDocs = docs;
  m_hViewer = viewer;
}

IViewerHost* AttachViewer(uint32_t version, IViewerHost* host) {
  if ((version & 0xFFFF) != kViewerInterfaceVersion || !host) return nullptr;
  const char* root = host->GetRootFolder();
  IDocumentProvider* provider = host->GetDocumentProvider();
  IDocumentInfo* docs = provider ? provider->GetDocumentInfo() : nullptr;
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
