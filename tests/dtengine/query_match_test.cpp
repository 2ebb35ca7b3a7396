#include "platform/dtengine/query_match.h"

#include <gtest/gtest.h>

#include <random>

namespace dtengine {
namespace {

// Random documents of four terms over a few dozen positions.
class RandomDocument final : public PositionSource {
 public:
  RandomDocument(std::mt19937& random, size_t terms) : lists_(terms) {
    for (auto& list : lists_) {
      const uint32_t count = random() % 6;
      for (uint32_t i = 0; i < count; ++i) list.push_back(random() % 40);
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
    }
  }
  const std::vector<uint32_t>& positions(uint32_t term) override { return lists_[term]; }

 private:
  std::vector<std::vector<uint32_t>> lists_;
};

MatchWord word(std::initializer_list<uint32_t> terms) {
  MatchWord w;
  for (uint32_t t : terms) w.choices.push_back({t, kTierExact});
  return w;
}

std::unique_ptr<MatchNode> leaf(QueryNode::Kind kind, std::vector<MatchWord> words) {
  auto node = std::make_unique<MatchNode>();
  node->kind = kind;
  node->words = std::move(words);
  return node;
}

std::unique_ptr<MatchNode> near(std::unique_ptr<MatchNode> left, std::unique_ptr<MatchNode> right, int32_t distance) {
  auto node = std::make_unique<MatchNode>();
  node->kind = QueryNode::Kind::near;
  node->distance = distance;
  node->left = std::move(left);
  node->right = std::move(right);
  return node;
}

TEST(EvaluateMatch, WhetherADocumentMatchesIsTheSameWithAndWithoutItsHits) {
  // The candidate check asks only whether a document matches, by shorter ways (the first
  // phrase occurrence, one walk over two words' positions); the retrieved documents' hits
  // come from every occurrence. The two must agree on every document.
  using K = QueryNode::Kind;
  std::vector<MatchTree> trees;
  for (int32_t distance : {0, 1, 3}) {
    auto add = [&](std::unique_ptr<MatchNode> root) {
      MatchTree tree;
      tree.root = std::move(root);
      tree.terms = {"a", "b", "c", "d"};
      tree.positional = true;
      trees.push_back(std::move(tree));
    };
    add(near(leaf(K::word, {word({0})}), leaf(K::word, {word({1})}), distance));
    add(near(leaf(K::word, {word({0})}), leaf(K::word, {word({0})}), distance));  // a word beside itself
    add(near(leaf(K::word, {word({0, 2})}), leaf(K::word, {word({1, 0})}), distance));  // expanded words
    add(near(leaf(K::phrase, {word({0}), word({1})}), leaf(K::word, {word({2})}), distance));
    add(near(near(leaf(K::word, {word({0})}), leaf(K::word, {word({1})}), 2), leaf(K::word, {word({3})}), distance));
    add(leaf(K::phrase, {word({0}), word({1, 2}), word({3})}));
  }
  std::mt19937 random(17);
  for (int doc = 0; doc < 3000; ++doc) {
    RandomDocument document(random, 4);
    for (size_t t = 0; t < trees.size(); ++t) {
      const MatchResult bare = evaluateMatch(trees[t], document, false);
      const MatchResult full = evaluateMatch(trees[t], document, true);
      ASSERT_EQ(bare.matched, full.matched) << describeMatch(trees[t]) << " document " << doc;
      ASSERT_EQ(full.matched, !full.hits.empty()) << describeMatch(trees[t]);
    }
  }
}

}  // namespace
}  // namespace dtengine
