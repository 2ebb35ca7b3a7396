// Helpers of the engine tests: a fresh temporary folder per test (also TMPDIR, so tests run
// in parallel), files written into it, and index runs and searches through the C interface.
#ifndef KAVRA_TESTS_DTENGINE_ENGINE_FIXTURE_H
#define KAVRA_TESTS_DTENGINE_ENGINE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/dtengine/dtengine.h"

namespace dtengine_test {

namespace fs = std::filesystem;

// Copies at most N - 1 bytes and zeroes the rest, so the field ends in a NUL: a 5-byte field given
// "abcdefg" holds "abcd". Longer text is cut silently, and nothing of an earlier, longer value
// remains.
template <size_t N>
inline void copyField(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// Creates missing parent folders and replaces what the file held. Binary mode keeps CR LF, NUL and
// invalid UTF-8 bytes as given; the stream closes on return, so the content is flushed before an
// engine call reads it.
inline void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// Everything a test saw of an index run's reports.
struct RunLog {
  // Grows in step with `lines`, one entry in each per logged report, so codes[1] and lines[1]
  // belong to the same report.
  std::vector<int32_t> codes;
  std::vector<std::string> lines;  // "3007 A=1 B=13 a.txt", "3011 A=2 missing.txt: file not found"
  std::function<int32_t(EngineReport&)> answer;  // reply to polls; null: go on
};

// Engine callback; callbackContext must point to a RunLog that outlives the run. Polls stay out of
// the log but still reach `answer`, so a test can stop a run from a poll.
inline int32_t recordReport(EngineReport* report) {
  auto* log = static_cast<RunLog*>(report->callbackContext);
  if (report->code != ENGINE_REPORT_POLL && report->code != ENGINE_REPORT_POLL_INDEX) {
    log->codes.push_back(report->code);
    std::string line = std::to_string(report->code);
    if (const EngineProgress* p = report->progress) {
      line += " A=" + std::to_string(p->valueA);
      if (report->code == ENGINE_REPORT_DOC_DONE) line += " B=" + std::to_string(p->valueB);
      // The test's root folder has a random name, so only the file name can be compared with fixed
      // text.
      if (p->path) line += " " + fs::path(p->path).filename().string();
      if (p->reason) line += std::string(": ") + p->reason;
    }
    log->lines.push_back(line);
  }
  return log->answer ? log->answer(*report) : 0;
}

struct Found {
  std::string path;
  std::string title;
  int32_t score = 0;
  std::vector<int32_t> hits;
};

struct SearchResult {
  int16_t status = -1;
  int32_t total = 0;
  bool cutShort = false;  // the time limit stopped the search
  std::vector<Found> documents;  // best first

  // "a.txt:2,13 b.txt:1", sorted by file name: the documents and their hit positions.
  std::string describe() const {
    std::vector<std::string> parts;
    for (const auto& d : documents) {
      std::string part = fs::path(d.path).filename().string() + ":";
      for (size_t i = 0; i < d.hits.size(); ++i) part += (i ? "," : "") + std::to_string(d.hits[i]);
      parts.push_back(part);
    }
    // Byte order, so capitals come first: "B.TXT:1" stands before "a.txt:1".
    std::sort(parts.begin(), parts.end());
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
    return out;
  }
  // File names, best first.
  std::string ranking() const {
    std::string out;
    for (const auto& d : documents) out += (out.empty() ? "" : " ") + fs::path(d.path).filename().string();
    return out;
  }
};

struct SearchOptions {
  int flags = 0;
  int fuzziness = 0;
  int maxFiles = 100;
  std::string fileConditions;
  std::string folder;  // search this folder's files when the index is empty
  int timeLimitMs = 0;
};

// The job borrows pointers to the query, the index folder and the result list, so these must live
// until EngineSearch returns.
inline SearchResult search(const std::string& index, const std::string& query, const SearchOptions& options = {}) {
  // At least one item, so the list has storage even when maxFiles is 0; the job itself still gets
  // the 0.
  std::vector<EngineResultItem> items(std::max(options.maxFiles, 1));
  EngineResultList list{items.data(), nullptr, static_cast<int32_t>(items.size()), 0};
  EngineSearchJob job{};
  job.structSize = sizeof job;
  job.requestText = query.c_str();
  job.searchDepth = 16;
  job.searchIndexes = index.empty() ? 0 : 1;
  job.searchFiles = index.empty() ? 1 : 0;
  job.indexFolder = index.empty() ? nullptr : index.c_str();
  copyField(job.folders.path, options.folder);
  copyField(job.fileConditions, options.fileConditions);
  job.textBufferSize = 4096;
  job.results = &list;
  job.maxFiles = static_cast<int16_t>(options.maxFiles);
  job.searchFlags = static_cast<int16_t>(options.flags);
  job.fuzziness = static_cast<int16_t>(options.fuzziness);
  job.timeLimitMs = options.timeLimitMs;
  SearchResult result;
  EngineSearch(&job, &result.status);
  result.total = job.totalFound;
  result.cutShort = job.cutShort != 0;
  for (int32_t i = 0; i < list.count; ++i) {
    // Copied into owned strings and vectors, since the item array goes away with this function.
    Found f{items[i].path, items[i].title, items[i].score, {}};
    f.hits.assign(items[i].hits, items[i].hits + items[i].hitCount);
    result.documents.push_back(std::move(f));
  }
  return result;
}

// A fresh folder for one test, removed afterwards; TMPDIR points into it.
class EngineTest : public ::testing::Test {
 protected:
  // The order matters: temp_directory_path reads TMPDIR, so the root is created under the caller's
  // temporary folder before TMPDIR is pointed into that root, and the engine starts only after
  // that.
  void SetUp() override {
    const char* before = getenv("TMPDIR");
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    saved_tmpdir_ = before ? before : "";
    had_tmpdir_ = before != nullptr;
    std::string pattern = (fs::temp_directory_path() / "dtengine-test-XXXXXX").string();
    // mkdtemp overwrites the X's in the buffer, so `pattern` holds the real folder name
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "tmp");
    setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    EngineStartInfo start{};
    start.structSize = sizeof start;
    copyField(start.privateDir, (root_ / "work").string());
    int16_t status = -1;
    EngineStart(&start, &status);
    ASSERT_EQ(status, 0);
  }
  // Stops the engine before its folders are deleted. Tests may leave read-only or locked entries,
  // so owner rights are added back first; the error_code overloads keep a failure here from
  // throwing.
  void TearDown() override {
    int16_t status = -1;
    EngineStop(&status);
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    // A folder gets its rights in the loop body, before the iterator's next step descends into it.
    for (auto& entry : fs::recursive_directory_iterator(root_, ec))
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
    if (had_tmpdir_) setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
    else unsetenv("TMPDIR");
  }

  fs::path path(const std::string& name) const { return root_ / name; }

  fs::path write(const std::string& name, const std::string& content) {
    writeFile(root_ / name, content);
    return root_ / name;
  }

  // Writes a list file (CR LF lines) of the given paths.
  fs::path writeList(const std::vector<fs::path>& paths, const std::string& name = "list.lst") {
    std::string text;
    for (const auto& p : paths) text += p.string() + "\r\n";
    return write(name, text);
  }

  // Adds or replaces `files` in the index at `folder` and returns the engine's status. Each call
  // rewrites list.lst, so a run still in progress must not depend on that file.
  int16_t index(const std::string& folder, const std::vector<fs::path>& files, RunLog* log = nullptr,
                bool create = false) {
    fs::path list = writeList(files);
    EngineIndexJob job{};
    job.structSize = sizeof job;
    // No callback without a log, because recordReport dereferences the context.
    job.reportCallback = log ? recordReport : nullptr;
    job.callbackContext = log;
    copyField(job.indexName, "test");
    copyField(job.indexFolder, folder);
    job.actionCreate = create ? 1 : 0;
    job.actionAdd = 1;
    job.replaceExisting = 1;
    job.createCaseFolding = 1;
    copyField(job.documents.listFile, list.string());
    // A named variable, because the job keeps only a pointer to it until EngineIndex returns.
    std::string work = (root_ / "work").string();
    job.workFolder = work.c_str();
    int16_t status = -1;
    EngineIndex(&job, &status);
    return status;
  }

  fs::path root_;

 private:
  std::string saved_tmpdir_;
  // Tells an unset TMPDIR from an empty one, so TearDown can unset it again.
  bool had_tmpdir_ = false;
};

}  // namespace dtengine_test

#endif  // KAVRA_TESTS_DTENGINE_ENGINE_FIXTURE_H
