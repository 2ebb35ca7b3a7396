// Test helpers: a fresh folder with its own TMPDIR, index runs and searches through the
// engine's C interface, and the words a document has at given positions.
#ifndef KAVRA_TESTS_DTENGINE_FORMATS_ENGINE_SUPPORT_H
#define KAVRA_TESTS_DTENGINE_FORMATS_ENGINE_SUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dtengine/dtengine.h"
#include "platform/dtengine/extract.h"
#include "platform/dtengine/tokenizer.h"

namespace kavra_test {

namespace fs = std::filesystem;

inline const std::string kFixtures = KAVRA_FIXTURES;

// A fresh folder for the running test; TMPDIR points into it (tests run as processes of
// their own, so this isolates "~dtpdf.tmp" and every other temporary file).
inline fs::path freshFolder(const std::string& tag) {
  // In SetUpTestSuite there is a suite but no test yet.
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
  std::string name = test != nullptr ? test->name() : suite != nullptr ? suite->name() : "any";
  fs::path folder = fs::path(::testing::TempDir()) / (tag + "-" + std::to_string(getpid()) + "-" + name);
  fs::remove_all(folder);
  fs::create_directories(folder / "tmp");
  setenv("TMPDIR", (folder / "tmp").c_str(), 1);
  return folder;
}

struct IndexRun {
  bool ok = false;
  std::vector<std::string> skipped;  // "path: reason"
  int documentsInIndex = 0;
};

inline int32_t recordIndexReport(EngineReport* report) {
  auto* run = static_cast<IndexRun*>(report->callbackContext);
  const EngineProgress* p = report->progress;
  if (report->code == ENGINE_REPORT_DOC_SKIPPED && p != nullptr)
    run->skipped.push_back(std::string(p->path ? p->path : "") + ": " + (p->reason ? p->reason : ""));
  if (report->code == ENGINE_REPORT_RUN_END && p != nullptr) run->documentsInIndex = p->valueA;
  return 0;
}

// Adds files to the index in folder, creating it when asked.
inline IndexRun indexFiles(const fs::path& index, const std::vector<std::string>& files, bool create) {
  IndexRun run;
  fs::path list = index.parent_path() / (index.filename().string() + ".lst");
  fs::create_directories(index.parent_path());
  {
    std::ofstream out(list, std::ios::binary);
    for (const std::string& file : files) out << file << "\r\n";
  }
  EngineIndexJob job{};
  job.structSize = sizeof job;
  job.reportCallback = recordIndexReport;
  job.callbackContext = &run;
  std::strcpy(job.indexName, "kavra");
  std::strcpy(job.indexFolder, index.c_str());
  job.actionCreate = create ? 1 : 0;
  job.actionAdd = 1;
  job.replaceExisting = 1;
  job.createCaseFolding = 1;
  std::strcpy(job.documents.listFile, list.c_str());
  int16_t status = -1;
  EngineIndex(&job, &status);
  run.ok = status == 0;
  return run;
}

struct Found {
  std::string path, title;
  std::vector<int32_t> hits;
};

// Searches the index; fileName, when given, keeps only that file. resultsHandle, when not 0,
// keeps the results for EnginePdfHighlight.
inline std::vector<Found> searchIndex(const fs::path& index, const std::string& query,
                                      const std::string& fileName = "", int32_t resultsHandle = 0) {
  std::vector<EngineResultItem> items(64);
  EngineResultList results{items.data(), nullptr, static_cast<int32_t>(items.size()), 0};
  EngineSearchJob job{};
  job.structSize = sizeof job;
  job.requestText = query.c_str();
  if (!fileName.empty())
    std::snprintf(job.fileConditions, sizeof job.fileConditions, "xfilter(name \"%s\")", fileName.c_str());
  job.searchDepth = 16;
  job.searchIndexes = 1;
  std::string folder = index.string();
  job.indexFolder = folder.c_str();
  job.textBufferSize = 4096;
  job.resultsHandle = resultsHandle;
  job.results = &results;
  job.maxFiles = static_cast<int16_t>(items.size());
  int16_t status = -1;
  EngineSearch(&job, &status);
  std::vector<Found> found;
  if (status != 0) return found;
  for (int32_t i = 0; i < results.count; ++i)
    found.push_back({items[i].path, items[i].title, std::vector<int32_t>(items[i].hits, items[i].hits + items[i].hitCount)});
  return found;
}

// The words of a document at the given positions, as they stand in the document: title
// words from 1, then the body (tokenizer.h's numbering, counted here on our own).
class WordsAt : public dtengine::ExtractSink {
 public:
  explicit WordsAt(const std::string& path) {
    const dtengine::FormatReader* reader = dtengine::findReader(path);
    if (reader != nullptr) reader->extract(path, *this);
    if (body_) body_->finish();
  }
  void title(std::string_view text) override {
    dtengine::Tokenizer title(
        [&](const dtengine::Word& word) {
          words_[word.position] = std::string(text.substr(word.beginInFirst, word.endInLast - word.beginInFirst));
        },
        1);
    title.feedText(text);
    title.finish();
    titleWords_ = title.wordCount();
  }
  void property(std::string_view, std::string_view) override {}
  void piece(const dtengine::TextPiece& piece) override {
    if (!body_)
      body_.emplace([this](const dtengine::Word& word) { onWord(word); }, dtengine::firstBodyPosition(titleWords_));
    pieces_.emplace_back(piece.text);
    body_->feed(piece);
  }

  std::vector<std::string> at(const std::vector<int32_t>& positions) const {
    std::vector<std::string> out;
    for (int32_t p : positions) {
      auto found = words_.find(static_cast<uint32_t>(p));
      out.push_back(found == words_.end() ? "?" + std::to_string(p) : found->second);
    }
    return out;
  }

 private:
  void onWord(const dtengine::Word& word) {
    std::string text;
    for (uint64_t i = word.firstPiece; i <= word.lastPiece; ++i) {
      const std::string& piece = pieces_[i];
      size_t begin = i == word.firstPiece ? word.beginInFirst : 0;
      size_t end = i == word.lastPiece ? word.endInLast : piece.size();
      text += piece.substr(begin, end - begin);
    }
    words_[word.position] = text;
  }

  uint32_t titleWords_ = 0;
  std::optional<dtengine::Tokenizer> body_;
  std::vector<std::string> pieces_;
  std::map<uint32_t, std::string> words_;
};

}  // namespace kavra_test

#endif  // KAVRA_TESTS_DTENGINE_FORMATS_ENGINE_SUPPORT_H
