/*
 * Encodes terms with their word positions into one byte string and reads them back through
 * PositionRecord, singly with find and in batches with findSorted. One test demands exact results
 * for present and absent terms. The other reads cut and corrupted records and ignores the answers,
 * since it only matters that the reads stay in bounds.
 */
#include "platform/dtengine/position_store.h"

#include <gtest/gtest.h>

#include <random>

namespace dtengine {
namespace {

TermPositions sampleTerms() {
  TermPositions terms;
  // Enough terms for several restart blocks, with shared prefixes and large gaps.
  for (int i = 0; i < 70; ++i) terms["term" + std::to_string(i)] = {static_cast<uint32_t>(i), static_cast<uint32_t>(i + 1000)};
  terms["XFIRSTWORD"] = {0};
  // The gap from 3 to 4000000000 does not fit a signed 32-bit integer.
  terms["a"] = {1, 2, 3, 4000000000u};
  terms["caf\xC3\xA9"] = {7};
  return terms;
}

std::string encode(const TermPositions& terms) {
  // Holds pointers into `terms`, which must stay unchanged until encoding is done.
  std::vector<const TermPositions::value_type*> entries;
  for (const auto& e : terms) entries.push_back(&e);
  return encodePositions(entries);
}

TEST(PositionRecord, FindsEveryTermAndNothingElse) {
  TermPositions terms = sampleTerms();
  std::string bytes = encode(terms);
  PositionRecord record(bytes);
  EXPECT_EQ(record.termCount(), terms.size());
  std::vector<uint32_t> found;
  for (const auto& [term, positions] : terms) {
    SCOPED_TRACE(term);
    ASSERT_TRUE(record.find(term, found));
    EXPECT_EQ(found, positions);
  }
  // Near misses: "term" is only a shared prefix, "term700" extends the present "term7", and "A"
  // differs from "a" in case.
  for (const char* absent : {"", "term", "term700", "zzz", "A", "b"}) {
    SCOPED_TRACE(absent);
    EXPECT_FALSE(record.find(absent, found));
  }
  // In ascending byte order, capitals first. The callback gets indexes into this list, so the two
  // absent words leave 0, 2 and 3.
  std::vector<std::string_view> wanted = {"XFIRSTWORD", "missing", "term1", "term69", "zz"};
  std::vector<size_t> hits;
  record.findSorted(wanted, [&](size_t i, std::vector<uint32_t>& positions) {
    hits.push_back(i);
    EXPECT_EQ(positions, terms[std::string(wanted[i])]);
  });
  EXPECT_EQ(hits, (std::vector<size_t>{0, 2, 3}));
  PositionRecord empty("");
  EXPECT_FALSE(empty.find("a", found));
}

TEST(PositionRecord, DamagedRecordsReadWithoutFault) {
  std::string bytes = encode(sampleTerms());
  std::vector<uint32_t> found;
  // Every cut, and many corrupted bytes: reads must stay inside the record.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    PositionRecord record(std::string_view(bytes).substr(0, cut));
    record.find("term42", found);
    record.findSorted({"a", "term5", "term9"}, [](size_t, std::vector<uint32_t>&) {});
  }
  // The fixed seed repeats the same damage on each run, so a failing round can be reproduced.
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    std::string damaged = bytes;
    for (int k = 0; k < 3; ++k) damaged[random() % damaged.size()] = static_cast<char>(random());
    PositionRecord record(damaged);
    record.find("term42", found);
    record.findSorted({"a", "term5", "term9"}, [](size_t, std::vector<uint32_t>&) {});
  }
}

}  // namespace
}  // namespace dtengine
