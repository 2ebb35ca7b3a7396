/*
 * Checks document sets, scored hit lists and the search history, mostly with tables of small
 * cases. Helpers build the inputs: one stores document numbers exactly as given, the other adds
 * hits through AddHit and sets the total itself. Results are mainly compared as describe() text,
 * which keeps stored order, so misplaced entries fail too; titles are compared separately.
 */
#include "search/engine/hit_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

CDocSet Set(std::vector<uint32_t> docs) {
  CDocSet set;
  set.docs = std::move(docs);
  return set;
}

CHitList Hits(std::vector<std::pair<uint32_t, uint32_t>> entries) {
  CHitList hits;
  for (auto [doc, score] : entries) hits.AddHit(doc, score, "title " + std::to_string(doc));
  hits.total = hits.Count();
  return hits;
}

TEST(DocSetTest, SortedInsertUnionAndIntersection) {
  const struct {
    std::vector<uint32_t> start;
    uint32_t insert;
    const char* result;
  } kInserts[] = {
      {{2, 5, 9}, 5, "{2, 5, 9}"}, {{2, 5, 9}, 6, "{2, 5, 6, 9}"}, {{2, 5, 9}, 1, "{1, 2, 5, 9}"},
      {{2, 5, 9}, 10, "{2, 5, 9, 10}"}, {{}, 4, "{4}"},
  };
  for (const auto& c : kInserts) {
    SCOPED_TRACE(c.result);
    CDocSet set = Set(c.start);
    set.InsertSorted(c.insert);
    EXPECT_EQ(set.describe(), c.result);
  }

  // The last pair uses 4000000000, above the signed 32-bit limit of 2147483647; compared as signed
  // it would sort before 7.
  const struct {
    std::vector<uint32_t> a, b;
    const char* unite;
    const char* intersect;
  } kPairs[] = {
      {{1, 4}, {2, 4, 8}, "{1, 2, 4, 8}", "{4}"},
      {{}, {3}, "{3}", "{}"},
      {{1, 2, 3}, {1, 2, 3}, "{1, 2, 3}", "{1, 2, 3}"},
      {{1, 3}, {2, 4}, "{1, 2, 3, 4}", "{}"},
      {{4000000000u}, {7, 4000000000u}, "{7, 4000000000}", "{4000000000}"},
  };
  for (const auto& c : kPairs) {
    SCOPED_TRACE(c.unite);
    CDocSet a = Set(c.a), b = Set(c.b), out = Set({99});
    out.Union(a, b);
    EXPECT_EQ(out.describe(), c.unite);
    out.Intersect(a, b);
    EXPECT_EQ(out.describe(), c.intersect);
    // The catalogue folds sets into themselves.
    a.Union(a, b);
    EXPECT_EQ(a.describe(), c.unite);
    // a already holds the union, so the first operand is rebuilt from the table; this time the
    // output is the second operand.
    b.Intersect(Set(c.a), b);
    EXPECT_EQ(b.describe(), c.intersect);
  }

  // Contains must not rely on order: a lower-bound search for 1 in {9, 1, 5} would end at 9 and
  // miss it.
  CDocSet unsorted = Set({9, 1, 5});
  EXPECT_TRUE(unsorted.Contains(1));
  EXPECT_FALSE(unsorted.Contains(2));
  CDocSet copy = Set({7});
  copy.Assign(unsorted);
  EXPECT_EQ(copy.describe(), "{9, 1, 5}");
}

TEST(HitListTest, AddHitKeepsScoreOrderAndArrivalOrderOfEqualScores) {
  CHitList hits = Hits({{1, 5}, {2, 9}, {3, 5}, {4, 7}, {5, 10}, {6, 1}});
  EXPECT_EQ(hits.describe(), "total 6: 5/10 2/9 4/7 1/5 3/5 6/1");
  EXPECT_EQ(hits.titles, (std::vector<std::string>{"title 5", "title 2", "title 4", "title 1",
                                                    "title 3", "title 6"}));
}

TEST(HitListTest, TruncateCopyAndClear) {
  CHitList hits = Hits({{1, 50}, {2, 40}, {3, 30}});
  // total may exceed the hits stored, here 100 against 3. CopyFrom carries it over but leaves
  // maxScore at 0.
  hits.total = 100;
  hits.maxScore = 77;
  CHitList copy;
  copy.AddHit(9, 9, "old");
  copy.maxScore = 5;
  copy.CopyFrom(hits);
  EXPECT_EQ(copy.describe(), "total 100: 1/50 2/40 3/30");
  EXPECT_EQ(copy.maxScore, 0);
  EXPECT_EQ(copy.titles[0], "title 1");

  // Truncate also lowers total to the hits kept: 1 gives 1, while 5 gives 3, not 100, as only
  // three are stored.
  const struct {
    int from;
    const char* result;
  } kTruncates[] = {{1, "total 1: 1/50"}, {5, "total 3: 1/50 2/40 3/30"}, {0, "total 0:"}, {-2, "total 0:"}};
  for (const auto& c : kTruncates) {
    SCOPED_TRACE(c.from);
    CHitList t;
    t.CopyFrom(hits);
    t.Truncate(c.from);
    EXPECT_EQ(t.describe(), c.result);
    EXPECT_EQ(t.scores.size(), t.docs.size());
    EXPECT_EQ(t.titles.size(), t.docs.size());
  }

  copy.Clear();
  EXPECT_EQ(copy.describe(), "total 0:");
  EXPECT_EQ(copy.titles.size(), 0u);
}

TEST(HitListTest, CombiningWithADocumentSet) {
  CHitList hits = Hits({{10, 80}, {7, 40}});

  CHitList appended;
  // Document 7 is in both and keeps its one entry. Document 3 is new, so it follows with the last
  // hit's score, 40, and an empty title.
  appended.AppendDocSet(hits, Set({3, 7}));
  EXPECT_EQ(appended.describe(), "total 3: 10/80 7/40 3/40");
  EXPECT_EQ(appended.titles, (std::vector<std::string>{"title 10", "title 7", ""}));

  CHitList onlySet;
  onlySet.AppendDocSet(CHitList(), Set({2, 4}));
  EXPECT_EQ(onlySet.describe(), "total 2: 2/100 4/100");

  CHitList fromSet;
  fromSet.SetFromDocSet(Set({5, 1}));
  EXPECT_EQ(fromSet.describe(), "total 2: 5/100 1/100");
  EXPECT_EQ(fromSet.titles, (std::vector<std::string>{"", ""}));

  CHitList both;
  // Order and scores come from the hits, so 10 precedes 7; 11 has no hit and drops out.
  both.IntersectDocSet(hits, Set({7, 10, 11}));
  EXPECT_EQ(both.describe(), "total 2: 10/80 7/40");
  EXPECT_EQ(both.titles, (std::vector<std::string>{"", ""}));  // titles are not carried

  CHitList none;
  none.IntersectDocSet(hits, Set({}));
  EXPECT_EQ(none.describe(), "total 0:");
}

TEST(SearchHistoryTest, MostRecentFirstLowerCaseNoRepeats) {
  CSearchHistory history;
  history.Add("kiwi fruit");
  history.Add("banana");
  history.Add("Kiwi Fruit");
  EXPECT_EQ(history.entries, (std::list<std::string>{"kiwi fruit", "banana"}));
  history.Add("BANANA");
  history.Add("apple");
  EXPECT_EQ(history.entries, (std::list<std::string>{"apple", "banana", "kiwi fruit"}));
}

}  // namespace
