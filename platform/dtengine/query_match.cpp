#include "platform/dtengine/query_match.h"

#include <algorithm>
#include <limits>

namespace dtengine {

namespace {

// One occurrence of a node in the document: the words from start to end. first/second point
// back at the child occurrences it is made of (near: left and right; and/or/not: the child
// occurrence, second telling which child).
struct Span {
  uint32_t start, end;
  uint32_t first, second;
};

bool byStart(const Span& a, const Span& b) {
  return a.start != b.start ? a.start < b.start : a.end < b.end;
}

struct Eval {
  bool matched = false;
  std::vector<Span> spans;  // sorted by start
  std::unique_ptr<Eval> left, right;
};

// Buffers an evaluation fills and empties again: kept from one document to the next (a
// search checks thousands), on each thread.
struct Scratch {
  std::vector<uint32_t> merged, nearLeft, nearRight;
  std::vector<std::vector<uint32_t>> phraseBuffers;
  std::vector<size_t> phraseAt;
  std::vector<const std::vector<uint32_t>*> phraseLists;
};

class Evaluator {
 public:
  Evaluator(PositionSource& source, bool wantHits, Deadline* deadline, Scratch& scratch)
      : source_(source), wantHits_(wantHits), deadline_(deadline), merged_(scratch.merged),
        near_left_(scratch.nearLeft), near_right_(scratch.nearRight), phrase_buffers_(scratch.phraseBuffers),
        phrase_at_(scratch.phraseAt), phrase_lists_(scratch.phraseLists) {}

  // Whether the deadline has passed; once it has, every evaluation step returns at once.
  bool stopped() {
    if (!stopped_ && deadline_) stopped_ = deadline_->passed();
    return stopped_;
  }

  // Evaluates node; its occurrences are listed only where a w/N above needs them (words
  // and phrases list theirs always: they are their positions).
  std::unique_ptr<Eval> evaluate(const MatchNode& node, bool needSpans) {
    auto e = std::make_unique<Eval>();
    if (deadline_ && (stopped_ || deadline_->passed())) {
      stopped_ = true;
      return e;
    }
    switch (node.kind) {
      case QueryNode::Kind::word: {
        if (!needSpans) {
          // Outside a w/N a word's occurrences are just its positions: markAll reads them
          // straight from the source.
          for (const TermChoice& choice : node.words[0].choices)
            if (!source_.positions(choice.term).empty()) e->matched = true;
          return e;
        }
        const std::vector<uint32_t>& positions = wordPositions(node.words[0], merged_);
        e->spans.reserve(positions.size());
        for (uint32_t p : positions) e->spans.push_back({p, p, 0, 0});
        break;
      }
      case QueryNode::Kind::phrase:
        // Only whether it matches: the first occurrence is enough.
        evaluatePhrase(node, *e, !needSpans && !wantHits_);
        break;
      case QueryNode::Kind::near:
        if (!needSpans && !wantHits_ && node.left->kind == QueryNode::Kind::word &&
            node.right->kind == QueryNode::Kind::word) {
          // Two words, and only whether they stand near: one walk over their positions.
          const std::vector<uint32_t>& left = wordPositions(node.left->words[0], near_left_);
          if (left.empty()) return e;
          const std::vector<uint32_t>& right = wordPositions(node.right->words[0], near_right_);
          e->matched = anyNearWords(left, right, node.distance, [](uint32_t p) { return p; });
          return e;
        }
        e->left = evaluate(*node.left, true);
        if (e->left->matched) e->right = evaluate(*node.right, true);
        if (!e->right || !e->right->matched) break;
        if (!needSpans && !wantHits_) {
          // Only whether it matches: one pair is enough.
          e->matched = anyNear(e->left->spans, e->right->spans, node.distance);
          return e;
        }
        near(*e->left, *e->right, node.distance, e->spans);
        break;
      case QueryNode::Kind::all:
      case QueryNode::Kind::any:
      case QueryNode::Kind::without: {
        e->left = evaluate(*node.left, needSpans);
        bool needRight = node.kind == QueryNode::Kind::any || e->left->matched;
        if (needRight) e->right = evaluate(*node.right, needSpans);
        bool l = e->left->matched, r = e->right && e->right->matched;
        if (node.kind == QueryNode::Kind::all) e->matched = l && r;
        else if (node.kind == QueryNode::Kind::any) e->matched = l || r;
        else e->matched = l && !r;
        if (e->matched && needSpans) {
          // Both children's occurrences, merged by start (each list is sorted already).
          std::vector<Span> left, right;
          if (l)
            for (uint32_t i = 0; i < e->left->spans.size(); ++i) left.push_back({e->left->spans[i].start, e->left->spans[i].end, i, 0});
          if (node.kind != QueryNode::Kind::without && r)
            for (uint32_t i = 0; i < e->right->spans.size(); ++i) right.push_back({e->right->spans[i].start, e->right->spans[i].end, i, 1});
          e->spans.resize(left.size() + right.size());
          std::merge(left.begin(), left.end(), right.begin(), right.end(), e->spans.begin(), byStart);
        }
        return e;
      }
    }
    e->matched = !e->spans.empty();
    return e;
  }

  // Collects the hit positions of every occurrence of a matched node.
  void markAll(const MatchNode& node, const Eval& e, std::vector<int32_t>& hits) {
    if (!e.matched || stopped()) return;
    switch (node.kind) {
      case QueryNode::Kind::all:
      case QueryNode::Kind::any:
      case QueryNode::Kind::without:
        markAll(*node.left, *e.left, hits);
        if (node.kind != QueryNode::Kind::without && e.right) markAll(*node.right, *e.right, hits);
        return;
      case QueryNode::Kind::word:
        if (e.spans.empty()) {  // evaluated without occurrences: take the positions themselves
          if (node.words[0].marker) return;
          for (const TermChoice& choice : node.words[0].choices) {
            const std::vector<uint32_t>& p = source_.positions(choice.term);
            if (p.empty()) continue;
            run_starts_.push_back(hits.size());
            hits.insert(hits.end(), p.begin(), p.end());
            if (node.words[0].pair) markPairs(p.begin(), p.end(), hits);
          }
          return;
        }
        [[fallthrough]];
      default: {
        std::vector<uint32_t> all(e.spans.size());
        for (uint32_t i = 0; i < all.size(); ++i) all[i] = i;
        mark(node, e, std::move(all), hits);
      }
    }
  }

  // A pair term's occurrences [first, last) stand for their position and the next one:
  // the next ones are hits too, joined to them.
  template <typename It>
  void markPairs(It first, It last, std::vector<int32_t>& hits) {
    run_starts_.push_back(hits.size());
    for (It it = first; it != last; ++it) {
      hits.push_back(static_cast<int32_t>(*it) + 1);
      joined_.push_back(static_cast<int32_t>(*it) + 1);
    }
  }

  // Words typed as one: where each stands right after the one before, it is joined to it.
  void joinTyped(const std::vector<MatchWord>& run) {
    std::vector<std::vector<uint32_t>> lists(run.size());
    for (size_t k = 0; k < run.size(); ++k) {
      lists[k] = wordPositions(run[k], merged_);
      if (lists[k].empty()) return;
    }
    std::vector<size_t> at(run.size(), 0);
    for (uint32_t p : lists[0]) {
      bool all = true;
      for (size_t k = 1; k < run.size() && all; ++k) {
        at[k] = advanceTo(lists[k], at[k], uint64_t{p} + k);
        if (at[k] == lists[k].size()) return;
        all = lists[k][at[k]] == p + k;
      }
      if (!all) continue;
      for (size_t k = 1; k < run.size(); ++k) joined_.push_back(static_cast<int32_t>(p + k));
    }
  }

  // Where each run of ascending hits starts in the hits being collected: every leaf adds
  // its hits in order, so the final order is a merge of runs, not a sort.
  std::vector<size_t>& runStarts() { return run_starts_; }
  std::vector<int32_t>& joined() { return joined_; }

  // Collects the hit positions of the occurrences `chosen` of node.
  void mark(const MatchNode& node, const Eval& e, std::vector<uint32_t> chosen, std::vector<int32_t>& hits) {
    if (chosen.empty() || stopped()) return;
    if (!std::is_sorted(chosen.begin(), chosen.end())) std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    switch (node.kind) {
      case QueryNode::Kind::word: {
        run_starts_.push_back(hits.size());
        if (node.words[0].marker) return;
        const size_t from = hits.size();
        for (uint32_t s : chosen) hits.push_back(static_cast<int32_t>(e.spans[s].start));
        if (node.words[0].pair) {
          const std::vector<int32_t> starts(hits.begin() + static_cast<std::ptrdiff_t>(from), hits.end());
          markPairs(starts.begin(), starts.end(), hits);
        }
        return;
      }
      case QueryNode::Kind::phrase:
        run_starts_.push_back(hits.size());
        for (uint32_t s : chosen)
          for (size_t k = 0; k < node.words.size(); ++k) {
            if (node.words[k].marker) continue;
            hits.push_back(static_cast<int32_t>(e.spans[s].start + k));
            if (k > 0 && !node.words[k - 1].marker) joined_.push_back(static_cast<int32_t>(e.spans[s].start + k));
          }
        return;
      case QueryNode::Kind::near: {
        std::vector<uint32_t> left, right;
        for (uint32_t s : chosen) {
          left.push_back(e.spans[s].first);
          right.push_back(e.spans[s].second);
        }
        mark(*node.left, *e.left, std::move(left), hits);
        mark(*node.right, *e.right, std::move(right), hits);
        return;
      }
      default: {
        // and / or / not under a w/N: their occurrences point back at the children's.
        std::vector<uint32_t> left, right;
        for (uint32_t s : chosen) (e.spans[s].second ? right : left).push_back(e.spans[s].first);
        mark(*node.left, *e.left, std::move(left), hits);
        if (e.right) mark(*node.right, *e.right, std::move(right), hits);
        return;
      }
    }
  }

 private:
  // The positions of a word: its one term's, straight from the source, or the choices'
  // merged into buffer.
  const std::vector<uint32_t>& wordPositions(const MatchWord& word, std::vector<uint32_t>& buffer) {
    if (word.choices.size() == 1) return source_.positions(word.choices[0].term);
    // An expanded word's terms are mostly absent from a document: one present is its list.
    const std::vector<uint32_t>* present = nullptr;
    size_t count = 0;
    for (const TermChoice& choice : word.choices) {
      const std::vector<uint32_t>& p = source_.positions(choice.term);
      if (p.empty()) continue;
      present = &p;
      if (++count > 1) break;
    }
    buffer.clear();
    if (count == 0) return buffer;
    if (count == 1) return *present;
    for (const TermChoice& choice : word.choices) {
      const std::vector<uint32_t>& p = source_.positions(choice.term);
      buffer.insert(buffer.end(), p.begin(), p.end());
    }
    std::sort(buffer.begin(), buffer.end());
    buffer.erase(std::unique(buffer.begin(), buffer.end()), buffer.end());
    return buffer;
  }

  // The first index at or after `from` whose value is at least `wanted`, by galloping: the
  // steps double, so a short list walking a long one skips most of it.
  static size_t advanceTo(const std::vector<uint32_t>& list, size_t from, uint64_t wanted) {
    if (from >= list.size() || list[from] >= wanted) return from;
    size_t step = 1, low = from;
    while (low + step < list.size() && list[low + step] < wanted) {
      low += step;
      step *= 2;
    }
    size_t high = std::min(low + step, list.size());
    return static_cast<size_t>(std::lower_bound(list.begin() + low, list.begin() + high, wanted) - list.begin());
  }

  void evaluatePhrase(const MatchNode& node, Eval& e, bool firstOnly) {
    const size_t length = node.words.size();
    if (phrase_buffers_.size() < length) phrase_buffers_.resize(length);
    std::vector<const std::vector<uint32_t>*>& lists = phrase_lists_;
    lists.assign(length, nullptr);
    size_t driver = 0;  // the word with the fewest positions leads the walk
    for (size_t k = 0; k < length; ++k) {
      lists[k] = &wordPositions(node.words[k], phrase_buffers_[k]);
      if (lists[k]->empty()) return;
      if (lists[k]->size() < lists[driver]->size()) driver = k;
    }
    std::vector<size_t>& at = phrase_at_;
    at.assign(length, 0);
    for (uint32_t p : *lists[driver]) {
      if (stopped()) return;
      if (p < driver) continue;
      const uint64_t start = p - driver;
      bool all = true;
      for (size_t k = 0; k < length && all; ++k) {
        if (k == driver) continue;
        at[k] = advanceTo(*lists[k], at[k], start + k);
        if (at[k] == lists[k]->size()) return;  // no later occurrence can complete
        all = (*lists[k])[at[k]] == start + k;
      }
      if (!all) continue;
      e.spans.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(start + length - 1), 0, 0});
      if (firstOnly) return;
    }
  }

  // Whether some occurrence of one side stands within distance of one on the other without
  // overlapping it. Occurrences of single words merge in one walk; longer ones are paired.
  bool anyNear(const std::vector<Span>& left, const std::vector<Span>& right, int32_t distance) {
    auto single = [](const std::vector<Span>& spans) {
      for (const Span& s : spans)
        if (s.start != s.end) return false;
      return true;
    };
    if (!single(left) || !single(right)) {
      Eval l, r;
      l.spans = left;
      r.spans = right;
      std::vector<Span> out;
      near(l, r, distance, out);
      return !out.empty();
    }
    return anyNearWords(left, right, distance, [](const Span& s) { return s.start; });
  }

  // Whether a word of one list stands within distance of one of the other (each list
  // ascending; at(element) is its position).
  template <typename List, typename At>
  bool anyNearWords(const List& left, const List& right, int32_t distance, At at) {
    // In position order, the gap from each occurrence back to the last one of the other side
    // (or the one before it, when the last is this very word: a word does not stand near
    // itself).
    struct Seen {
      int64_t last = -1, before = -1;
    } seenLeft, seenRight;
    size_t i = 0, j = 0;
    while (i < left.size() || j < right.size()) {
      if (stopped()) return false;
      bool takeLeft = j == right.size() || (i < left.size() && at(left[i]) <= at(right[j]));
      const int64_t p = takeLeft ? at(left[i++]) : at(right[j++]);
      const Seen& other = takeLeft ? seenRight : seenLeft;
      const int64_t nearest = other.last == p ? other.before : other.last;
      if (nearest >= 0 && p - nearest <= distance) return true;
      Seen& own = takeLeft ? seenLeft : seenRight;
      own.before = own.last;
      own.last = p;
    }
    return false;
  }

  // Pairs every occurrence on one side with the nearest occurrence on the other side that
  // does not overlap it; a pair within `distance` words becomes an occurrence of the near.
  void near(const Eval& left, const Eval& right, int32_t distance, std::vector<Span>& out) {
    auto pairSide = [&](const std::vector<Span>& from, const std::vector<Span>& to, bool fromIsLeft) {
      // `to` sorted by start answers "first occurrence after"; sorted by end, "last before".
      std::vector<uint32_t> byEnd(to.size());
      for (uint32_t i = 0; i < to.size(); ++i) byEnd[i] = i;
      // Occurrences of single words (most) are in end order already, without ties: then
      // the sort could give no other order.
      auto endOrder = [&](uint32_t a, uint32_t b) { return to[a].end < to[b].end; };
      const bool distinctEnds =
          std::adjacent_find(byEnd.begin(), byEnd.end(), [&](uint32_t a, uint32_t b) { return !endOrder(a, b); }) == byEnd.end();
      if (!distinctEnds) std::sort(byEnd.begin(), byEnd.end(), endOrder);
      // `from` comes by start; when its ends ascend too, both searches only move forward.
      const bool fromByEnd = std::is_sorted(from.begin(), from.end(), [](const Span& a, const Span& b) { return a.end < b.end; });
      auto after = to.begin();
      auto before = byEnd.begin();
      for (uint32_t i = 0; i < from.size(); ++i) {
        if (stopped()) return;
        const Span& a = from[i];
        uint64_t bestGap = std::numeric_limits<uint64_t>::max();
        uint32_t best = 0;
        if (fromByEnd) {
          while (after != to.end() && after->start <= a.end) ++after;
        } else {
          after = std::upper_bound(to.begin(), to.end(), a.end, [](uint32_t v, const Span& s) { return v < s.start; });
        }
        if (after != to.end()) {
          bestGap = after->start - a.end;
          best = static_cast<uint32_t>(after - to.begin());
        }
        while (before != byEnd.end() && to[*before].end < a.start) ++before;
        if (before != byEnd.begin()) {
          uint32_t index = *(before - 1);
          uint64_t gap = a.start - to[index].end;
          if (gap < bestGap) {
            bestGap = gap;
            best = index;
          }
        }
        if (bestGap > static_cast<uint64_t>(distance)) continue;
        const Span& b = to[best];
        Span pair{std::min(a.start, b.start), std::max(a.end, b.end), fromIsLeft ? i : best, fromIsLeft ? best : i};
        out.push_back(pair);
      }
    };
    pairSide(left.spans, right.spans, true);
    pairSide(right.spans, left.spans, false);
    std::sort(out.begin(), out.end(), [](const Span& a, const Span& b) {
      return a.start != b.start ? a.start < b.start : a.end != b.end ? a.end < b.end : a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    out.erase(std::unique(out.begin(), out.end(), [](const Span& a, const Span& b) {
      return a.first == b.first && a.second == b.second;
    }), out.end());
  }

  PositionSource& source_;
  const bool wantHits_;
  Deadline* deadline_;
  bool stopped_ = false;
  std::vector<size_t> run_starts_;
  std::vector<int32_t> joined_;
  std::vector<uint32_t>& merged_;
  std::vector<uint32_t>& near_left_;
  std::vector<uint32_t>& near_right_;
  std::vector<std::vector<uint32_t>>& phrase_buffers_;
  std::vector<size_t>& phrase_at_;
  std::vector<const std::vector<uint32_t>*>& phrase_lists_;
};

// Merges the ascending runs of hits (starting at runStarts) into one ascending list without
// repeats, pairwise: log(runs) passes over the hits instead of a sort.
void mergeRuns(std::vector<int32_t>& hits, std::vector<size_t> bounds) {
  if (bounds.size() > 1 && !hits.empty()) {
    // Hits are word positions, at most the document's length: where they stand dense, a bit
    // per position sorts them and drops the repeats in two passes over the bits.
    int32_t highest = 0;
    bool positive = true;
    for (size_t i = 0; i < bounds.size(); ++i) {
      const size_t end = i + 1 < bounds.size() ? bounds[i + 1] : hits.size();
      if (end > bounds[i]) highest = std::max(highest, hits[end - 1]);
      if (end > bounds[i]) positive = positive && hits[bounds[i]] >= 0;
    }
    const size_t words = static_cast<size_t>(highest) / 64 + 1;
    if (positive && words <= 2 * hits.size()) {
      thread_local std::vector<uint64_t> bits;
      bits.assign(words, 0);
      for (int32_t hit : hits) bits[static_cast<uint32_t>(hit) >> 6] |= uint64_t{1} << (hit & 63);
      hits.clear();
      for (size_t w = 0; w < words; ++w)
        for (uint64_t word = bits[w]; word; word &= word - 1)
          hits.push_back(static_cast<int32_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(word))));
      return;
    }
  }
  bounds.push_back(hits.size());
  while (bounds.size() > 2) {
    std::vector<size_t> next;
    size_t i = 0;
    for (; i + 2 < bounds.size(); i += 2) {
      std::inplace_merge(hits.begin() + bounds[i], hits.begin() + bounds[i + 1], hits.begin() + bounds[i + 2]);
      next.push_back(bounds[i]);
    }
    if (i + 1 < bounds.size()) next.push_back(bounds[i]);  // an odd run left over
    next.push_back(hits.size());
    bounds = std::move(next);
  }
  hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
}

void describeMatchNode(std::string& out, const MatchTree& tree, const MatchNode& node) {
  auto word = [&](const MatchWord& w) {
    if (w.choices.empty()) out += "-";
    for (size_t i = 0; i < w.choices.size(); ++i) {
      if (i) out += '|';
      out += tree.terms[w.choices[i].term] + ":" + std::to_string(w.choices[i].tier);
    }
  };
  switch (node.kind) {
    case QueryNode::Kind::word:
      word(node.words[0]);
      return;
    case QueryNode::Kind::phrase:
      out += '"';
      for (size_t i = 0; i < node.words.size(); ++i) {
        if (i) out += ' ';
        word(node.words[i]);
      }
      out += '"';
      return;
    default:
      break;
  }
  out += '(';
  describeMatchNode(out, tree, *node.left);
  switch (node.kind) {
    case QueryNode::Kind::all: out += " AND "; break;
    case QueryNode::Kind::any: out += " OR "; break;
    case QueryNode::Kind::without: out += " NOT "; break;
    default: out += " W/" + std::to_string(node.distance) + " "; break;
  }
  describeMatchNode(out, tree, *node.right);
  out += ')';
}

}  // namespace

MatchResult evaluateMatch(const MatchTree& tree, PositionSource& source, bool wantHits, Deadline* deadline) {
  MatchResult result;
  if (!tree.root) return result;
  thread_local Scratch scratch;
  Evaluator evaluator(source, wantHits, deadline, scratch);
  std::unique_ptr<Eval> root = evaluator.evaluate(*tree.root, false);
  if (evaluator.stopped()) {
    result.stopped = true;
    return result;
  }
  result.matched = root->matched;
  if (result.matched && wantHits) {
    evaluator.markAll(*tree.root, *root, result.hits);
    mergeRuns(result.hits, std::move(evaluator.runStarts()));
    for (const std::vector<MatchWord>& run : tree.joinedWords) evaluator.joinTyped(run);
    result.joined = std::move(evaluator.joined());
    std::sort(result.joined.begin(), result.joined.end());
    result.joined.erase(std::unique(result.joined.begin(), result.joined.end()), result.joined.end());
    result.stopped = evaluator.stopped();  // the hits may be partial
  }
  return result;
}

std::string describeMatch(const MatchTree& tree) {
  if (!tree.root) return "<nothing>";
  std::string out;
  describeMatchNode(out, tree, *tree.root);
  return out;
}

}  // namespace dtengine
