#include "platform/dtengine/text_reader.h"

#include <gtest/gtest.h>

#include "platform/dtengine/tokenizer.h"
#include "tests/dtengine/engine_fixture.h"

namespace dtengine {
namespace {

using dtengine_test::EngineTest;
namespace fs = std::filesystem;

// Collects words and pieces the way the engine does.
struct WordsSink : ExtractSink {
  std::vector<std::string> words;
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  Tokenizer tokenizer{[this](const Word& w) {
    words.emplace_back(w.term);
    ranges.emplace_back(w.sourceBegin, w.sourceEnd);
  }};
  void title(std::string_view) override {}
  void property(std::string_view, std::string_view) override {}
  void piece(const TextPiece& p) override { tokenizer.feed(p); }
};

class TextReaderTest : public EngineTest {};

TEST_F(TextReaderTest, KeepsWordsWholeAcrossChunksWithExactRanges) {
  // A two-byte character straddles the 64 KiB chunk boundary, inside a word.
  std::string text(65535, ' ');
  text += "caf\xC3\xA9s end";
  text[65530] = 'x';
  fs::path file = write("big.txt", text);
  WordsSink sink;
  ExtractResult result = textReader().extract(file.string(), sink);
  sink.tokenizer.finish();
  ASSERT_EQ(result.status, ExtractStatus::ok);
  ASSERT_EQ(sink.words, (std::vector<std::string>{"x", "cafes", "end"}));
  EXPECT_EQ(sink.ranges[1], (std::pair<uint64_t, uint64_t>{65535, 65541}));
}

TEST_F(TextReaderTest, DecodesMarksAndEightBitText) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* words;
  } const kCases[] = {
      {"utf8.txt", "\xEF\xBB\xBFna\xC3\xAFve", "naive"},
      {"utf16.txt", std::string("\xFF\xFEk\0i\0w\0i\0", 10), "kiwi"},
      {"utf16be.txt", std::string("\xFE\xFF\0n\0o", 6), "no"},
      {"cp1252.txt", "\x93" "caf\xE9\x94", "cafe"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WordsSink sink;
    ASSERT_EQ(textReader().extract(write(c.name, c.bytes).string(), sink).status, ExtractStatus::ok);
    sink.tokenizer.finish();
    std::string joined;
    for (const auto& w : sink.words) joined += (joined.empty() ? "" : " ") + w;
    EXPECT_EQ(joined, c.words);
  }
}

TEST_F(TextReaderTest, TellsTextFromBinary) {
  EXPECT_TRUE(looksLikeText("plain text\r\n\tand a page\f"));
  EXPECT_TRUE(looksLikeText(std::string("\xFF\xFEh\0", 4)));
  EXPECT_FALSE(looksLikeText(std::string("MZ\x90\0", 4)));
  EXPECT_FALSE(looksLikeText("\x01\x02\x03\x04\x05 text"));
  // Through the table: an unknown extension is sniffed, binary is nobody's.
  EXPECT_EQ(findReader(write("notes", "just text").string()), &textReader());
  EXPECT_EQ(findReader(write("blob.dat", std::string("\0\1\2\3", 4)).string()), nullptr);
  EXPECT_EQ(findReader(path("missing.bin").string()), nullptr);
}

}  // namespace
}  // namespace dtengine
