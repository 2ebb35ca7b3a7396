// The viewer's search run: the free text's engine hits and the catalogue's documents
// combined into the hits the results window lists.
#ifndef KAVRA_SEARCH_VIEWER_SEARCH_RUN_H
#define KAVRA_SEARCH_VIEWER_SEARCH_RUN_H

#include <string>

#include "search/engine/hit_list.h"

// structured: the field conditions were evaluated and every lookup succeeded.
//   no free text                 every catalogue document, relevance 100
//   not structured               the engine hits
//   match all                    the engine hits whose documents the catalogue selected
//   match any                    the engine hits, then the catalogue's other documents with
//                                the relevance of the last engine hit
CHitList CombineResults(const std::string& query, const CHitList& engineHits,
                        const CDocSet& catalogue, bool structured, bool matchAll);

#endif  // KAVRA_SEARCH_VIEWER_SEARCH_RUN_H
