#include "platform/dtengine/html/html.h"

#include <gtest/gtest.h>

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

// Runs EngineHighlightFile over html with the given hits and mark-up.
Marked highlight(std::string_view html, std::vector<int32_t> hits, const char* before = "[",
                 const char* after = "]") {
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
  job.hitCount = static_cast<int32_t>(hits.size());
  job.hits = hits.data();
  job.inputFormat = ENGINE_INPUT_HTML;
  Marked marked;
  EngineHighlightFile(&job, &marked.status);
  marked.output = readFile(outputPath);
  return marked;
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

TEST(HtmlHighlight, NumbersHitsAndWrapsAround) {
  const char* before = "<%%ThisHit%%|%%PrevHit%%|%%NextHit%%|%%Other%%|%";
  EXPECT_EQ(highlight("a b c d", {1, 2, 4}, before, "/>").output,
            "<1|3|2|%%Other%%|%a/> <2|1|3|%%Other%%|%b/> c <3|2|1|%%Other%%|%d/>");
  EXPECT_EQ(highlight("a b", {2}, before, "(%%ThisHit%%)").output, "a <1|1|1|%%Other%%|%b(1)");
  // Title hits are not marked, so they take no number.
  EXPECT_EQ(highlight("<title>a</title>a a", {1, 2, 3}, "<%%ThisHit%%/%%PrevHit%%>", "").output,
            "<title>a</title><1/2>a <2/1>a");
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

TEST(HtmlHighlight, FailsCleanly) {
  const std::string input = writeFile("in.htm", "<p>fox</p>");
  const std::string output = (tempFolder() / "out.htm").string();
  const int32_t hits[] = {1};
  EngineOutputSpec spec{};
  spec.structSize = sizeof spec;
  spec.outputPath = output.c_str();
  spec.outputFormat = ENGINE_OUTPUT_HTML;
  spec.beforeHit = "[";
  EngineHighlightJob job{};
  job.structSize = sizeof job;
  job.output = &spec;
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
    EngineOutputSpec o = spec;
    j.output = &o;
    bad.spoil(j, o);
    int16_t status = 0;
    EngineHighlightFile(&j, &status);
    EXPECT_EQ(status, -1);
  }
  EngineHighlightFile(nullptr, nullptr);  // no status to write: must not crash

  // Marking a file onto itself would destroy it.
  EngineOutputSpec onto = spec;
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
  EXPECT_FALSE(std::filesystem::exists(output));
}

}  // namespace
}  // namespace dtengine
