#include "platform/dtengine/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dtengine {
namespace {

// "term@position" for each word, blank-separated.
std::string describeWords(const std::vector<TextPiece>& pieces, uint32_t first = 1) {
  std::string out;
  Tokenizer tokenizer(
      [&](const Word& word) {
        if (!out.empty()) out += ' ';
        out += std::string(word.term) + "@" + std::to_string(word.position);
      },
      first);
  for (const auto& piece : pieces) tokenizer.feed(piece);
  tokenizer.finish();
  return out;
}

TextPiece piece(std::string_view text, uint64_t begin, bool joinsNext = false) {
  TextPiece p;
  p.text = text;
  p.sourceBegin = begin;
  p.sourceEnd = begin + text.size();
  p.joinsNext = joinsNext;
  return p;
}

TEST(Tokenizer, SplitsAndFoldsWords) {
  struct Case {
    const char* text;
    const char* words;
  } const kCases[] = {
      {"Kiwi fruit", "kiwi@1 fruit@2"},
      {"  Café, CRÈME brûlée!", "cafe@1 creme@2 brulee@3"},
      {"don't e-mail 3.14", "don@1 t@2 e@3 mail@4 3@5 14@6"},
      {"Straße ﬁn", "strasse@1 fin@2"},
      {"ΚΑΛΗΜΈΡΑ κόσμε", "καλημερα@1 κοσμε@2"},
      {"Привет МИР Ёлка", "привет@1 мир@2 елка@3"},
      {"Søren Łódź", "soren@1 lodz@2"},
      {"cafe\xCC\x81 x", "cafe@1 x@2"},  // a combining accent stays inside the word
      {"\xCC\x81 lone mark", "lone@1 mark@2"},
      {"", ""},
      {"...", ""},
      {"\xFF\xFEkiwi\xC3", "kiwi@1"},  // malformed bytes separate words
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(describeWords({piece(c.text, 0)}), c.words);
  }
}

TEST(Tokenizer, PiecesBreakWordsUnlessJoined) {
  EXPECT_EQ(describeWords({piece("kiw", 0), piece("i", 10)}), "kiw@1 i@2");
  EXPECT_EQ(describeWords({piece("caf", 0, true), piece("\xC3\xA9", 3, true), piece("s ok", 11)}), "cafes@1 ok@2");
  // A join into a piece that starts with a separator ends the word there.
  EXPECT_EQ(describeWords({piece("kiwi", 0, true), piece(" fruit", 4)}), "kiwi@1 fruit@2");
  // An open word at the very end is reported by finish().
  EXPECT_EQ(describeWords({piece("kiwi", 0, true)}), "kiwi@1");
  EXPECT_EQ(describeWords({piece("title words", 0)}, firstBodyPosition(3)), "title@4 words@5");
}

TEST(Tokenizer, ReportsSourceRangesAndPieces) {
  // "caf&eacute; au" : the reference is decoded, so its piece is shorter than its source.
  std::vector<TextPiece> pieces = {piece("x caf", 100, true), piece("\xC3\xA9", 105, true), piece(" au", 113)};
  pieces[1].sourceEnd = 113;  // "&eacute;" is 8 bytes in the file
  std::vector<Word> words;
  std::vector<std::string> terms;
  Tokenizer tokenizer([&](const Word& w) {
    words.push_back(w);
    terms.emplace_back(w.term);
  });
  for (const auto& p : pieces) tokenizer.feed(p);
  tokenizer.finish();
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(terms[1], "cafe");
  EXPECT_EQ(words[1].sourceBegin, 102u);
  EXPECT_EQ(words[1].sourceEnd, 113u);  // the whole reference
  EXPECT_EQ(words[1].firstPiece, 0u);
  EXPECT_EQ(words[1].beginInFirst, 2u);
  EXPECT_EQ(words[1].lastPiece, 1u);
  EXPECT_EQ(words[1].endInLast, 2u);
  EXPECT_EQ(words[2].sourceBegin, 114u);
  EXPECT_EQ(words[2].sourceEnd, 116u);
  EXPECT_EQ(tokenizer.nextPosition(), 4u);  // XLASTWORD's position
}

TEST(Tokenizer, PdfBoxesUniteAcrossJoinedPieces) {
  TextPiece a = piece("hyph", 0, true), b = piece("enated", 0);
  a.page = b.page = 2;
  a.box = {10, 20, 30, 30};
  b.box = {0, 40, 25, 50};
  std::vector<Word> words;
  Tokenizer tokenizer([&](const Word& w) { words.push_back(w); });
  tokenizer.feed(a);
  tokenizer.feed(b);
  tokenizer.finish();
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0].page, 2);
  EXPECT_EQ(words[0].box.x0, 0);
  EXPECT_EQ(words[0].box.y0, 20);
  EXPECT_EQ(words[0].box.x1, 30);
  EXPECT_EQ(words[0].box.y1, 50);
}

TEST(Tokenizer, NumbersAndOverlongWordsKeepTheirPositions) {
  std::vector<Word> words;
  std::vector<std::string> terms;
  Tokenizer tokenizer([&](const Word& w) {
    words.push_back(w);
    terms.emplace_back(w.term);
  });
  std::string text = "abc 2024 x" + std::string(200, 'q') + " end";
  tokenizer.feedText(text);
  tokenizer.finish();
  ASSERT_EQ(words.size(), 4u);
  EXPECT_TRUE(words[1].numeric);
  EXPECT_FALSE(isIndexedWord(words[1], /*indexNumbers=*/false));
  EXPECT_TRUE(isIndexedWord(words[1], /*indexNumbers=*/true));
  EXPECT_TRUE(words[2].overlong);
  EXPECT_LE(terms[2].size(), kMaxWordBytes);
  EXPECT_FALSE(isIndexedWord(words[2], true));
  EXPECT_EQ(words[3].position, 4u);
}

TEST(Tokenizer, FoldsQueryWordsLikeDocuments) {
  EXPECT_EQ(foldWord("Café"), "cafe");
  EXPECT_EQ(foldWord("KIWI's"), "kiwis");
  EXPECT_EQ(countWords("War and Peace"), 3u);
  std::vector<std::string> terms;
  splitWords("Ärger-Frei", [&](std::string_view t) { terms.emplace_back(t); });
  EXPECT_EQ(terms, (std::vector<std::string>{"arger", "frei"}));
}

}  // namespace
}  // namespace dtengine
