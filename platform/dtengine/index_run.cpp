// Index runs: creation, adding (parallel extraction, one writer, one transaction) and
// compaction.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/dtengine/engine_core.h"
#include "platform/dtengine/engine_state.h"
#include "platform/dtengine/word_list.h"
#include "platform/dtengine/xapian_index.h"

namespace fs = std::filesystem;

namespace dtengine {

namespace {

// Words that documents waiting for the writer may hold in memory together (about 10 bytes
// each); past it, every document but the one the writer needs next waits.
constexpr uint64_t kWordsInFlightBudget = 24'000'000;
// How often the writer polls the caller while it waits for a slow document.
constexpr auto kPollInterval = std::chrono::milliseconds(100);

std::string fieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// The job's callback, called on the calling thread only. A non-zero reply or result stops
// the run at the next poll.
class Reporter {
 public:
  explicit Reporter(const EngineIndexJob& job) : job_(job) {}

  bool stopRequested(int32_t code) {
    if (!stop_) call(code, nullptr);
    return stop_;
  }

  void progress(int32_t code, const char* path = nullptr, const char* reason = nullptr, int32_t a = 0, int32_t b = 0) {
    EngineProgress progress{};
    progress.structSize = sizeof progress;
    progress.path = path;
    progress.reason = reason;
    progress.valueA = a;
    progress.valueB = b;
    call(code, &progress);
  }

 private:
  void call(int32_t code, const EngineProgress* progress) {
    if (!job_.reportCallback) return;
    EngineReport report{};
    report.structSize = sizeof report;
    report.callbackContext = job_.callbackContext;
    report.progress = progress;
    report.code = code;
    int32_t result = job_.reportCallback(&report);
    if (result != 0 || report.reply != 0) stop_ = true;
  }

  const EngineIndexJob& job_;
  bool stop_ = false;
};

// A document ready for the writer.
struct BuiltDocument {
  ExtractStatus status = ExtractStatus::ok;
  std::string reason;
  Xapian::Document document;
  uint32_t words = 0;
};

int32_t clampCount(uint64_t value) { return static_cast<int32_t>(std::min<uint64_t>(value, INT32_MAX)); }

// Builds the documents of a list on worker threads and hands them to the writer in list
// order. Memory stays bounded: workers run at most a window of documents ahead of the
// writer, and only the document the writer waits for may grow past the word budget.
class ExtractionPool {
 public:
  ExtractionPool(const std::vector<std::string>& paths, bool indexNumbers, unsigned threads)
      : paths_(paths), index_numbers_(indexNumbers), window_(2 * threads) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  }

  ~ExtractionPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    room_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

  // Document `index`, once built; nullopt when it is not ready within timeout.
  std::optional<BuiltDocument> take(size_t index, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, timeout, [&] { return done_.count(index) > 0; })) return std::nullopt;
    auto node = done_.extract(index);
    next_to_take_ = index + 1;
    words_in_flight_ -= node.mapped().countedWords;
    lock.unlock();
    room_.notify_all();
    return std::move(node.mapped().document);
  }

 private:
  struct Finished {
    BuiltDocument document;
    uint64_t countedWords = 0;
  };

  // Counts a document's words against the budget as they come, and holds it back while the
  // budget is spent and the writer needs another document first.
  class Pacer final : public BuildControl {
   public:
    Pacer(ExtractionPool& pool, size_t index) : pool_(pool), index_(index) {}
    bool keepGoing(uint32_t wordsSoFar) override {
      std::unique_lock lock(pool_.mutex_);
      pool_.words_in_flight_ += wordsSoFar - counted_;
      counted_ = wordsSoFar;
      pool_.room_.wait(lock, [&] {
        return pool_.stopping_ || pool_.words_in_flight_ <= kWordsInFlightBudget || index_ == pool_.next_to_take_;
      });
      return !pool_.stopping_;
    }
    uint64_t counted() const { return counted_; }

   private:
    ExtractionPool& pool_;
    size_t index_;
    uint64_t counted_ = 0;
  };

  void work() {
    while (true) {
      size_t index;
      {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] {
          return stopping_ || next_to_start_ >= paths_.size() || next_to_start_ < next_to_take_ + window_;
        });
        if (stopping_ || next_to_start_ >= paths_.size()) return;
        index = next_to_start_++;
      }
      Pacer pacer(*this, index);
      Finished finished;
      try {
        DocumentWords words = readDocumentWords(paths_[index], index_numbers_, &pacer);
        finished.document.status = words.status;
        finished.document.reason = words.reason;
        finished.document.words = words.words;
        if (words.indexable()) finished.document.document = makeXapianDocument(words);
      } catch (const std::exception& e) {
        finished.document = BuiltDocument{};
        finished.document.status = ExtractStatus::failed;
        finished.document.reason = e.what();
      }
      {
        std::lock_guard lock(mutex_);
        finished.countedWords = pacer.counted();
        done_.emplace(index, std::move(finished));
      }
      ready_.notify_all();
    }
  }

  const std::vector<std::string>& paths_;
  const bool index_numbers_;
  const size_t window_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::map<size_t, Finished> done_;
  size_t next_to_start_ = 0;
  size_t next_to_take_ = 0;
  uint64_t words_in_flight_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

void createIndex(const std::string& folder, const std::string& name) {
  fs::create_directories(folder);
  Xapian::WritableDatabase db(folder, Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_BACKEND_GLASS);
  db.set_metadata("kavra.name", name);
  db.commit();
  db.close();
}

// The adding run. Every document goes through the one transaction; a stop or an error
// cancels it, so the index stays as it was.
bool addDocuments(const EngineIndexJob& job, const std::string& folder, Reporter& reporter) {
  std::vector<std::string> paths;
  if (!selectDocuments(job.documents, paths)) return false;
  fs::create_directories(folder);
  Xapian::WritableDatabase db(folder, Xapian::DB_CREATE_OR_OPEN | Xapian::DB_BACKEND_GLASS);
  reporter.progress(ENGINE_REPORT_RUN_START, nullptr, nullptr, clampCount(paths.size()));
  if (reporter.stopRequested(ENGINE_REPORT_POLL)) return false;

  const bool indexNumbers = currentOptions().indexNumbers != 0;
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(paths.size(), 1)));

  db.begin_transaction();
  bool complete = false;
  try {
    ExtractionPool pool(paths, indexNumbers, threads);
    uint64_t done = 0, words = 0;
    size_t i = 0;
    for (; i < paths.size(); ++i) {
      std::optional<BuiltDocument> built;
      while (!(built = pool.take(i, kPollInterval)))
        if (reporter.stopRequested(ENGINE_REPORT_POLL)) break;
      if (!built || reporter.stopRequested(ENGINE_REPORT_POLL) || reporter.stopRequested(ENGINE_REPORT_POLL_INDEX))
        break;
      if (built->status == ExtractStatus::unsupported || built->status == ExtractStatus::failed) {
        reporter.progress(ENGINE_REPORT_DOC_SKIPPED, paths[i].c_str(), built->reason.c_str(), clampCount(i + 1));
        continue;
      }
      db.replace_document(pathTerm(paths[i]), built->document);
      ++done;
      words += built->words;
      reporter.progress(ENGINE_REPORT_DOC_DONE, paths[i].c_str(), nullptr, clampCount(done), clampCount(words));
    }
    complete = i == paths.size();
  } catch (...) {
    db.cancel_transaction();
    throw;
  }
  if (!complete || reporter.stopRequested(ENGINE_REPORT_POLL)) {
    db.cancel_transaction();
    return false;
  }
  reporter.progress(ENGINE_REPORT_COMMITTING);
  db.commit_transaction();
  reporter.progress(ENGINE_REPORT_COMMITTED);
  reporter.progress(ENGINE_REPORT_RUN_END, nullptr, nullptr, clampCount(db.get_doccount()));
  db.close();
  return true;
}

// Compacts the index into a fresh copy beside it, then moves the copy's files over the
// old ones, the version file last, so that a reader opening meanwhile finds one whole index.
void compactIndex(const std::string& folder) {
  fs::path target(folder);
  fs::path scratch = target / ".compacting";
  fs::remove_all(scratch);
  {
    Xapian::Database db(folder);
    db.compact(scratch.string(), Xapian::DBCOMPACT_NO_RENUMBER);
  }
  std::vector<fs::path> fresh;
  for (const auto& entry : fs::directory_iterator(scratch)) fresh.push_back(entry.path().filename());
  for (const auto& entry : fs::directory_iterator(target)) {
    auto name = entry.path().filename();
    if (name.extension() == ".glass" && std::find(fresh.begin(), fresh.end(), name) == fresh.end())
      fs::remove(entry.path());
  }
  std::sort(fresh.begin(), fresh.end(), [](const fs::path& a, const fs::path& b) {
    return (a == "iamglass") < (b == "iamglass") || ((a == "iamglass") == (b == "iamglass") && a < b);
  });
  for (const auto& name : fresh)
    if (name != "flintlock") fs::rename(scratch / name, target / name);
  fs::remove_all(scratch);
}

}  // namespace

bool matchesAnyFilter(std::string_view fileName, std::string_view filters) {
  std::string name = lowerFileName(fileName);
  size_t i = 0;
  while (i < filters.size()) {
    while (i < filters.size() && (filters[i] == ' ' || filters[i] == '\t')) ++i;
    size_t end = i;
    while (end < filters.size() && filters[end] != ' ' && filters[end] != '\t') ++end;
    if (end > i) {
      std::string pattern = lowerFileName(filters.substr(i, end - i));
      if (wildcardMatch(pattern, name)) return true;
    }
    i = end;
  }
  return false;
}

bool selectDocuments(const EngineDocumentSelection& selection, std::vector<std::string>& paths) {
  std::string list = fieldText(selection.listFile, sizeof selection.listFile);
  if (!list.empty()) {
    std::ifstream in(list, std::ios::binary);
    if (!in) return false;
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
      if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
      first = false;
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      if (!line.empty()) paths.push_back(line);
    }
    if (in.bad()) return false;
  }
  std::string folder = fieldText(selection.folderPath, sizeof selection.folderPath);
  if (folder.empty()) return true;
  bool recursive = folder.size() >= 3 && folder.compare(folder.size() - 3, 3, "<+>") == 0;
  if (recursive) folder.resize(folder.size() - 3);
  std::string include = fieldText(selection.includeFilters, sizeof selection.includeFilters);
  std::string exclude = fieldText(selection.excludeFilters, sizeof selection.excludeFilters);
  bool includeAll = include.find_first_not_of(" \t") == std::string::npos;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return false;
  std::vector<std::string> found;
  auto consider = [&](const fs::directory_entry& entry) {
    std::error_code fileError;
    if (!entry.is_regular_file(fileError)) return;
    std::string name = entry.path().filename().string();
    if (!includeAll && !matchesAnyFilter(name, include)) return;
    if (matchesAnyFilter(name, exclude)) return;
    found.push_back(entry.path().string());
  };
  auto options = fs::directory_options::skip_permission_denied;
  if (recursive) {
    for (auto it = fs::recursive_directory_iterator(folder, options, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      consider(*it);
  } else {
    for (auto it = fs::directory_iterator(folder, options, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      consider(*it);
  }
  std::sort(found.begin(), found.end());
  paths.insert(paths.end(), found.begin(), found.end());
  return true;
}

bool runIndexJob(const EngineIndexJob& job) {
  std::string folder = fieldText(job.indexFolder, sizeof job.indexFolder);
  if (folder.empty()) return false;
  Reporter reporter(job);
  bool ok = true;
  if (job.actionCreate) createIndex(folder, fieldText(job.indexName, sizeof job.indexName));
  if (job.actionAdd) ok = addDocuments(job, folder, reporter);
  if (ok && job.actionCompress) compactIndex(folder);
  forgetOpenIndexes();
  return ok;
}

}  // namespace dtengine
