// The query language end to end: real text files, a real index, EngineSearch.
#include <gtest/gtest.h>

#include "tests/dtengine/engine_fixture.h"

namespace dtengine_test {
namespace {

// Word positions, for reading the expectations below:
//   a.txt  the1 kiwi2 fruit3 is4 green5 bananas6 are7 yellow8 a9 banana10 and11 a12 kiwi13
//   b.txt  apple1 pie2 with3 banana4 war5 and6 peace7 by8 tolstoy9
//   c.txt  bananna1 kiwo2 applies3 applied4
//   d.txt  robert1 met2 rupert3 at4 the5 cafe6 near7 the8 kiwi9 stand10 in11 2024(12)
//   e.txt  kiwi1 kiwi2 peace3 and4 war5 war6 and7 peace8
class QueryLanguageTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    std::vector<fs::path> files = {
        write("docs/a.txt", "The kiwi fruit is green. Bananas are yellow; a banana and a kiwi.\n"),
        write("docs/b.txt", "Apple pie with banana.\r\nWar and peace by Tolstoy.\r\n"),
        write("docs/c.txt", "bananna kiwo applies applied"),
        write("docs/d.txt", "Robert met Rupert at the Caf\xC3\xA9 near the kiwi stand in 2024."),
        write("docs/e.txt", "kiwi kiwi. Peace and war; war and peace."),
    };
    index_ = path("index").string();
    ASSERT_EQ(index(index_, files, nullptr, /*create=*/true), 0);
  }
  std::string index_;
};

TEST_F(QueryLanguageTest, FindsDocumentsAndHitPositions) {
  struct Case {
    const char* query;
    int flags;
    int fuzziness;
    const char* expected;  // documents with their hit positions
  } const kCases[] = {
      // A word, any case, accents folded.
      {"kiwi", 0, 0, "a.txt:2,13 d.txt:9 e.txt:1,2"},
      {"KIWI", 0, 0, "a.txt:2,13 d.txt:9 e.txt:1,2"},
      {"caf\xC3\x89", 0, 0, "d.txt:6"},
      {"cafe", 0, 0, "d.txt:6"},
      {"2024", 0, 0, "d.txt:12"},
      // Adjacent words are a phrase, in order.
      {"kiwi fruit", 0, 0, "a.txt:2,3"},
      {"fruit kiwi", 0, 0, ""},
      {"kiwi, fruit!", 0, 0, "a.txt:2,3"},
      // Quotes keep a connector as a word of the phrase.
      {"\"war and peace\"", 0, 0, "b.txt:5,6,7 e.txt:6,7,8"},
      {"war and peace", 0, 0, "b.txt:5,7 e.txt:3,5,6,8"},
      // and, or, not.
      {"kiwi and banana", 0, 0, "a.txt:2,10,13"},
      {"kiwi AND banana", 0, 0, "a.txt:2,10,13"},
      {"kiwi or tolstoy", 0, 0, "a.txt:2,13 b.txt:9 d.txt:9 e.txt:1,2"},
      {"kiwi and not banana", 0, 0, "d.txt:9 e.txt:1,2"},
      {"kiwi not banana", 0, 0, "d.txt:9 e.txt:1,2"},
      // w/N in either order, only occurrences within N count; one occurrence is not near itself.
      {"kiwi w/5 banana", 0, 0, "a.txt:10,13"},
      {"banana w/5 kiwi", 0, 0, "a.txt:10,13"},
      {"kiwi w/2 banana", 0, 0, ""},
      {"kiwi w/1 kiwi", 0, 0, "e.txt:1,2"},
      {"kiwi w/3 is green", 0, 0, "a.txt:2,4,5"},
      {"\"kiwi fruit\" w/2 green", 0, 0, "a.txt:2,3,5"},
      {"\"kiwi fruit\" w/1 green", 0, 0, ""},
      {"\"kiwi fruit is\" w/1 green", 0, 0, "a.txt:2,3,4,5"},
      // The markers: among the first / last N words.
      {"kiwi w/2 xfirstword", 0, 0, "a.txt:2 e.txt:1,2"},
      {"kiwi w/1 xlastword", 0, 0, "a.txt:13"},
      {"xfirstword kiwi", 0, 0, "e.txt:1"},
      // Wildcards.
      {"app*", 0, 0, "b.txt:1 c.txt:3,4"},
      {"b?nana", 0, 0, "a.txt:10 b.txt:4"},
      {"*ana", 0, 0, "a.txt:10 b.txt:4"},
      {"kiwi*", 0, 0, "a.txt:2,13 d.txt:9 e.txt:1,2"},
      {"*", 0, 0, ""},
      {"?", 0, 0, ""},
      // Parentheses and precedence: phrase, w/N, not, and, or; left to right.
      {"(kiwi or apple) and banana", 0, 0, "a.txt:2,10,13 b.txt:1,4"},
      {"kiwi or apple and banana", 0, 0, "a.txt:2,13 b.txt:1,4 d.txt:9 e.txt:1,2"},
      {"kiwi and banana or tolstoy", 0, 0, "a.txt:2,10,13 b.txt:9"},
      {"banana not kiwi or peace", 0, 0, "b.txt:4,7 e.txt:3,8"},
      {"kiwi w/5 banana not fruit", 0, 0, ""},
      {"kiwi fruit or war", 0, 0, "a.txt:2,3 b.txt:5 e.txt:5,6"},
      {"peace and war w/1 war", 0, 0, "e.txt:3,5,6,8"},
      {"kiwi not banana not peace", 0, 0, "d.txt:9"},
      // Queries that do not parse are read as natural language.
      {"(kiwi", 0, 0, "a.txt:2,13 d.txt:9 e.txt:1,2"},
      {"kiwi and", 0, 0, "a.txt:2,13 d.txt:9 e.txt:1,2"},
      {"kiwi and (banana", 0, 0, "a.txt:2,10,13 b.txt:4 d.txt:9 e.txt:1,2"},
      {"kiwi w/0 banana", 0, 0, "a.txt:2,10,13 b.txt:4 d.txt:9 e.txt:1,2"},
      {"kiwi w/-3 banana", 0, 0, "a.txt:2,10,13 b.txt:4 d.txt:9 e.txt:1,2"},
      {"kiwi (banana)", 0, 0, "a.txt:2,10,13 b.txt:4 d.txt:9 e.txt:1,2"},
      {"\"kiwi fruit", 0, 0, "a.txt:2,3,13 d.txt:9 e.txt:1,2"},
      {"and", 0, 0, ""},
      {"", 0, 0, ""},
      // Natural language: a bag of words, connectors and punctuation left out.
      {"kiwi banana tolstoy", 8, 0, "a.txt:2,10,13 b.txt:4,9 d.txt:9 e.txt:1,2"},
      {"fruit and not kiwi", 8, 0, "a.txt:2,3,13 d.txt:9 e.txt:1,2"},
      // Fuzzy: d = min(f, 1 + (L - 4) / 3) edits, none for L <= 3.
      {"banana", 1, 2, "a.txt:6,10 b.txt:4 c.txt:1"},
      {"kiwi", 1, 2, "a.txt:2,13 c.txt:2 d.txt:9 e.txt:1,2"},
      {"kiw", 1, 2, ""},
      {"ciwi", 1, 2, ""},             // L 4 and 5: an expansion keeps the first letter
      {"beace", 1, 2, ""},
      {"canana", 1, 2, "a.txt:10 b.txt:4"},  // from L 6 on, the first letter may change
      {"tolztoi", 1, 2, "b.txt:9"},   // L 7: two edits at f = 2
      {"tolztoi", 1, 1, ""},          // ... but one at f = 1
      {"tolstyo", 1, 1, "b.txt:9"},   // a swap of neighbours is one edit
      {"toltoi", 1, 10, ""},          // L 6: one edit whatever f
      {"banana fruit", 1, 2, ""},     // expansions inside a phrase too
      {"bananna w/1 kiwo", 1, 2, "c.txt:1,2"},
      // Sound-alike and stemming.
      {"robert", 2, 0, "d.txt:1,3"},
      {"apply", 4, 0, "c.txt:3,4"},
      {"applies", 4, 0, "c.txt:3,4"},
      {"apply", 0, 0, ""},
      // Expansions apply in natural mode too.
      {"apply robert", 8 | 4 | 2, 0, "b.txt:1 c.txt:3,4 d.txt:1,3"},  // apple sounds like apply
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string("query: ") + c.query + " flags " + std::to_string(c.flags));
    SearchOptions options;
    options.flags = c.flags;
    options.fuzziness = c.fuzziness;
    SearchResult result = search(index_, c.query, options);
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(result.describe(), c.expected);
    EXPECT_EQ(result.total, static_cast<int32_t>(result.documents.size()));
    for (const auto& d : result.documents) EXPECT_GT(d.score, 0);
  }
}

TEST_F(QueryLanguageTest, ExactMatchesOutrankExpansionsAndCloserOutranksFarther) {
  // c.txt has only "bananna" (one edit); it must come after both exact documents, even though
  // it is the shortest document.
  SearchOptions fuzzy;
  fuzzy.flags = 1;
  fuzzy.fuzziness = 2;
  SearchResult result = search(index_, "banana", fuzzy);
  ASSERT_EQ(result.documents.size(), 3u);
  EXPECT_EQ(fs::path(result.documents[2].path).filename(), "c.txt");
  EXPECT_LT(result.documents[2].score, result.documents[1].score);

  // Farther variants repeated many times still rank below a single closer one.
  std::vector<fs::path> files = {
      write("rank/one.txt", "programmer"),
      write("rank/two.txt", "programmar and more words in this longer document here"),
      write("rank/three.txt", "progranmar progranmar progranmar progranmar"),
  };
  std::string ranked = path("ranked").string();
  ASSERT_EQ(index(ranked, files), 0);
  fuzzy.fuzziness = 3;
  EXPECT_EQ(search(ranked, "programmer", fuzzy).ranking(), "one.txt two.txt three.txt");

  // Regression: typos beside the exact word once added their own bonus, so a document with
  // one exact mention and three typos outranked one that says the word four times.
  std::string typos = path("typos").string();
  ASSERT_EQ(index(typos, {write("typos/typed.txt", "kiwi kiwo kiwo kiwo"),
                          write("typos/said.txt", "kiwi kiwi kiwi kiwi"),
                          write("typos/other.txt", "apple pear plum")}),
            0);
  fuzzy.fuzziness = 2;
  EXPECT_EQ(search(typos, "kiwi", fuzzy).ranking(), "said.txt typed.txt");
}

TEST_F(QueryLanguageTest, CountsEveryMatchPastTheDocumentLimit) {
  SearchOptions options;
  options.maxFiles = 1;
  SearchResult result = search(index_, "kiwi", options);
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(result.total, 3);
  ASSERT_EQ(result.documents.size(), 1u);
  // The best is the one where kiwi weighs most: e.txt, two of its eight words.
  EXPECT_EQ(fs::path(result.documents[0].path).filename(), "e.txt");
}

TEST_F(QueryLanguageTest, KeepsOnlyTheNamedFileIgnoringCase) {
  SearchOptions options;
  options.fileConditions = "xfilter(name \"D.TXT\")";
  EXPECT_EQ(search(index_, "kiwi", options).describe(), "d.txt:9");
  options.fileConditions = "xfilter(name \"a.txt\") or xfilter(name \"e.txt\")";
  EXPECT_EQ(search(index_, "kiwi", options).describe(), "a.txt:2,13 e.txt:1,2");
  options.fileConditions = "xfilter(name \"nothing.txt\")";
  EXPECT_EQ(search(index_, "kiwi", options).total, 0);
  options.fileConditions = "xfilter(name";
  EXPECT_EQ(search(index_, "kiwi", options).status, -1);
}

TEST_F(QueryLanguageTest, SearchesAFolderWithoutAnIndex) {
  SearchOptions options;
  options.folder = path("docs").string();
  options.fileConditions = "xfilter(name \"a.txt\")";
  SearchResult one = search("", "kiwi w/5 banana", options);
  ASSERT_EQ(one.status, 0);
  EXPECT_EQ(one.describe(), "a.txt:10,13");
  // The same answers as the index, file by file.
  options.fileConditions.clear();
  options.flags = 1;
  EXPECT_EQ(search("", "banana", options).describe(), "a.txt:6,10 b.txt:4 c.txt:1");
  options.flags = 4;
  EXPECT_EQ(search("", "apply", options).describe(), "c.txt:3,4");
  options.folder = path("no-such-folder").string();
  EXPECT_EQ(search("", "kiwi", options).status, -1);
}

TEST_F(QueryLanguageTest, TakesTheQueryFromEitherField) {
  // The fixed field holds at most 254 characters; requestText any length.
  EngineSearchJob job{};
  job.structSize = sizeof job;
  copyField(job.request, "tolstoy");
  job.indexFolder = index_.c_str();
  job.maxFiles = 10;
  int16_t status = -1;
  EngineSearch(&job, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(job.totalFound, 1);

  std::string longQuery;
  while (longQuery.size() < 100 * 1024) longQuery += "zebra ";
  longQuery += "tolstoy";
  SearchOptions natural;
  natural.flags = 8 | 1 | 2 | 4;
  SearchResult result = search(index_, longQuery, natural);
  EXPECT_EQ(result.status, 0);  // bounded: the words past the limit are dropped
  std::string nested(50 * 1024, '(');
  EXPECT_EQ(search(index_, nested + "kiwi", {}).describe(), "a.txt:2,13 d.txt:9 e.txt:1,2");
}

TEST_F(QueryLanguageTest, ReportsEachRetrievedDocumentBestFirst) {
  struct Seen {
    std::vector<std::string> names;
    std::vector<int32_t> scores, hitCounts;
    int polls = 0;
  } seen;
  EngineSearchJob job{};
  job.structSize = sizeof job;
  job.reportCallback = [](EngineReport* report) -> int32_t {
    auto* s = static_cast<Seen*>(report->callbackContext);
    if (report->code == ENGINE_REPORT_POLL) ++s->polls;
    if (report->code == ENGINE_REPORT_FOUND) {
      s->names.push_back(fs::path(report->document->path).filename().string() + "|" + report->document->title);
      s->scores.push_back(report->document->score);
      s->hitCounts.push_back(report->document->hitCount);
    }
    return 0;
  };
  job.callbackContext = &seen;
  job.requestText = "kiwi";
  job.indexFolder = index_.c_str();
  job.maxFiles = 10;
  int16_t status = -1;
  EngineSearch(&job, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(seen.names.size(), 3u);
  EXPECT_EQ(seen.names[0], "e.txt|e.txt");  // no title of its own: the file name
  EXPECT_TRUE(std::is_sorted(seen.scores.rbegin(), seen.scores.rend()));
  EXPECT_EQ(seen.hitCounts[0], 2);
  EXPECT_GE(seen.polls, 1);

  // A non-zero reply to the poll stops the search.
  job.reportCallback = [](EngineReport* report) -> int32_t {
    if (report->code == ENGINE_REPORT_POLL) report->reply = 1;
    return 0;
  };
  EngineSearch(&job, &status);
  EXPECT_EQ(status, -1);
}

TEST_F(QueryLanguageTest, RefusesBadSearchRecords) {
  EngineSearchJob job{};
  job.structSize = sizeof job - 4;
  job.requestText = "kiwi";
  job.indexFolder = index_.c_str();
  int16_t status = 0;
  EngineSearch(&job, &status);
  EXPECT_EQ(status, -1);
  EngineSearch(nullptr, &status);
  EXPECT_EQ(status, -1);
  job.structSize = sizeof job;
  std::string missing = path("no-index").string();
  job.indexFolder = missing.c_str();
  EngineSearch(&job, &status);
  EXPECT_EQ(status, -1);
  job.indexFolder = nullptr;  // neither an index nor a folder
  EngineSearch(&job, &status);
  EXPECT_EQ(status, -1);
}

// A search has a time limit: past it, the engine stops matching, even inside one document's
// word positions, and answers (status 0) with what it found by then, saying it was cut short.
// The document here takes far longer to match than the limit of a millisecond.
TEST_F(EngineTest, ATimeLimitStopsMatchingAndAnswersWithWhatItHas) {
  const char* fruit[] = {"kiwi", "apple", "pear", "plum", "grape", "mango", "lemon", "melon",
                         "berry", "cherry", "peach", "fig", "lime", "date", "olive", "guava"};
  std::string text, query;
  constexpr int kWords = 100000;
  for (int i = 0; i < kWords; ++i) text += std::string(fruit[(i * 7 + i / 16) % 16]) + (i % 20 ? " " : "\n");
  for (const char* word : fruit) query += (query.empty() ? "" : " w/1000000 ") + std::string(word);
  fs::path big = write("docs/big.txt", text);
  const std::string idx = path("index").string();
  ASSERT_EQ(index(idx, {big}, nullptr, true), 0);

  for (bool inFolder : {false, true}) {
    SCOPED_TRACE(inFolder ? "a folder without an index, as the filter searches" : "an index");
    SearchOptions options;
    if (inFolder) options.folder = path("docs").string();
    const std::string searched = inFolder ? "" : idx;
    options.timeLimitMs = 1;
    SearchResult limited = search(searched, query, options);
    EXPECT_EQ(limited.status, 0);
    EXPECT_TRUE(limited.cutShort);
    options.timeLimitMs = 0;
    SearchResult whole = search(searched, query, options);
    EXPECT_FALSE(whole.cutShort);
    EXPECT_EQ(whole.total, 1);
    EXPECT_EQ(whole.documents.at(0).hits.size(), size_t{kWords});
  }
  // A limit the search keeps to changes nothing.
  SearchOptions roomy;
  roomy.timeLimitMs = 600000;
  SearchResult found = search(idx, "kiwi", roomy);
  EXPECT_FALSE(found.cutShort);
  EXPECT_EQ(found.total, 1);
}

// HTML documents: the title's words come first, weigh more, and name the document.
//   guide.htm  kiwi1 guide2 (title) all3 about4 fruit5
//   plain.htm  a1 kiwi2 is3 a4 fruit5 not6 a7 guide8
class HtmlSearchTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    files_ = {write("site/guide.htm", "<html><head><title>Kiwi Guide</title></head><body><p>All about <b>fruit</b>.</p></body></html>"),
              write("site/plain.htm", "<html><body><p>A kiwi is a fruit, not a guide.</p></body></html>")};
    index_ = path("index").string();
    ASSERT_EQ(index(index_, files_, nullptr, true), 0);
  }
  std::vector<fs::path> files_;
  std::string index_;
};

TEST_F(HtmlSearchTest, CountsTitleWordsFirst) {
  EXPECT_EQ(search(index_, "kiwi").describe(), "guide.htm:1 plain.htm:2");
  EXPECT_EQ(search(index_, "fruit").describe(), "guide.htm:5 plain.htm:5");
  EXPECT_EQ(search(index_, "kiwi w/1 xfirstword").describe(), "guide.htm:1");
  SearchResult result = search(index_, "fruit");
  for (const auto& d : result.documents)
    EXPECT_EQ(d.title, fs::path(d.path).filename() == "guide.htm" ? "Kiwi Guide" : "plain.htm");
  // The filter's way: the captured page alone, searched without an index.
  SearchOptions captured;
  captured.folder = path("site").string();
  captured.fileConditions = "xfilter(name \"guide.htm\")";
  EXPECT_EQ(search("", "all about fruit", captured).describe(), "guide.htm:3,4,5");
}

TEST_F(HtmlSearchTest, TitleWordsWeighMore) {
  EXPECT_EQ(search(index_, "guide").ranking(), "guide.htm plain.htm");
  SearchOptions natural;
  natural.flags = ENGINE_SEARCH_NATURAL;
  EXPECT_EQ(search(index_, "guide", natural).ranking(), "guide.htm plain.htm");
}

// Chinese, Japanese and Thai are written without spaces: a word inside a run is found, in
// both modes, at its own characters (one position each), and only there.
TEST_F(EngineTest, AWordInsideARunOfAnUnspacedScriptIsFound) {
  const std::vector<fs::path> files = {
      write("site/zh.htm", "<title>数据库手册</title><p>我们安装了数据库系统。</p>"),
      write("site/ja.htm", "<p>東京都に住んでいます</p>"),
      write("site/th.htm", "<p>ภาษาไทยเป็นภาษาราชการ</p>"),
  };
  const std::string folder = path("index").string();
  ASSERT_EQ(index(folder, files, nullptr, true), 0);
  const struct {
    const char* query;
    int flags;
    const char* expected;
  } kCases[] = {
      {"数据库", 0, "zh.htm:1,2,3,11,12,13"},
      {"数据库系统", 0, "zh.htm:11,12,13,14,15"},
      {"数据库系统", ENGINE_SEARCH_NATURAL, "zh.htm:1,2,3,11,12,13,14,15"},
      {"京都", 0, "ja.htm:2,3"},
      {"京都", ENGINE_SEARCH_NATURAL, "ja.htm:2,3"},
      {"都", 0, "ja.htm:3"},
      {"东京", 0, ""},  // simplified, not the page's 東
      {"ราชการ", 0, "th.htm:15,16,17,18,19,20"},
      {"数据 or 住ん", 0, "ja.htm:5,6 zh.htm:1,2,11,12"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.query);
    SearchOptions options;
    options.flags = c.flags;
    EXPECT_EQ(search(folder, c.query, options).describe(), c.expected);
  }
}

}  // namespace
}  // namespace dtengine_test
