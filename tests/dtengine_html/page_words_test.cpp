// The folder search reads HTML pages as the highlighter does (page_words.h), not through the
// reader the index uses, and the highlighter then takes the word ranges that search kept.
// Both shortcuts must give exactly what the general paths give.
#include "platform/dtengine/html/page_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/dtengine/document_words.h"
#include "platform/dtengine/dtengine.h"
#include "platform/dtengine/html/html_file.h"
#include "tests/dtengine_html/temp_folder.h"

namespace dtengine {
namespace {

using testing::readFile;
using testing::tempFolder;
using testing::writeFile;

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::TempFolderEnvironment);

// Pages of many shapes: scripts, encodings, references inside words, titles early, late or
// missing, white space to collapse, markup to skip, damage.
const std::vector<std::string>& variedPages() {
  static const std::vector<std::string> pages = [] {
    std::vector<std::string> p = {
        "<html><head><title>Kiwi fruit</title></head><body><p>The kiwi vine, 2024 edition.</p></body></html>",
        "<p>caf&eacute; cr&egrave;me &amp; &#233;t&#xE9; na&iuml;ve &copy2024 co&shy;op a&nbsp;b</p>",
        "<title>Caf&eacute;   au\n lait</title><p>Stra\xC3\x9F" "e \xC3\xA9t\xC3\xA9 \xEF\xAC\x81n</p>",
        "<p>\xCE\x9A\xCE\x91\xCE\x9B\xCE\x97\xCE\x9C\xCE\x88\xCE\xA1\xCE\x91 \xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xB5</p>"
        "<p>\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\x9C\xD0\x98\xD0\xA0</p>"
        "<p>\xE6\x9D\xB1\xE4\xBA\xAC \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE</p>",
        "<p>cafe\xCC\x81 \xCC\x81lone a\xCC\x88\xCC\x81x</p>",
        "<p>one</p><title>Late title</title><p>two three</p>",
        "<p>   leading\n\n\t spaces   </p>\n\n<div>  block </div> <br> after<br/>break",
        "<p>" + std::string(300, 'w') + " " + std::string(70, 'x') + "&eacute;" + std::string(10, 'y') + " end</p>",
        "<p>3.14 1,000,000 x86 \xD9\xA3\xD9\xA4 \xEF\xBC\x91\xEF\xBC\x92</p>",
        "<script>var kiwi = 1; if (a < b) {}</script><style>p{}</style><!-- kiwi --><![CDATA[kiwi]]>"
        "<textarea>kiwi</textarea><img alt='kiwi'>kiwi<?php kiwi ?>",
        "a < b & c <b>bold</b>text<i>it</i>alic</p>",
        "<meta charset=windows-1252><title>Caf\xE9</title><p>na\xEFve \x93quoted\x94 \xFF" "end</p>",
        "\xEF\xBB\xBF<p>byte order mark</p>",
        std::string("<p>x\r\n\0y\xFF z\xC3</p>\r\n", 17),
        "<p>cut <b cla",
        "<p>cut wor",
        "<title>only a title</title>",
        "<title></title><p>empty title</p>",
        "",
        "<TITLE>Upper</TITLE><P>UPPER CASE <B>TAGS</B></P>",
        // Long runs of plain text, words of every length (a search for a few skips the rest).
        "<p>" + [] {
          std::string prose;
          for (int k = 0; k < 8; ++k) prose += "The quick brown fox jumps over the lazy dog near the kiwi vines; the end of 2024 came. ";
          return prose;
        }() + "</p><p>caf\xC3\xA9 kiwi end</p>",
        "<p>kiwi</p><title>a</title><title>second title</title>kiwi",
    };
    // Pages strung together at random from the same kinds of pieces.
    static const char* const kFragments[] = {
        "kiwi", "KIWI", "Kiwi2024", "2024", " ", "  ", "\n", "\t", ",", "-", "caf", "&eacute;", "&#233;",
        "&amp;", "&copy", "&nbsp;", "&bogus;", "&", "<b>", "</b>", "<p>", "</p>", "<br>", "<div class='a b'>",
        "<!-- c -->", "<script>x<y</script>", "<title>T t</title>", "\xC3\xA9", "\xCE\xBA\xCF\x8C", "\xD0\x9C\xD0\x98",
        "\xE6\x9D\xB1", "e\xCC\x81", "\xCC\x81", "\xFF", "\xC3", "<", ">", "\"", "'", "<img alt=\"x\">", "&lt;",
    };
    std::mt19937 random(7);
    for (int page = 0; page < 150; ++page) {
      std::string text;
      const int fragments = 1 + static_cast<int>(random() % 60);
      for (int f = 0; f < fragments; ++f) text += kFragments[random() % std::size(kFragments)];
      p.push_back(text);
    }
    return p;
  }();
  return pages;
}

void expectSameWords(const DocumentWords& actual, const DocumentWords& expected) {
  EXPECT_EQ(actual.status, expected.status);
  EXPECT_EQ(actual.reason, expected.reason);
  EXPECT_EQ(actual.title, expected.title);
  EXPECT_EQ(actual.ownTitle, expected.ownTitle);
  EXPECT_EQ(actual.titleWords, expected.titleWords);
  EXPECT_EQ(actual.words, expected.words);
  EXPECT_TRUE(actual.terms == expected.terms);
}

const std::vector<std::string> kQueryWords = {"kiwi", "cafe", "2024", "end", "t"};

TEST(PageWords, SameWordsAsTheReader) {
  const std::vector<std::string>& query = kQueryWords;
  for (size_t i = 0; i < variedPages().size(); ++i) {
    const std::string& html = variedPages()[i];
    SCOPED_TRACE(html);
    const std::string path = writeFile("page" + std::to_string(i) + ".htm", html);
    const DocumentWords general = readDocumentWords(path, /*indexNumbers=*/true, nullptr);
    expectSameWords(html::readPageWords(path, nullptr), general);

    // Only the query's words: the others are left out, nothing else changes.
    DocumentWords filtered = general;
    std::erase_if(filtered.terms, [&](const auto& entry) {
      return std::find(query.begin(), query.end(), entry.first) == query.end();
    });
    const TermSet only(query);
    expectSameWords(readDocumentWords(path, true, nullptr, &only), filtered);
    expectSameWords(html::readPageWords(path, &only), filtered);
    std::filesystem::remove(path);
  }
}

TEST(PageWords, FilesThatAreNoPages) {
  const std::string binary = writeFile("binary.htm", std::string("\x7F" "ELF\0\0\0\x01\x02\x03", 10));
  const std::string folder = (tempFolder() / "folder.htm").string();
  std::filesystem::create_directories(folder);
  for (const std::string& path : {binary, folder, (tempFolder() / "missing.htm").string()}) {
    SCOPED_TRACE(path);
    const DocumentWords page = html::readPageWords(path, nullptr);
    EXPECT_FALSE(page.indexable());
    expectSameWords(page, readDocumentWords(path, true, nullptr));
  }
}

struct Marked {
  int16_t status = 1;
  std::string output;
};

Marked highlightFile(const std::string& input, const std::vector<int32_t>& hits) {
  const std::string outputPath = (tempFolder() / "marked.out").string();
  std::filesystem::remove(outputPath);
  EngineOutputSpec output{};
  output.structSize = sizeof output;
  output.outputPath = outputPath.c_str();
  output.outputFormat = ENGINE_OUTPUT_HTML;
  output.beforeHit = "<%%ThisHit%%>";
  output.afterHit = "</%%NextHit%%>";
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

// Every position of the page marked (the title's, the body's, and one past the end), every
// third one, and those of the query's words (what a search for them finds).
std::vector<std::vector<int32_t>> hitSets(const DocumentWords& words) {
  std::vector<int32_t> all, some, query;
  for (int32_t p = 1; p <= static_cast<int32_t>(words.words) + 1; ++p) {
    all.push_back(p);
    if (p % 3 == 1) some.push_back(p);
  }
  for (const std::string& word : kQueryWords)
    if (auto it = words.terms.find(word); it != words.terms.end()) query.insert(query.end(), it->second.begin(), it->second.end());
  std::sort(query.begin(), query.end());
  return {all, some, query};
}

TEST(PageWords, MarksTheSameWithTheSearchsRangesAsByWalking) {
  const TermSet only(kQueryWords);
  for (size_t i = 0; i < variedPages().size(); ++i) {
    const std::string& html = variedPages()[i];
    SCOPED_TRACE(html);
    const std::string path = writeFile("marked" + std::to_string(i) + ".htm", html);
    const DocumentWords words = html::readPageWords(path, nullptr);
    // A page with NUL bytes reads as binary: no search finds it, nothing is kept.
    ASSERT_EQ(html::placedPage(html) != nullptr, words.indexable());
    for (const std::vector<int32_t>& hits : hitSets(words)) {
      html::forgetPlacedPage();
      const Marked walked = highlightFile(path, hits);
      // After a search that kept every word's range, and after one that kept only the
      // query's: hits of other words are placed by a walk.
      for (const TermSet* kept : {static_cast<const TermSet*>(nullptr), &only}) {
        html::readPageWords(path, kept);
        const Marked placed = highlightFile(path, hits);
        EXPECT_EQ(placed.status, 0);
        EXPECT_EQ(placed.status, walked.status);
        EXPECT_EQ(placed.output, walked.output);
      }
    }
    std::filesystem::remove(path);
  }
}

TEST(PageWords, APageRewrittenSinceTheSearchIsWalkedAgain) {
  // Same path, same size, other words.
  const std::string path = writeFile("rewritten.htm", "<p>kiwi fruit and more</p>");
  html::readPageWords(path, nullptr);
  writeFile("rewritten.htm", "<p>a b kiwi, fruitmore</p>");
  EXPECT_EQ(html::placedPage("<p>a b kiwi, fruitmore</p>"), nullptr);
  EXPECT_EQ(highlightFile(path, {3, 4}).output, "<p>a b <1>kiwi</2>, <2>fruitmore</1></p>");
}

TEST(PageWords, LargeAndUtf16PagesAreNotKept) {
  std::string large = "<p>";
  while (large.size() <= html::kSearchedWholeFileBytes) large += "kiwi fruit ";
  large += "</p>";
  const std::string largePath = writeFile("large.htm", large);
  const DocumentWords words = html::readPageWords(largePath, nullptr);
  EXPECT_EQ(words.words, 2 * ((large.size() - 7) / 11));
  EXPECT_EQ(html::placedPage(large), nullptr);
  const Marked marked = highlightFile(largePath, {1, 2});
  EXPECT_EQ(marked.status, 0);
  EXPECT_EQ(marked.output.substr(0, 28), "<p><1>kiwi</2> <2>fruit</1> ");

  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("<p>kiwi fruit</p>")) utf16 += std::string{c, '\0'};
  const std::string utf16Path = writeFile("utf16.htm", utf16);
  expectSameWords(html::readPageWords(utf16Path, nullptr), readDocumentWords(utf16Path, true, nullptr));
  EXPECT_EQ(html::placedPage(utf16), nullptr);
  EXPECT_NE(highlightFile(utf16Path, {1}).status, 0);  // UTF-16 pages are not marked
}

}  // namespace
}  // namespace dtengine
