/*
 * Runs a query through the engine and turns what it reports into a ranked list of site document
 * numbers. During the engine call in Search, OnReport passes found documents to AddFound, which
 * files them by raw score; FinishHits then settles the total and rescales the scores. The items
 * retrieved stay in lastItems, from which PrepareSnippets picks the documents of a page, so it has
 * to come after Search and before GetSnippet. SuggestWords needs no earlier search.
 */
#include "search/engine/search.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "search/engine/file_util.h"
#include "search/engine/search_internal.h"
#include "search/engine/text_util.h"
#include "search/resources/string_table.h"

namespace {

constexpr size_t kQueryBytes = 254;  // of the request field's 256, so the engine's limit

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

uint32_t DocumentNumberFromPath(const char* path) {
  if (!path || !*path) return 0;
  std::string_view name(path);
  size_t slash = name.find_last_of("/\\");
  if (slash != name.npos) name.remove_prefix(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != name.npos) name = name.substr(0, dot);
  // Exactly eight characters leave five digits, which keeps the number within 0xFFFFF:
  // "kvr001f4.htm" gives 500. Since 0 means no document, "kvr00000" counts as none.
  if (name.size() != 8 || !StartsWithNoCase(name, "kvr")) return 0;
  uint32_t number = 0;
  for (char c : name.substr(3)) {
    if (!IsHexDigit(c)) break;
    number = number * 16 + uint32_t(c <= '9' ? c - '0' : (ToLowerAscii(c) - 'a' + 10));
  }
  return number;
}

void CopyQueryText(char (&request)[256], const std::string& query) {
  size_t length = std::min(std::strlen(query.c_str()), kQueryBytes);
  if (length < query.size()) {
    // A UTF-8 character cut in two would reach the engine as a stray byte.
    size_t start = length;
    while (start > 0 && (uint8_t(query[start]) & 0xC0) == 0x80) --start;
    // With a three-byte character at offsets 253 to 255, the cut at 254 falls inside it; the scan
    // backs up to its first byte and 253 bytes are kept.
    if (start < length) length = start;
  }
  std::memcpy(request, query.data(), length);
  request[length] = '\0';
}

void FinishHits(CHitList& hits, bool succeeded, int32_t totalFound, int maxHits) {
  if (!succeeded) {
    // Our own requests are well formed: a failure is an index that cannot be read.
    hits.total = 0;
    hits.notices |= kNoticeIndexUnreadable;
  } else {
    // Truncate sets total to the entries left, so the engine's count must be stored after it.
    if (totalFound > maxHits) hits.Truncate(maxHits);
    hits.total = totalFound;
  }
  // Also after a failure: entries reported before it are shown as relevance too.
  const uint64_t best = uint64_t(std::max(hits.maxScore, 0));
  for (uint32_t& score : hits.scores) {
    if (best == 0) {
      score = 0;
    } else {
      // The product is formed in 64 bits because a large raw score times 100 would overflow 32.
      // With a best of 250, 125 becomes 50, and 1 becomes 0, which the next line lifts to 1.
      score = uint32_t(uint64_t(score) * 100 / best);
      if (score == 0) score = 1;
    }
  }
}

CSearch::CSearch(const std::string& folder)
    : options(JoinPath(folder, LoadResourceString(3))),
      indexFolder(folder),
      timeLimitMs(SearchTimeLimitFromEnvironment()) {}

int CSearch::GetSearchFlags() const {
  int flags = 0;
  if (options.searchOption2) flags += ENGINE_SEARCH_SOUNDEX;
  if (options.searchOption4) flags += ENGINE_SEARCH_STEMMING;
  if (options.fuzzySearch) flags += ENGINE_SEARCH_FUZZY;
  if (natural) flags += ENGINE_SEARCH_NATURAL;
  return flags;
}

int CSearch::Search(const std::string& query, CHitList* hits, int maxHits, bool isNatural) {
  if (!hits) return 1;
  // The upper bound also makes the narrowing of limit to int16_t for maxFiles lossless.
  const int limit = std::clamp(maxHits, 0, kMaxDocuments);
  std::vector<EngineResultItem>& items = lastItems;
  items.assign(static_cast<size_t>(limit), EngineResultItem{});
  lastByNumber.clear();
  snippets.clear();
  std::vector<int32_t> scores(static_cast<size_t>(limit));
  EngineResultList results{items.data(), scores.data(), limit, 0};

  // Set before GetSearchFlags is called below, which reads it for the job's flags.
  natural = isNatural;
  EngineSearchJob job{};
  job.structSize = sizeof job;
  job.reportCallback = &CSearch::OnReport;
  job.callbackContext = this;
  CopyQueryText(job.request, query);
  job.searchDepth = 16;
  job.searchFiles = 0;
  job.searchIndexes = 1;
  job.indexFolder = indexFolder.c_str();
  job.textBufferSize = 4096;
  job.results = &results;
  job.maxFiles = int16_t(limit);
  job.searchFlags = int16_t(GetSearchFlags());
  job.fuzziness = int16_t(options.fuzziness);
  job.timeLimitMs = timeLimitMs;

  activeHits = hits;
  // Has to come before the engine call: reports arrive during it, and AddFound compares their
  // scores with maxScore, which must begin at 0.
  hits->Clear();
  // Starts as a failure, so a call that leaves the status unwritten is not taken for a success.
  int16_t status = -1;
  EngineSearch(&job, &status);
  activeHits = nullptr;

  // After a failure no items are kept, so PrepareSnippets then has nothing to work on.
  items.resize(status == 0 ? static_cast<size_t>(std::clamp(results.count, 0, limit)) : 0);
  FinishHits(*hits, status == 0, job.totalFound, limit);
  if (status == 0 && job.cutShort) hits->notices |= kNoticeCutShort;
  // Said once on the host's standard error, and again only after the index was readable.
  if (status != 0 && !reportedUnreadable)
    std::fprintf(stderr, "search: the index in %s cannot be read (missing or damaged): publish the site again\n",
                 indexFolder.c_str());
  reportedUnreadable = status != 0;
  return 1;
}

int32_t CSearch::OnReport(EngineReport* report) {
  if (!report) return 0;
  auto* self = static_cast<CSearch*>(report->callbackContext);
  switch (report->code) {
    case ENGINE_REPORT_POLL:
      report->reply = 0;
      break;
    case ENGINE_REPORT_FOUND:
      // AddFound uses activeHits and the document unchecked, so this test is what guards it.
      if (self && self->activeHits && report->document) self->AddFound(*report->document);
      break;
    default:
      break;
  }
  return 0;
}
void CSearch::AddFound(const EngineDocInfo& document) {
  uint32_t number = DocumentNumberFromPath(document.path);
  if (number == 0) return;  // not one of the site's documents
  int32_t score = std::max(document.score, 0);
  if (score > activeHits->maxScore) activeHits->maxScore = score;
  activeHits->AddHit(number, uint32_t(score), document.title ? document.title : "");
}

void CSearch::PrepareSnippets(const std::vector<uint32_t>& docNumbers, int maxChars) {
  snippets.clear();
  // The lookup is built on the first call after a search, since Search clears it. Running from the
  // last item to the first lets the earliest item win when a number occurs twice.
  if (lastByNumber.empty() && !lastItems.empty())
    for (size_t i = lastItems.size(); i-- > 0;) lastByNumber[DocumentNumberFromPath(lastItems[i].path)] = i;
  std::vector<EngineResultItem> items;
  std::vector<uint32_t> numbers;
  for (uint32_t number : docNumbers) {
    auto found = lastByNumber.find(number);
    if (number == 0 || found == lastByNumber.end()) continue;
    items.push_back(lastItems[found->second]);
    numbers.push_back(number);
  }
  if (items.empty()) return;
  std::string buffer(items.size() * 1024, '\0');
  std::vector<int32_t> lengths(items.size());
  EngineSnippetJob job{};
  job.structSize = sizeof job;
  job.indexFolder = indexFolder.c_str();
  job.itemCount = static_cast<int32_t>(items.size());
  job.items = items.data();
  job.maxChars = maxChars;
  job.buffer = buffer.data();
  job.bufferSize = static_cast<int32_t>(buffer.size());
  job.lengths = lengths.data();
  int16_t status = -1;
  EngineSnippet(&job, &status);
  if (status != 0) return;
  size_t at = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    // Snippets are read one behind the other with one byte skipped after each, and a document
    // without one moves nothing: lengths 5, 0, 7 are read at offsets 0 and 6.
    if (lengths[i] <= 0) continue;
    snippets[numbers[i]].assign(buffer, at, static_cast<size_t>(lengths[i]));
    at += static_cast<size_t>(lengths[i]) + 1;
  }
}

std::string CSearch::GetSnippet(uint32_t docNumber) const {
  auto found = snippets.find(docNumber);
  return found == snippets.end() ? std::string() : found->second;
}

std::vector<std::string> CSearch::SuggestWords(const std::string& word, int maxWords) const {
  std::vector<std::string> words;
  if (word.empty() || maxWords <= 0) return words;
  std::vector<char> buffer(4096);
  EngineWordsJob job{};
  job.structSize = sizeof job;
  job.indexFolder = indexFolder.c_str();
  job.word = word.c_str();
  job.maxWords = maxWords;
  job.buffer = buffer.data();
  job.bufferSize = static_cast<int32_t>(buffer.size());
  int16_t status = -1;
  EngineNearWords(&job, &status);
  if (status != 0) return words;
  const char* at = buffer.data();
  // The words are packed with a NUL after each: for "cat" and "car" the second starts at offset 4.
  for (int32_t i = 0; i < job.wordCount; ++i) {
    words.emplace_back(at);
    at += words.back().size() + 1;
  }
  return words;
}
