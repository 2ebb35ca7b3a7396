/*
 * Turns word occurrences into weights and weights into scores. FieldWeights adds up a term's
 * occurrences by the zone they stand in, TieredWeight scores such frequencies with the
 * collection's statistics, and proximityReward gives a separate amount for words that stand close
 * together. All the scores saturate through the same kK1, so repeated occurrences gain less and
 * less. TieredWeight's init must run before its scoring methods, which read the values it derives.
 */
#include "platform/dtengine/ranking.h"

#include <algorithm>
#include <cmath>

namespace dtengine {

namespace {

// BM25's parameters: a higher k1 than the usual 1.2 and less length normalisation suit
// manuals, whose pages about a subject are long reference pages.
constexpr double kK1 = 2.0, kB = 0.5;

}  // namespace

// The zone runs are walked once alongside the positions, so both must ascend. A run covers first
// up to but not including end, and a position in no run is body text.
TermWeight FieldWeights::weigh(const std::string& term, const std::vector<uint32_t>& positions) const {
  const std::vector<ZoneRun>& zones = words_.zones;
  TermWeight weight;
  unsigned boilerplate = 0;
  auto run = zones.begin();
  for (uint32_t p : positions) {  // ascending, as the runs are
    if (p <= words_.titleWords) {
      weight.wdf += kTitleWdf;
      // Integer division: in a title of 3 words each occurrence counts 16 / 3 = 5, in one of 20
      // words the quotient 0 is raised to 1.
      weight.title += std::max(1u, kShortTitleWords / std::max(words_.titleWords, 1u));
      continue;
    }
    while (run != zones.end() && run->end <= p) ++run;
    if (run == zones.end() || p < run->first) {
      weight.wdf += kBodyWdf;
    } else if (run->zone == TextZone::lead) {
      weight.wdf += kLeadWdf;
    } else if (run->zone == TextZone::heading) {
      weight.wdf += kHeadingWdf;
      ++weight.headings;
    } else {
      boilerplate += kBoilerplateWdf;
    }
  }
  weight.wdf += std::min(boilerplate, kMostBoilerplateWdf);
  if (!words_.described.empty()) {
    auto it = words_.described.find(term);
    if (it != words_.described.end()) weight.wdf += kDescribedWdf * std::min(it->second, kMaxDescribedOccurrences);
  }
  return weight;
}

double inverseFrequency(double documents, double total) {
  // The 1 added inside the logarithm keeps the result above zero even for a word that every
  // document holds.
  return std::log(1.0 + (total - documents + 0.5) / (documents + 0.5));
}

namespace {

// BM25 of a word's wdf (in body occurrences), capped, with the least inverse frequency.
double bm25(double wdf, double length, double average, double idf) {
  const double frequency = wdf / kBodyWdf;
  // The ratio cancels the wdf units of the lengths. At average length norm is 2, so a wdf of 8,
  // two body occurrences, gives 2 * 3 / (2 + 2) = 1.5 times the inverse frequency.
  const double norm = kK1 * (1 - kB + kB * length / average);
  return std::min(std::max(idf, kLeastIdf) * (frequency * (kK1 + 1)) / (frequency + norm), kBm25Cap);
}

}  // namespace

TieredWeight::TieredWeight() {
  need_stat(WQF);
  need_stat(COLLECTION_SIZE);
  need_stat(TERMFREQ);
  need_stat(WDF);
  need_stat(DOC_LENGTH);
  need_stat(AVERAGE_LENGTH);
}

void TieredWeight::init(double factor) {
  factor_ = factor;
  idf_ = inverseFrequency(get_termfreq(), get_collection_size());
  average_ = get_average_length() > 0 ? get_average_length() : 1.0;
  // The within-query frequency serves only as a tag here: exactly these two values mark a field
  // term.
  field_ = get_wqf() == kTitleWqf ? kTitleBoost : get_wqf() == kHeadingWqf ? kHeadingBoost : 0;
  bonus_ = kTierBonus * std::clamp(idf_ / kFullBonusIdf, kLeastBonusShare, 1.0);
}

// Must never be lower than what get_sumpart can return, as Xapian uses it to skip documents. The
// field fraction stays below kK1 + 1, and the bonus and bm25 have their own caps.
double TieredWeight::get_maxpart() const {
  if (field_ > 0) return factor_ * field_ * idf_ * (kK1 + 1);
  return factor_ * (kTierBonus + kBm25Cap);
}

double TieredWeight::get_sumpart(Xapian::termcount wdf, Xapian::termcount length, Xapian::termcount) const {
  // Without this a document lacking the term would still collect the flat bonus.
  if (wdf == 0 || factor_ == 0) return 0;
  if (field_ > 0) return factor_ * field_ * idf_ * (wdf * (kK1 + 1)) / (wdf + kK1);
  return factor_ * (bonus_ + bm25(wdf, length, average_, idf_));
}

namespace {

// The sum of 1/d^2 over the occurrences of `few` with an occurrence of `many` d words away
// (0 < d <= kProximityWindow), each taking its nearest.
double closeness(const std::vector<uint32_t>& few, const std::vector<uint32_t>& many) {
  double sum = 0;
  auto from = many.begin();
  for (uint32_t p : few) {
    // Avoids unsigned wrap-around near the start of the document. As the positions in few ascend,
    // the search can go on from the last lower bound.
    from = std::lower_bound(from, many.end(), p > kProximityWindow ? p - kProximityWindow : 0);
    uint32_t nearest = kProximityWindow + 1;
    for (auto it = from; it != many.end() && *it <= p + kProximityWindow; ++it) {
      uint32_t d = *it > p ? *it - p : p - *it;
      // Distance 0 is the same position and earns nothing. For p = 10 and many = {7, 12} the
      // nearest is 2, which adds 0.25.
      if (d > 0 && d < nearest) nearest = d;
    }
    if (nearest <= kProximityWindow) sum += 1.0 / (double(nearest) * nearest);
  }
  return sum;
}

}  // namespace

double proximityReward(const std::vector<ProximityWord>& words) {
  double reward = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    if (!words[i].positions || words[i].positions->empty()) continue;
    for (size_t j = i + 1; j < words.size(); ++j) {
      if (!words[j].positions || words[j].positions->empty()) continue;
      const auto& a = *words[i].positions;
      const auto& b = *words[j].positions;
      // The shorter list drives the sum, so one occurrence between two of the other word counts
      // once.
      const double close = a.size() <= b.size() ? closeness(a, b) : closeness(b, a);
      if (close <= 0) continue;
      // A single adjacent pair has close = 1, which saturates to 1 * 3 / 3 = 1 and so earns
      // kProximityScale times the smaller idf.
      reward += kProximityScale * std::min(words[i].idf, words[j].idf) * close * (kK1 + 1) / (close + kK1);
    }
  }
  return reward;
}

}  // namespace dtengine
