// The word list of an index (every indexed term with the number of documents holding it),
// and the expansions a query word gets from it: wildcards, fuzzy matches, sound-alikes and
// words of the same stem. Expansions are looked up in this list, never by reading
// documents. The fuzzy lookup comes with an index (written with it); the other lookup
// structures are built on first use and then shared; a WordList is safe to use from
// several threads.
#ifndef KAVRA_PLATFORM_DTENGINE_WORD_LIST_H
#define KAVRA_PLATFORM_DTENGINE_WORD_LIST_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dtengine {

// Edits a fuzzy search allows for a query word of `length` letters at fuzziness 1..10:
// min(fuzziness, 1 + (length - 4) / 3), and none for words of 3 letters or fewer.
int allowedEdits(size_t length, int fuzziness);
// The fuzziness a search runs at when it asks for `requested`: below 1 the default, 2;
// at most 10.
inline int effectiveFuzziness(int requested) { return requested < 1 ? 2 : requested > 10 ? 10 : requested; }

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

class TermLists;
class PatternDistance;

// The letters of a word as bits, a bit per letter: one edit changes at most two.
uint64_t letterSignature(std::u32string_view word);

// The words a fuzzy search finds for one query word at a fuzziness, tested one at a time:
// those WordList::fuzzyMatches gives at allowedEdits(its letters, fuzziness), keeping the
// first letter for query words of 4 or 5 letters (the search's rule).
class FuzzyNeighbourhood {
 public:
  FuzzyNeighbourhood(std::string_view word, int fuzziness);
  ~FuzzyNeighbourhood();
  FuzzyNeighbourhood(FuzzyNeighbourhood&&) noexcept;
  FuzzyNeighbourhood& operator=(FuzzyNeighbourhood&&) noexcept;

  // Edits allowed; 0: the word finds no other.
  int edits() const { return edits_; }
  size_t letters() const { return word_.size(); }
  // Whether candidate, other than the word itself, is one it finds; with the signature of
  // its letters (letterSignature), made once for all the words it is held against.
  bool finds(std::u32string_view candidate, uint64_t candidateSignature) const;

 private:
  std::u32string word_;
  int edits_ = 0;
  bool keep_first_ = false;
  uint64_t signature_ = 0;
  std::unique_ptr<PatternDistance> pattern_;
};

// Whether an index term is a word: terms that start with an ASCII capital are the index's
// own (markers, fields), never a folded word.
inline bool isIndexWord(std::string_view term) { return !term.empty() && !(term[0] >= 'A' && term[0] <= 'Z'); }

// The fuzzy lookup of a word list, as an index keeps it: the words by their length in code
// points, each with the signature of its letters (a bit per letter), its entry number and
// its letters (a byte each where every letter of the group allows, else four), in arrays
// that the scan reads in order. Made when the index is written, it costs nothing to open.
// words(add) calls add(entry, word) for every term in entry order; it is called twice.
// Terms that are not words (isIndexWord) or have more than WordList::kMaxFuzzyLetters
// letters are left out.
using WordSource = std::function<void(const std::function<void(uint32_t, std::string_view)>&)>;
std::string makeFuzzyIndex(const WordSource& words);

class WordList {
 public:
  struct Entry {
    std::string term;
    uint32_t frequency = 0;  // documents holding the term
  };

  // entries must be sorted by term, without repeats; entry i is entries[i].
  explicit WordList(std::vector<Entry> entries);
  // The words of an index: its terms (entry i is term i of the lists, isIndexWord only) with
  // their document counts, and the fuzzy lookup kept with them (makeFuzzyIndex; empty:
  // made on first use). terms and fuzzyIndex must outlive the list.
  WordList(const TermLists& terms, std::string_view fuzzyIndex);
  ~WordList();

  std::string term(uint32_t entry) const;
  uint32_t frequency(uint32_t entry) const;
  // The entry of a word.
  std::optional<uint32_t> find(std::string_view word) const;
  // Calls found(entry, word) for every word starting with prefix, in order.
  void withPrefix(std::string_view prefix, const std::function<void(uint32_t, std::string_view)>& found) const;

  // Entries that each lookup finds. The query word itself is left out of the fuzzy,
  // sound-alike and stem results.
  std::vector<uint32_t> wildcardMatches(std::string_view pattern) const;
  // The same matches with their words and document counts, in order.
  void forEachWildcardMatch(std::string_view pattern,
                            const std::function<void(uint32_t, std::string_view, uint32_t)>& found) const;
  struct FuzzyMatch {
    uint32_t entry;
    int distance;  // 1..maxDistance
  };
  // Words within maxDistance edits of word (not word itself), by entry; with
  // keepFirstLetter only those that start with its first letter. Words of more than
  // kMaxFuzzyLetters letters match nothing.
  static constexpr size_t kMaxFuzzyLetters = 80;
  std::vector<FuzzyMatch> fuzzyMatches(std::string_view word, int maxDistance, bool keepFirstLetter = false) const;
  std::vector<uint32_t> soundexMatches(std::string_view word) const;
  std::vector<uint32_t> stemMatches(std::string_view word) const;

 private:
  struct Lookups;
  // Every word in order, from the first at or after `from`, with its document count, while
  // found(entry, word, documents) says go on.
  template <typename Found>
  void forEachWord(std::string_view from, Found&& found) const;
  std::string_view fuzzyIndex() const;

  std::vector<Entry> entries_;
  const TermLists* terms_ = nullptr;
  std::string_view fuzzy_index_;
  std::unique_ptr<Lookups> lookups_;
};

}  // namespace dtengine

#endif  // KAVRA_PLATFORM_DTENGINE_WORD_LIST_H
