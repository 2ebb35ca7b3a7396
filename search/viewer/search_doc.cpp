#include "search/viewer/search_doc.h"

#include <cstdio>

#include "search/server/search_server.h"
#include "search/viewer/viewer_messages.h"

namespace {

// The viewer's document for the hit, selected; false when there is none.
bool SelectHit(IDocumentInfo* docs, const CHitList& hits, int i) {
  return docs != nullptr && i >= 0 && i < hits.Count() &&
         docs->SelectDocument(static_cast<int32_t>(hits.docs[static_cast<size_t>(i)]));
}

}  // namespace

std::string CSearchDoc::GetHitTitle(int i) const {
  if (i < 0 || i >= hits.Count()) return {};
  const std::string& title = hits.titles[static_cast<size_t>(i)];
  // The engine names a document without a title of its own by its file name, the site's
  // numbered one (kvr00018.txt), which tells the reader nothing: such a title counts as none.
  if (!title.empty() && !CSearchServer::IsInternalName(title)) return title;
  if (SelectHit(m_pDocs, hits, i)) {
    const char* known = m_pDocs->GetTitle();
    if (known && *known) return known;
  }
  return title;
}

std::string CSearchDoc::GetHitUrl(int i) const {
  if (i < 0 || i >= hits.Count()) return {};
  if (SelectHit(m_pDocs, hits, i)) {
    const char* url = m_pDocs->GetUrl();
    return url ? url : "";
  }
  char text[32];
  std::snprintf(text, sizeof text, "Url: Doc %ld", static_cast<long>(static_cast<int32_t>(hits.docs[static_cast<size_t>(i)])));
  return text;
}

void CSearchDoc::OpenDocument(int i) const {
  if (i < 0 || i >= hits.Count()) return;
  char number[16];
  std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(hits.docs[static_cast<size_t>(i)]));
  SendToViewer(number, shell::kViewerOpenDocument);
}
