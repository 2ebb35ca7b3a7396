// A document read by its format reader and split into words by the tokenizer: its title
// and, for every term, the positions where it occurs (tokenizer.h's numbering). The index
// turns this into a Xapian document; a search over a folder without an index matches
// queries against it directly.
#ifndef KAVRA_PLATFORM_DTENGINE_DOCUMENT_WORDS_H
#define KAVRA_PLATFORM_DTENGINE_DOCUMENT_WORDS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/dtengine/extract.h"
#include "platform/dtengine/tokenizer.h"
#include "platform/dtengine/word_list.h"

namespace dtengine {

// A document stops being read past this many words (about 100 MB of text); what was read
// stays indexed and searchable.
inline constexpr uint32_t kMaxWordsPerDocument = 16'000'000;

// A page's lead (ranking.h) is its first paragraph (and those right after it, as words do not
// tell paragraphs apart), at most this many words.
inline constexpr uint32_t kLeadWords = 40;

// Lets an index run pace and stop the reading of one document.
class BuildControl {
 public:
  virtual ~BuildControl() = default;
  // Called as the words come in; false stops reading the document.
  virtual bool keepGoing(uint32_t wordsSoFar) = 0;
};

// Body positions [first, end) whose words stand in one zone other than the body's.
struct ZoneRun {
  uint32_t first = 0, end = 0;
  TextZone zone = TextZone::body;
};

struct DocumentWords {
  ExtractStatus status = ExtractStatus::ok;
  std::string reason;       // why the document is skipped, or was cut short
  std::string path;
  std::string title;        // the document's own title, else the file name
  bool ownTitle = false;    // title came from the document
  uint32_t titleWords = 0;  // positions 1..titleWords are the title's
  uint32_t words = 0;       // positions taken, title included; XLASTWORD is at words + 1
  std::unordered_map<std::string, std::vector<uint32_t>> terms;  // ascending positions
  std::vector<ZoneRun> zones;  // ascending, apart; positions not in a run are body text
  // Words of the document's description and keywords (HTML meta tags, document properties):
  // how often each term occurs there. They take no position: they only weigh the terms the
  // text holds.
  std::unordered_map<std::string, uint32_t> described;
  std::string snippetText;  // the text record for snippets (snippet_text.h), when asked for

  bool indexable() const { return status == ExtractStatus::ok || status == ExtractStatus::partial; }
};

// The terms a search can use of a document, when its query needs no word list (no
// wildcards, sound-alike or stemming): the others need not be collected. With fuzziness, a
// document's words within the edits a fuzzy search allows of a term count too (the words
// WordList::fuzzyMatches would find for it): only those can be its expansions.
class TermSet {
 public:
  explicit TermSet(std::vector<std::string> terms, int fuzziness = 0);
  ~TermSet();
  TermSet(const TermSet&) = delete;
  TermSet& operator=(const TermSet&) = delete;

  // Bit L set: a word of L ASCII letters and digits may be a term (L < 64).
  uint64_t lengths() const { return lengths_; }

  bool contains(std::string_view term) const {
    // Most words of a page have a length no query word has.
    if (term.size() < 64 && !(exact_lengths_ >> term.size() & 1)) return mayBeNear(term) && near(term);
    if (!hashed_.empty()) {
      if (hashed_.count(term) != 0) return true;
    } else {
      for (const std::string& t : terms_)
        if (t.size() == term.size() && same(t.data(), term.data(), term.size())) return true;
    }
    return mayBeNear(term) && near(term);
  }

 private:
  // Query words are short: bytes compared in a loop beat a call to memcmp.
  static bool same(const char* a, const char* b, size_t size) {
    for (size_t k = 0; k < size; ++k)
      if (a[k] != b[k]) return false;
    return true;
  }
  // Whether a word may be within the edits of a term, by its first byte.
  bool mayBeNear(std::string_view word) const {
    return !fuzzy_.empty() && !word.empty() && first_bytes_[static_cast<unsigned char>(word[0])];
  }
  // Within the edits of a term.
  bool near(std::string_view word) const;

  std::vector<std::string> terms_;
  std::unordered_set<std::string_view> hashed_;  // when there are many
  uint64_t exact_lengths_ = 0;                   // bit L: a term of L bytes (L < 64)
  uint64_t lengths_ = 0;
  std::vector<FuzzyNeighbourhood> fuzzy_;        // of the terms that allow edits
  std::vector<char32_t> first_letters_;          // when all of them keep their first letter
  bool first_bytes_[256] = {};                   // bytes a word near them may start with
  size_t fewest_letters_ = SIZE_MAX, most_letters_ = 0;  // a word within their edits has
};

// Reads path. status unsupported or failed: skip the document (reason says why). With
// `only`, terms not in it are left out of DocumentWords::terms; everything else is the same.
// keepText also fills snippetText (an index run's reading; a search of files needs none).
DocumentWords readDocumentWords(const std::string& path, bool indexNumbers, BuildControl* control,
                                const TermSet* only = nullptr, bool keepText = false);

// Builds a document's words as a walk reports them: the body words numbered from 1 as they
// come, the title apart (a title may come after body words), the body shifted behind the
// title at the end. Every reading of a document goes through this.
class DocumentWordsBuilder {
 public:
  DocumentWordsBuilder(DocumentWords& out, bool indexNumbers, const TermSet* only);

  // The document's own title; the first one counts.
  void title(std::string_view text);
  // A description or keywords of the document (see DocumentWords::described).
  void describe(std::string_view text);

  // What became of a body word: taken with its term, taken as a position only (a number
  // left out, an overlong word, a term `only` leaves out), or not taken because it lies past
  // kMaxWordsPerDocument.
  enum class Added { term, position, full };
  // A body word; word.position is its number among the body words, from 1. A walk may leave
  // out words that cannot be taken as terms (see Tokenizer::reportOnlyLengths): positions,
  // not calls, count the words.
  Added addBodyWord(const Word& word) {
    if (word.position > kMaxWordsPerDocument) {
      truncated_ = true;
      return Added::full;
    }
    if (word.zone != TextZone::body) noteZone(out_.zones, word.position, word.zone);
    else if (inLead(word)) noteZone(out_.zones, word.position, TextZone::lead);
    if (word.zone != TextZone::boilerplate) {
      ++content_words_;
      if (word.context & kInLink) {
        ++link_words_;
        noteZone(link_runs_, word.position, TextZone::boilerplate);
      }
    }
    const bool paired = keepsPair(word);
    if (paired) addPairTerm(word);
    if (!keeps(word)) return paired ? Added::term : Added::position;
    addTerm(word);
    return Added::term;
  }
  // Fills the title, its words and the counts (bodyWords: how many the walk found, past
  // kMaxWordsPerDocument too); the positions of body words move behind the title's.
  void finish(uint32_t bodyWords);

  bool truncated() const { return truncated_; }

 private:
  bool keeps(const Word& word) const {
    return isIndexedWord(word, index_numbers_) && (!only_ || only_->contains(word.term));
  }
  // The pair term of a character of an unspaced script (tokenizer.h), at the same position.
  bool keepsPair(const Word& word) const {
    return !word.pairTerm.empty() && isIndexedWord(word, index_numbers_) && (!only_ || only_->contains(word.pairTerm));
  }
  void addTerm(const Word& word);
  void addPairTerm(const Word& word);
  // Whether a body word belongs to the page's first paragraph (its lead), at most
  // kLeadWords of it.
  bool inLead(const Word& word) {
    if (lead_ == Lead::done) return false;
    const bool paragraph = (word.context & kInParagraph) != 0;
    if (lead_ == Lead::before) {
      if (!paragraph) return false;
      lead_ = Lead::in;
    }
    if (!paragraph || ++lead_words_ > kLeadWords) {
      lead_ = Lead::done;
      return false;
    }
    return true;
  }
  enum class Lead : uint8_t { before, in, done };
  Lead lead_ = Lead::before;
  uint32_t lead_words_ = 0;
  static void noteZone(std::vector<ZoneRun>& runs, uint32_t position, TextZone zone) {
    if (!runs.empty() && runs.back().zone == zone && runs.back().end == position) ++runs.back().end;
    else runs.push_back({position, position + 1, zone});
  }

  DocumentWords& out_;
  bool index_numbers_;
  const TermSet* only_;
  std::string title_;
  std::string key_;
  bool truncated_ = false;
  // Words of links outside the boilerplate: a page made mostly of them (an index, a table of
  // contents) is a page of navigation, and its links weigh as boilerplate.
  uint32_t content_words_ = 0;
  uint32_t link_words_ = 0;
  std::vector<ZoneRun> link_runs_;
};

// A page whose words outside the boilerplate are links for at least this share (in percent)
// is a page of navigation.
inline constexpr uint32_t kLinkPagePercent = 60;

// The file name of a path (no folder), as it is and lower-cased (ASCII letters).
std::string fileNameOf(std::string_view path);
std::string lowerFileName(std::string_view path);

}  // namespace dtengine

#endif  // KAVRA_PLATFORM_DTENGINE_DOCUMENT_WORDS_H
