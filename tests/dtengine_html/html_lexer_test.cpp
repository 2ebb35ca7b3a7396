/*
 * Feeds small pages to the lexer and compares the callbacks it makes with hand-written
 * expectations. A page from the text or encoding table is lexed whole, its source ranges are
 * checked, and it is then lexed again cut at each offset, so one row covers both the reading and
 * the state carried from chunk to chunk. The later tests call the text decoder, the encoding
 * detection and the named reference matcher directly on strings. Inputs are raw bytes in whatever
 * encoding a row names, while expected texts are UTF-8.
 */
#include "platform/dtengine/html/html_lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dtengine/html/char_refs.h"

namespace dtengine::html {
namespace {

// Renders what the lexer reports: the text with '|' at each word break and '#' at each
// block break (the break at the end of the page left off), plus the pieces with their
// source ranges, adjacent verbatim pieces merged so that the rendering does not depend
// on where the input was split.
struct Recorder : LexerHandler {
  // The range is half open and counts bytes from the start of the page, so a leading "caf" is 0 to
  // 3.
  struct Piece {
    uint64_t begin, end;
    std::string text;
    bool verbatim;
    // Compares all four members, so two runs agree only if ranges and verbatim flags match as well
    // as the text.
    bool operator==(const Piece&) const = default;
  };
  std::string rendered, titleText;
  int titles = 0;
  std::vector<Piece> pieces;
  std::vector<std::string> metas, charsets;

  void text(const TextPiece& piece, bool verbatim) override {
    // The lexer must mark each piece as joining the next, because it reports the parting of words
    // separately through breakAt.
    EXPECT_TRUE(piece.joinsNext);
    rendered += piece.text;
    // Merges only verbatim pieces that touch: "a" at 0 to 1 and "b" at 1 to 2 become "ab" at 0 to
    // 2. A decoded piece keeps its own entry, and a gap in the source, such as a tag, starts a new
    // one.
    if (verbatim && !pieces.empty() && pieces.back().verbatim &&
        pieces.back().end == piece.sourceBegin) {
      pieces.back().end = piece.sourceEnd;
      pieces.back().text += piece.text;
    } else {
      pieces.push_back({piece.sourceBegin, piece.sourceEnd, std::string(piece.text), verbatim});
    }
  }
  // The offset is dropped, so these tests check the order and kind of breaks but not where they
  // lie.
  void breakAt(uint64_t, bool block) override { rendered += block ? '#' : '|'; }
  void title(std::string_view text) override {
    titleText = text;
    // Counted because a second call would overwrite the text and leave no other trace.
    ++titles;
  }
  void meta(std::string_view name, std::string_view content) override {
    metas.push_back(std::string(name) + "=" + std::string(content));
  }
  void charset(std::string_view label) override { charsets.emplace_back(label); }

  std::string text() const {
    std::string out = rendered;
    // Takes off a single '|'. A page that is nothing but a title is expected as "||", which
    // therefore stands for three reported breaks.
    if (!out.empty() && out.back() == '|') out.pop_back();
    return out;
  }
};

// The cuts must be rising offsets within the page, since cut - from is unsigned and would wrap.
// Cuts {1, 3} on "abcd" feed "a", "bc" and "d".
Recorder lexInChunks(std::string_view html, Encoding encoding, const std::vector<size_t>& cuts) {
  Recorder recorder;
  Lexer lexer(recorder, encoding);
  size_t from = 0;
  for (size_t cut : cuts) {
    lexer.feed(html.substr(from, cut - from));
    from = cut;
  }
  lexer.feed(html.substr(from));
  // Must come before the recorder is returned: only here does the lexer learn that the page is
  // over, which settles an unfinished end such as "a&#x41" (read as "aA").
  lexer.finish();
  return recorder;
}

Recorder lex(std::string_view html, Encoding encoding = Encoding::utf8) {
  return lexInChunks(html, encoding, {});
}

// The same page split at every offset, and fed one byte at a time, must read the same.
void expectSameWhereverSplit(std::string_view html, Encoding encoding, const Recorder& whole) {
  // A page of n bytes gives n - 1 runs with one cut and one run with n - 1 cuts. The work grows
  // with the square of the length, so pages in the tables are best kept short.
  std::vector<std::vector<size_t>> splits;
  for (size_t cut = 1; cut < html.size(); ++cut) splits.push_back({cut});
  std::vector<size_t> everyByte;
  for (size_t cut = 1; cut < html.size(); ++cut) everyByte.push_back(cut);
  splits.push_back(everyByte);
  for (const auto& cuts : splits) {
    const Recorder split = lexInChunks(html, encoding, cuts);
    SCOPED_TRACE(cuts.size() == 1 ? "cut at " + std::to_string(cuts[0]) : "byte by byte");
    // A failed ASSERT leaves this helper but not the calling test, so the first bad split is
    // reported once and the next row still runs.
    ASSERT_EQ(split.rendered, whole.rendered);
    ASSERT_EQ(split.pieces, whole.pieces);
    ASSERT_EQ(split.titleText, whole.titleText);
    ASSERT_EQ(split.metas, whole.metas);
    ASSERT_EQ(split.charsets, whole.charsets);
  }
}

// Pieces come in source order, and a verbatim piece is its source bytes.
void expectRangesHold(std::string_view html, const Recorder& recorder) {
  // Holds the end of the previous piece. Pieces may touch or leave gaps for markup, but may not
  // overlap.
  uint64_t last = 0;
  for (const auto& piece : recorder.pieces) {
    ASSERT_LE(last, piece.begin);
    ASSERT_LT(piece.begin, piece.end);
    // Has to precede the substr below, which throws if the start lies past the end of the page.
    ASSERT_LE(piece.end, html.size());
    if (piece.verbatim) {
      // Bytes that change in decoding cannot pass as verbatim: a Windows-1252 \xE9 becomes the two
      // bytes of "é", so its piece must come with the flag off.
      EXPECT_EQ(piece.text, html.substr(piece.begin, piece.end - piece.begin));
    }
    last = piece.end;
  }
}

struct TextCase {
  std::string_view html;
  std::string_view text;
  // Rows that leave this out still demand that no title text is reported.
  std::string_view title = "";
};

// Some rows turn on a single character. "</title" at the end of the page stays in the title, while
// "</title " with a space closes it. A quote opens a quoted value only right after '=' and
// optional spaces, so in b=x"y> the '>' ends the tag. Numbers that are zero, surrogates or above
// 0x10FFFF give U+FFFD, even when they have too many digits for an integer, and 128 to 159 can
// read as Windows-1252, as &#128; does for the euro sign.
const TextCase kTextCases[] = {
    // Tags break words; block elements and <br> end lines.
    {"Hello <b>wor</b>ld!", "Hello |wor|ld!"},
    {"<p>one</p><br>two<span>three</span>", "#one##two|three|"},
    {"<DIV CLASS=x>a</Div>", "#a#"},
    // Character references, named and numeric.
    {"caf&eacute; &amp; &lt;x&gt;", "café & <x>"},
    {"&#65;&#x42;&#X43;&#0065;&#x000044", "ABCAD"},
    {"&#128;&#150;&#153;", "€–™"},
    {"&#0;&#x110000;&#xD800;&#99999999999999999999;", "\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"a&nbsp;b", "a b"},
    {"&fjlig; &NotEqualTilde;", "fj \u2242\u0338"},
    {"&copy2024 &notit; &amp", "©2024 ¬it; &"},
    {"&bogus; & x &# &#x; &;", "&bogus; & x &# &#x; &;"},
    {"&abcdefghijklmnopqrstuvwxyzabcdefghij;", "&abcdefghijklmnopqrstuvwxyzabcdefghij;"},
    {"&CounterClockwiseContourIntegral;", "\u2233"},
    // A '<' that opens no tag is text.
    {"a < b <3 c<", "a < b <3 c<"},
    // What gives no text.
    {"a<!-- x<b>y -->b<!-->c<!--->d<!-- --!>e<!-- --!->-->f", "a|b|c|d|e|f"},
    {"a<![CDATA[ x ]] ]]>b", "a|b"},
    {"<!DOCTYPE html><?xml version='1.0'?>a<!bogus>b</ x>c</>d", "||a|b|c|d"},
    {"a<script>if (a<b) s='</scr' + '<\\/script>'</script>b", "a||b"},
    {"<SCRIPT>1</scriptx>2</Script >z", "||z"},
    {"a<style>p{}</style foo='>'>b<textarea>x y</textarea>c<xmp><b></xmp>d", "a||b##c##d"},
    {"<iframe>no</iframe>x", "||x"},
    // Attributes may hold '>' inside quotes.
    {"<a title='x>y' href=\"a>b\" data-x=1>link</a>", "|link|"},
    // Where a tag ends, whatever its attributes look like.
    {"<a =x>y<a b=>c>d", "|y|c>d"},
    {"<a b= \"x>y\" c>z<a b=x\"y>z", "|z|z"},
    {"<a \"b>c<a b c/d=e / >f<a/b>g", "|c|f|g"},
    {"<a b='x'c=d>e<a b  =  'x' >y<a b=x/>y", "|e|y|y"},
    {"<a b=='x'>y<a b\n=\n\"'\"\t>z<a b='>' c=\"'\">w", "|y|z|w"},
    {"<img alt=\"&lt;p&gt;\"/>x<br/>y", "|x#y"},
    // The title is apart from the text; only the first counts.
    {"<title> My \n &amp; Page </title>text", "||text", "My & Page"},
    {"<title>A</title><p>x</p><title>B</title>y", "||#x#||y", "A"},
    {"<TITLE>a<b>c</TITLE>", "||", "a<b>c"},
    // Cut off by the end of the page.
    {"<title>cut", "|", "cut"},
    {"<title>cut</tit", "|", "cut</tit"},
    {"<title>cut</title", "|", "cut</title"},
    {"<title>cut</title ", "|", "cut"},
    {"a<b class='x", "a"},
    {"a<!-- never closed", "a"},
    {"a&am", "a&am"},
    {"a&#x41", "aA"},
    {"a</", "a</"},
    // NUL is a space.
    {std::string_view("a\0b", 3), "a b"},
};

TEST(HtmlLexer, TextTitleAndBreaks) {
  for (const TextCase& c : kTextCases) {
    SCOPED_TRACE(c.html);
    const Recorder recorder = lex(c.html);
    EXPECT_EQ(recorder.text(), c.text);
    EXPECT_EQ(recorder.titleText, c.title);
    // Zero is allowed for pages without a title; a page with two must still report one.
    EXPECT_LE(recorder.titles, 1);
    expectRangesHold(c.html, recorder);
    expectSameWhereverSplit(c.html, Encoding::utf8, recorder);
  }
}

TEST(HtmlLexer, ReferenceCoversItsWholeSource) {
  const std::string_view html = "caf&eacute;s &#x41;x";
  const Recorder recorder = lex(html);
  // Stops the test here on a wrong count, since the lines below index the vector.
  ASSERT_EQ(recorder.pieces.size(), 5u);
  EXPECT_EQ(recorder.pieces[0], (Recorder::Piece{0, 3, "caf", true}));
  // "&eacute;" takes 8 source bytes from offset 3, so the range ends at 11 although the text is 2
  // bytes long.
  EXPECT_EQ(recorder.pieces[1], (Recorder::Piece{3, 11, "é", false}));
  EXPECT_EQ(recorder.pieces[2], (Recorder::Piece{11, 13, "s ", true}));
  EXPECT_EQ(recorder.pieces[3], (Recorder::Piece{13, 19, "A", false}));
  EXPECT_EQ(recorder.pieces[4], (Recorder::Piece{19, 20, "x", true}));
}

TEST(HtmlLexer, LegacyNameLeavesTheRestAsText) {
  const Recorder recorder = lex("&copy2024");
  ASSERT_EQ(recorder.pieces.size(), 2u);
  // "&copy" counts as a reference without its semicolon, and its range stops before the digits,
  // which follow as ordinary verbatim text.
  EXPECT_EQ(recorder.pieces[0], (Recorder::Piece{0, 5, "©", false}));
  EXPECT_EQ(recorder.pieces[1], (Recorder::Piece{5, 9, "2024", true}));
}

struct EncodedCase {
  std::string_view html;
  Encoding encoding;
  std::string_view text;
};

// A sequence must be well formed as a whole to count as UTF-8. \xE0\x80\x80 is overlong and
// \xED\xA0\x80 is a surrogate, so their bytes are read singly; in "\xC3(" the lead byte alone
// becomes "Ã" and the bracket survives.
const EncodedCase kEncodedCases[] = {
    {"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80", Encoding::utf8, "héllo € 😀"},
    // Bytes that are not UTF-8 read as Windows-1252, one by one.
    {"\xE9t\xE9 \x80 \xC3(", Encoding::utf8, "été € Ã("},
    {"\xE0\x80\x80 \xED\xA0\x80", Encoding::utf8, "à€€ í €"},
    {"caf\xE9 \x80\x93 \xA0|", Encoding::windows1252, "café €“  |"},
    {"\xC3\xA9", Encoding::windows1252, "Ã©"},
};

TEST(HtmlLexer, Encodings) {
  for (const EncodedCase& c : kEncodedCases) {
    SCOPED_TRACE(c.html);
    const Recorder recorder = lex(c.html, c.encoding);
    EXPECT_EQ(recorder.text(), c.text);
    expectRangesHold(c.html, recorder);
    // The cuts also fall inside multi-byte characters, so the lexer has to hold an unfinished
    // sequence until the next chunk.
    expectSameWhereverSplit(c.html, c.encoding, recorder);
  }
}

TEST(HtmlLexer, MetaPairsAndCharsets) {
  const std::string_view html =
      "<head><meta name=Description content=\"A &amp; B\">"
      "<META NAME='Keywords' CONTENT='x, y'><meta name=author>"
      "<meta content='a&copy=1 &copyx &copy' name='legacy'>"
      "<meta charset=' utf-8 '>"
      "<meta http-equiv=Content-Type content='text/html; charset=\"Windows-1252\"'>"
      "<meta name=\"caf\xE9\" content=\"\xE9t\xE9\"></head>";
  const Recorder recorder = lex(html, Encoding::windows1252);
  // Names are lowercased and contents keep their case. The author entry has no content and yields
  // nothing, and the order of the two attributes does not matter. Within a value "&copy" stays as
  // it is before '=' or a letter, but is decoded at the end of the value.
  EXPECT_EQ(recorder.metas, (std::vector<std::string>{"description=A & B", "keywords=x, y",
                                                      "legacy=a&copy=1 &copyx ©",
                                                      "café=été"}));
  // Labels lose surrounding spaces and quotes but keep their case.
  EXPECT_EQ(recorder.charsets, (std::vector<std::string>{"utf-8", "Windows-1252"}));
  expectSameWhereverSplit(html, Encoding::windows1252, recorder);
}

TEST(HtmlLexer, DecodeHtmlText) {
  EXPECT_EQ(decodeHtmlText("a &amp; b&copyx", Encoding::utf8, false), "a & b©x");
  // The last argument selects the attribute rule: a reference without a semicolon stays as text
  // before a letter or '='. "&amp;" has its semicolon and is decoded either way.
  EXPECT_EQ(decodeHtmlText("a &amp; b&copyx&copy=", Encoding::utf8, true), "a & b&copyx&copy=");
  // \xE9 is not followed by a continuation byte and falls back to Windows-1252, while \xC3\xA9 is
  // valid UTF-8, so both give "é".
  EXPECT_EQ(decodeHtmlText("\xE9\xC3\xA9", Encoding::utf8, false), "éé");
  EXPECT_EQ(decodeHtmlText("\xE9\xC3\xA9", Encoding::windows1252, false), "éÃ©");
}

struct DetectionCase {
  std::string_view head;
  Encoding encoding;
  size_t bomLength = 0;
};

// The rows show the order of precedence: a byte order mark beats the bytes, a known meta label
// beats them too, and without either the bytes decide. \xC3\xA9 is valid UTF-8, so a row that
// expects windows1252 for it proves that the label was used. A meta inside a comment or after body
// text does not count.
const DetectionCase kDetectionCases[] = {
    {"\xEF\xBB\xBF<p>\xE9", Encoding::utf8, 3},
    {"<meta charset=utf-8><p>\xE9", Encoding::utf8},
    {"<meta charset=\"ISO-8859-1\"><p>\xC3\xA9", Encoding::windows1252},
    {"<meta http-equiv='content-type' content='text/html;charset=windows-1252'>\xC3\xA9",
     Encoding::windows1252},
    {"<meta charset=shift_jis><p>\xC3\xA9", Encoding::utf8},      // unknown label: guessed
    {"<meta charset=shift_jis><p>\x82\xA0", Encoding::windows1252},
    {"<!-- <meta charset=windows-1252> --><p>\xC3\xA9", Encoding::utf8},
    {"<p>text</p><meta charset=windows-1252>\xC3\xA9", Encoding::utf8},  // too late
    {"<p>plain ascii", Encoding::utf8},
    {"<p>caf\xC3\xA9", Encoding::utf8},
    {"<p>caf\xE9 au lait", Encoding::windows1252},
    {"<p>cut \xE2\x82", Encoding::utf8},  // the window may end inside a sequence
};

TEST(HtmlEncoding, DetectsFromBomMetaAndBytes) {
  for (const DetectionCase& c : kDetectionCases) {
    SCOPED_TRACE(c.head);
    const DetectedEncoding detected = detectEncoding(c.head);
    EXPECT_EQ(detected.encoding, c.encoding);
    EXPECT_EQ(detected.bomLength, c.bomLength);
    EXPECT_FALSE(detected.utf16.has_value());
  }
  // The length is given because the string holds NULs, at the first of which a plain literal would
  // end.
  EXPECT_EQ(detectEncoding(std::string_view("\xFF\xFE<\0h\0", 6)).utf16, Charset::utf16le);
  EXPECT_EQ(detectEncoding(std::string_view("\xFE\xFF\0<\0h", 6)).utf16, Charset::utf16be);
}

TEST(HtmlEncoding, FindsMetaBehindALongHead) {
  // The bytes at the end would be guessed as UTF-8, so the expected result can come only from the
  // meta. The script must not count as page text, or the meta would be too late.
  const std::string head = "<title>t</title><script>" + std::string(20000, 'x') +
                           "</script><meta charset=windows-1252><p>\xC3\xA9";
  EXPECT_EQ(detectEncoding(head).encoding, Encoding::windows1252);
}

TEST(HtmlEncoding, LooksOnlyAtTheWindow) {
  std::string head(kDetectionWindow, 'a');
  // Lands at offset kDetectionWindow, the first byte outside the window.
  head += "\xE9";
  EXPECT_EQ(detectEncoding(head).encoding, Encoding::utf8);
}

TEST(CharRefs, NamedMatchIsTheLongest) {
  // The input starts after the '&', and length includes the semicolon if one was matched. "notin;"
  // matches all 6 characters, but "notit;" falls back to "not" with 3. Length 0 means no match, as
  // for "amP;", since case matters, and for "zwnj", which needs its semicolon.
  struct Case {
    std::string_view input;
    size_t length;
    char32_t first;
    bool semicolon;
  } const cases[] = {
      {"amp;", 4, U'&', true},   {"amp", 3, U'&', false},  {"ampx", 3, U'&', false},
      {"notin;", 6, U'∉', true}, {"notit;", 3, U'¬', false}, {"AElig", 5, U'Æ', false},
      {"AMP;", 4, U'&', true},  {"amP;", 0, 0, false},
      {"zwnj;", 5, 0x200C, true}, {"zwnj", 0, 0, false},   {"", 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const NamedMatch m = matchNamedReference(c.input);
    EXPECT_EQ(m.length, c.length);
    EXPECT_EQ(m.first, c.first);
    EXPECT_EQ(m.semicolon, c.semicolon);
  }
}

}  // namespace
}  // namespace dtengine::html
