// The engine's C interface: each function checks its records and runs its body through the
// one guard (abi_guard.h).
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <span>
#include <vector>

#include "platform/dtengine/abi_guard.h"
#include "platform/dtengine/dtengine.h"
#include "platform/dtengine/engine_core.h"
#include "platform/dtengine/engine_state.h"
#include "platform/dtengine/result_store.h"

namespace dtengine {

namespace {

struct EngineState {
  // Guards the other fields; functions that read or change them hold it, and hand out copies
  // rather than references.
  std::mutex mutex;
  // EngineStart calls not yet matched by an EngineStop; the work folder counts only while this is
  // above 0.
  int starts = 0;
  std::string workFolder;
  EngineOptions options{sizeof(EngineOptions), 3, 3, 1};
};

// Made on first use and never destroyed: the engine's callers stop it from their own static
// objects' destructors, which may run after this library's statics at exit (the library is
// never unloaded, so the state stays reachable).
EngineState& state() {
  static EngineState& instance = *new EngineState;
  return instance;
}

// A fixed-size text field of a record, up to its first NUL.
std::string fieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// What the result list of the latest search on this thread points into.
struct LastResults {
  // Owns the strings and hit arrays that result items point to, so those pointers last until a
  // later search on the same thread replaces the vector.
  std::vector<FoundDocument> documents;
};

// One instance per thread, so searches on different threads do not invalidate each other's
// results.
LastResults& lastResults() {
  thread_local LastResults results;
  return results;
}

// Calls the search job's callback; true when it asks to stop (non-zero reply or result).
bool report(const EngineSearchJob& job, int32_t code, const EngineDocInfo* document) {
  // Without a callback the search cannot be stopped from outside and simply runs on.
  if (!job.reportCallback) return false;
  EngineReport report{};
  report.structSize = sizeof report;
  report.callbackContext = job.callbackContext;
  report.document = document;
  report.code = code;
  int32_t result = job.reportCallback(&report);
  return result != 0 || report.reply != 0;
}

// Runs the query, keeps its documents for this thread, reports them one by one, then fills the
// caller's list and handle with those reported. False means bad input, a failed search or a stop
// by the caller.
bool searchForJob(EngineSearchJob& job) {
  // Cleared before the checks below, so a job that fails early does not show counts from an
  // earlier run.
  job.totalFound = 0;
  if (job.results) job.results->count = 0;
  SearchRequest request;
  // requestText takes precedence over the fixed-size field when it is set, even to an empty
  // string.
  request.query = job.requestText ? std::string(job.requestText) : fieldText(job.request, sizeof job.request);
  request.flags = job.searchFlags;
  request.fuzziness = job.fuzziness;
  request.maxDocuments = job.maxFiles;
  if (!parseFileConditions(fieldText(job.fileConditions, sizeof job.fileConditions), request.fileNames)) return false;
  request.indexFolder = job.indexFolder ? job.indexFolder : "";
  request.filesFolder = fieldText(job.folders.path, sizeof job.folders.path);
  request.timeLimitMs = job.timeLimitMs;
  job.cutShort = 0;
  if (request.indexFolder.empty() && request.filesFolder.empty()) return false;
  // Lets the caller cancel before the search itself starts.
  if (report(job, ENGINE_REPORT_POLL, nullptr)) return false;

  SearchOutcome outcome = runSearch(request);
  if (!outcome.ok) return false;
  job.cutShort = outcome.cutShort ? 1 : 0;
  // The total is 64-bit and is capped at INT32_MAX instead of wrapping to a negative number.
  job.totalFound = static_cast<int32_t>(std::min<int64_t>(outcome.total, INT32_MAX));

  LastResults& last = lastResults();
  // Moved before any pointer is taken: the reports and result items below point into this vector,
  // not into outcome.
  last.documents = std::move(outcome.documents);
  bool stopped = false;
  // Counts the documents passed to a FOUND report, including one whose report asks to stop. If the
  // poll before the third document stops the run, this is 2.
  size_t reported = 0;
  for (const FoundDocument& found : last.documents) {
    if (report(job, ENGINE_REPORT_POLL, nullptr)) {
      stopped = true;
      break;
    }
    EngineDocInfo info{};
    info.structSize = sizeof info;
    info.docId = found.docId;
    info.path = found.path.c_str();
    info.title = found.title.c_str();
    info.hitCount = static_cast<int32_t>(found.hits.size());
    info.score = found.score;
    ++reported;
    if (report(job, ENGINE_REPORT_FOUND, &info)) {
      stopped = true;
      break;
    }
  }
  // The result list and the handle hold what was reported.
  if (EngineResultList* list = job.results; list && list->items && list->capacity > 0) {
    // With 10 reported and a capacity of 4, the list gets the first 4; the handle below still
    // takes all 10.
    size_t count = std::min<size_t>(reported, static_cast<size_t>(list->capacity));
    for (size_t i = 0; i < count; ++i) {
      const FoundDocument& found = last.documents[i];
      EngineResultItem& item = list->items[i];
      item.docId = found.docId;
      item.score = found.score;
      item.hitCount = static_cast<int32_t>(found.hits.size());
      // Borrowed from the thread's results. foundDocumentOf later recognises the document by this
      // very address, so a copy of the array would not be matched.
      item.hits = found.hits.data();
      item.path = found.path.c_str();
      item.title = found.title.c_str();
      if (list->scores) list->scores[i] = found.score;
    }
    list->count = static_cast<int32_t>(count);
  }
  if (job.resultsHandle > 0) {
    std::vector<StoredResult> stored;
    for (size_t i = 0; i < reported; ++i) {
      const FoundDocument& found = last.documents[i];
      stored.push_back({found.docId, found.score, found.path, found.title, found.hits});
    }
    storeResults(job.resultsHandle, std::move(stored));
  }
  // A stopped search returns false, although the list and handle have already been filled with
  // what was reported.
  return !stopped;
}

}  // namespace

const FoundDocument* foundDocumentOf(const int32_t* hits, int32_t count) {
  // Empty lists are refused because their data pointers need not differ between documents, so an
  // address would not identify one.
  if (!hits || count <= 0) return nullptr;
  for (const FoundDocument& found : lastResults().documents)
    if (found.hits.data() == hits && found.hits.size() == static_cast<size_t>(count)) return &found;
  return nullptr;
}

const std::vector<int32_t>* joinedHitsOf(const int32_t* hits, int32_t count) {
  const FoundDocument* found = foundDocumentOf(hits, count);
  return found ? &found->joined : nullptr;
}

std::string engineWorkFolder() {
  EngineState& s = state();
  std::lock_guard lock(s.mutex);
  // Returned by value under the lock, since a start or stop on another thread may change the
  // string.
  if (s.starts > 0 && !s.workFolder.empty()) return s.workFolder;
  return std::filesystem::temp_directory_path().string();
}

EngineOptions currentOptions() {
  EngineState& s = state();
  std::lock_guard lock(s.mutex);
  return s.options;
}

}  // namespace dtengine

using namespace dtengine;

extern "C" {

DTENGINE_EXPORT void EngineStart(EngineStartInfo* info, int16_t* status) {
  abiGuardStatus(status, [&] {
    if (!recordFits(info)) return false;
    EngineState& s = state();
    std::lock_guard lock(s.mutex);
    ++s.starts;
    std::string folder = fieldText(info->privateDir, sizeof info->privateDir);
    // A later start without a folder keeps the one already in effect.
    if (!folder.empty()) s.workFolder = folder;
    return true;
  });
}

DTENGINE_EXPORT void EngineStop(int16_t* status) {
  abiGuardStatus(status, [&] {
    EngineState& s = state();
    std::lock_guard lock(s.mutex);
    // A stop without a matching start fails and leaves the counter at 0.
    if (s.starts == 0) return false;
    // Only the last stop cleans up: after two starts, the first stop just lowers the count to 1.
    // The options are kept across a stop.
    if (--s.starts == 0) {
      s.workFolder.clear();
      // This and the next call run with the mutex held. It is not recursive, so neither may call
      // engineWorkFolder or currentOptions.
      freeAllResultHandles();
      forgetOpenIndexes();
    }
    return true;
  });
}

DTENGINE_EXPORT void EngineGetOptions(EngineOptions* options, int16_t* status) {
  abiGuardStatus(status, [&] {
    if (!recordFits(options)) return false;
    // The assignment overwrites the whole record, so the caller's own structSize is kept aside and
    // put back.
    int32_t size = options->structSize;
    *options = currentOptions();
    options->structSize = size;
    return true;
  });
}

DTENGINE_EXPORT void EngineSetOptions(EngineOptions* options, int16_t* status) {
  abiGuardStatus(status, [&] {
    if (!recordFits(options)) return false;
    EngineState& s = state();
    std::lock_guard lock(s.mutex);
    // Copied field by field so that the stored structSize stays the engine's own.
    s.options.binaryFiles = options->binaryFiles;
    s.options.hyphens = options->hyphens;
    s.options.indexNumbers = options->indexNumbers;
    return true;
  });
}

DTENGINE_EXPORT int32_t EngineNewResults(int32_t capacity, int32_t) {
  // The second argument is ignored.
  return abiGuard<int32_t>(0, [&] { return newResultHandle(capacity); });
}

DTENGINE_EXPORT void EngineFreeResults(int32_t handle) {
  abiGuard<int>(0, [&] {
    freeResultHandle(handle);
    return 0;
  });
}

DTENGINE_EXPORT void EngineIndex(EngineIndexJob* job, int16_t* status) {
  // The order matters: && keeps job from being dereferenced until recordFits has accepted it.
  abiGuardStatus(status, [&] { return recordFits(job) && runIndexJob(*job); });
}

DTENGINE_EXPORT void EngineSearch(EngineSearchJob* job, int16_t* status) {
  abiGuardStatus(status, [&] { return recordFits(job) && searchForJob(*job); });
}

DTENGINE_EXPORT void EngineSnippet(EngineSnippetJob* job, int16_t* status) {
  abiGuardStatus(status, [&] {
    if (!recordFits(job) || !job->indexFolder || !job->buffer || job->bufferSize <= 0 || job->itemCount < 0 ||
        (job->itemCount > 0 && (!job->items || !job->lengths)))
      return false;
    job->buffer[0] = '\0';
    std::vector<SnippetDocument> documents(static_cast<size_t>(job->itemCount));
    for (size_t i = 0; i < documents.size(); ++i) {
      const EngineResultItem& item = job->items[i];
      job->lengths[i] = 0;
      // The default entry stays in place at this index, so documents and lengths remain aligned
      // with the caller's items; its length stays 0.
      if (item.hitCount < 0 || (item.hitCount > 0 && !item.hits)) continue;
      SnippetHits hits;
      hits.positions = std::span<const int32_t>(item.hits, static_cast<size_t>(item.hitCount));
      // Hits a search on this thread handed out say which of them join and how rare their words are.
      if (const FoundDocument* found = foundDocumentOf(item.hits, item.hitCount)) {
        hits.joined = found->joined;
        hits.rarity = found->rarity;
        hits.rare = found->rare;
      }
      documents[i] = {item.docId, item.path ? item.path : "", hits};
    }
    SnippetOptions options;
    // Zero or a negative number keeps the default of SnippetOptions.
    if (job->maxChars > 0) options.maxChars = static_cast<size_t>(job->maxChars);
    if (job->beforeHit) options.beforeHit = job->beforeHit;
    if (job->afterHit) options.afterHit = job->afterHit;
    size_t used = 0;
    const size_t room = static_cast<size_t>(job->bufferSize);
    documentSnippets(job->indexFolder, documents, options, [&](size_t i, const std::string& snippet) {
      // A snippet is written whole with its NUL or not at all. With 10 bytes of room, lengths 5, 6
      // and 3 arriving in turn use 6 bytes, skip the second (13 needed) and fit the third exactly.
      if (snippet.empty() || used + snippet.size() + 1 > room) return;
      std::memcpy(job->buffer + used, snippet.c_str(), snippet.size() + 1);
      used += snippet.size() + 1;
      // Excludes the NUL, so the next snippet written starts at this length plus 1; an entry of 0
      // takes no room in the buffer.
      job->lengths[i] = static_cast<int32_t>(snippet.size());
    });
    return true;
  });
}

DTENGINE_EXPORT void EngineNearWords(EngineWordsJob* job, int16_t* status) {
  abiGuardStatus(status, [&] {
    if (!recordFits(job) || !job->indexFolder || !job->word || !job->buffer || job->bufferSize <= 0) return false;
    job->wordCount = 0;
    job->buffer[0] = '\0';
    size_t used = 0;
    // A negative maxWords is raised to 0 before the cast, which would otherwise turn it into a
    // huge count.
    for (const std::string& word :
         nearWords(job->indexFolder, job->word, static_cast<size_t>(std::max(job->maxWords, 0)))) {
      // Skips just this word; a shorter one later may still fit. wordCount counts the
      // NUL-terminated words actually written.
      if (used + word.size() + 1 > static_cast<size_t>(job->bufferSize)) continue;
      std::memcpy(job->buffer + used, word.c_str(), word.size() + 1);
      used += word.size() + 1;
      ++job->wordCount;
    }
    return true;
  });
}

DTENGINE_EXPORT void EngineExtractText(EngineExtractJob* job, int16_t* status) {
  abiGuardStatus(status, [&] {
    if (!recordFits(job) || !job->path || !job->buffer || job->bufferSize <= 0) return false;
    // Other output formats are refused before the buffer is touched.
    if (job->outputFormat != ENGINE_OUTPUT_TEXT) return false;
    job->buffer[0] = '\0';
    // One byte is held back for the NUL written below; the copy relies on the text staying within
    // this limit.
    ExtractedText extracted = extractPlainText(job->path, static_cast<size_t>(job->bufferSize) - 1);
    if (!extracted.ok) return false;
    std::memcpy(job->buffer, extracted.text.data(), extracted.text.size());
    job->buffer[extracted.text.size()] = '\0';
    return true;
  });
}

}  // extern "C"
