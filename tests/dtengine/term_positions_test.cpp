#include "platform/dtengine/term_positions.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace dtengine {
namespace {

// term -> doc -> positions: what a section must give back.
using Model = std::map<std::string, std::map<uint32_t, std::vector<uint32_t>>>;

// A random corpus: a few very common terms (lists with many skip blocks), many rare ones,
// shared prefixes, multi-byte letters, positions with large gaps.
Model randomModel(std::mt19937& random, uint32_t documents) {
  std::vector<std::string> vocabulary = {"a", "the", "XFIRSTWORD", "caf\xC3\xA9", "cafe", "zz"};
  for (int i = 0; i < 300; ++i) vocabulary.push_back("term" + std::to_string(random() % 1000));
  Model model;
  for (uint32_t doc = 1; doc <= documents; ++doc) {
    if (random() % 7 == 0) continue;  // docids with no document
    for (size_t t = 0; t < vocabulary.size(); ++t) {
      const uint32_t chance = t < 3 ? 1 : t < 6 ? 4 : 60;
      if (random() % chance != 0) continue;
      std::vector<uint32_t>& positions = model[vocabulary[t]][doc];
      uint32_t p = random() % 3 == 0 ? 0 : random() % 50;
      for (uint32_t n = 1 + random() % 6; n > 0 && p < 4000000000u; --n, p += 1 + random() % (random() % 9 == 0 ? 300000 : 9))
        if (positions.empty() || positions.back() < p) positions.push_back(p);
    }
  }
  return model;
}

std::string writeModel(const Model& model) {
  std::string section;
  TermListsWriter writer([&](std::string_view bytes) { section.append(bytes); });
  for (const auto& [term, docs] : model) {
    writer.startTerm(term);
    std::string encoded;
    for (const auto& [doc, positions] : docs) {
      encoded.clear();
      encodePositions(positions, encoded);
      writer.add(doc, encoded);
    }
  }
  const std::string header = writer.finish();
  section.replace(0, header.size(), header);
  EXPECT_EQ(section.size(), writer.bytes());
  return section;
}

// Every list walked whole, and sought in random order (forward, back, between documents),
// gives the model's documents and positions.
void expectSectionIs(const TermLists& lists, const Model& model, std::mt19937& random) {
  EXPECT_EQ(lists.termCount(), model.size());
  std::vector<uint32_t> found;
  TermLists::Walk walk(lists);
  for (const auto& [term, docs] : model) {
    SCOPED_TRACE(term);
    ASSERT_TRUE(walk.next());
    EXPECT_EQ(walk.term(), term);
    TermLists::List list;
    ASSERT_TRUE(lists.find(term, list));
    EXPECT_EQ(list.documents, docs.size());
    TermCursor cursor(list);
    for (const auto& [doc, positions] : docs) {
      ASSERT_TRUE(cursor.next());
      ASSERT_EQ(cursor.doc(), doc);
      ASSERT_TRUE(cursor.positions(found));
      EXPECT_EQ(found, positions);
    }
    EXPECT_FALSE(cursor.next());
    EXPECT_EQ(cursor.doc(), TermCursor::kEnd);
    for (int k = 0; k < 200; ++k) {
      const uint32_t wanted = 1 + random() % (docs.rbegin()->first + 2);
      const auto at = docs.lower_bound(wanted);
      const bool holds = at != docs.end() && at->first == wanted;
      ASSERT_EQ(cursor.seek(wanted), holds) << wanted;
      ASSERT_EQ(cursor.doc(), at == docs.end() ? TermCursor::kEnd : at->first);
      if (at != docs.end()) {
        ASSERT_TRUE(cursor.positions(found));
        EXPECT_EQ(found, at->second);
      }
    }
  }
  EXPECT_FALSE(walk.next());
}

TEST(TermLists, GiveBackEveryTermsDocumentsAndPositions) {
  std::mt19937 random(11);
  for (uint32_t documents : {1u, 40u, 700u}) {
    SCOPED_TRACE(documents);
    const Model model = randomModel(random, documents);
    const std::string section = writeModel(model);
    TermLists lists;
    ASSERT_TRUE(lists.open(section));
    expectSectionIs(lists, model, random);

    // Looked up together, in one pass: present and absent terms alike.
    std::vector<std::string> sorted = {"", "XFIRSTWORD", "b", "term", "term5", "the", "zzz"};
    for (const auto& [term, docs] : model) sorted.push_back(term);
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::vector<std::string_view> views(sorted.begin(), sorted.end());
    std::vector<std::string> seen;
    lists.findSorted(views, [&](size_t i, const TermLists::List& list) {
      seen.push_back(sorted[i]);
      EXPECT_EQ(list.documents, model.at(sorted[i]).size());
    });
    std::vector<std::string> expected;
    for (const auto& [term, docs] : model) expected.push_back(term);
    EXPECT_EQ(seen, expected);
    TermLists::List list;
    EXPECT_FALSE(lists.find("absent", list));
  }
  TermLists empty;
  ASSERT_TRUE(empty.open(writeModel({})));
  EXPECT_EQ(empty.termCount(), 0u);
}

TEST(TermLists, BuiltInPiecesAndMergedTheyAreOneIndex) {
  // Documents gathered by the builder in runs (the shards of an index run, an old index),
  // merged with their docids moved, less the documents dropped (those marked so, and those
  // outside the range a piece stands for): the same as the model written at once with the
  // new docids. Pieces with nothing dropped inside their range are copied whole.
  std::mt19937 random(5);
  const Model model = randomModel(random, 300);
  struct Piece {
    uint32_t from, to;  // the documents its section holds
    uint32_t first, last, offset;
    bool marks;  // some documents in first..last are dropped
  };
  const std::vector<Piece> pieces = {{1, 90, 1, 90, 1, true},
                                     {91, 91, 91, 91, 91, false},
                                     {92, 250, 95, 240, 100, false},
                                     {251, 300, 251, 300, 300, true}};
  std::vector<std::string> sections;
  std::vector<std::vector<bool>> kept;
  Model expected;
  for (const Piece& piece : pieces) {
    TermListsBuilder builder;
    std::vector<bool> keep(piece.last - piece.first + 1, true);
    for (uint32_t doc = piece.from; doc <= piece.to; ++doc) {
      const bool inside = doc >= piece.first && doc <= piece.last;
      if (inside && piece.marks) keep[doc - piece.first] = doc % 5 != 0;
      for (const auto& [term, docs] : model) {
        auto at = docs.find(doc);
        if (at == docs.end()) continue;
        std::string encoded;
        encodePositions(at->second, encoded);
        builder.add(doc, term, encoded);
        if (inside && keep[doc - piece.first]) expected[term][doc - piece.first + piece.offset] = at->second;
      }
    }
    std::string section;
    TermListsWriter writer([&](std::string_view bytes) { section.append(bytes); });
    builder.writeTo(writer);
    EXPECT_TRUE(builder.empty());
    const std::string header = writer.finish();
    section.replace(0, header.size(), header);
    sections.push_back(section);
    kept.push_back(keep);
  }
  std::vector<TermLists> lists(sections.size());
  std::vector<TermListsInput> inputs;
  for (size_t i = 0; i < sections.size(); ++i) {
    ASSERT_TRUE(lists[i].open(sections[i]));
    inputs.push_back({&lists[i], pieces[i].first, pieces[i].last, pieces[i].offset, pieces[i].marks ? &kept[i] : nullptr});
  }
  // In one pass, and in ranges of terms side by side.
  for (unsigned threads : {1u, 3u, 64u}) {
    SCOPED_TRACE(threads);
    std::string merged;
    TermListsWriter writer([&](std::string_view bytes) { merged.append(bytes); });
    mergeTermLists(inputs, writer, threads, /*bytesPerThread=*/1);
    const std::string header = writer.finish();
    merged.replace(0, header.size(), header);
    TermLists result;
    ASSERT_TRUE(result.open(merged));
    expectSectionIs(result, expected, random);
  }

  // Inputs whose new docids would not ascend are refused, not written out of order.
  for (bool marks : {false, true}) {
    std::vector<TermListsInput> wrong = inputs;
    std::reverse(wrong.begin(), wrong.end());
    for (TermListsInput& input : wrong) input.kept = marks ? &kept[0] : nullptr;
    for (unsigned threads : {1u, 4u}) {
      TermListsWriter wrongWriter([](std::string_view) {});
      EXPECT_THROW(mergeTermLists(wrong, wrongWriter, threads, 1), std::logic_error);
    }
  }
}

TEST(TermLists, DamagedSectionsReadWithoutFault) {
  std::mt19937 random(3);
  const std::string section = writeModel(randomModel(random, 120));
  std::vector<uint32_t> found;
  auto readAll = [&](std::string_view bytes) {
    TermLists lists;
    if (!lists.open(bytes)) return;
    std::vector<std::string_view> terms = {"a", "term5", "the"};
    lists.findSorted(terms, [&](size_t, const TermLists::List& list) {
      TermCursor cursor(list);
      cursor.seek(60);
      cursor.seek(3);
      while (cursor.next()) cursor.positions(found);
    });
    TermLists::Walk walk(lists);
    for (int n = 0; walk.next() && n < 100000; ++n) {
      TermCursor cursor(walk.list());
      while (cursor.next()) cursor.positions(found);
    }
  };
  // Every cut, and many corrupted bytes: reads must stay inside the section and end.
  for (size_t cut = 0; cut < section.size(); cut += 7) readAll(std::string_view(section).substr(0, cut));
  for (int round = 0; round < 3000; ++round) {
    std::string damaged = section;
    for (int k = 0; k < 3; ++k) damaged[random() % damaged.size()] = static_cast<char>(random());
    readAll(damaged);
  }
  std::vector<uint32_t> positions;
  EXPECT_FALSE(decodePositions("\x80\x80", positions));
  EXPECT_TRUE(positions.empty());
  EXPECT_FALSE(decodePositions("\xff\xff\xff\xff\x7f", positions));  // past 32 bits
}

}  // namespace
}  // namespace dtengine
