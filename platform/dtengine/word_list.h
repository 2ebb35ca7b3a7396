// The word list of an index (every indexed term with the number of documents holding it),
// and the expansions a query word gets from it: wildcards, fuzzy matches, sound-alikes and
// words of the same stem. Expansions are looked up in this list, never by reading
// documents. The lookup structures are built on first use and then shared; a WordList is
// safe to use from several threads.
#ifndef KAVRA_PLATFORM_DTENGINE_WORD_LIST_H
#define KAVRA_PLATFORM_DTENGINE_WORD_LIST_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dtengine {

// Edits a fuzzy search allows for a query word of `length` letters at fuzziness 1..10:
// min(fuzziness, 1 + (length - 4) / 3), and none for words of 3 letters or fewer.
int allowedEdits(size_t length, int fuzziness);

// Edit distance with insertions, deletions, substitutions and swaps of neighbours, over
// code points. Stops early: any distance above maxDistance is reported as maxDistance + 1.
int editDistance(std::u32string_view a, std::u32string_view b, int maxDistance);

// American Soundex of a folded word ("robert" -> "R163"); empty when the word does not
// start with a letter a-z.
std::string soundexCode(std::string_view word);

// Whether term matches a pattern where '*' stands for any run of characters (also none)
// and '?' for exactly one; compared by code point.
bool wildcardMatch(std::string_view pattern, std::string_view term);

// The English Snowball stem of a folded word.
std::string englishStem(std::string_view word);

std::u32string toCodePoints(std::string_view utf8);

class WordList {
 public:
  struct Entry {
    std::string term;
    uint32_t frequency = 0;  // documents holding the term
  };

  // entries must be sorted by term, without repeats.
  explicit WordList(std::vector<Entry> entries);
  ~WordList();

  const std::vector<Entry>& entries() const { return entries_; }

  // Indexes of the entries (into entries()) that each lookup finds. The query word itself
  // is left out of the fuzzy, sound-alike and stem results.
  std::vector<uint32_t> wildcardMatches(std::string_view pattern) const;
  struct FuzzyMatch {
    uint32_t entry;
    int distance;  // 1..maxDistance
  };
  // Words within maxDistance edits of word (not word itself); with keepFirstLetter only
  // those that start with its first letter. Words of more than kMaxFuzzyLetters letters
  // match nothing.
  static constexpr size_t kMaxFuzzyLetters = 80;
  std::vector<FuzzyMatch> fuzzyMatches(std::string_view word, int maxDistance, bool keepFirstLetter = false) const;
  std::vector<uint32_t> soundexMatches(std::string_view word) const;
  std::vector<uint32_t> stemMatches(std::string_view word) const;

 private:
  struct Lookups;
  const Lookups& lookups() const;

  std::vector<Entry> entries_;
  mutable std::unique_ptr<Lookups> lookups_;
};

}  // namespace dtengine

#endif  // KAVRA_PLATFORM_DTENGINE_WORD_LIST_H
