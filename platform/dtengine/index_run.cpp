// Index runs: creation, adding and compaction.
//
// An index is one file, kIndexFileName, in the index folder (index_file.h). An adding run
// never writes to it. Worker threads, one per core, each extract documents and write them
// into a shard database of their own in a scratch folder; the calling thread reports and
// polls in list order. When every document is through, the old
// index (less the documents whose paths come again) and the shards are merged into a new
// file beside the old one, which then replaces it with one rename. So a stopped, failed or
// killed run leaves the last index exactly as it was, and the index is always whole.
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/dtengine/engine_core.h"
#include "platform/dtengine/engine_state.h"
#include "platform/dtengine/index_file.h"
#include "platform/dtengine/word_list.h"
#include "platform/dtengine/xapian_index.h"

namespace fs = std::filesystem;

namespace dtengine {

namespace {

// Words that documents being built may hold in memory together (about 10 bytes each); past
// it, every document but the one the caller's reports wait for pauses.
constexpr uint64_t kWordsInFlightBudget = 24'000'000;
// A shard commits (and so empties Xapian's buffers) after this many words.
constexpr uint64_t kShardCommitWords = 4'000'000;
// The positions a shard's inversion gathers in memory before it writes them out.
constexpr size_t kInversionBytes = 64 << 20;
// How often the calling thread polls while it waits for a slow document.
constexpr auto kPollInterval = std::chrono::milliseconds(100);

std::string fieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

int32_t clampCount(uint64_t value) { return static_cast<int32_t>(std::min<uint64_t>(value, INT32_MAX)); }

// The cores this process may run on (its affinity, which containers and taskset narrow).
unsigned usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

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

// Holds a write lock on the index folder's lock file for the length of a run: one writer
// per index. An open-file-description lock, as Xapian takes on the same file name, so that
// tools which look for Xapian's lock see ours.
class IndexLock {
 public:
  explicit IndexLock(const fs::path& folder) {
    fd_ = ::open((folder / kLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd_ < 0 || ::fcntl(fd_, F_OFD_SETLK, &lock) != 0) {
      if (fd_ >= 0) ::close(fd_);
      throw std::runtime_error("the index is in use by another run: " + folder.string());
    }
  }
  ~IndexLock() { ::close(fd_); }
  IndexLock(const IndexLock&) = delete;
  IndexLock& operator=(const IndexLock&) = delete;

 private:
  int fd_ = -1;
};

// A scratch folder of the run, removed with everything in it at the end.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& parent) {
    std::error_code ec;
    fs::path base = parent.empty() || !fs::is_directory(parent, ec) ? fs::path(engineWorkFolder()) : fs::path(parent);
    if (!fs::is_directory(base, ec)) base = fs::temp_directory_path();
    std::string pattern = (base / "kavra-run-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch folder in " + base.string());
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A shard's position or text records, in a file of the scratch folder, by shard docid.
class ShardRecords {
 public:
  explicit ShardRecords(const fs::path& path) : path_(path) {}
  ~ShardRecords() {
    if (map_) ::munmap(map_, map_size_);
    if (fd_ >= 0) ::close(fd_);
  }
  ShardRecords(const ShardRecords&) = delete;
  ShardRecords& operator=(const ShardRecords&) = delete;

  // Appends the record of the shard's next document (docids count from 1).
  void append(Xapian::docid doc, std::string_view record) {
    if (fd_ < 0) fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) throw std::runtime_error("cannot write " + path_.string());
    if (offsets_.size() != doc) throw std::logic_error("shard documents out of order");
    offsets_.push_back(size_);
    for (size_t done = 0; done < record.size();) {
      ssize_t n = ::pwrite(fd_, record.data() + done, record.size() - done, static_cast<off_t>(size_ + done));
      if (n <= 0) throw std::runtime_error("cannot write " + path_.string());
      done += static_cast<size_t>(n);
    }
    size_ += record.size();
  }

  // Maps the file for reading; call once every record is appended.
  void seal() {
    offsets_.push_back(size_);
    if (size_ == 0) return;
    void* map = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0);
    if (map == MAP_FAILED) throw std::runtime_error("cannot read " + path_.string());
    map_ = map;
    map_size_ = size_;
  }

  std::string_view record(Xapian::docid doc) const {
    if (doc == 0 || doc + 1 >= offsets_.size() || !map_) return {};
    return std::string_view(static_cast<const char*>(map_) + offsets_[doc], offsets_[doc + 1] - offsets_[doc]);
  }

 private:
  fs::path path_;
  int fd_ = -1;
  uint64_t size_ = 0;
  std::vector<uint64_t> offsets_{0};  // offsets_[d]: start of docid d's record
  void* map_ = nullptr;
  size_t map_size_ = 0;
};

// A shard's word positions by term: its position records inverted, once every document is
// in, into sections (term_positions.h) over the shard's docids in a file of the scratch folder.
class ShardPositions {
 public:
  ShardPositions(const fs::path& path, const ShardRecords& records, Xapian::docid documents) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) throw std::runtime_error("cannot write " + path.string());
    std::vector<std::pair<uint64_t, uint64_t>> at;  // of each section
    uint64_t size = 0;
    auto write = [&](const char* data, size_t bytes, uint64_t offset) {
      for (size_t done = 0; done < bytes;) {
        ssize_t n = ::pwrite(fd_, data + done, bytes - done, static_cast<off_t>(offset + done));
        if (n <= 0) throw std::runtime_error("cannot write " + path.string());
        done += static_cast<size_t>(n);
      }
    };
    TermListsBuilder builder;
    auto flush = [&] {
      if (builder.empty()) return;
      const uint64_t start = size;
      std::string buffer;
      TermListsWriter writer([&](std::string_view bytes) {
        buffer.append(bytes);
        if (buffer.size() >= (1 << 20)) {
          write(buffer.data(), buffer.size(), size);
          size += buffer.size();
          buffer.clear();
        }
      });
      builder.writeTo(writer);
      const std::string header = writer.finish();
      write(buffer.data(), buffer.size(), size);
      size += buffer.size();
      write(header.data(), header.size(), start);
      at.emplace_back(start, size - start);
    };
    for (Xapian::docid doc = 1; doc <= documents; ++doc) {
      if (!addPositionRecord(builder, doc, records.record(doc))) throw std::runtime_error("damaged scratch file " + path.string());
      if (builder.bytes() > kInversionBytes) flush();
    }
    flush();
    if (size == 0) return;
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd_, 0);
    if (map == MAP_FAILED) throw std::runtime_error("cannot read " + path.string());
    map_ = map;
    map_size_ = size;
    sections_.resize(at.size());
    for (size_t i = 0; i < at.size(); ++i)
      if (!sections_[i].open(std::string_view(static_cast<const char*>(map_) + at[i].first, at[i].second)))
        throw std::runtime_error("damaged scratch file " + path.string());
  }
  ~ShardPositions() {
    if (map_) ::munmap(map_, map_size_);
    if (fd_ >= 0) ::close(fd_);
  }
  ShardPositions(const ShardPositions&) = delete;
  ShardPositions& operator=(const ShardPositions&) = delete;

  std::vector<const TermLists*> sections() const {
    std::vector<const TermLists*> out;
    for (const TermLists& section : sections_) out.push_back(&section);
    return out;
  }

 private:
  int fd_ = -1;
  std::vector<TermLists> sections_;
  void* map_ = nullptr;
  size_t map_size_ = 0;
};

std::string indexPath(const fs::path& folder) { return (folder / kIndexFileName).string(); }

// Installs an empty index named `name`; the caller holds the lock.
void installEmptyIndex(const fs::path& folder, const std::string& name, const fs::path& scratch) {
  fs::path empty = scratch / "empty";
  {
    Xapian::WritableDatabase db(empty.string(), Xapian::DB_CREATE | Xapian::DB_BACKEND_GLASS);
    db.set_metadata("kavra.name", name);
    db.commit();
  }
  writeIndexFile(indexPath(folder), {{Xapian::Database(empty.string()), {}, {}}});
}

void createIndex(const fs::path& folder, const std::string& name, const std::string& workFolder) {
  fs::create_directories(folder);
  IndexLock lock(folder);
  ScratchFolder scratch(workFolder);
  installEmptyIndex(folder, name, scratch.path());
}

// What a worker reports for one document.
struct DocumentOutcome {
  ExtractStatus status = ExtractStatus::ok;
  std::string reason;
  uint32_t words = 0;
  bool written = false;  // in a shard
};

// Builds and writes the documents of a list on worker threads, each into its own shard,
// and hands the outcomes to the caller in list order. Memory stays bounded: each worker
// builds one document at a time, shards commit regularly, and only the document the caller
// waits for may grow past the word budget.
class ShardPool {
 public:
  ShardPool(const std::vector<std::string>& paths, const std::vector<bool>& superseded, bool indexNumbers,
            unsigned threads, const fs::path& scratch)
      : paths_(paths), superseded_(superseded), index_numbers_(indexNumbers), scratch_(scratch) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this, i] { work(i); });
  }

  ~ShardPool() {
    stop();
    for (auto& thread : threads_)
      if (thread.joinable()) thread.join();
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    room_.notify_all();
  }

  // The outcome of document `index`; nullopt when it is not ready within timeout.
  std::optional<DocumentOutcome> take(size_t index, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, timeout, [&] { return done_.count(index) > 0 || !error_.empty(); })) return std::nullopt;
    if (!error_.empty()) throw std::runtime_error(error_);
    auto node = done_.extract(index);
    next_to_take_ = index + 1;
    lock.unlock();
    room_.notify_all();
    return std::move(node.mapped());
  }

  struct Shard {
    fs::path folder;
    Xapian::docid documents = 0;  // docids 1..documents
    std::unique_ptr<ShardRecords> records;  // positions, by document
    std::unique_ptr<ShardRecords> text;
    std::unique_ptr<ShardPositions> positions;  // by term, once finished
  };

  // Waits for the workers to commit their shards; the shards that hold documents, their
  // positions inverted (a thread each: the shards' databases are closed by then, so their
  // memory serves the inversion).
  std::vector<Shard> finish() {
    for (auto& thread : threads_) thread.join();
    if (!error_.empty()) throw std::runtime_error(error_);
    std::vector<std::thread> inverting;
    std::string failed;
    std::mutex failure;
    for (size_t i = 0; i < shards_.size(); ++i) {
      inverting.emplace_back([&, i] {
        Shard& shard = shards_[i];
        try {
          shard.records->seal();
          shard.text->seal();
          shard.positions = std::make_unique<ShardPositions>(shard.folder.string() + ".terms", *shard.records,
                                                             shard.documents);
          shard.records.reset();
        } catch (const std::exception& e) {
          std::lock_guard lock(failure);
          if (failed.empty()) failed = e.what();
        }
      });
    }
    for (auto& thread : inverting) thread.join();
    if (!failed.empty()) throw std::runtime_error(failed);
    return std::move(shards_);
  }

 private:
  // Counts a document's words against the budget as they come, and holds it back while the
  // budget is spent and the caller waits for another document first.
  class Pacer final : public BuildControl {
   public:
    Pacer(ShardPool& pool, size_t index) : pool_(pool), index_(index) {}
    ~Pacer() {
      std::lock_guard lock(pool_.mutex_);
      pool_.words_in_flight_ -= counted_;
    }
    bool keepGoing(uint32_t wordsSoFar) override {
      std::unique_lock lock(pool_.mutex_);
      pool_.words_in_flight_ += wordsSoFar - counted_;
      counted_ = wordsSoFar;
      pool_.room_.wait(lock, [&] {
        return pool_.stopping_ || pool_.words_in_flight_ <= kWordsInFlightBudget || index_ == pool_.next_to_take_;
      });
      return !pool_.stopping_;
    }

   private:
    ShardPool& pool_;
    size_t index_;
    uint64_t counted_ = 0;
  };

  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  bool nextIndex(size_t& index) {
    std::lock_guard lock(mutex_);
    if (stopping_ || next_to_start_ >= paths_.size()) return false;
    index = next_to_start_++;
    return true;
  }

  void work(unsigned worker) {
    std::optional<Xapian::WritableDatabase> shard;
    fs::path shardPath = scratch_ / ("shard" + std::to_string(worker));
    auto records = std::make_unique<ShardRecords>(scratch_ / ("shard" + std::to_string(worker) + ".positions"));
    Xapian::docid documents = 0;
    auto text = std::make_unique<ShardRecords>(scratch_ / ("shard" + std::to_string(worker) + ".text"));
    uint64_t uncommitted = 0;
    size_t index;
    try {
      while (nextIndex(index)) {
        DocumentOutcome outcome;
        if (superseded_[index]) {
          outcome.reason = "listed again later";  // the later entry is the one indexed
        } else {
          Pacer pacer(*this, index);
          DocumentWords words = readDocumentWords(paths_[index], index_numbers_, &pacer, nullptr, true);
          outcome.status = words.status;
          outcome.reason = words.reason;
          outcome.words = words.words;
          if (words.indexable()) {
            if (!shard) shard.emplace(shardPath.string(), Xapian::DB_CREATE | Xapian::DB_BACKEND_GLASS);
            Xapian::docid doc = shard->add_document(makeXapianDocument(words));
            records->append(doc, makePositionRecord(words));
            documents = doc;
            text->append(doc, words.snippetText);
            outcome.written = true;
            uncommitted += words.words;
            if (uncommitted > kShardCommitWords) {
              shard->commit();
              uncommitted = 0;
            }
          }
        }
        {
          std::lock_guard lock(mutex_);
          done_.emplace(index, std::move(outcome));
        }
        ready_.notify_all();
      }
      if (shard && !stopping()) {
        shard->commit();
        shard->close();
        std::lock_guard lock(mutex_);
        shards_.push_back({shardPath, documents, std::move(records), std::move(text), nullptr});
      }
    } catch (const std::exception& e) {
      std::lock_guard lock(mutex_);
      if (error_.empty()) error_ = e.what();
      stopping_ = true;
      ready_.notify_all();
      room_.notify_all();
    }
  }

  const std::vector<std::string>& paths_;
  const std::vector<bool>& superseded_;
  const bool index_numbers_;
  const fs::path scratch_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::map<size_t, DocumentOutcome> done_;
  std::vector<Shard> shards_;
  std::string error_;
  size_t next_to_start_ = 0;
  size_t next_to_take_ = 0;
  uint64_t words_in_flight_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The old index less the documents whose paths this run adds again: the old database
// itself when none comes again, else a scratch copy with those documents deleted (same
// docids, so the old file's positions still apply).
std::optional<IndexSource> keptDocuments(IndexFile& old, const std::vector<std::string>& paths, const fs::path& scratch) {
  Xapian::Database& db = old.database();
  std::vector<const TermLists*> records{&old.positions()};
  auto text = [&old](Xapian::docid doc) { return old.text(doc); };
  std::vector<std::string> again;
  for (const auto& path : paths)
    if (db.term_exists(pathTerm(path))) again.push_back(pathTerm(path));
  if (again.empty()) return IndexSource{db, records, text};
  fs::path copy = scratch / "kept";
  db.compact(copy.string(), Xapian::DBCOMPACT_NO_RENUMBER);
  Xapian::WritableDatabase kept(copy.string(), Xapian::DB_OPEN | Xapian::DB_BACKEND_GLASS);
  for (const auto& term : again) kept.delete_document(term);
  kept.commit();
  kept.close();
  return IndexSource{Xapian::Database(copy.string()), records, text};
}

// The adding run. With `fresh` (a job that creates and adds) the old index takes no part:
// the run's documents replace it whole at the commit, so a stopped or killed run still
// leaves the old one.
bool addDocuments(const EngineIndexJob& job, const fs::path& folder, bool fresh, Reporter& reporter) {
  std::vector<std::string> paths;
  if (!selectDocuments(job.documents, paths)) return false;
  fs::create_directories(folder);
  IndexLock lock(folder);
  ScratchFolder scratch(job.workFolder ? job.workFolder : "");
  reporter.progress(ENGINE_REPORT_RUN_START, nullptr, nullptr, clampCount(paths.size()));
  if (reporter.stopRequested(ENGINE_REPORT_POLL)) return false;

  // A path listed twice is indexed once, from its last entry.
  std::vector<bool> superseded(paths.size());
  {
    std::set<std::string> seen;
    for (size_t i = paths.size(); i-- > 0;) superseded[i] = !seen.insert(paths[i]).second;
  }
  const bool indexNumbers = currentOptions().indexNumbers != 0;
  unsigned threads = static_cast<unsigned>(std::min<size_t>(usableCores(), std::max<size_t>(paths.size(), 1)));
  std::vector<ShardPool::Shard> shards;
  {
    ShardPool pool(paths, superseded, indexNumbers, threads, scratch.path());
    uint64_t done = 0, words = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
      std::optional<DocumentOutcome> outcome;
      while (!(outcome = pool.take(i, kPollInterval)))
        if (reporter.stopRequested(ENGINE_REPORT_POLL)) return false;
      if (reporter.stopRequested(ENGINE_REPORT_POLL) || reporter.stopRequested(ENGINE_REPORT_POLL_INDEX)) return false;
      if (outcome->status == ExtractStatus::unsupported || outcome->status == ExtractStatus::failed) {
        reporter.progress(ENGINE_REPORT_DOC_SKIPPED, paths[i].c_str(), outcome->reason.c_str(), clampCount(i + 1));
        continue;
      }
      ++done;
      words += outcome->words;
      reporter.progress(ENGINE_REPORT_DOC_DONE, paths[i].c_str(), nullptr, clampCount(done), clampCount(words));
    }
    shards = pool.finish();
  }
  if (reporter.stopRequested(ENGINE_REPORT_POLL)) return false;

  reporter.progress(ENGINE_REPORT_COMMITTING);
  std::error_code ec;
  std::unique_ptr<IndexFile> old;
  if (!fresh && fs::exists(indexPath(folder), ec)) old = std::make_unique<IndexFile>(indexPath(folder));
  std::vector<IndexSource> sources;
  if (old)
    if (auto kept = keptDocuments(*old, paths, scratch.path())) sources.push_back(std::move(*kept));
  for (const auto& shard : shards) {
    const ShardRecords* text = shard.text.get();
    sources.push_back({Xapian::Database(shard.folder.string()), shard.positions->sections(),
                       [text](Xapian::docid doc) { return text->record(doc); }});
  }
  if (sources.empty()) installEmptyIndex(folder, fieldText(job.indexName, sizeof job.indexName), scratch.path());
  else writeIndexFile(indexPath(folder), sources);
  reporter.progress(ENGINE_REPORT_COMMITTED);
  IndexFile result(indexPath(folder));
  reporter.progress(ENGINE_REPORT_RUN_END, nullptr, nullptr, clampCount(result.database().get_doccount()));
  return true;
}

// Writes the index file again: each run leaves it compact already, so this only closes up
// the ids of replaced documents.
void compactIndex(const fs::path& folder) {
  IndexLock lock(folder);
  IndexFile current(indexPath(folder));
  writeIndexFile(indexPath(folder), {{current.database(), {&current.positions()},
                                      [&current](Xapian::docid doc) { return current.text(doc); }}});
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
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    if (text.find('\0') != std::string::npos) {
      // A list that holds a NUL separates its paths by NUL alone: no path holds one, so any
      // path, also one with a line break in its name, comes through whole.
      for (size_t at = 0; at < text.size();) {
        size_t end = std::min(text.find('\0', at), text.size());
        if (end > at) paths.push_back(text.substr(at, end - at));
        at = end + 1;
      }
    } else {
      if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
      for (size_t at = 0; at < text.size();) {
        size_t end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        while (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) paths.push_back(line);
        at = end + 1;
      }
    }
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

bool indexExists(const std::string& folder) {
  std::error_code ec;
  return fs::exists(fs::path(folder) / kIndexFileName, ec);
}

bool runIndexJob(const EngineIndexJob& job) {
  std::string folder = fieldText(job.indexFolder, sizeof job.indexFolder);
  if (folder.empty()) return false;
  Reporter reporter(job);
  const std::string work = job.workFolder ? job.workFolder : "";
  bool ok = true;
  if (job.actionAdd) ok = addDocuments(job, folder, job.actionCreate != 0, reporter);
  else if (job.actionCreate) createIndex(folder, fieldText(job.indexName, sizeof job.indexName), work);
  if (ok && job.actionCompress) compactIndex(folder);
  forgetOpenIndexes();
  return ok;
}

}  // namespace dtengine
