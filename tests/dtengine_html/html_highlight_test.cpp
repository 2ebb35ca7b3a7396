#include "platform/dtengine/html/html.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dtengine/dtengine.h"
#include "platform/dtengine/html/html_file.h"
#include "platform/dtengine/tokenizer.h"
#include "tests/dtengine_html/temp_folder.h"

namespace dtengine {
namespace {

using testing::readFile;
using testing::tempFolder;
using testing::writeFile;

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::TempFolderEnvironment);

struct Marked {
  int16_t status = 1;
  std::string output;
};

// Runs EngineHighlightFile over html with the given hits (count at `hits`) and mark-up.
Marked highlightAt(std::string_view html, const int32_t* hits, int32_t count, const char* before,
                   const char* after) {
  const std::string input = writeFile("page.htm", html);
  const std::string outputPath = input + ".lumark";
  std::filesystem::remove(outputPath);
  EngineOutputSpec output{};
  output.structSize = sizeof output;
  output.outputPath = outputPath.c_str();
  output.outputFormat = ENGINE_OUTPUT_HTML;
  output.beforeHit = before;
  output.afterHit = after;
  EngineHighlightJob job{};
  job.structSize = sizeof job;
  job.output = &output;
  job.inputPath = input.c_str();
  job.hitCount = count;
  job.hits = hits;
  job.inputFormat = ENGINE_INPUT_HTML;
  Marked marked;
  EngineHighlightFile(&job, &marked.status);
  marked.output = readFile(outputPath);
  return marked;
}

Marked highlight(std::string_view html, std::vector<int32_t> hits, const char* before = "[",
                 const char* after = "]") {
  return highlightAt(html, hits.data(), static_cast<int32_t>(hits.size()), before, after);
}

// The filter's way: search the one file for the query, then mark the hits found.
Marked highlightQuery(std::string_view html, const std::string& query, int16_t flags = 0,
                      const char* before = "[", const char* after = "]") {
  const std::string input = writeFile("query.htm", html);
  EngineResultItem item{};
  EngineResultList results{&item, nullptr, 1, 0};
  EngineSearchJob search{};
  search.structSize = sizeof search;
  search.requestText = query.c_str();
  std::snprintf(search.fileConditions, sizeof search.fileConditions, "xfilter(name \"query.htm\")");
  search.searchFiles = 1;
  std::snprintf(search.folders.path, sizeof search.folders.path, "%s", tempFolder().c_str());
  search.textBufferSize = 4096;
  search.results = &results;
  search.maxFiles = 1;
  search.searchFlags = flags;
  search.fuzziness = 2;
  int16_t status = -1;
  EngineSearch(&search, &status);
  EXPECT_EQ(status, 0);
  // The search's own positions, as the filter hands them on: they tell which hits are one.
  return highlightAt(html, results.count > 0 ? item.hits : nullptr, results.count > 0 ? item.hitCount : 0, before, after);
}

struct Case {
  std::string_view html;
  std::vector<int32_t> hits;
  std::string_view marked;
};

const Case kCases[] = {
    {"<p>The quick fox</p>", {2}, "<p>The [quick] fox</p>"},
    {"<p>The quick fox</p>", {}, "<p>The quick fox</p>"},
    // A word next to a tag; every tag ends a word.
    {"<b>bold</b>text<br>more", {1, 2, 3}, "<b>[bold]</b>[text]<br>[more]"},
    {"x<i>y</i>z", {2}, "x<i>[y]</i>z"},
    // A word written with references is wrapped whole.
    {"<p>caf&eacute; cr&egrave;me &amp; &#233;t&#xE9;</p>", {1, 2, 3},
     "<p>[caf&eacute;] [cr&egrave;me] &amp; [&#233;t&#xE9;]</p>"},
    {"a&nbsp;b", {2}, "a&nbsp;[b]"},
    // Script, style, comments, attributes and the title are left alone; the title's words
    // come first.
    {"<title>Fox page</title><p>Fox here</p>", {1, 2, 3}, "<title>Fox page</title><p>[Fox] here</p>"},
    {"<script>var fox;</script><!-- fox --><style>fox{}</style><img alt='fox'>fox", {1},
     "<script>var fox;</script><!-- fox --><style>fox{}</style><img alt='fox'>[fox]"},
    {"<textarea>fox</textarea><![CDATA[fox]]>fox", {1}, "<textarea>fox</textarea><![CDATA[fox]]>[fox]"},
    // A title after the text still takes the first positions.
    {"<p>one</p><title>T x</title><p>two</p>", {3, 4}, "<p>[one]</p><title>T x</title><p>[two]</p>"},
    // Hits in any order, repeated, or naming no word.
    {"a b c", {3, 1, 1, 0, -4, 99}, "[a] b [c]"},
    // Every other byte is copied as it is.
    {"\xEF\xBB\xBF" "fox", {1}, "\xEF\xBB\xBF[fox]"},
    {"caf\xE9 au lait", {1, 3}, "[caf\xE9] au [lait]"},
    {std::string_view("<p>x\r\n\0y\xFF</p>\r\n", 15), {2},
     std::string_view("<p>x\r\n\0[y\xFF]</p>\r\n", 17)},  // Windows-1252: \xFF is a letter
    {"<p>cut <b cla", {2}, "<p>cut <b cla"},
    {"<p>cut wor", {2}, "<p>cut [wor]"},
    {"", {1}, ""},
};

TEST(HtmlHighlight, MarksHitWordsOnlyInText) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.html);
    const Marked marked = highlight(c.html, c.hits);
    EXPECT_EQ(marked.status, 0);
    EXPECT_EQ(marked.output, c.marked);
  }
}

struct QueryCase {
  std::string_view html;
  std::string query;
  int16_t flags;
  std::string_view marked;
};

const QueryCase kQueryCases[] = {
    // One occurrence of a phrase, or of a word the tokenizer splits, is one hit where only
    // spaces and punctuation stand between its words.
    {"<title>Red fox</title><p>The red fox and the red hen</p>", "red fox", 0,
     "<title>Red fox</title><p>The [red fox] and the red hen</p>"},
    {"<p>red, fox; red <i>fox</i> red&nbsp;fox</p>", "red fox", 0,
     "<p>[red, fox]; [red] <i>[fox]</i> [red&nbsp;fox]</p>"},
    {"<p>Set checkpoint_timeout, not checkpoint timeout_max.</p>", "checkpoint_timeout", 0,
     "<p>Set [checkpoint_timeout], not [checkpoint timeout]_max.</p>"},
    // In natural language its words match alone, and together they are still one hit.
    {"<p>Set checkpoint_timeout; a checkpoint, then a timeout.</p>", "checkpoint_timeout", ENGINE_SEARCH_NATURAL,
     "<p>Set [checkpoint_timeout]; a [checkpoint], then a [timeout].</p>"},
    // A word inside a run of Chinese, Japanese or Thai, marked there and only there.
    {"<p>我们安装了数据库系统，数据丢失。</p>", "数据库", 0, "<p>我们安装了[数据库]系统，数据丢失。</p>"},
    // In natural language each pair of its characters is a word of the query.
    {"<p>我们安装了数据库系统，数据丢失。</p>", "数据库", ENGINE_SEARCH_NATURAL, "<p>我们安装了[数据库]系统，[数据]丢失。</p>"},
    {"<p>我们安装了数据库系统。</p>", "据", 0, "<p>我们安装了数[据]库系统。</p>"},
    {"<p>東京都に住んでいます</p>", "京都", 0, "<p>東[京都]に住んでいます</p>"},
    {"<p>ภาษาไทยเป็นภาษาราชการ</p>", "ราชการ", 0, "<p>ภาษาไทยเป็นภาษา[ราชการ]</p>"},
    {"<p>red fox</p>", "red or fox", 0, "<p>[red] [fox]</p>"},
    {"<p>kiwi, <b>banana</b> and apple</p>", "kiwi and banana", 0,
     "<p>[kiwi], <b>[banana]</b> and apple</p>"},
    {"<p>Caf&eacute; CAFE caf&#233;s</p>", "cafe", 0, "<p>[Caf&eacute;] [CAFE] caf&#233;s</p>"},
    {"<script>fox()</script><!-- fox --><img alt=fox>fox", "fox", 0,
     "<script>fox()</script><!-- fox --><img alt=fox>[fox]"},
    {"<p>fox one two hen, hen</p>", "fox w/3 hen", 0, "<p>[fox] one two [hen], hen</p>"},
    {"<p>It applies; we applied.</p>", "apply", ENGINE_SEARCH_STEMMING,
     "<p>It [applies]; we [applied].</p>"},
    {"<p>the bananna split</p>", "banana", ENGINE_SEARCH_FUZZY, "<p>the [bananna] split</p>"},
    {"<p>quick brown fox</p>", "FOX quick", ENGINE_SEARCH_NATURAL, "<p>[quick] brown [fox]</p>"},
    {"<p>nothing here</p>", "absent", 0, "<p>nothing here</p>"},
};

TEST(HtmlHighlight, MarksWhatTheSearchFinds) {
  for (const QueryCase& c : kQueryCases) {
    SCOPED_TRACE(c.query);
    const Marked marked = highlightQuery(c.html, c.query, c.flags);
    EXPECT_EQ(marked.status, 0);
    EXPECT_EQ(marked.output, c.marked);
  }
}

TEST(HtmlHighlight, NumbersHitsAndWrapsAround) {
  const char* before = "<%%ThisHit%%|%%PrevHit%%|%%NextHit%%|%%Other%%|%";
  EXPECT_EQ(highlight("a b c d", {1, 2, 4}, before, "/>").output,
            "<1|3|2|%%Other%%|%a/> <2|1|3|%%Other%%|%b/> c <3|2|1|%%Other%%|%d/>");
  EXPECT_EQ(highlight("a b", {2}, before, "(%%ThisHit%%)").output, "a <1|1|1|%%Other%%|%b(1)");
  // Title hits are not marked, so they take no number.
  EXPECT_EQ(highlight("<title>a</title>a a", {1, 2, 3}, "<%%ThisHit%%/%%PrevHit%%>", "").output,
            "<title>a</title><1/2>a <2/1>a");
}

// The index counts the words of a title cut to kMaxTitleBytes; so must the mark-up.
TEST(HtmlHighlight, LongTitleCountsAsTheIndexCountsIt) {
  std::string title;
  while (title.size() < 2 * kMaxTitleBytes) title += "t ";
  const int32_t firstBody = static_cast<int32_t>(firstBodyPosition(countWords(clipTitle(title))));
  EXPECT_EQ(highlight("<title>" + title + "</title>x y", {firstBody + 1}).output,
            "<title>" + title + "</title>x [y]");
}

TEST(HtmlHighlight, NullMarkupLeavesThatSideBare) {
  EXPECT_EQ(highlight("a b", {1, 2}, nullptr, "]").output, "a] b]");
  EXPECT_EQ(highlight("a b", {1, 2}, "[", nullptr).output, "[a [b");
  EXPECT_EQ(highlight("a b", {1, 2}, nullptr, nullptr).output, "a b");
}

TEST(HtmlHighlight, DefaultFilterMarkup) {
  const std::string before =
      "<A NAME=\"hit%%ThisHit%%\"></A> <A HREF=\"#hit%%PrevHit%%\" IMG "
      "SRC=\"http://www.example.com/program/search/win32/hit1.gif\"><STRONG></A>";
  const std::string after =
      "<A HREF=\"#hit%%NextHit%%\" IMG "
      "SRC=\"http://www.example.com/program/search/win32/hit2.gif\"></STRONG></A>";
  const Marked marked = highlight("<h1>Red fox</h1>", {1, 2}, before.c_str(), after.c_str());
  EXPECT_EQ(marked.status, 0);
  EXPECT_EQ(marked.output,
            "<h1><A NAME=\"hit1\"></A> <A HREF=\"#hit2\" IMG "
            "SRC=\"http://www.example.com/program/search/win32/hit1.gif\"><STRONG></A>Red"
            "<A HREF=\"#hit2\" IMG "
            "SRC=\"http://www.example.com/program/search/win32/hit2.gif\"></STRONG></A> "
            "<A NAME=\"hit2\"></A> <A HREF=\"#hit1\" IMG "
            "SRC=\"http://www.example.com/program/search/win32/hit1.gif\"><STRONG></A>fox"
            "<A HREF=\"#hit1\" IMG "
            "SRC=\"http://www.example.com/program/search/win32/hit2.gif\"></STRONG></A></h1>");
}

// The file is read in chunks: a word, a reference inside it, a tag or a UTF-8 sequence
// cut by a chunk's end must come out as if it were whole.
TEST(HtmlHighlight, SameAcrossReadChunks) {
  const std::string_view tail = "caf&eacute;s <b>cr\xC3\xA8me</b>x";
  for (size_t shift = 0; shift <= tail.size(); ++shift) {
    SCOPED_TRACE(shift);
    const std::string padding(html::kReadChunk - shift, ' ');
    const Marked marked = highlight(padding + std::string(tail), {1, 2, 3});
    EXPECT_EQ(marked.output, padding + "[caf&eacute;s] <b>[cr\xC3\xA8me]</b>[x]");
  }
}

// Every word the reader delivers, at the position the tokenizer gives it, is the word
// the highlighter wraps: the index and the mark-up agree on positions.
TEST(HtmlHighlight, PositionsAgreeWithTheReader) {
  const std::string html =
      "<html><head><title>Caf&eacute; r&eacute;sum&eacute; 2024</title>"
      "<meta name=keywords content='k1 k2'><style>p { color: red }</style></head>"
      "<body><h1>Na&iuml;ve <i>kiwi</i>-fruit</h1><!-- hidden words -->"
      "<p>Stra&szlig;e &amp; &copy2024 co&shy;op \xC3\xA9t\xC3\xA9<br>x&#x41;y</p>"
      "<script>if (a < b) document.write('</p>')</script><p>\xE2\x80\x9C" "end\xE2\x80\x9D</p>";
  const std::string path = writeFile("agree.htm", html);

  struct Collect : ExtractSink {
    std::string titleText;
    std::vector<TextPiece> pieces;
    std::vector<std::string> texts;
    void title(std::string_view text) override { titleText = text; }
    void property(std::string_view, std::string_view) override {}
    void piece(const TextPiece& piece) override {
      texts.emplace_back(piece.text);
      pieces.push_back(piece);
    }
  } sink;
  ASSERT_EQ(htmlReader().extract(path, sink).status, ExtractStatus::ok);
  for (size_t i = 0; i < sink.pieces.size(); ++i) sink.pieces[i].text = sink.texts[i];

  std::vector<std::string> terms;
  const uint32_t titleWords = countWords(sink.titleText);
  Tokenizer body([&](const Word& word) { terms.emplace_back(word.term); },
                 firstBodyPosition(titleWords));
  for (const TextPiece& piece : sink.pieces) body.feed(piece);
  body.finish();
  ASSERT_GE(terms.size(), 10u);

  for (uint32_t k = 0; k < terms.size(); ++k) {
    const int32_t position = static_cast<int32_t>(firstBodyPosition(titleWords) + k);
    SCOPED_TRACE(terms[k]);
    const std::string marked = highlight(html, {position}, "\x01", "\x02").output;
    const size_t begin = marked.find('\x01'), end = marked.find('\x02');
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    // The wrapped source, decoded, is that one word.
    const std::string source = marked.substr(begin + 1, end - begin - 1);
    const std::string decoded = html::decodeHtmlText(source, html::Encoding::utf8, false);
    std::vector<std::string> words;
    splitWords(decoded, [&](std::string_view term) { words.emplace_back(term); });
    EXPECT_EQ(words, std::vector<std::string>{terms[k]}) << source;
  }
}

long maxRssKb() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// 100 MB on one line, made of constructs that never end where a lexer would like: a word,
// a meta value, a comment and a title of 25 MB each. Reading and marking it must not hold
// it in memory.
TEST(HtmlHighlight, HugeOneLinePageStaysInBoundedMemory) {
  const size_t part = 25 * 1024 * 1024;
  const std::string path = (tempFolder() / "huge.htm").string();
  {
    std::ofstream out(path, std::ios::binary);
    auto repeat = [&](char c, size_t count) {
      const std::string block(1 << 20, c);
      for (size_t done = 0; done < count; done += block.size()) out << block;
    };
    out << "<p>";
    repeat('w', part);
    out << " <meta name=big content='";
    repeat('v', part);
    out << "'><!--";
    repeat('-', part);
    out << "--> end <title>";
    repeat('t', part);
  }
  const long before = maxRssKb();

  struct Count : ExtractSink {
    size_t titleBytes = 0, valueBytes = 0;
    uint32_t words = 0;
    Tokenizer tokenizer{[this](const Word&) { ++words; }};
    void title(std::string_view text) override { titleBytes = text.size(); }
    void property(std::string_view, std::string_view value) override { valueBytes = value.size(); }
    void piece(const TextPiece& piece) override { tokenizer.feed(piece); }
  } sink;
  EXPECT_EQ(htmlReader().extract(path, sink).status, ExtractStatus::ok);
  sink.tokenizer.finish();
  EXPECT_EQ(sink.words, 2u);  // the long word and "end"
  EXPECT_GT(sink.titleBytes, 1000u);
  EXPECT_LT(sink.titleBytes, part / 100);
  EXPECT_LT(sink.valueBytes, part / 100);

  const std::string outputPath = path + ".lumark";
  const int32_t hits[] = {1, 2, 3};  // the title's one word, then the body's two
  EngineOutputSpec output{};
  output.structSize = sizeof output;
  output.outputPath = outputPath.c_str();
  output.beforeHit = "[";
  output.afterHit = "]";
  EngineHighlightJob job{};
  job.structSize = sizeof job;
  job.output = &output;
  job.inputPath = path.c_str();
  job.hitCount = 3;
  job.hits = hits;
  int16_t status = 1;
  EngineHighlightFile(&job, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::filesystem::file_size(outputPath), std::filesystem::file_size(path) + 4);
  std::ifstream marked(outputPath, std::ios::binary);
  std::string start(5, '\0');
  marked.read(start.data(), 5);
  EXPECT_EQ(start, "<p>[w");
  std::filesystem::remove(path);
  std::filesystem::remove(outputPath);

  EXPECT_LT(maxRssKb() - before, 64 * 1024) << "peak memory grew with the page";
}

TEST(HtmlHighlight, PrivateOutputIsMadeAnewNeverThroughALink) {
  const std::string input = writeFile("private.htm", "<p>fox</p>");
  const std::string victim = writeFile("victim.txt", "not yours");
  const std::string outputPath = (tempFolder() / "private.htm.lumark").string();
  const int32_t hits[] = {1};
  auto mark = [&] {
    EngineOutputSpec output{};
    output.structSize = sizeof output;
    output.outputPath = outputPath.c_str();
    output.createMode = ENGINE_CREATE_PRIVATE;
    output.outputFormat = ENGINE_OUTPUT_HTML;
    output.beforeHit = "[";
    output.afterHit = "]";
    EngineHighlightJob job{};
    job.structSize = sizeof job;
    job.output = &output;
    job.inputPath = input.c_str();
    job.hitCount = 1;
    job.hits = hits;
    job.inputFormat = ENGINE_INPUT_HTML;
    int16_t status = 0;
    EngineHighlightFile(&job, &status);
    return status;
  };

  // A link planted at the name, and a file that is already there: refused, left as they are.
  std::filesystem::create_symlink(victim, outputPath);
  EXPECT_EQ(mark(), -1);
  EXPECT_EQ(readFile(victim), "not yours");
  EXPECT_TRUE(std::filesystem::is_symlink(outputPath));
  std::filesystem::remove(outputPath);
  writeFile("private.htm.lumark", "already here");
  EXPECT_EQ(mark(), -1);
  EXPECT_EQ(readFile(outputPath), "already here");
  std::filesystem::remove(outputPath);

  // Made anew: the marked page, readable by its owner only.
  EXPECT_EQ(mark(), 0);
  EXPECT_EQ(readFile(outputPath), "<p>[fox]</p>");
  EXPECT_EQ(std::filesystem::status(outputPath).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(HtmlHighlight, FailsCleanly) {
  const std::string input = writeFile("in.htm", "<p>fox</p>");
  const std::string outputPath = (tempFolder() / "out.htm").string();
  const int32_t hits[] = {1};
  EngineOutputSpec output{};
  output.structSize = sizeof output;
  output.outputPath = outputPath.c_str();
  output.outputFormat = ENGINE_OUTPUT_HTML;
  output.beforeHit = "[";
  EngineHighlightJob job{};
  job.structSize = sizeof job;
  job.output = &output;
  job.inputPath = input.c_str();
  job.hitCount = 1;
  job.hits = hits;
  job.inputFormat = ENGINE_INPUT_HTML;

  struct Bad {
    const char* what;
    void (*spoil)(EngineHighlightJob&, EngineOutputSpec&);
  } const kBad[] = {
      {"small job", [](EngineHighlightJob& j, EngineOutputSpec&) { j.structSize = 8; }},
      {"small output", [](EngineHighlightJob&, EngineOutputSpec& o) { o.structSize = 8; }},
      {"no output", [](EngineHighlightJob& j, EngineOutputSpec&) { j.output = nullptr; }},
      {"no input path", [](EngineHighlightJob& j, EngineOutputSpec&) { j.inputPath = nullptr; }},
      {"missing input", [](EngineHighlightJob& j, EngineOutputSpec&) { j.inputPath = "/nonexistent/x.htm"; }},
      {"folder as input", [](EngineHighlightJob& j, EngineOutputSpec&) { j.inputPath = "/"; }},
      {"no output path", [](EngineHighlightJob&, EngineOutputSpec& o) { o.outputPath = nullptr; }},
      {"unwritable output", [](EngineHighlightJob&, EngineOutputSpec& o) { o.outputPath = "/nonexistent/out.htm"; }},
      {"negative count", [](EngineHighlightJob& j, EngineOutputSpec&) { j.hitCount = -1; }},
      {"no hits array", [](EngineHighlightJob& j, EngineOutputSpec&) { j.hits = nullptr; }},
      {"not HTML", [](EngineHighlightJob& j, EngineOutputSpec&) { j.inputFormat = 7; }},
  };
  for (const Bad& bad : kBad) {
    SCOPED_TRACE(bad.what);
    EngineHighlightJob j = job;
    EngineOutputSpec o = output;
    j.output = &o;
    bad.spoil(j, o);
    int16_t status = 0;
    EngineHighlightFile(&j, &status);
    EXPECT_EQ(status, -1);
  }
  EngineHighlightFile(nullptr, nullptr);  // no status to write: must not crash

  // Marking a file onto itself would destroy it.
  EngineOutputSpec onto = output;
  onto.outputPath = input.c_str();
  EngineHighlightJob self = job;
  self.output = &onto;
  int16_t status = 0;
  EngineHighlightFile(&self, &status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(readFile(input), "<p>fox</p>");

  // A UTF-16 page is left for the caller to send unmarked; no copy is left behind.
  const std::string utf16 = writeFile("utf16.htm", std::string_view("\xFF\xFE<\0p\0>\0", 8));
  EngineHighlightJob wide = job;
  wide.inputPath = utf16.c_str();
  EngineHighlightFile(&wide, &status);
  EXPECT_EQ(status, -1);
  EXPECT_FALSE(std::filesystem::exists(outputPath));
}

}  // namespace
}  // namespace dtengine
