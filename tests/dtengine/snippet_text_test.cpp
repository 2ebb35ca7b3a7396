// Snippets: the text kept for them, the passages chosen around hits, and EngineSnippet on a
// real index.
#include "platform/dtengine/snippet_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/dtengine/engine_fixture.h"

namespace dtengine_test {
namespace {

using dtengine::SnippetOptions;
using dtengine::SnippetTextBuilder;
using dtengine::TextPiece;
using dtengine::Tokenizer;
using dtengine::Word;

// A record built as an index run builds it: each piece to the builder, then to the tokenizer.
struct Piece {
  std::string text;
  bool joinsNext = false;
};
std::string Record(const std::vector<Piece>& pieces, uint32_t titleWords = 0, const std::string& path = "doc.htm",
                   std::vector<std::pair<uint32_t, uint32_t>> weak = {}) {
  SnippetTextBuilder builder;
  Tokenizer tokenizer([&](const Word& word) { builder.word(word); });
  for (const Piece& piece : pieces) {
    TextPiece text;
    text.text = piece.text;
    text.joinsNext = piece.joinsNext;
    builder.piece(text);
    tokenizer.feed(text);
  }
  tokenizer.finish();
  for (auto [first, count] : weak) builder.weak(first, count);
  return builder.finish(path, titleWords);
}

// What a search tells of its hits besides their positions: joined runs and rarities.
struct HitFacts {
  std::vector<int32_t> joined;
  uint8_t rarity = 1;  // of the hits rare does not list
  std::vector<dtengine::RareHit> rare;
};

std::string Snippet(const std::string& record, std::vector<int32_t> hits, size_t maxChars = 200,
                    const std::string& path = "doc.htm", const HitFacts& facts = {}) {
  SnippetOptions options;
  options.maxChars = maxChars;
  options.beforeHit = "[";
  options.afterHit = "]";
  options.ellipsis = "...";
  dtengine::SnippetHits given;
  given.positions = hits;
  given.joined = facts.joined;
  given.rarity = facts.rarity;
  given.rare = facts.rare;
  return dtengine::makeSnippet(record, path, given, options);
}

// "w1 w2 ... wN", one piece.
std::string Words(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += (text.empty() ? "w" : " w") + std::to_string(i);
  return text;
}

TEST(SnippetTextTest, QuotesTheTextAroundTheHitsEscapedAndCutAtWords) {
  struct Case {
    std::vector<Piece> pieces;
    std::vector<int32_t> hits;
    size_t maxChars;
    std::string expected;
  };
  const Case kCases[] = {
      // Short enough to quote whole; the marks before the first and after the last word too.
      {{{"(The kiwi vine & its <frost>.)"}}, {2}, 200, "(The [kiwi] vine &amp; its &lt;frost&gt;.)"},
      // Blank runs and line breaks read as one space; pieces that do not join are apart.
      {{{"Kiwi\n\n   vines"}, {"grow"}, {"fast."}}, {1, 3}, 200, "[Kiwi] vines [grow] fast."},
      // A word split by a piece that joins stays one word (a character reference inside it).
      {{{"caf", true}, {"\xC3\xA9"}, {" au lait"}}, {1}, 200, "[caf\xC3\xA9] au lait"},
      // Consecutive hits apart by a blank are one hit; apart by a mark, two.
      {{{"the kiwi vine, the kiwi -- vine. Kiwi"}}, {2, 3, 5, 6, 7}, 200,
       "the [kiwi vine], the [kiwi] -- [vine]. [Kiwi]"},
      // A budget smaller than the text: whole words around the hit, two after for one before.
      {{{Words(1, 40)}}, {20}, 40, "...w17 w18 w19 [w20] w21 w22 w23 w24 w25 w26..."},
      {{{Words(1, 40)}}, {1}, 40, "[w1] w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12..."},
      {{{Words(1, 40)}}, {40}, 40, "...w31 w32 w33 w34 w35 w36 w37 w38 w39 [w40]"},
      // Forty characters at the least.
      {{{Words(1, 40)}}, {1}, 5, "[w1] w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12..."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pieces.front().text);
    EXPECT_EQ(Snippet(Record(c.pieces), c.hits, c.maxChars), c.expected);
  }
}

TEST(SnippetTextTest, RareWordsChooseThePassageAndRunsThatBelongTogetherAreMarkedOnce) {
  struct Case {
    const char* what;
    std::vector<Piece> pieces;
    std::vector<int32_t> hits;
    HitFacts facts;
    std::string expected;
  };
  const std::string filler = Words(1, 40);
  const Case kCases[] = {
      {"common words far from the rare one do not choose the passage",
       {{"to a to a to a " + filler + " csv here"}}, {1, 2, 3, 4, 5, 6, 47}, {{}, 0, {{47, 20}}},
       "...w33 w34 w35 w36 w37 w38 w39 w40 [csv] here"},
      {"a common word between marked words reads on with them; one apart is not marked",
       {{"how to read a csv file, or to read"}}, {1, 2, 3, 4, 5, 6, 8, 9},
       {{}, 0, {{1, 5}, {3, 3}, {5, 17}, {6, 2}, {9, 3}}}, "[how to read a csv file], or to [read]"},
      {"when every hit is of a common word, all are marked", {{"to be or not"}}, {1, 2}, {{}, 0, {}}, "[to be] or not"},
      {"one query word the tokenizer split is one mark", {{"set checkpoint_timeout high"}}, {2, 3}, {{3}, 1, {}},
       "set [checkpoint_timeout] high"},
      {"one phrase occurrence across a comma is one mark; other hits so apart are two",
       {{"kiwi, vine and kiwi, vine"}}, {1, 2, 4, 5}, {{2}, 1, {}}, "[kiwi, vine] and [kiwi], [vine]"},
      // As an HTML page gives "sea<i>shell</i>": the tag alone ends the word.
      {"hits with nothing between them are one mark", {{"sea", true}, {""}, {"shell", true}, {""}, {" shore"}}, {1, 2},
       {{}, 1, {}}, "[seashell] shore"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Snippet(Record(c.pieces), c.hits, 40, "doc.htm", c.facts), c.expected);
  }
}

TEST(SnippetTextTest, HitsFarApartGiveTwoPassages) {
  const std::string record = Record({{Words(1, 400)}});
  // Both hits fit one window: one passage.
  EXPECT_EQ(Snippet(record, {100, 104}, 40), "...w99 [w100] w101 w102 w103 [w104] w105 w106...");
  // Far apart: a passage for each, in text order, half the budget each.
  EXPECT_EQ(Snippet(record, {10, 300}, 40), "...w9 [w10] w11 w12 w13... w299 [w300] w301 w302...");
  // Three hits in one place and one elsewhere: the place with more first in weight, both shown.
  EXPECT_EQ(Snippet(record, {50, 200, 201, 203}, 40), "...w49 [w50] w51 w52 w53... [w200 w201] w202 [w203]...");
  // Two passages that meet read on without an ellipsis between them.
  EXPECT_EQ(Snippet(record, {10, 20, 21, 22}, 40).find("... ..."), std::string::npos);
}

TEST(SnippetTextTest, TitleWordsAndWeakTextAreNotQuoted) {
  // Positions 1..2 are the title's: position 3 is the body's first word.
  const std::string titled = Record({{"kiwi vines grow"}}, 2);
  EXPECT_EQ(Snippet(titled, {1, 2}), "");
  EXPECT_EQ(Snippet(titled, {3}), "[kiwi] vines grow");

  // Words 0..9 repeat on every page of the site (weak): a hit in the text itself is quoted.
  const std::string record = Record({{"Home Up Next kiwi Prev Home Up Next Home Up " + Words(11, 80) + " kiwi"}}, 0,
                                    "doc.htm", {{0, 10}});
  EXPECT_EQ(Snippet(record, {4, 81}, 40), "...w72 w73 w74 w75 w76 w77 w78 w79 w80 [kiwi]");
  // With hits in weak text only, they are quoted rather than nothing.
  EXPECT_EQ(Snippet(record, {4}, 40), "...Up Next [kiwi] Prev Home Up Next Home Up...");
}

TEST(SnippetTextTest, DamagedOrForeignRecordsGiveNothing) {
  const std::string record = Record({{Words(1, 300)}}, 0, "docs/a.htm");
  ASSERT_NE(Snippet(record, {150}, 200, "docs/a.htm"), "");
  // Another document's record (a docid that moved): nothing rather than its text.
  EXPECT_EQ(Snippet(record, {150}, 200, "docs/b.htm"), "");
  EXPECT_EQ(Snippet("", {1}), "");
  EXPECT_EQ(Snippet(record, {}, 200, "docs/a.htm"), "");
  EXPECT_EQ(Snippet(record, {0, 301, 5000}, 200, "docs/a.htm"), "");
  // Cut anywhere or with a byte changed: never a read past the record.
  for (size_t size = 0; size < record.size(); size += 7) {
    SCOPED_TRACE(size);
    std::string cut = record.substr(0, size);
    Snippet(cut, {150}, 200, "docs/a.htm");
    std::string changed = record;
    changed[size] = static_cast<char>(changed[size] ^ 0x5A);
    Snippet(changed, {150}, 200, "docs/a.htm");
  }
}

TEST(SnippetTextTest, TextPastTheLimitIsNotKept) {
  std::string big;
  while (big.size() < dtengine::kMaxSnippetTextBytes + 1000) big += "lorem ipsum dolor sit amet ";
  const std::string record = Record({{"kiwi first"}, {big}, {"kiwi last"}});
  EXPECT_EQ(Snippet(record, {1}, 20), "[kiwi] first lorem ipsum dolor sit amet...");
  // The words of the piece that passes the limit are kept up to it.
  EXPECT_EQ(Snippet(record, {6}, 20), "...ipsum dolor [sit] amet lorem ipsum dolor...");
  const uint32_t last = 2 + dtengine::countWords(big) + 1;
  EXPECT_EQ(Snippet(record, {static_cast<int32_t>(last)}, 20), "");
  // Repeated text compresses; each word's place takes a byte besides.
  EXPECT_LT(record.size(), dtengine::kMaxSnippetTextBytes / 3);
}

// ---- Through the engine ----------------------------------------------------------------------

class EngineSnippetTest : public EngineTest {};

TEST_F(EngineSnippetTest, IndexedDocumentsGiveSnippetsOfTheirHits) {
  const fs::path page = write("docs/kiwi.htm",
                              "<html><head><title>Kiwi notes</title></head><body><p>Intro text.</p>"
                              "<p>The <i>kiwi</i> vine &amp; the frost: a dormant kiwi survives minus fifteen.</p>"
                              "</body></html>");
  const fs::path text = write("docs/plain.txt", "Nothing about it here.\nOnly a kiwi at the end.");
  std::string filler;
  for (int i = 0; i < 80; ++i) filler += "filler" + std::to_string(i) + " ";
  const fs::path nav = write("docs/nav.htm", "<html><body><nav>Home Kiwi Up Next</nav><main><p>" + filler +
                                                 "the kiwi is here.</p></main></body></html>");
  const std::string folder = path("index").string();
  ASSERT_EQ(index(folder, {page, text, nav}, nullptr, true), 0);

  std::vector<EngineResultItem> items(10);
  EngineResultList list{items.data(), nullptr, 10, 0};
  EngineSearchJob job{};
  job.structSize = sizeof job;
  job.requestText = "kiwi";
  job.searchIndexes = 1;
  job.indexFolder = folder.c_str();
  job.results = &list;
  job.maxFiles = 10;
  int16_t status = -1;
  EngineSearch(&job, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(list.count, 3);
  // One call for the listed; a document the index does not hold, and a damaged item, between.
  std::vector<EngineResultItem> listed = {items[0], EngineResultItem{}, items[1], items[0], items[2]};
  listed[1].docId = 99;
  listed[1].path = "elsewhere.htm";
  listed[3].hitCount = -1;
  auto run = [&](int32_t bufferSize, std::vector<int32_t>& lengths, std::string& buffer) {
    buffer.assign(static_cast<size_t>(bufferSize), 'x');
    lengths.assign(listed.size(), -1);
    EngineSnippetJob snippet{};
    snippet.structSize = sizeof snippet;
    snippet.indexFolder = folder.c_str();
    snippet.itemCount = static_cast<int32_t>(listed.size());
    snippet.items = listed.data();
    snippet.buffer = buffer.data();
    snippet.bufferSize = bufferSize;
    snippet.lengths = lengths.data();
    int16_t result = -1;
    EngineSnippet(&snippet, &result);
    return result;
  };
  std::vector<int32_t> lengths;
  std::string buffer;
  ASSERT_EQ(run(1024, lengths, buffer), 0);
  std::map<std::string, std::string> snippets;
  size_t at = 0;
  for (size_t i = 0; i < listed.size(); ++i) {
    if (lengths[i] == 0) continue;
    snippets[fs::path(listed[i].path).filename().string()] = buffer.substr(at, static_cast<size_t>(lengths[i]));
    EXPECT_EQ(buffer[at + static_cast<size_t>(lengths[i])], '\0');
    at += static_cast<size_t>(lengths[i]) + 1;
  }
  EXPECT_EQ(lengths[1], 0);
  EXPECT_EQ(lengths[3], 0);
  // The title's hit is not quoted; the text's are, escaped, in the default mark-up.
  EXPECT_EQ(snippets["kiwi.htm"],
            "Intro text. The <b>kiwi</b> vine &amp; the frost: a dormant <b>kiwi</b> survives minus fifteen.");
  EXPECT_EQ(snippets["plain.txt"], "Nothing about it here. Only a <b>kiwi</b> at the end.");
  // The navigation's hit is passed over for the page's own.
  EXPECT_TRUE(snippets["nav.htm"].ends_with("filler79 the <b>kiwi</b> is here.")) << snippets["nav.htm"];
  EXPECT_EQ(snippets["nav.htm"].find("Home"), std::string::npos);
  EXPECT_EQ(snippets.size(), 3u);

  // A buffer too small for the first: it is left out, the second still fits.
  ASSERT_EQ(run(static_cast<int32_t>(snippets["plain.txt"].size() + 20), lengths, buffer), 0);
  EXPECT_EQ(lengths[0] == 0, snippets[fs::path(listed[0].path).filename().string()].size() > 60);
  EXPECT_EQ(lengths[0] + lengths[2] > 0, true);

  // A record that does not fit the job: refused.
  EngineSnippetJob bad{};
  bad.structSize = 4;
  EngineSnippet(&bad, &status);
  EXPECT_EQ(status, -1);
}

// The snippets of a search's documents by file name, made on the search's thread right after
// it, as a result page makes them.
std::map<std::string, std::string> SnippetsOf(const std::string& folder, const std::string& query, int flags = 0) {
  std::vector<EngineResultItem> items(50);
  EngineResultList list{items.data(), nullptr, 50, 0};
  EngineSearchJob job{};
  job.structSize = sizeof job;
  job.requestText = query.c_str();
  job.searchIndexes = 1;
  job.indexFolder = folder.c_str();
  job.results = &list;
  job.maxFiles = 50;
  job.searchFlags = static_cast<int16_t>(flags);
  int16_t status = -1;
  EngineSearch(&job, &status);
  std::map<std::string, std::string> out;
  if (status != 0) return out;
  std::string buffer(50 * 1024, '\0');
  std::vector<int32_t> lengths(50);
  EngineSnippetJob snippet{};
  snippet.structSize = sizeof snippet;
  snippet.indexFolder = folder.c_str();
  snippet.itemCount = list.count;
  snippet.items = items.data();
  snippet.buffer = buffer.data();
  snippet.bufferSize = static_cast<int32_t>(buffer.size());
  snippet.lengths = lengths.data();
  EngineSnippet(&snippet, &status);
  size_t at = 0;
  for (int32_t i = 0; i < list.count && status == 0; ++i) {
    out[fs::path(items[i].path).filename().string()] = buffer.substr(at, static_cast<size_t>(lengths[i]));
    if (lengths[i] > 0) at += static_cast<size_t>(lengths[i]) + 1;
  }
  return out;
}

TEST_F(EngineSnippetTest, SnippetsReadAsThePageAndAreChosenByTheRareWords) {
  std::vector<fs::path> files = {
      write("page.htm",
            "<html><head><title>Rows</title></head><body><h2>Loading<a class=\"headerlink\" href=\"#l\" "
            "title=\"Permalink\">\xC2\xB6</a></h2><p>Load rows \xE2\x80\x9C<em>in bulk</em>\xE2\x80\x9D with "
            "<code>pthread_kill(<em>thread_id</em>, <em>signalnum</em>)</code>, see [<a href=\"#n\">1</a>].</p>"
            "<p>\xE6\x95\xB0\xE6\x8D\xAE\xE5\xA4\x87\xE4\xBB\xBD\xEF\xBC\x8C\xE5\xA4\x87\xE4\xBB\xBD"
            "\xE6\x96\x87\xE4\xBB\xB6\xE3\x80\x82</p></body></html>"),
      write("csv.txt", "Notes to a reader, to a friend, to a colleague and to a stranger come first. " + Words(1, 60) +
                           " Then read a csv file with the reader."),
  };
  // Words most documents hold: "how", "to" and "a" are common here.
  for (int i = 0; i < 24; ++i) files.push_back(write("note" + std::to_string(i) + ".txt", "how to write a note"));
  const std::string folder = path("index").string();
  ASSERT_EQ(index(folder, files, nullptr, true), 0);

  struct Case {
    std::string query;
    int flags;
    std::string file, expected;
  };
  const Case kCases[] = {
      // Inline elements keep the text's own spacing; the heading's permalink is left out.
      {"bulk", 0, "page.htm",
       "Loading Load rows \xE2\x80\x9Cin <b>bulk</b>\xE2\x80\x9D with pthread_kill(thread_id, signalnum), see [1]. "
       "\xE6\x95\xB0\xE6\x8D\xAE\xE5\xA4\x87\xE4\xBB\xBD\xEF\xBC\x8C\xE5\xA4\x87\xE4\xBB\xBD"
       "\xE6\x96\x87\xE4\xBB\xB6\xE3\x80\x82"},
      // A word the tokenizer splits, and a Chinese word inside a run, are one mark each.
      {"pthread_kill", 0, "page.htm",
       "Loading Load rows \xE2\x80\x9Cin bulk\xE2\x80\x9D with <b>pthread_kill</b>(thread_id, signalnum), see [1]. "
       "\xE6\x95\xB0\xE6\x8D\xAE\xE5\xA4\x87\xE4\xBB\xBD\xEF\xBC\x8C\xE5\xA4\x87\xE4\xBB\xBD"
       "\xE6\x96\x87\xE4\xBB\xB6\xE3\x80\x82"},
      {"\xE5\xA4\x87\xE4\xBB\xBD", 0, "page.htm",
       "Loading Load rows \xE2\x80\x9Cin bulk\xE2\x80\x9D with pthread_kill(thread_id, signalnum), see [1]. "
       "\xE6\x95\xB0\xE6\x8D\xAE<b>\xE5\xA4\x87\xE4\xBB\xBD</b>\xEF\xBC\x8C<b>\xE5\xA4\x87\xE4\xBB\xBD</b>"
       "\xE6\x96\x87\xE4\xBB\xB6\xE3\x80\x82"},
      // The rare words choose the passage; the common ones are marked only inside their run.
      {"how to read a csv file", ENGINE_SEARCH_NATURAL, "csv.txt",
       "\xE2\x80\xA6w21 w22 w23 w24 w25 w26 w27 w28 w29 w30 w31 w32 w33 w34 w35 w36 w37 w38 w39 w40 w41 w42 w43 w44 "
       "w45 w46 w47 w48 w49 w50 w51 w52 w53 w54 w55 w56 w57 w58 w59 w60 Then <b>read a csv file</b> with the reader."},
      {"how to write a note", ENGINE_SEARCH_NATURAL, "note0.txt", "<b>how to write a note</b>"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(SnippetsOf(folder, c.query, c.flags)[c.file], c.expected);
  }
}

TEST_F(EngineSnippetTest, NearWordsAreTheClosestIndexedWords) {
  const fs::path a = write("a.txt", "kiwi kiwi kiwo frost frosty");
  const fs::path b = write("b.txt", "kiwi banana frost");
  const std::string folder = path("index").string();
  ASSERT_EQ(index(folder, {a, b}, nullptr, true), 0);
  auto near = [&](const char* word, int max) {
    char buffer[256];
    EngineWordsJob job{};
    job.structSize = sizeof job;
    job.indexFolder = folder.c_str();
    job.word = word;
    job.maxWords = max;
    job.buffer = buffer;
    job.bufferSize = sizeof buffer;
    int16_t status = -1;
    EngineNearWords(&job, &status);
    std::string out = status == 0 ? "" : "failed";
    const char* at = buffer;
    for (int i = 0; i < job.wordCount; ++i, at += strlen(at) + 1) out += (out.empty() ? "" : " ") + std::string(at);
    return out;
  };
  // Among equally near words the one more documents hold first; folded like the index.
  EXPECT_EQ(near("kiw", 5), "kiwi kiwo");
  EXPECT_EQ(near("KIWU", 1), "kiwi");
  EXPECT_EQ(near("frosti", 5), "frost frosty");
  EXPECT_EQ(near("zzzzzz", 5), "");
  EXPECT_EQ(near("", 5), "");
}

TEST_F(EngineSnippetTest, NearWordsOfferTheCommonWordFirst) {
  // "committ" is a slip in one document, one edit from "comitt"; "commit", two edits off, is
  // in thirty. "thread", in three, is one edit from "thred"; "the" is two edits off and in
  // every document.
  std::vector<fs::path> files = {write("slip.txt", "committ thread"), write("t1.txt", "the thread"),
                                 write("t2.txt", "the thread")};
  for (int i = 0; i < 30; ++i) files.push_back(write("c" + std::to_string(i) + ".txt", "commit the change"));
  const std::string folder = path("index").string();
  ASSERT_EQ(index(folder, files, nullptr, true), 0);
  auto near = [&](const char* word) {
    char buffer[256];
    EngineWordsJob job{};
    job.structSize = sizeof job;
    job.indexFolder = folder.c_str();
    job.word = word;
    job.maxWords = 4;
    job.buffer = buffer;
    job.bufferSize = sizeof buffer;
    int16_t status = -1;
    EngineNearWords(&job, &status);
    std::string out = status == 0 ? "" : "failed";
    const char* at = buffer;
    for (int i = 0; i < job.wordCount; ++i, at += strlen(at) + 1) out += (out.empty() ? "" : " ") + std::string(at);
    return out;
  };
  EXPECT_EQ(near("comitt"), "commit committ");
  EXPECT_EQ(near("thred"), "thread the");
}

}  // namespace
}  // namespace dtengine_test
