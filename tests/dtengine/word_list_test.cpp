#include "platform/dtengine/word_list.h"
#include "platform/dtengine/term_positions.h"
#include "platform/dtengine/document_words.h"


#include <gtest/gtest.h>

#include <algorithm>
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
    for (uint32_t e : found) out += (out.empty() ? "" : " ") + list.term(e);
    return out;
  };
  EXPECT_EQ(terms(list.wildcardMatches("app*")), "applied applies apply");
  EXPECT_EQ(terms(list.wildcardMatches("*ert")), "robert rupert");
  EXPECT_EQ(terms(list.stemMatches("apply")), "applied applies");
  EXPECT_EQ(terms(list.soundexMatches("robert")), "rupert");
  auto fuzzy = list.fuzzyMatches("banana", 1);
  ASSERT_EQ(fuzzy.size(), 1u);
  EXPECT_EQ(list.term(fuzzy[0].entry), "bananna");
  EXPECT_EQ(fuzzy[0].distance, 1);
}

// The scan filters by signature; it must find exactly what comparing the query with every
// word finds, in a list made in memory and in the words of an index, whose lookup was
// written with it (letters past a byte too, the index's own terms among the words).
TEST(WordList, FuzzyMatchesEqualAScanOfEveryWord) {
  std::mt19937 random(11);
  const std::u32string letters = U"abcde\u00e9\u00df\u0151";  // the last three take two bytes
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
  // Long words, about the 64 letters the bit-vector distance takes at most, and their
  // neighbours within an edit or two.
  std::vector<std::u32string> longWords;
  for (int i = 0; i < 40; ++i) {
    std::u32string word = randomWord(60 + random() % 8);
    longWords.push_back(word);
    words.insert(utf8(word));
    for (int edits = 1 + random() % 2; edits > 0; --edits) word[random() % word.size()] = letters[random() % letters.size()];
    words.insert(utf8(word));
  }
  std::vector<WordList::Entry> entries;
  for (const auto& w : words) entries.push_back({w, 1});
  WordList list(entries);

  // The same words as an index's terms, with terms of its own among them.
  std::set<std::string> terms(words.begin(), words.end());
  for (const char* own : {"XFIRSTWORD", "XLASTWORD", "Tbanana"}) terms.insert(own);
  std::string section;
  TermListsWriter writer([&](std::string_view bytes) { section.append(bytes); });
  for (const std::string& term : terms) {
    writer.startTerm(term);
    writer.add(1, "\x01");
  }
  const std::string header = writer.finish();
  section.replace(0, header.size(), header);
  const std::string fuzzyIndex = makeFuzzyIndex([&](const std::function<void(uint32_t, std::string_view)>& add) {
    writer.forEachTerm([&](uint64_t ordinal, std::string_view term) { add(static_cast<uint32_t>(ordinal), term); });
  });
  TermLists lists;
  ASSERT_TRUE(lists.open(section));
  WordList indexed(lists, fuzzyIndex);
  WordList indexedWithout(lists, {});  // an index written before it kept the lookup

  for (int round = 0; round < 360; ++round) {
    std::u32string query = round < 300 ? randomWord(1 + random() % 8) : longWords[round % longWords.size()];
    if (round >= 300 && round % 3 == 0) query[random() % query.size()] = letters[random() % letters.size()];
    const int distance = 1 + round % 3;
    const bool keepFirst = round % 2 == 1;
    std::vector<std::pair<std::string, int>> expected;
    for (uint32_t i = 0; i < entries.size(); ++i) {
      std::u32string term = toCodePoints(entries[i].term);
      int d = editDistance(query, term, distance);
      if (d >= 1 && d <= distance && (!keepFirst || term[0] == query[0])) expected.push_back({entries[i].term, d});
    }
    SCOPED_TRACE(utf8(query) + " within " + std::to_string(distance));
    for (const WordList* l : {&list, &indexed, &indexedWithout}) {
      std::vector<std::pair<std::string, int>> found;
      for (const auto& match : l->fuzzyMatches(utf8(query), distance, keepFirst))
        found.push_back({l->term(match.entry), match.distance});
      EXPECT_EQ(found, expected);
    }
  }
  // Wildcards find what matching every word finds, by code point ('?' is one letter of one
  // or two bytes here), and the index's own terms never.
  for (int round = 0; round < 200; ++round) {
    std::string pattern;
    for (int piece = 0; piece < 1 + round % 3; ++piece) {
      pattern += round % 5 == 0 ? "?" : "*";
      pattern += utf8(randomWord(random() % 3));
    }
    if (round % 4 == 1) pattern = utf8(randomWord(1)) + pattern;  // a literal prefix
    std::vector<std::string> expected, found;
    for (const std::string& w : words)
      if (wildcardMatch(pattern, w)) expected.push_back(w);
    for (const WordList* l : {&list, &indexed})
      for (uint32_t entry : l->wildcardMatches(pattern)) found.push_back(l->term(entry));
    std::vector<std::string> twice = expected;
    twice.insert(twice.end(), expected.begin(), expected.end());
    EXPECT_EQ(found, twice) << pattern;
  }
  // The other lookups see the words only.
  EXPECT_EQ(indexed.wildcardMatches("*").size(), words.size());
  EXPECT_FALSE(indexed.find("XFIRSTWORD"));
  ASSERT_TRUE(indexed.find(*words.begin()));
  EXPECT_EQ(indexed.term(*indexed.find(*words.begin())), *words.begin());
  EXPECT_EQ(indexed.frequency(*indexed.find(*words.begin())), 1u);
}

// A page searched with fuzzy words collects only the words near them: exactly the query
// words and those fuzzyMatches finds for each at the search's edits and first-letter rule,
// so the expansions from the page's collected words are those from all its words.
TEST(WordList, FuzzyTermSetKeepsExactlyTheWordsTheExpansionsCanBe) {
  std::mt19937 random(23);
  const std::u32string letters = U"abcde\u00e9\u0151";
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
  while (words.size() < 4000) words.insert(utf8(randomWord(1 + random() % 10)));
  std::vector<WordList::Entry> entries;
  for (const auto& w : words) entries.push_back({w, 1});
  WordList list(entries);
  for (int round = 0; round < 60; ++round) {
    const int fuzziness = 1 + round % 3;
    std::vector<std::string> query;
    for (int k = 1 + round % 3; k > 0; --k) query.push_back(utf8(randomWord(2 + random() % 9)));
    std::set<std::string> expected(query.begin(), query.end());
    for (const std::string& q : query) {
      const size_t length = toCodePoints(q).size();
      for (const auto& match : list.fuzzyMatches(q, allowedEdits(length, fuzziness), length <= 5))
        expected.insert(list.term(match.entry));
    }
    TermSet set(query, fuzziness);
    std::set<std::string> kept;
    for (const std::string& w : words) {
      if (!set.contains(w)) continue;
      kept.insert(w);
      // The tokenizer leaves out ASCII words of lengths the set does not take.
      const bool ascii = std::all_of(w.begin(), w.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      if (ascii) {
        EXPECT_TRUE(set.lengths() >> w.size() & 1) << w;
      }
    }
    for (const std::string& q : query) kept.insert(q);  // the query words themselves, on any page
    SCOPED_TRACE(query[0] + " at fuzziness " + std::to_string(fuzziness));
    EXPECT_EQ(kept, expected);
  }
}

}  // namespace
}  // namespace dtengine
