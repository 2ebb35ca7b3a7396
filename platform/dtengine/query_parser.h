// The query language: a query text becomes a tree of words, phrases and connectors.
//
//   kiwi                 a word          kiwi fruit        a phrase (adjacent words)
//   "war and peace"      a phrase with a connector word inside
//   a and b, a or b      both / either   a not b, a and not b   a without b
//   a w/5 b              a within 5 words of b, either order
//   xfirstword, xlastword  the markers before the first and after the last word
//   app*, b?nana         wildcards       ( ... )           grouping
//
// Binding, tightest first: phrase, w/N, not, and, or; equal connectors group left to right.
// Connectors are case-insensitive words. A query that does not parse (an unbalanced
// parenthesis or quote, a connector missing an operand, w/0, a group right next to a word,
// a word of wildcards only) is read as natural language instead: a bag of its words, with
// connectors and punctuation left out. So every text gives a query, possibly an empty one.
#ifndef KAVRA_PLATFORM_DTENGINE_QUERY_PARSER_H
#define KAVRA_PLATFORM_DTENGINE_QUERY_PARSER_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dtengine {

// Bounds that keep any query text cheap: at most this many words are kept (the rest of a
// longer text is dropped), and parentheses nest at most kMaxQueryDepth deep.
inline constexpr size_t kMaxQueryWords = 256;
inline constexpr int kMaxQueryDepth = 64;
// w/N larger than this is taken as this.
inline constexpr int32_t kMaxNearDistance = 1000000;

struct QueryWord {
  enum class Kind { word, wildcard, firstMarker, lastMarker };
  Kind kind = Kind::word;
  std::string text;  // folded; with '*' and '?' for a wildcard
  // A run of an unspaced script (tokenizer.h) is read as its characters: each but the last
  // as its pair term (pair: the term stands for this character and the next, whose position
  // is a hit too), then the last one alone (runTail). A phrase of them finds the run
  // wherever it stands; natural language leaves the tails out, its pairs being enough.
  bool pair = false;
  bool runTail = false;
};

struct QueryNode {
  enum class Kind {
    word,    // words[0]
    phrase,  // words, in order, at consecutive positions
    near,    // left w/distance right
    all,     // left and right
    any,     // left or right
    without  // left and not right
  };
  Kind kind = Kind::word;
  std::vector<QueryWord> words;
  int32_t distance = 0;
  std::unique_ptr<QueryNode> left, right;

  // A one-line rendering for tests and debugging: kiwi, "kiwi fruit", (a AND b),
  // (a OR b), (a NOT b), (a W/5 b), app* and the markers as XFIRSTWORD / XLASTWORD.
  std::string describe() const;
};

struct ParsedQuery {
  std::unique_ptr<QueryNode> root;  // null: no words at all
  bool natural = false;             // read as natural language (asked for, or as fallback)
  // Natural language: the words typed as one, which the tokenizer splits (checkpoint_timeout,
  // e-mail, a run of an unspaced script), in order, when there are two or more. They match as
  // words of their own; where a document holds them one after the other, the highlighter
  // marks them once, as in a phrase.
  std::vector<std::vector<QueryWord>> joinedWords;
};

// Parses text. With natural set, or when the text does not parse, the result is the OR of
// the distinct words of the text, in order (see joinedWords).
ParsedQuery parseQuery(std::string_view text, bool natural);

}  // namespace dtengine

#endif  // KAVRA_PLATFORM_DTENGINE_QUERY_PARSER_H
