// A parsed query with every word resolved to the index terms it stands for, and its exact
// evaluation against one document's word positions: whether the document matches, and the
// positions of the words that satisfy the query (the hits).
//
// Hits are the occurrences of positive words (not under NOT); words of a phrase only where
// the phrase occurs; operands of w/N only where they are within N words of each other
// (two occurrences that overlap are not "within" each other, so "kiwi w/3 kiwi" needs two).
// The markers never count as hits.
#ifndef KAVRA_PLATFORM_DTENGINE_QUERY_MATCH_H
#define KAVRA_PLATFORM_DTENGINE_QUERY_MATCH_H

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dtengine/query_parser.h"

namespace dtengine {

// How a term came to stand for a query word; lower is closer to what was typed.
inline constexpr int kTierExact = 0;     // the word itself, or a wildcard match
inline constexpr int kTierStem = 1;      // same English stem
inline constexpr int kTierSoundex = 12;  // same Soundex code (after every fuzzy tier)
inline constexpr int fuzzyTier(int edits) { return 1 + edits; }  // 2 for one edit, ...

struct TermChoice {
  uint32_t term;  // index into MatchTree::terms
  int tier;
};

struct MatchWord {
  std::vector<TermChoice> choices;  // empty: the word is in no document
  bool marker = false;
  bool pair = false;  // QueryWord::pair: each occurrence also makes the next position a hit
};

struct MatchNode {
  QueryNode::Kind kind = QueryNode::Kind::word;
  std::vector<MatchWord> words;  // word: one; phrase: in order
  int32_t distance = 0;
  std::unique_ptr<MatchNode> left, right;
};

struct MatchTree {
  std::unique_ptr<MatchNode> root;  // null: matches nothing
  std::vector<std::string> terms;   // every distinct term the tree uses
  bool positional = false;          // has a phrase or w/N: needs word positions to match
  // ParsedQuery::joinedWords: where a document holds one of these runs word after word, its
  // hits are joined as a phrase's are. They change no match.
  std::vector<std::vector<MatchWord>> joinedWords;
};

// Where the evaluation gets a document's positions of a term. The reference must stay valid
// until the evaluation ends.
class PositionSource {
 public:
  virtual ~PositionSource() = default;
  virtual const std::vector<uint32_t>& positions(uint32_t term) = 0;
};

// The time a search has: once it is past, matching gives up and the search answers with
// what it found by then. Cheap enough for inner loops: passed() reads the clock only every
// few hundred calls; passedNow() reads it at once.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;
  Deadline() = default;  // never passes
  explicit Deadline(Clock::time_point at) : at_(at), set_(true) {}

  bool passed() {
    if (!set_ || passed_) return passed_;
    return ++calls_ % 256 == 0 && passedNow();
  }
  bool passedNow() {
    if (set_ && !passed_) passed_ = Clock::now() >= at_;
    return passed_;
  }
  bool set() const { return set_; }
  // Whether a check has seen it passed (and so something was left out); reads no clock.
  bool expired() const { return passed_; }
  // Seconds left, at least 0; a large number when the deadline is not set.
  double secondsLeft() const {
    if (!set_) return 1e9;
    return std::max(0.0, std::chrono::duration<double>(at_ - Clock::now()).count());
  }

 private:
  Clock::time_point at_{};
  bool set_ = false;
  bool passed_ = false;
  uint32_t calls_ = 0;
};

struct MatchResult {
  bool matched = false;
  bool stopped = false;       // the deadline passed first: matched is false, hits are partial
  std::vector<int32_t> hits;  // ascending, no repeats; only filled when asked for
  // The hits that go on from the hit right before them within one occurrence of a phrase,
  // of a pair term or of words typed as one (the highlighter marks such a run once):
  // ascending, no repeats, each in hits.
  std::vector<int32_t> joined;
};

// With a deadline, the evaluation gives up once it has passed (MatchResult::stopped).
MatchResult evaluateMatch(const MatchTree& tree, PositionSource& source, bool wantHits,
                          Deadline* deadline = nullptr);

// "term:tier|term:tier" per word in the shape of QueryNode::describe, for tests.
std::string describeMatch(const MatchTree& tree);

}  // namespace dtengine

#endif  // KAVRA_PLATFORM_DTENGINE_QUERY_MATCH_H
