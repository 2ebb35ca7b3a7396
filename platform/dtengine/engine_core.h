// Index runs behind EngineIndex, and searches behind EngineSearch: the engine's two halves,
// with plain types at their edge (the Xapian work stays in their .cpp files).
#ifndef KAVRA_PLATFORM_DTENGINE_ENGINE_CORE_H
#define KAVRA_PLATFORM_DTENGINE_ENGINE_CORE_H

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dtengine/dtengine.h"
#include "platform/dtengine/snippet_text.h"

namespace dtengine {

// Runs the actions of a job (create, add, compress, in that order) with its reports.
// False when an action failed or the caller stopped the run; an adding run that does not
// finish leaves the index as it was, also when the same job creates it (the new index
// replaces the old one only when the run commits).
bool runIndexJob(const EngineIndexJob& job);

// Whether the folder holds an index (whole or damaged): what a run that adds to an index,
// and creates one only where there is none, asks first.
bool indexExists(const std::string& folder);

// The files an adding run takes: the lines of the list file (CR LF or LF; blank lines
// skipped; a list that holds a NUL byte is split at NULs alone), then the matching files
// below the folder. False when the list file cannot be read.
bool selectDocuments(const EngineDocumentSelection& selection, std::vector<std::string>& paths);

// Whether a file name matches one of the blank-separated wildcards, ignoring case.
bool matchesAnyFilter(std::string_view fileName, std::string_view filters);

struct SearchRequest {
  std::string query;
  int32_t flags = 0;                    // ENGINE_SEARCH_*
  int32_t fuzziness = 0;                // 1..10; below 1 means the default, 2
  int32_t maxDocuments = 0;             // documents to retrieve (the total counts all)
  std::vector<std::string> fileNames;   // xfilter(name ...): lower-cased; empty: any file
  std::string indexFolder;              // the index; empty: search filesFolder's files
  std::string filesFolder;
  int32_t timeLimitMs = 0;              // > 0: past it, answer with what was found by then
};

struct FoundDocument {
  int32_t docId = 0;
  int32_t score = 0;
  std::string path;
  std::string title;
  std::vector<int32_t> hits;
  std::vector<int32_t> joined;  // hits that go on from the one before (MatchResult::joined)
  uint8_t rarity = 1;            // hitRarity of the hits not in rare (snippet_text.h)
  std::vector<RareHit> rare;      // the first hits of rarer words
};

struct SearchOutcome {
  bool ok = false;
  bool cutShort = false;                 // the time limit stopped it: documents found by then
  int64_t total = 0;
  std::vector<FoundDocument> documents;  // best first
};

// Runs one search. False (ok) for an index that cannot be opened or a bad request.
SearchOutcome runSearch(const SearchRequest& request);

// Reads file conditions: any number of xfilter(name "X"), blank-separated or joined by
// "or". False for text that is not made of these.
bool parseFileConditions(std::string_view text, std::vector<std::string>& lowerNames);

// The plain text of a document as EngineExtractText gives it: the text of its pieces in
// reading order, a blank between pieces that do not join, at most maxBytes bytes (cut at a
// character boundary). The title is not part of the text; maxBytes 0 reads only as far as
// needed for the title.
struct ExtractedText {
  bool ok = false;             // a reader took the file and read something of it
  std::string text;
  std::string title;           // the document's own title, else the file name
  std::string reason;          // when not ok
};
ExtractedText extractPlainText(const std::string& path, size_t maxBytes);

// The indexed words nearest to word (EngineNearWords). Throws when the index cannot be opened.
std::vector<std::string> nearWords(const std::string& indexFolder, std::string_view word, size_t maxWords);

// The number of index words that a fuzzy search expands word into, as a search of the
// index in indexFolder at this fuzziness gets them (for the benchmark of that step).
size_t countFuzzyExpansions(const std::string& indexFolder, const std::string& word, int32_t fuzziness);

// The document whose hit positions the latest search on this thread handed out at `hits` (an
// EngineResultItem's), with that count; null for positions that are not such a list.
const FoundDocument* foundDocumentOf(const int32_t* hits, int32_t count);
// Its joined hits (MatchResult::joined), or null.
const std::vector<int32_t>* joinedHitsOf(const int32_t* hits, int32_t count);

// The snippets of documents of an index for a search's hit positions (snippet_text.h), one
// index opening for them all: found(i, snippet) for each document i (docId, its indexed path
// the stored text must belong to, its hits); an empty snippet when the index keeps no text
// for it. Throws when the index cannot be opened.
struct SnippetDocument {
  int32_t docId = 0;
  std::string_view path;
  SnippetHits hits;
};
void documentSnippets(const std::string& indexFolder, std::span<const SnippetDocument> documents,
                      const SnippetOptions& options, const std::function<void(size_t, const std::string&)>& found);

// Drops every cached open index of every thread (at EngineStop, after a run rewrote one).
void forgetOpenIndexes();

}  // namespace dtengine

#endif  // KAVRA_PLATFORM_DTENGINE_ENGINE_CORE_H
