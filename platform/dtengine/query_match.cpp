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

class Evaluator {
 public:
  explicit Evaluator(PositionSource& source) : source_(source) {}

  std::unique_ptr<Eval> evaluate(const MatchNode& node) {
    auto e = std::make_unique<Eval>();
    switch (node.kind) {
      case QueryNode::Kind::word: {
        for (uint32_t p : wordPositions(node.words[0])) e->spans.push_back({p, p, 0, 0});
        break;
      }
      case QueryNode::Kind::phrase:
        evaluatePhrase(node, *e);
        break;
      case QueryNode::Kind::near:
        e->left = evaluate(*node.left);
        if (e->left->matched) e->right = evaluate(*node.right);
        if (e->right && e->right->matched) near(*e->left, *e->right, node.distance, e->spans);
        break;
      case QueryNode::Kind::all:
      case QueryNode::Kind::any:
      case QueryNode::Kind::without: {
        e->left = evaluate(*node.left);
        bool needRight = node.kind == QueryNode::Kind::any || e->left->matched;
        if (needRight) e->right = evaluate(*node.right);
        bool l = e->left->matched, r = e->right && e->right->matched;
        if (node.kind == QueryNode::Kind::all) e->matched = l && r;
        else if (node.kind == QueryNode::Kind::any) e->matched = l || r;
        else e->matched = l && !r;
        if (e->matched) {
          for (uint32_t i = 0; i < e->left->spans.size(); ++i) e->spans.push_back({e->left->spans[i].start, e->left->spans[i].end, i, 0});
          if (node.kind != QueryNode::Kind::without && r)
            for (uint32_t i = 0; i < e->right->spans.size(); ++i) e->spans.push_back({e->right->spans[i].start, e->right->spans[i].end, i, 1});
          std::sort(e->spans.begin(), e->spans.end(), byStart);
        }
        return e;
      }
    }
    e->matched = !e->spans.empty();
    return e;
  }

  // Collects the hit positions of the occurrences `chosen` of node.
  void mark(const MatchNode& node, const Eval& e, std::vector<uint32_t> chosen, std::vector<int32_t>& hits) {
    if (chosen.empty()) return;
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    switch (node.kind) {
      case QueryNode::Kind::word:
        if (!node.words[0].marker)
          for (uint32_t s : chosen) hits.push_back(static_cast<int32_t>(e.spans[s].start));
        return;
      case QueryNode::Kind::phrase:
        for (uint32_t s : chosen)
          for (size_t k = 0; k < node.words.size(); ++k)
            if (!node.words[k].marker) hits.push_back(static_cast<int32_t>(e.spans[s].start + k));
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
        std::vector<uint32_t> left, right;
        for (uint32_t s : chosen) (e.spans[s].second ? right : left).push_back(e.spans[s].first);
        mark(*node.left, *e.left, std::move(left), hits);
        if (e.right) mark(*node.right, *e.right, std::move(right), hits);
        return;
      }
    }
  }

 private:
  std::vector<uint32_t> wordPositions(const MatchWord& word) {
    std::vector<uint32_t> all;
    for (const TermChoice& choice : word.choices) {
      const std::vector<uint32_t>& p = source_.positions(choice.term);
      all.insert(all.end(), p.begin(), p.end());
    }
    if (word.choices.size() > 1) {
      std::sort(all.begin(), all.end());
      all.erase(std::unique(all.begin(), all.end()), all.end());
    }
    return all;
  }

  void evaluatePhrase(const MatchNode& node, Eval& e) {
    std::vector<std::vector<uint32_t>> lists;
    for (const MatchWord& word : node.words) {
      lists.push_back(wordPositions(word));
      if (lists.back().empty()) return;
    }
    const uint32_t length = static_cast<uint32_t>(lists.size());
    for (uint32_t p : lists[0]) {
      bool all = true;
      for (uint32_t k = 1; k < length && all; ++k) all = std::binary_search(lists[k].begin(), lists[k].end(), p + k);
      if (all) e.spans.push_back({p, p + length - 1, 0, 0});
    }
  }

  // Pairs every occurrence on one side with the nearest occurrence on the other side that
  // does not overlap it; a pair within `distance` words becomes an occurrence of the near.
  static void near(const Eval& left, const Eval& right, int32_t distance, std::vector<Span>& out) {
    auto pairSide = [&](const std::vector<Span>& from, const std::vector<Span>& to, bool fromIsLeft) {
      // `to` sorted by start answers "first occurrence after"; sorted by end, "last before".
      std::vector<uint32_t> byEnd(to.size());
      for (uint32_t i = 0; i < to.size(); ++i) byEnd[i] = i;
      std::sort(byEnd.begin(), byEnd.end(), [&](uint32_t a, uint32_t b) { return to[a].end < to[b].end; });
      for (uint32_t i = 0; i < from.size(); ++i) {
        const Span& a = from[i];
        uint64_t bestGap = std::numeric_limits<uint64_t>::max();
        uint32_t best = 0;
        auto after = std::upper_bound(to.begin(), to.end(), a.end, [](uint32_t v, const Span& s) { return v < s.start; });
        if (after != to.end()) {
          bestGap = after->start - a.end;
          best = static_cast<uint32_t>(after - to.begin());
        }
        auto before = std::lower_bound(byEnd.begin(), byEnd.end(), a.start,
                                       [&](uint32_t index, uint32_t v) { return to[index].end < v; });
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
};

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

MatchResult evaluateMatch(const MatchTree& tree, PositionSource& source, bool wantHits) {
  MatchResult result;
  if (!tree.root) return result;
  Evaluator evaluator(source);
  std::unique_ptr<Eval> root = evaluator.evaluate(*tree.root);
  result.matched = root->matched;
  if (result.matched && wantHits) {
    std::vector<uint32_t> all(root->spans.size());
    for (uint32_t i = 0; i < all.size(); ++i) all[i] = i;
    evaluator.mark(*tree.root, *root, std::move(all), result.hits);
    std::sort(result.hits.begin(), result.hits.end());
    result.hits.erase(std::unique(result.hits.begin(), result.hits.end()), result.hits.end());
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
