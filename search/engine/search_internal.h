// Inside the search object: the steps of a search that the tests drive on their own, with
// reports whose raw scores they choose. Included by search.cpp and its tests only.
#ifndef KAVRA_SEARCH_ENGINE_SEARCH_INTERNAL_H
#define KAVRA_SEARCH_ENGINE_SEARCH_INTERNAL_H

#include <string>

#include "search/engine/search.h"

struct CSearchInternal {
  // The engine's report callback of a search, with `hits` as the list being filled.
  static int32_t Report(CSearch& search, CHitList* hits, EngineReport& report) {
    search.activeHits = hits;
    report.callbackContext = &search;
    int32_t result = CSearch::OnReport(&report);
    search.activeHits = nullptr;
    return result;
  }
};

// The query as the engine's request field holds it: at most 254 bytes and a NUL, cut back
// to the start of a UTF-8 character when the cut would split one.
void CopyQueryText(char (&request)[256], const std::string& query);

// After the engine has run: a failed search reports no total; otherwise the list is cut to
// maxHits when more documents matched and total becomes the engine's count. Either way the
// scores are normalised: score * 100 / best, at least 1; all 0 when the best is 0.
void FinishHits(CHitList& hits, bool succeeded, int32_t totalFound, int maxHits);

#endif  // KAVRA_SEARCH_ENGINE_SEARCH_INTERNAL_H
