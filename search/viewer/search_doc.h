// The results document of the viewer's search window: the hits of the last search that found
// documents, its query, the query history and the natural-language choice. Shared by the
// results list and the search dialog.
#ifndef KAVRA_SEARCH_VIEWER_SEARCH_DOC_H
#define KAVRA_SEARCH_VIEWER_SEARCH_DOC_H

#include <string>
#include <vector>

#include "search/engine/field_condition.h"
#include "search/engine/hit_list.h"
#include "search/viewer/viewer_host.h"

// A search as the user asked for it: made again when the site it listed was published anew.
struct CSearchRequest {
  std::string query;
  std::vector<CFieldCondition> conditions;
  bool matchAll = false;
  bool natural = false;
};

class CSearchDoc {
 public:
  explicit CSearchDoc(IDocumentInfo* docs) : m_pDocs(docs) {}

  // The hit's title; when it has none, or only the site's file name of the document, the
  // title the viewer knows for its document.
  std::string GetHitTitle(int i) const;
  // The viewer's URL of the hit's document, or "Url: Doc N" when the viewer does not know it.
  std::string GetHitUrl(int i) const;
  // Asks the viewer to show the hit's document.
  void OpenDocument(int i) const;

  IDocumentInfo* m_pDocs;  // borrowed; may be null
  CSearchHistory history;
  CHitList hits;
  std::string query;
  int natural = 0;  // 1: natural-language search; the dialog's choice for the next search
  // The search whose hits are listed, and the site's publish it listed them from
  // (SiteGeneration).
  CSearchRequest listed;
  std::string listedGeneration;
};

#endif  // KAVRA_SEARCH_VIEWER_SEARCH_DOC_H
