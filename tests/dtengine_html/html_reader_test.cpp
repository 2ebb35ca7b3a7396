/*
 * Writes pages to temporary files, runs the HTML reader on them and checks the status, title,
 * properties, text and numbered words that come out. The sink collects the reader's callbacks and
 * passes body pieces to a tokenizer as they arrive; the title is split into words afterwards, and
 * the body's positions are then moved behind it. The last test checks which files the reader
 * accepts by extension and by content.
 */
#include "platform/dtengine/html/html.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dtengine/tokenizer.h"
#include "tests/dtengine_html/temp_folder.h"

namespace dtengine {
namespace {

using testing::writeFile;

// The initializer registers the environment before main runs the tests. googletest takes ownership
// of the object, so it must not be deleted here.
const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::TempFolderEnvironment);

// What the reader delivers, rendered: the words as the engine numbers them ("term@pos",
// title first), the plain text, the properties.
struct Extracted : ExtractSink {
  ExtractResult result;
  // words stays empty until finish() has run; the other two fill up during extraction.
  std::string titleText, text, words;
  std::vector<std::string> properties;
  // A negative value never asks for a stop.
  int stopAfterPieces = -1;

  void title(std::string_view t) override { titleText = t; }
  void property(std::string_view name, std::string_view value) override {
    properties.push_back(std::string(name) + "=" + std::string(value));
  }
  void piece(const TextPiece& piece) override {
    text += piece.text;
    body_.feed(piece);
    ++pieces_;
  }
  // With stopAfterPieces at 1, this turns true once the second piece has arrived.
  bool stopRequested() override { return stopAfterPieces >= 0 && pieces_ > stopAfterPieces; }

  void finish() {
    // Ends the last body word, which must be in bodyWords_ before the loop below reads it.
    body_.finish();
    std::string titleWords;
    Tokenizer titleTokenizer([&](const Word& w) { add(titleWords, w); });
    titleTokenizer.feedText(titleText);
    // Comes before wordCount() is used as the shift, so that the title's last word is counted.
    titleTokenizer.finish();
    // Body words were numbered from 1; shift them behind the title's words.
    std::string shifted;
    for (auto& [term, position] : bodyWords_) {
      Word w;
      w.term = term;
      // For the title "Kiwi & Co" the count is 2, so the first body word moves from position 1 to
      // 3.
      w.position = position + titleTokenizer.wordCount();
      add(shifted, w);
    }
    // The space goes in only when both halves have words, so a page without a title does not start
    // with a blank.
    words = titleWords + (titleWords.empty() || shifted.empty() ? "" : " ") + shifted;
  }

 private:
  static void add(std::string& out, const Word& w) {
    if (!out.empty()) out += ' ';
    out += std::string(w.term) + "@" + std::to_string(w.position);
  }
  std::vector<std::pair<std::string, uint32_t>> bodyWords_;
  // The callback keeps a pointer to this object, so an Extracted must not be fed or finished after
  // a move or copy. extract() calls finish() before returning for that reason too.
  Tokenizer body_{[this](const Word& w) { bodyWords_.emplace_back(w.term, w.position); }};
  int pieces_ = 0;
};

Extracted extract(const std::string& path, int stopAfterPieces = -1) {
  Extracted out;
  out.stopAfterPieces = stopAfterPieces;
  out.result = htmlReader().extract(path, out);
  // Runs whatever the status, so the tests can also look at the words of a page that was stopped
  // or cut short.
  out.finish();
  return out;
}

TEST(HtmlReader, TitlePropertiesWordsAndText) {
  const Extracted page = extract(writeFile("page.htm",
      "<!DOCTYPE html><html><head><title>Kiwi &amp; Co</title>"
      "<meta name=\"Author\" content=\"J. M&uuml;ller\"><meta name=keywords content=\"fruit\">"
      "<script>var hidden = 1;</script></head>"
      "<body><h1>Caf&eacute;s</h1><p>b<b>o</b>ld<br>line two</p><ul><li>one<li>two</ul>"
      "</body></html>"));
  EXPECT_EQ(page.result.status, ExtractStatus::ok);
  EXPECT_EQ(page.titleText, "Kiwi & Co");
  EXPECT_EQ(page.properties, (std::vector<std::string>{"author=J. Müller", "keywords=fruit"}));
  // Tags inside "b<b>o</b>ld" part it into three words, although the text below shows "bold"
  // unbroken. Terms are lowercased and lose their accents.
  EXPECT_EQ(page.words,
            "kiwi@1 co@2 cafes@3 b@4 o@5 ld@6 line@7 two@8 one@9 two@10");
  // Neighbouring block breaks give a single newline, and none is put before the first line. The
  // script's content is absent.
  EXPECT_EQ(page.text, "Cafés\nbold\nline two\none\ntwo\n");
}

TEST(HtmlReader, TextReadsAsShown) {
  // Runs of white space, non-breaking spaces included, shrink to one space and vanish at the edges
  // of a line. In "caf <b></b>&eacute;" the space has to survive the empty element.
  struct Case {
    const char* html;
    const char* text;
    const char* words;
  } const cases[] = {
      {"\n  <p>  one \n\n two  </p>\n\n  <p>three</p>\n", "one two\nthree\n",
       "one@1 two@2 three@3"},
      {"<div>\n<span>a</span> <span>b</span>\n</div>", "a b\n", "a@1 b@2"},
      // A space held back still parts the words around it.
      {"caf <b></b>&eacute;", "caf \xC3\xA9", "caf@1 e@2"},
      {"caf &eacute;", "caf \xC3\xA9", "caf@1 e@2"},
      {"x&nbsp;&nbsp;y", "x y", "x@1 y@2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    const Extracted page = extract(writeFile("ws.htm", c.html));
    EXPECT_EQ(page.text, c.text);
    EXPECT_EQ(page.words, c.words);
  }
}

TEST(HtmlReader, Encodings) {
  // The UTF-16 rows need explicit lengths because of their NULs: the little-endian one is a 2-byte
  // mark and 6 characters of 2 bytes, 14 in all.
  struct Case {
    const char* what;
    std::string bytes;
    const char* words;
  } const cases[] = {
      {"meta charset", "<meta charset=windows-1252><p>caf\xE9 \x93quoted\x94", "cafe@1 quoted@2"},
      {"guessed 1252", "<p>na\xEFve", "naive@1"},
      {"utf-8", "<p>na\xC3\xAFve", "naive@1"},
      {"utf-8 mark", "\xEF\xBB\xBF<p>na\xC3\xAFve", "naive@1"},
      {"utf-16le", std::string("\xFF\xFE<\0p\0>\0" "c\0" "\xE9\0" "!\0", 14), "ce@1"},
      {"utf-16be", std::string("\xFE\xFF\0<\0t\0i\0t\0l\0e\0>\0A\0<\0/\0t\0i\0t\0l\0e\0>\0B", 36),
       "a@1 b@2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Extracted page = extract(writeFile("enc.htm", c.bytes));
    EXPECT_EQ(page.result.status, ExtractStatus::ok);
    EXPECT_EQ(page.words, c.words);
  }
}

TEST(HtmlReader, DamagedAndUnreadableFiles) {
  EXPECT_EQ(extract("/nonexistent/page.htm").result.status, ExtractStatus::failed);
  // The content decides here, in spite of the .htm extension.
  EXPECT_EQ(extract(writeFile("binary.htm", std::string("\x7F" "ELF\0\0\x01\x02garbage", 15)))
                .result.status,
            ExtractStatus::unsupported);
  const Extracted empty = extract(writeFile("empty.htm", ""));
  EXPECT_EQ(empty.result.status, ExtractStatus::ok);
  EXPECT_EQ(empty.words, "");
  const Extracted cut = extract(writeFile("cut.htm", "<title>Cut</title><p>half a wo"));
  EXPECT_EQ(cut.result.status, ExtractStatus::ok);
  // A page that simply ends is still ok, and its half-finished last word is counted.
  EXPECT_EQ(cut.words, "cut@1 half@2 a@3 wo@4");
}

TEST(HtmlReader, StopsWhenAsked) {
  std::string big;
  while (big.size() < 300 * 1024) big += "<p>word</p>";
  const Extracted page = extract(writeFile("big.htm", big), 1);
  EXPECT_EQ(page.result.status, ExtractStatus::partial);
  // Each 11-byte paragraph would give about 5 bytes of text, "word" and a newline, so a full read
  // would come to nearly half the file. Staying under a quarter shows that the reader stopped
  // early.
  EXPECT_LT(page.text.size(), big.size() / 4);
}

TEST(HtmlReader, ClaimsAndSniffs) {
  EXPECT_TRUE(htmlReader().handlesExtension("htm"));
  EXPECT_TRUE(htmlReader().handlesExtension("html"));
  EXPECT_FALSE(htmlReader().handlesExtension("txt"));
  // A mark, white space, comments or an XML declaration may come before the first tag. The tag
  // name must match as a whole, so "<pictures>" does not pass for "<p>". NULs rule a head out
  // unless a UTF-16 mark explains them.
  struct Case {
    std::string head;
    bool html;
  } const cases[] = {
      {"<!DOCTYPE html>\n<p>x", true},
      {"  \r\n<!doctype HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">", true},
      {"<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">", true},
      {"<!-- saved page -->\n<HTML><BODY>x", true},
      {"\xEF\xBB\xBF<head><title>x</title>", true},
      {std::string("\xFF\xFE<\0h\0t\0m\0l\0>\0", 14), true},
      {"Just some notes about <b> tags.", false},
      // A captured fragment has no frame and no extension, yet is HTML.
      {"<p>The red fox</p>", true},
      {"\n<div class=\"x\">fox</div>", true},
      {"<pictures> of foxes", false},
      {"", false},
      {std::string("<html>\0\0\0\0", 10), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    EXPECT_EQ(looksLikeHtml(c.head), c.html);
  }
  // The engine's table of readers sends pages to this reader.
  EXPECT_EQ(findReader(writeFile("a.HTML", "x")), &htmlReader());
  // Without an extension the content decides, while in the next line .txt wins over content that
  // looks like HTML. Comparing addresses works because htmlReader() gives the same object each
  // time.
  EXPECT_EQ(findReader(writeFile("noextension", "<html><body>x")), &htmlReader());
  EXPECT_NE(findReader(writeFile("notes.txt", "<html><body>x")), &htmlReader());
}

}  // namespace
}  // namespace dtengine
