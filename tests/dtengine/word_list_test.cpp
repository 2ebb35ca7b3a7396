#include "platform/dtengine/word_list.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace dtengine {
namespace {

TEST(WordList, AllowsEditsByLengthAndFuzziness) {
  struct Case {
    size_t length;
    int fuzziness;
    int edits;
  } const kCases[] = {
      {3, 10, 0}, {4, 2, 1}, {6, 2, 1}, {7, 2, 2}, {7, 1, 1}, {10, 2, 2},
      {10, 10, 3}, {13, 10, 4}, {40, 10, 10}, {40, 20, 10}, {8, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.length) + " letters at " + std::to_string(c.fuzziness));
    EXPECT_EQ(allowedEdits(c.length, c.fuzziness), c.edits);
  }
}

TEST(WordList, MeasuresEditsWithSwaps) {
  struct Case {
    const char* a;
    const char* b;
    int distance;
  } const kCases[] = {
      {"banana", "banana", 0}, {"banana", "bananna", 1}, {"banana", "banan", 1}, {"banana", "banena", 1},
      {"banana", "bnaana", 1}, {"kiwi", "ikwi", 1}, {"tolstoy", "tolztoi", 2}, {"café", "cafe", 1},
      {"abc", "xyz", 3}, {"", "ab", 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(editDistance(toCodePoints(c.a), toCodePoints(c.b), 5), c.distance);
  }
  EXPECT_EQ(editDistance(toCodePoints("abcdef"), toCodePoints("uvwxyz"), 2), 3);  // stops past the bound
}

TEST(WordList, CodesSoundex) {
  struct Case {
    const char* word;
    const char* code;
  } const kCases[] = {
      {"robert", "R163"}, {"rupert", "R163"}, {"rubin", "R150"}, {"ashcraft", "A261"},
      {"tymczak", "T522"}, {"pfister", "P236"}, {"a", "A000"}, {"2024", ""}, {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(soundexCode(c.word), c.code);
  }
}

TEST(WordList, MatchesWildcards) {
  EXPECT_TRUE(wildcardMatch("app*", "apple"));
  EXPECT_TRUE(wildcardMatch("app*", "app"));
  EXPECT_TRUE(wildcardMatch("b?nana", "banana"));
  EXPECT_FALSE(wildcardMatch("b?nana", "bnana"));
  EXPECT_TRUE(wildcardMatch("*an*a", "banana"));
  EXPECT_TRUE(wildcardMatch("caf?", "café"));  // one character, two bytes
  EXPECT_FALSE(wildcardMatch("*x", "banana"));
}

TEST(WordList, ExpandsFromItsEntries) {
  WordList list({{"applied", 3}, {"applies", 1}, {"apply", 2}, {"banana", 5}, {"bananna", 1}, {"robert", 1}, {"rupert", 1}});
  auto terms = [&](const std::vector<uint32_t>& found) {
    std::string out;
    for (uint32_t e : found) out += (out.empty() ? "" : " ") + list.entries()[e].term;
    return out;
  };
  EXPECT_EQ(terms(list.wildcardMatches("app*")), "applied applies apply");
  EXPECT_EQ(terms(list.wildcardMatches("*ert")), "robert rupert");
  EXPECT_EQ(terms(list.stemMatches("apply")), "applied applies");
  EXPECT_EQ(terms(list.soundexMatches("robert")), "rupert");
  auto fuzzy = list.fuzzyMatches("banana", 1);
  ASSERT_EQ(fuzzy.size(), 1u);
  EXPECT_EQ(list.entries()[fuzzy[0].entry].term, "bananna");
  EXPECT_EQ(fuzzy[0].distance, 1);
}

// The walk of the sorted list prunes prefixes; it must find exactly what comparing the
// query with every word finds.
TEST(WordList, FuzzyMatchesEqualAScanOfEveryWord) {
  std::mt19937 random(11);
  const std::u32string letters = U"abcde\u00e9\u00df";  // two of them take two bytes
  auto randomWord = [&](size_t length) {
    std::u32string word;
    for (size_t i = 0; i < length; ++i) word.push_back(letters[random() % letters.size()]);
    return word;
  };
  auto utf8 = [](const std::u32string& word) {
    std::string out;
    for (char32_t c : word) {
      if (c < 0x80) out.push_back(static_cast<char>(c));
      else {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
    return out;
  };
  std::set<std::string> words;
  while (words.size() < 3000) words.insert(utf8(randomWord(1 + random() % 8)));
  std::vector<WordList::Entry> entries;
  for (const auto& w : words) entries.push_back({w, 1});
  WordList list(entries);
  for (int round = 0; round < 300; ++round) {
    std::u32string query = randomWord(1 + random() % 8);
    const int distance = 1 + round % 3;
    const bool keepFirst = round % 2 == 1;
    std::vector<std::pair<uint32_t, int>> expected, found;
    for (uint32_t i = 0; i < entries.size(); ++i) {
      std::u32string term = toCodePoints(entries[i].term);
      int d = editDistance(query, term, distance);
      if (d >= 1 && d <= distance && (!keepFirst || term[0] == query[0])) expected.push_back({i, d});
    }
    for (const auto& match : list.fuzzyMatches(utf8(query), distance, keepFirst)) found.push_back({match.entry, match.distance});
    SCOPED_TRACE(utf8(query) + " within " + std::to_string(distance));
    EXPECT_EQ(found, expected);
  }
}

}  // namespace
}  // namespace dtengine
