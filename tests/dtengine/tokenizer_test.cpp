#include "platform/dtengine/tokenizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/dtengine/encoding.h"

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

// ---- The tokenizer's fast paths against the definition ---------------------------------

struct SeenWord {
  std::string term;
  std::string pair;
  uint32_t position;
  uint64_t sourceBegin, sourceEnd;
  uint64_t firstPiece, lastPiece;
  uint32_t beginInFirst, endInLast;
  bool numeric, overlong;
  bool operator==(const SeenWord&) const = default;
};

std::ostream& operator<<(std::ostream& out, const SeenWord& w) {
  return out << w.term << (w.pair.empty() ? "" : "+" + w.pair) << "@" << w.position << " [" << w.sourceBegin << "," << w.sourceEnd << ") pieces " << w.firstPiece
             << ":" << w.beginInFirst << "-" << w.lastPiece << ":" << w.endInLast << (w.numeric ? " numeric" : "")
             << (w.overlong ? " overlong" : "");
}

SeenWord seen(const Word& w) {
  return {std::string(w.term), std::string(w.pairTerm), w.position, w.sourceBegin, w.sourceEnd, w.firstPiece, w.lastPiece,
          w.beginInFirst, w.endInLast, w.numeric, w.overlong};
}

// Digits outside ASCII that the generated texts use; the query reader's classes do not tell
// digits from letters.
bool isTestDigit(char32_t cp) {
  return (cp >= '0' && cp <= '9') || (cp >= 0x660 && cp <= 0x669) || (cp >= 0x966 && cp <= 0x96F) ||
         (cp >= 0xFF10 && cp <= 0xFF19);
}

// The words of pieces one code point at a time, through the classes and folds the query
// reader uses (binary searches in the generated tables): what a word is, without the
// tokenizer's tables and runs. numeric only when checkNumeric (see isTestDigit). A letter of
// an unspaced script is a word of its own, paired with the next when that one is too.
std::vector<SeenWord> definitionWords(const std::vector<TextPiece>& pieces, bool checkNumeric) {
  std::vector<SeenWord> words;
  bool inWord = false, pendingJoin = false, wordUnspaced = false;
  SeenWord word{};
  uint32_t position = 1;
  auto end = [&] {
    inWord = false;
    word.position = position++;
    words.push_back(word);
  };
  for (uint64_t index = 0; index < pieces.size(); ++index) {
    const TextPiece& piece = pieces[index];
    const std::string_view text = piece.text;
    const bool linear = piece.sourceEnd - piece.sourceBegin == text.size();
    if (inWord && pendingJoin && !text.empty()) {
      size_t probe = 0;
      if (!isWordContinue(decodeUtf8(text, probe))) end();
    }
    for (size_t i = 0; i < text.size();) {
      const size_t start = i;
      const char32_t cp = decodeUtf8(text, i);
      const bool continues = isWordContinue(cp), starts = isWordStart(cp);
      const bool unspaced = starts && isUnspacedScript(cp);
      if (inWord && starts && (unspaced || wordUnspaced)) {
        if (wordUnspaced && unspaced && !word.overlong) appendFolded(word.pair = word.term, cp);
        end();
      }
      if (inWord && !continues) {
        end();
        continue;
      }
      if (!inWord) {
        if (!starts) continue;
        inWord = true;
        wordUnspaced = unspaced;
        word = SeenWord{};
        word.numeric = checkNumeric;
        word.firstPiece = index;
        word.beginInFirst = static_cast<uint32_t>(start);
        word.sourceBegin = linear ? piece.sourceBegin + start : piece.sourceBegin;
      }
      if (starts && checkNumeric) word.numeric = word.numeric && isTestDigit(cp);
      if (!word.overlong) {
        std::string term = word.term;
        appendFolded(term, cp);
        if (term.size() > kMaxWordBytes) word.overlong = true;
        else word.term = term;
      }
      word.lastPiece = index;
      word.endInLast = static_cast<uint32_t>(i);
      word.sourceEnd = linear ? piece.sourceBegin + i : piece.sourceEnd;
    }
    if (inWord && !piece.joinsNext) end();
    pendingJoin = inWord;
  }
  if (inWord) end();
  return words;
}

std::vector<SeenWord> tokenizerWords(const std::vector<TextPiece>& pieces, Terms terms, bool checkNumeric) {
  std::vector<SeenWord> words;
  Tokenizer tokenizer([&](const Word& w) { words.push_back(seen(w)); }, 1, terms);
  for (const TextPiece& p : pieces) tokenizer.feed(p);
  tokenizer.finish();
  if (!checkNumeric)
    for (SeenWord& w : words) w.numeric = false;
  return words;
}

// The first word where two lists differ, or nothing when they are the same.
void expectSameWords(const std::vector<SeenWord>& actual, const std::vector<SeenWord>& expected) {
  for (size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
    ASSERT_EQ(actual[i], expected[i]) << "word " << i;
  }
  ASSERT_EQ(actual.size(), expected.size());
}

// Compares the tokenizer, folding and placing only, with the definition.
void expectDefinition(const std::vector<TextPiece>& pieces, bool checkNumeric) {
  const std::vector<SeenWord> expected = definitionWords(pieces, checkNumeric);
  expectSameWords(tokenizerWords(pieces, Terms::folded, checkNumeric), expected);
  std::vector<SeenWord> placed = expected;
  for (SeenWord& w : placed) w.term.clear(), w.pair.clear(), w.overlong = false;
  expectSameWords(tokenizerWords(pieces, Terms::none, checkNumeric), placed);
}

std::string utf8(char32_t cp) {
  std::string out;
  appendUtf8(out, cp);
  return out;
}

TEST(TokenizerDefinition, EveryCodePointOfTheBasicPlane) {
  // Each code point alone, after a letter and before a digit, so that its class, its fold
  // and where it ends a word all show.
  std::string text;
  for (char32_t cp = 0x20; cp <= 0xFFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    text += ' ' + utf8(cp) + " x" + utf8(cp) + "1 ";
  }
  for (char32_t cp : {0x10000u, 0x1D400u, 0x1D7CEu, 0x1F600u, 0x20000u, 0x2F800u, 0xE0100u}) text += ' ' + utf8(cp) + " x" + utf8(cp) + "1";
  expectDefinition({piece(text, 0)}, false);
}

TEST(TokenizerDefinition, GeneratedTextsInPieces) {
  // Fragments of many scripts and shapes, strung together at random and cut into pieces at
  // random (some joined, some decoded so their text is shorter than their source).
  static const char* const kFragments[] = {
      "kiwi", "KIWI", "Kiwi2024", "2024", "3.14", " ", "  ", "\n", ",", "-", "'",
      "Café", "CRÈME", "brûlée", "Straße", "ﬁn", "Øre", "Ĳssel",                          // Latin
      "ΚΑΛΗΜΈΡΑ", "κόσμε", "ς", "ΐ",                                                     // Greek
      "Привет", "МИР", "Ёлка",                                                           // Cyrillic
      "東京", "日本語のテキスト", "한국어", "中文", "手机iPhone", "ภาษาไทย", "ที่นี่",       // CJK, Thai
      "e\xCC\x81", "\xCC\x81", "\xCC\x88\xCC\x81", "a\xCD\x9C",                       // combining marks
      "\xD9\xA3\xD9\xA4", "\xEF\xBC\x91\xEF\xBC\x92", "\xE0\xA5\xA7",                 // Arabic, fullwidth, Devanagari digits
      "\xFF", "\xC3", "\xE2\x82", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xEF\xBF\xBD",  // malformed, U+FFFD
      "𝐀𝐁", "😀", "ℌ", "Ⅻ", "½",
  };
  std::mt19937 random(20240611);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int fragments = 1 + static_cast<int>(random() % 80);
    for (int f = 0; f < fragments; ++f) {
      // Half the texts mostly ASCII: the fragments at the head of the list.
      const size_t pick = round % 4 < 2 && random() % 8 ? random() % 11 : random() % std::size(kFragments);
      std::string fragment = kFragments[pick];
      // Now and then a huge word: past kMaxWordBytes in ASCII, or in two-byte letters.
      if (random() % 25 == 0) fragment = std::string(40 + random() % 60, 'z') + (random() % 2 ? "é" : "");
      if (random() % 25 == 0) for (int k = 0; k < 40; ++k) fragment += "жé";
      text += fragment;
    }
    std::vector<std::string> texts;
    std::vector<TextPiece> pieces;
    uint64_t source = 0;
    // Short pieces, and long ones that ASCII text crosses 64 bytes at a time.
    const size_t longest = round % 2 ? 12 : 300;
    for (size_t at = 0; at < text.size();) {
      const size_t size = std::min<size_t>(text.size() - at, 1 + random() % longest);
      texts.push_back(text.substr(at, size));
      at += size;
    }
    for (const std::string& t : texts) {
      TextPiece p = piece(t, source, random() % 4 != 0);
      if (random() % 6 == 0) p.sourceEnd += 1 + random() % 7;  // a decoded reference, say
      source = p.sourceEnd;
      pieces.push_back(p);
    }
    SCOPED_TRACE(text);
    expectDefinition(pieces, true);
    if (::testing::Test::HasFailure()) break;
  }
}

// A walk that asks only for words of some lengths gets those, and every word that is not
// plain ASCII, each at its own position; the others may go unreported but still count.
TEST(TokenizerDefinition, WordsOfOtherLengthsStillTakeTheirPositions) {
  std::mt19937 random(99);
  const std::string sentence = "The quick brown fox jumps over the lazy dog near 2024 kiwi vines, caf\xC3\xA9 au lait; ";
  for (int round = 0; round < 60; ++round) {
    std::string text;
    for (int k = 0; k < 1 + round % 7; ++k) text += sentence;
    const uint64_t lengths = random() | (uint64_t{random()} << 32);
    // Two pieces joined in the middle of a word.
    const size_t cut = text.size() / 2 + 1;
    const std::string first = text.substr(0, cut), second = text.substr(cut);
    const std::vector<TextPiece> pieces = {piece(first, 0, true), piece(second, cut)};
    const std::vector<SeenWord> all = definitionWords(pieces, false);
    std::vector<SeenWord> reported;
    Tokenizer tokenizer([&](const Word& w) { reported.push_back(seen(w)); });
    tokenizer.reportOnlyLengths(lengths);
    for (const TextPiece& p : pieces) tokenizer.feed(p);
    tokenizer.finish();
    EXPECT_EQ(tokenizer.wordCount(), all.size());
    size_t next = 0;
    for (SeenWord& word : reported) {
      word.numeric = false;
      ASSERT_LE(word.position, all.size());
      EXPECT_EQ(word, all[word.position - 1]);
      // Nothing asked for was left out before it.
      for (; next + 1 < word.position; ++next) {
        const SeenWord& left = all[next];
        const bool ascii = left.sourceEnd - left.sourceBegin == left.term.size() &&
                           std::all_of(left.term.begin(), left.term.end(), [](char c) { return c > 0; });
        EXPECT_FALSE(!ascii || (left.term.size() < 64 && (lengths >> left.term.size() & 1))) << left;
      }
      next = word.position;
    }
  }
}

TEST(TokenizerDefinition, DigitsOfOtherScriptsMakeNumbers) {
  struct Case {
    const char* text;
    bool numeric;
  } const kCases[] = {
      {"2024", true}, {"\xD9\xA3\xD9\xA4", true}, {"\xEF\xBC\x91\xEF\xBC\x92", true},
      {"1e\xCC\x81", false}, {"1\xCC\x81", true}, {"x1", false}, {"\xE0\xA5\xA7" "a", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const std::vector<SeenWord> words = tokenizerWords({piece(c.text, 0)}, Terms::folded, true);
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].numeric, c.numeric);
  }
}

}  // namespace
}  // namespace dtengine
