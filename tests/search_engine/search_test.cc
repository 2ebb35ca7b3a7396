/*
 * Checks how a query becomes a ranked list of document numbers, first piece by piece and then with
 * the real engine. The first tests need no index: they feed in file names, option files, an
 * environment variable and hand-made engine reports, which go through CSearchInternal::Report into
 * a CHitList and are then ranked, scaled and cut by FinishHits. The tests on SearchIndexTest start
 * the engine, index 29 small text files and search them through CSearch. Hit lists are reused from
 * one search to the next, so the expectations also rely on each search replacing the earlier
 * result.
 */
#include "search/engine/search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "search/engine/engine_start.h"
#include "search/engine/search_internal.h"
#include "tests/support/temp_dir.h"

namespace {

using testhost::TempDir;

// Writes each value as four bytes, lowest first, whatever the byte order of the host: 7 becomes 07
// 00 00 00. The cast to unsigned makes the shift well defined for negative values too.
std::string OptionsFile(std::initializer_list<int32_t> values) {
  std::string bytes;
  for (int32_t v : values)
    for (int shift = 0; shift < 32; shift += 8) bytes += char(uint32_t(v) >> shift & 0xFF);
  return bytes;
}

TEST(DocumentNumberTest, ReadsTheNumberFromTheFileName) {
  // The name after the last slash of either kind, less its last extension, must be kvr in either
  // case plus five characters, read as hexadecimal: 00012 is 0x12, or 18. Zero means that the path
  // names no site document.
  const std::pair<const char*, uint32_t> kCases[] = {
      {"docs\\kvr00000\\kvr00012.htm", 18},
      {"/site/docs/kvr00000/kvr00012.htm", 18},
      {"KVR00012.PDF", 18},
      {"kvr0001A.txt", 26},
      {"kvr00012", 18},         // no extension
      {"kvr0001g.htm", 1},      // reading stops at the first non-digit
      {"kvrzzzzz.htm", 0},
      {"kvr12.htm", 0},         // too short
      {"kvr000123.htm", 0},     // too long
      {"abc00012.htm", 0},
      {"kvr00012.tar.gz", 0},   // only the last extension goes
      {"docs/kvr00012.d/", 0},  // a folder
      {"", 0},
      {nullptr, 0},
  };
  for (auto [path, number] : kCases) {
    SCOPED_TRACE(path ? path : "(null)");
    EXPECT_EQ(DocumentNumberFromPath(path), number);
  }
}

TEST(SearchOptionsTest, FlagsAndFuzzinessComeFromTheOptionsFile) {
  TempDir dir;
  CSearch defaults(dir.path());  // no qfind.opt: fuzzy search, fuzziness 2
  EXPECT_EQ(defaults.GetSearchFlags(), 1);
  EXPECT_EQ(defaults.GetFuzziness(), 2);

  // The fifth value, 7, comes back as the fuzziness. Flags 6 are 2 + 4, without the 1 of the
  // defaults, so the file replaces the defaults instead of adding to them.
  dir.Write("qfind.opt", OptionsFile({0, 1, 1, 0, 7, 1}));
  CSearch search(dir.path());
  EXPECT_EQ(search.GetSearchFlags(), 6);
  EXPECT_EQ(search.GetFuzziness(), 7);

  // The most recent search decides flag 8, whether or not the engine answered.
  CHitList hits;
  // The argument true adds 8 to the stored 6 and gives 14; false in the next search takes it off
  // again.
  search.Search("kiwi", &hits, 10, true);
  EXPECT_EQ(search.GetSearchFlags(), 14);
  search.Search("kiwi", &hits, 10, false);
  EXPECT_EQ(search.GetSearchFlags(), 6);
}

// And says so: on the hits (for the page) and once on standard error, not as "0 found".
TEST(SearchOptionsTest, SearchWithoutAnIndexFindsNothingAndSaysWhy) {
  TempDir dir;
  CSearch search(dir.File("index"));
  CHitList hits;
  // Old content, so that the test fails if an unsuccessful search leaves earlier hits or an
  // earlier total in the list.
  hits.AddHit(3, 50, "left over");
  hits.total = 7;
  testing::internal::CaptureStderr();
  // The result is 1 here just as for a search that succeeds, so a caller has to look at the
  // notices to tell them apart.
  EXPECT_EQ(search.Search("kiwi", &hits, 10, false), 1);
  EXPECT_EQ(hits.describe(), "total 0:");
  EXPECT_EQ(hits.notices, uint32_t{kNoticeIndexUnreadable});
  // Still inside the capture: a second failing search with another query must add no second line.
  search.Search("pear", &hits, 10, false);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "search: the index in " + dir.File("index") +
                      " cannot be read (missing or damaged): publish the site again\n");
}

TEST(SearchOptionsTest, TheTimeLimitComesFromTheEnvironment) {
  // The value is in seconds and may have a fraction. Text that is not wholly a number, or is
  // negative, gives the default of 5000 ms; 0 is kept as 0, and 1e9 is capped at 86400000 ms,
  // which is 24 hours.
  const struct {
    const char* value;  // null: unset
    int32_t ms;
  } kCases[] = {{nullptr, 5000}, {"", 5000}, {"2.5", 2500}, {"0", 0}, {"12", 12000},
                {"ten", 5000}, {"-1", 5000}, {"3s", 5000}, {"1e9", 86400000}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    if (c.value)
      setenv("KAVRA_SEARCH_SECONDS", c.value, 1);
    else
      unsetenv("KAVRA_SEARCH_SECONDS");
    EXPECT_EQ(SearchTimeLimitFromEnvironment(), c.ms);
    // A new CSearch takes its limit from the environment, so the variable has to be set before the
    // object is made.
    EXPECT_EQ(CSearch("/nowhere/index").GetTimeLimitMs(), c.ms);
  }
  // The variable belongs to the whole process; left at 1e9 it would change the limit of searches
  // in later tests.
  unsetenv("KAVRA_SEARCH_SECONDS");
}

TEST(SearchQueryTest, TheEngineGetsAtMost254Bytes) {
  const std::string kEuro = "\xe2\x82\xac";
  struct Case {
    std::string query;
    std::string expected;
  };
  // A character of three bytes is kept or dropped whole: 253 + 3 is past 254, so the euro sign
  // goes, while 251 + 3 is exactly 254, so it stays and only the x is lost.
  const Case kCases[] = {
      {std::string(300, 'q'), std::string(254, 'q')},
      {std::string(254, 'q'), std::string(254, 'q')},
      {"kiwi and banana", "kiwi and banana"},
      {std::string(253, 'q') + kEuro, std::string(253, 'q')},  // not half a character
      {std::string(251, 'q') + kEuro + "x", std::string(251, 'q') + kEuro},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.query.size());
    char request[256];
    // With the buffer full of x, the terminating zero has to come from CopyQueryText; in zeroed
    // memory a missing one would go unnoticed.
    std::memset(request, 'x', sizeof request);
    CopyQueryText(request, c.query);
    EXPECT_EQ(std::string(request), c.expected);
  }
}

// Reports as the engine sends them during a search, with chosen raw scores.
class SearchReportTest : public ::testing::Test {
 protected:
  // Sends one found report without running the engine. The report and its document live only for
  // this call, so the hit list cannot rely on pointers into them.
  void Found(const std::string& path, int32_t score, const char* title = "") {
    EngineDocInfo document{};
    document.structSize = sizeof document;
    document.path = path.c_str();
    document.title = title;
    document.score = score;
    EngineReport report{};
    report.structSize = sizeof report;
    report.code = ENGINE_REPORT_FOUND;
    report.document = &document;
    EXPECT_EQ(CSearchInternal::Report(search_, &hits_, report), 0);
  }
  // The number is written as five hexadecimal digits, the form DocumentNumberFromPath reads: 25
  // becomes kvr00019.
  static std::string Doc(uint32_t number) {
    char path[64];
    std::snprintf(path, sizeof path, "/site/docs/kvr00000/kvr%05x.htm", number);
    return path;
  }

  TempDir dir_;
  CSearch search_{dir_.path()};
  CHitList hits_;
};

TEST_F(SearchReportTest, ScoresAreNormalisedAgainstTheBest) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, int32_t>> reports;  // document, raw score
    const char* expected;
  };
  // A score is raw * 100 / best in whole numbers, so 1 against 50 gives 2. A positive score that
  // would round down to 0 is raised to 1, but with a best of 0 all stay 0. The product for
  // 2000000000 does not fit in 32 bits. Document 0 is left out before the best is chosen, so 10
  // becomes 100 rather than 11.
  const Case kCases[] = {
      {"50 and 1", {{1, 50}, {2, 1}}, "total 2: 1/100 2/2"},
      {"1 and 1000", {{1, 1}, {2, 1000}}, "total 2: 2/100 1/1"},  // 1 * 100 / 1000 is 0
      {"equal scores keep their order", {{5, 7}, {3, 7}, {9, 7}}, "total 3: 5/100 3/100 9/100"},
      {"best 0", {{1, 0}, {2, 0}}, "total 2: 1/0 2/0"},
      {"no overflow of large raw scores", {{1, 2000000000}, {2, 1000000000}},
       "total 2: 1/100 2/50"},
      {"number 0 is not a site document", {{0, 90}, {4, 10}}, "total 2: 4/100"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    hits_.Clear();
    for (auto [doc, score] : c.reports) Found(Doc(doc), score);
    // The total is the number of reports, not of kept hits, which is why the case with document 0
    // still says 2.
    FinishHits(hits_, true, int32_t(c.reports.size()), 10);
    EXPECT_EQ(hits_.describe(), c.expected);
  }
}

// The readme is no site document, so its 80 does not count as the best: 20 against 40 gives 50. A
// null title becomes an empty one, which keeps titles in step with documents.
TEST_F(SearchReportTest, OtherPathsAndTitles) {
  Found("/elsewhere/readme.txt", 80);
  Found("KVR0000A.PDF", 40, nullptr);
  Found(Doc(3), 20, "Kiwi fruit");
  FinishHits(hits_, true, 3, 10);
  EXPECT_EQ(hits_.describe(), "total 3: 10/100 3/50");
  EXPECT_EQ(hits_.titles, (std::vector<std::string>{"", "Kiwi fruit"}));
}

TEST_F(SearchReportTest, MoreMatchesThanMaxHitsKeepsTheBestAndTheTotal) {
  // The best documents are reported last, so collecting must not stop at ten hits; the list is cut
  // only after ranking, leaving 25 down to 16.
  for (uint32_t doc = 1; doc <= 25; ++doc) Found(Doc(doc), int32_t(doc));
  FinishHits(hits_, true, 25, 10);
  ASSERT_EQ(hits_.Count(), 10);
  EXPECT_EQ(hits_.total, 25);
  EXPECT_EQ(hits_.docs.front(), 25u);
  EXPECT_EQ(hits_.docs.back(), 16u);
}

TEST_F(SearchReportTest, FailedSearchHasNoTotalButKeepsWhatWasReported) {
  Found(Doc(1), 300);
  Found(Doc(2), 30);
  // With false the engine's count of 99 is not used, yet the scores are still scaled: 30 * 100 /
  // 300 is 10.
  FinishHits(hits_, false, 99, 10);
  EXPECT_EQ(hits_.describe(), "total 0: 1/100 2/10");
}

TEST_F(SearchReportTest, PollsAreAnsweredAndStrayReportsIgnored) {
  EngineReport poll{};
  poll.structSize = sizeof poll;
  poll.code = ENGINE_REPORT_POLL;
  // Starts at a value other than 0, so the 0 expected below has to be written by Report.
  poll.reply = 5;
  EXPECT_EQ(CSearchInternal::Report(search_, &hits_, poll), 0);
  EXPECT_EQ(poll.reply, 0);

  // A found report outside a search, and one without its document, add nothing.
  EngineDocInfo document{};
  std::string path = Doc(1);
  document.path = path.c_str();
  document.score = 5;
  EngineReport found{};
  found.code = ENGINE_REPORT_FOUND;
  found.document = &document;
  EXPECT_EQ(CSearchInternal::Report(search_, nullptr, found), 0);
  found.document = nullptr;
  EXPECT_EQ(CSearchInternal::Report(search_, &hits_, found), 0);
  EXPECT_EQ(hits_.Count(), 0);
}

TEST(EngineStartTest, WorkFolderIsMadeAndRemoved) {
  TempDir temp;
  // Both sides use one folder and differ only in the trailing slash, so here one side is stopped
  // before the other starts.
  EXPECT_EQ(EngineWorkFolder(EngineSide::kRequestService), temp.path() + "/dtsearch/");
  EXPECT_EQ(EngineWorkFolder(EngineSide::kViewerWindow), temp.path() + "/dtsearch");

  EXPECT_TRUE(StartEngine(EngineSide::kViewerWindow, "/opt/kavra/"));  // counts either way
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() + "/dtsearch"));
  StopEngine(EngineSide::kViewerWindow, true);
  EXPECT_FALSE(std::filesystem::exists(temp.path() + "/dtsearch"));

  // Whether the engine itself starts does not matter: the folder is expected in either case, and
  // is expected to be gone after StopEngine is given the result.
  bool started = StartEngine(EngineSide::kRequestService, "/opt/kavra/");
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() + "/dtsearch"));
  StopEngine(EngineSide::kRequestService, started);
  EXPECT_FALSE(std::filesystem::exists(temp.path() + "/dtsearch"));
}

}  // namespace

// ---- On a real index ------------------------------------------------------------------

// A site of kvrXXXXX.txt documents indexed by the engine: documents 1..25 mention kiwi
// (document n n times), 26..28 only banana, 29 neither.
class SearchIndexTest : public ::testing::Test {
 protected:
  // A fatal failure in here skips the test body, but TearDown still runs and passes on started_,
  // which is false if the engine did not start.
  void SetUp() override {
    started_ = StartEngine(EngineSide::kRequestService, dir_.path());
    ASSERT_TRUE(started_) << "the engine did not start";
    std::string list;
    for (uint32_t doc = 1; doc <= 29; ++doc) {
      std::string text = "Document " + std::to_string(doc) + " about fruit.\n";
      // From document 26 on the condition fails at once, so no document holds both kiwi and
      // banana; the natural language test depends on that.
      for (uint32_t i = 0; doc <= 25 && i < doc; ++i) text += "A kiwi grows here.\n";
      if (doc >= 26 && doc <= 28) text += "A banana ripens.\n";
      char name[64];
      std::snprintf(name, sizeof name, "docs/kvr00000/kvr%05x.txt", doc);
      list += dir_.Write(name, text) + "\n";
    }
    std::filesystem::create_directories(index());
    EngineIndexJob job{};
    job.structSize = sizeof job;
    std::snprintf(job.indexName, sizeof job.indexName, "index");
    std::snprintf(job.indexFolder, sizeof job.indexFolder, "%s", index().c_str());
    job.actionCreate = 1;
    job.actionAdd = 1;
    job.replaceExisting = 1;
    job.createCaseFolding = 1;
    std::snprintf(job.documents.listFile, sizeof job.documents.listFile, "%s",
                  dir_.Write("files.lst", list).c_str());
    // The job keeps only a pointer to this text, so the string has to live until EngineIndex
    // returns.
    std::string work = EngineWorkFolder(EngineSide::kRequestService);
    job.workFolder = work.c_str();
    // Not 0 to begin with, so a call that never sets the status counts as a failure.
    int16_t status = -1;
    EngineIndex(&job, &status);
    ASSERT_EQ(status, 0) << "indexing failed";
  }
  void TearDown() override { StopEngine(EngineSide::kRequestService, started_); }

  std::string index() const { return dir_.File("index"); }

  TempDir dir_;
  bool started_ = false;
};

// A search that runs out of its time answers with what it found and says it was cut short:
// one document long enough that matching 16 words within 1,000,000 of each other takes far
// more than a millisecond.
TEST_F(SearchIndexTest, ASearchPastItsTimeSaysItWasCutShort) {
  std::string text, query;
  const char* fruit[] = {"kiwi", "apple", "pear", "plum", "grape", "mango", "lemon", "melon",
                         "berry", "cherry", "peach", "fig", "lime", "date", "olive", "guava"};
  // As 7 and 16 share no factor, each run of 16 words holds every fruit once, and i / 16 shifts
  // the starting word from one run to the next.
  for (int i = 0; i < 100000; ++i) text += std::string(fruit[(i * 7 + i / 16) % 16]) + (i % 20 ? " " : "\n");
  // Joins the 16 words with 15 distance operators. The text has only 100000 words, so any two of
  // them are within the distance and the document does match.
  for (const char* word : fruit) query += (query.empty() ? "" : " w/1000000 ") + std::string(word);
  // 1e is 30, the first number not used by SetUp, and so the document expected at the end.
  const std::string big = dir_.Write("docs/kvr00000/kvr0001e.txt", text);
  EngineIndexJob job{};
  job.structSize = sizeof job;
  std::snprintf(job.indexFolder, sizeof job.indexFolder, "%s", index().c_str());
  // Without actionCreate the job adds to the index SetUp made. The documents already there lack
  // most of the fruit words and cannot match.
  job.actionAdd = 1;
  std::snprintf(job.documents.listFile, sizeof job.documents.listFile, "%s", dir_.Write("big.lst", big).c_str());
  int16_t status = -1;
  EngineIndex(&job, &status);
  ASSERT_EQ(status, 0);

  CSearch search(index());
  CHitList hits;
  search.SetTimeLimitMs(1);
  search.Search(query, &hits, 10, false);
  EXPECT_EQ(hits.notices, uint32_t{kNoticeCutShort});
  // Zero lifts the limit. The same query then finishes, and the earlier notice has to be gone from
  // the reused list.
  search.SetTimeLimitMs(0);
  search.Search(query, &hits, 10, false);
  EXPECT_EQ(hits.notices, 0u);
  EXPECT_EQ(hits.describe(), "total 1: 30/100");
}

TEST_F(SearchIndexTest, RanksTheBestFirstAndReportsTheTotal) {
  CSearch search(index());
  CHitList hits;
  EXPECT_EQ(search.Search("kiwi", &hits, 10, false), 1);
  ASSERT_EQ(hits.Count(), 10);
  EXPECT_EQ(hits.total, 25);
  EXPECT_EQ(hits.scores.front(), 100u);
  // Which ten of the 25 documents come first is left to the engine; only the ranges and the
  // falling order of the scores are fixed.
  for (int i = 0; i < hits.Count(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(hits.docs[i], 1u);
    EXPECT_LE(hits.docs[i], 25u);
    EXPECT_GE(hits.scores[i], 1u);
    EXPECT_LE(hits.scores[i], 100u);
    if (i > 0) {
      EXPECT_LE(hits.scores[i], hits.scores[i - 1]);
    }
    EXPECT_EQ(hits.titles[i].empty(), false);
  }

  search.Search("banana", &hits, 100, false);
  std::vector<uint32_t> docs = hits.docs;
  // Each of the three mentions banana once, so their order among themselves is not part of the
  // test.
  std::sort(docs.begin(), docs.end());
  EXPECT_EQ(docs, (std::vector<uint32_t>{26, 27, 28}));
  EXPECT_EQ(hits.total, 3);

  search.Search("pineapple", &hits, 100, false);
  EXPECT_EQ(hits.describe(), "total 0:");
}

TEST_F(SearchIndexTest, NaturalLanguageFindsAnyOfTheWords) {
  CSearch search(index());
  CHitList hits;
  // Without natural language, "and" asks for both words in one document, which none has. With it,
  // either word is enough: 25 + 3 is 28.
  search.Search("kiwi and banana", &hits, 100, false);
  EXPECT_EQ(hits.total, 0);
  search.Search("kiwi banana", &hits, 100, true);
  EXPECT_EQ(hits.total, 28);
  EXPECT_EQ(search.GetSearchFlags() & ENGINE_SEARCH_NATURAL, ENGINE_SEARCH_NATURAL);
}

TEST_F(SearchIndexTest, OnlyTheFirst254BytesOfTheQueryAreSearched) {
  CSearch search(index());
  CHitList hits;
  // The word and its 248 spaces fill exactly 254 bytes, so " or kiwi" is cut off and only the
  // three banana documents remain. The short query below shows that "or" would otherwise find 28.
  std::string query = "banana" + std::string(248, ' ') + " or kiwi";
  search.Search(query, &hits, 100, false);
  EXPECT_EQ(hits.total, 3);
  search.Search("banana or kiwi", &hits, 100, false);
  EXPECT_EQ(hits.total, 28);
}

TEST_F(SearchIndexTest, StoredOptionsReachTheEngine) {
  CHitList hits;
  CSearch fuzzy(index());  // no qfind.opt: fuzzy, fuzziness 2
  // One letter away from kiwi, so only a fuzzy search finds the 25 documents.
  fuzzy.Search("kiwo", &hits, 100, false);
  EXPECT_EQ(hits.total, 25);

  // The fuzziness, fifth in the file, is still 2, so the missing hits come from fuzzy search being
  // off and not from a smaller tolerance.
  dir_.Write("index/qfind.opt", OptionsFile({1, 0, 0, 0, 2, 0}));
  CSearch exact(index());
  exact.Search("kiwo", &hits, 100, false);
  EXPECT_EQ(hits.total, 0);
}
