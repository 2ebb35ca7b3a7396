// How the engine weighs documents; inside the engine only (it includes Xapian).
//
// Fields. Each occurrence of a word adds to its term's within-document frequency (wdf) by the
// field it stands in: the title, a heading (h1 to h3), the description and keywords (meta tags
// and document properties: only for words the text also holds, so that they never decide
// which documents match), the body, or boilerplate (navigation, headers, footers and blocks
// repeated across the site's pages: still searchable, but weighing little). The wdf is in
// units of kBodyWdf, one body occurrence; document lengths are the sum of the wdfs, so a page
// of navigation and little text is a short page.
//
// Scores. BM25 over those frequencies, in tiers (exact words before expansions: see
// TieredWeight), plus a proximity reward where the query's words stand close together.
#ifndef KAVRA_PLATFORM_DTENGINE_RANKING_H
#define KAVRA_PLATFORM_DTENGINE_RANKING_H

#include <xapian.h>

#include <cstdint>
#include <vector>

#include "platform/dtengine/document_words.h"

namespace dtengine {

// Per occurrence, in wdf units.
inline constexpr unsigned kBodyWdf = 4;
inline constexpr unsigned kTitleWdf = 20;
inline constexpr unsigned kHeadingWdf = 10;
// The page's first paragraph (its lead: a manual page's one-line summary, the sentence that
// says what a module is for), at most kLeadWords of it (document_words.h).
inline constexpr unsigned kLeadWdf = 12;
inline constexpr unsigned kDescribedWdf = 8;
inline constexpr unsigned kBoilerplateWdf = 1;
// However often a page's boilerplate says a word, it counts at most this much: a navigation
// bar that names the word on every line does not make the page about it.
inline constexpr unsigned kMostBoilerplateWdf = kBoilerplateWdf;
// At most this many occurrences in the description and keywords count.
inline constexpr unsigned kMaxDescribedOccurrences = 2;

// Titles and headings are also fields of their own: each of their words is a term with the
// field's prefix (they never collide with words, which are folded to lower case), weighed by
// how rare it is in that field, so that the page whose title or heading names the query's
// words comes first (see TieredWeight). Only exact words are looked up in them. A title word
// counts kShortTitleWords / (the title's words) times, at least once: a word of a short
// title ("git-branch(1)") says more of the page than one of a long title does.
inline constexpr char kTitlePrefix = 'T';
inline constexpr char kHeadingPrefix = 'H';
inline constexpr unsigned kShortTitleWords = 16;

// How a document's term counts: its wdf, and its occurrences in the title and the headings.
struct TermWeight {
  unsigned wdf = 0, title = 0, headings = 0;
};

class FieldWeights {
 public:
  explicit FieldWeights(const DocumentWords& words) : words_(words) {}
  TermWeight weigh(const std::string& term, const std::vector<uint32_t>& positions) const;

 private:
  const DocumentWords& words_;
};

// BM25 with tiers. Each matching term gives factor * (bonus + bm25), with bm25 capped at
// kBm25Cap (above what BM25 gives a word of one document in a million). The bonus is
// kTierBonus for a word at most one document in ten holds, and less for commoner words, down
// to kLeastBonusShare of it for a word every page holds (the site's name, a word of its
// navigation): such a word tells the pages apart by how it stands in them, not by a bonus all
// of them get, so result pages, which show each weight as a share of the best, read a close
// match apart from a weak one. For the same reason BM25 reckons with an inverse frequency of
// at least kLeastIdf.
//
// A query word's expansions are grouped by tier (each group weighs as one term, OP_SYNONYM)
// and the k-th group present is scaled by kTierStep^k. As the least bonus exceeds
// (kBm25Cap + kTierBonus) * kTierStep / (1 - kTierStep), whatever a document collects from
// the farther groups stays below the bonus of one nearer group: for one query word, any
// document holding it exactly outranks every document holding only expansions, and a nearer
// expansion outranks farther ones.
inline constexpr double kTierBonus = 1.5;
inline constexpr double kLeastBonusShare = 0.25;
inline constexpr double kFullBonusIdf = 2.3;  // BM25's inverse frequency of a word in 10%
inline constexpr double kLeastIdf = 1.0;
inline constexpr double kBm25Cap = 25.0;
inline constexpr double kTierStep = 0.01;
static_assert(kTierBonus * kLeastBonusShare > (kBm25Cap + kTierBonus) * kTierStep / (1 - kTierStep));

// A field term of a query carries this within-query frequency (no query repeats a word this
// often): TieredWeight weighs it as a field term, scaled by the field's boost.
inline constexpr Xapian::termcount kTitleWqf = 1000;
inline constexpr Xapian::termcount kHeadingWqf = 1001;
// A field term weighs as its field's boost times BM25 of its occurrences there (saturated,
// without length normalisation), with the field's own inverse frequency: words that every
// title has (the site's name) weigh nothing.
inline constexpr double kTitleBoost = 0.35;
inline constexpr double kHeadingBoost = 0.25;

class TieredWeight final : public Xapian::Weight {
 public:
  TieredWeight();
  TieredWeight* clone() const override { return new TieredWeight; }
  std::string name() const override { return "kavra.TieredWeight"; }
  void init(double factor) override;
  double get_sumpart(Xapian::termcount wdf, Xapian::termcount length, Xapian::termcount) const override;
  double get_maxpart() const override;
  double get_sumextra(Xapian::termcount, Xapian::termcount) const override { return 0; }
  double get_maxextra() const override { return 0; }

 private:
  double factor_ = 1, idf_ = 0, average_ = 1;
  double bonus_ = kTierBonus;  // a word's: see kLeastBonusShare
  double field_ = 0;  // a field term: the field's boost; 0 for a word
};

// BM25's inverse document frequency of a word held by `documents` of `total` documents.
double inverseFrequency(double documents, double total);

// Proximity. A query of several words (natural language, or words joined by and / or) rewards
// the documents where they stand close: for each pair of query words, every occurrence of one
// within kProximityWindow words of the other adds 1 / distance^2, and the sum, saturated as
// BM25 saturates a frequency, weighs kProximityScale times the rarer one's inverse frequency.
// Only the words' exact occurrences count, so that expansions never gain on exact words.
inline constexpr uint32_t kProximityWindow = 5;
inline constexpr double kProximityScale = 2.0;
// The best documents by BM25 that are weighed for proximity before the list is cut.
inline constexpr size_t kProximityCandidates = 30;

struct ProximityWord {
  const std::vector<uint32_t>* positions = nullptr;  // the document's exact occurrences, ascending
  double idf = 0;
};
double proximityReward(const std::vector<ProximityWord>& words);

}  // namespace dtengine

#endif  // KAVRA_PLATFORM_DTENGINE_RANKING_H
