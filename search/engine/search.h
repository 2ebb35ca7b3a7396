// The search object: one engine index folder with the search options stored beside it.
// Search runs a query through the engine and turns its reports into a ranked CHitList of
// site document numbers.
//
// One search at a time per object: the list being filled and the natural-language flag
// are per-object state that the engine's report callback uses.
#ifndef KAVRA_SEARCH_ENGINE_SEARCH_H
#define KAVRA_SEARCH_ENGINE_SEARCH_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dtengine/dtengine.h"
#include "search/engine/hit_list.h"
#include "search/engine/time_limit.h"
#include "search/publisher/index_opt.h"

class CSearch {
 public:
  // The most documents one search can retrieve: the engine's 16-bit document limit.
  static constexpr int kMaxDocuments = 32767;

  // Binds to the index folder and loads its "qfind.opt" (defaults when missing or short).
  explicit CSearch(const std::string& indexFolder);
  CSearch(const CSearch&) = delete;
  CSearch& operator=(const CSearch&) = delete;

  // Runs one search into hits: at most maxHits entries (clamped to 0..kMaxDocuments), best
  // first, scores normalised to 1..100 against the best; total = every matching document.
  // The query reaches the engine cut to its first 254 bytes (never inside a character).
  // When the engine fails (the index is missing or damaged), total is 0 and hits carry
  // kNoticeIndexUnreadable; standard error says so once. Returns 1 in every case.
  int Search(const std::string& query, CHitList* hits, int maxHits, bool natural);

  // Makes the snippets of these site documents of the most recent Search (a result page's):
  // the passages around each one's hits, about maxChars characters, HTML-escaped, the hits
  // in <b>. One engine call for them all.
  void PrepareSnippets(const std::vector<uint32_t>& docNumbers, int maxChars = 200);
  // A snippet PrepareSnippets made; empty when the search did not retrieve the document or
  // the index keeps no text for it.
  std::string GetSnippet(uint32_t docNumber) const;

  // Indexed words near word, nearest first, for a "Did you mean"; empty when the engine
  // knows none or fails.
  std::vector<std::string> SuggestWords(const std::string& word, int maxWords) const;

  // Engine search flags: 2 and 4 from the stored options, 1 for fuzzy search, 8 when the
  // most recent search was natural-language. Also the highlighting flags of document links.
  int GetSearchFlags() const;
  int GetFuzziness() const { return options.fuzziness; }

  // The time one search may take, in milliseconds (0: no limit; SearchTimeLimitFromEnvironment
  // when made); past it the search answers with the documents found by then and the hits
  // carry kNoticeCutShort.
  int32_t GetTimeLimitMs() const { return timeLimitMs; }
  void SetTimeLimitMs(int32_t ms) { timeLimitMs = std::max(ms, 0); }

  const std::string& GetIndexFolder() const { return indexFolder; }
  const CIndexOpt& GetOptions() const { return options; }

 private:
  friend struct CSearchInternal;

  static int32_t OnReport(EngineReport* report);
  void AddFound(const EngineDocInfo& document);

  CHitList* activeHits = nullptr;  // the list being filled; null outside Search
  // What the most recent search retrieved (the hits point into the engine's storage of this
  // thread, valid until its next search), and where each site document is in it.
  std::vector<EngineResultItem> lastItems;
  std::unordered_map<uint32_t, size_t> lastByNumber;
  std::unordered_map<uint32_t, std::string> snippets;  // of the most recent PrepareSnippets
  CIndexOpt options;
  std::string indexFolder;
  bool natural = false;  // of the most recent search
  bool reportedUnreadable = false;  // the most recent search said the index cannot be read
  int32_t timeLimitMs;
};


// The site document number in a path: the file name without folder and extension must be
// "kvr" (any case) and five more characters, read as hexadecimal up to the first that is
// not a digit ("docs/kvr00000/kvr00012.htm" is 18). 0 for any other path.
uint32_t DocumentNumberFromPath(const char* path);

#endif  // KAVRA_SEARCH_ENGINE_SEARCH_H
