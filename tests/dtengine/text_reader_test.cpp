#include "platform/dtengine/text_reader.h"

#include <gtest/gtest.h>

#include "platform/dtengine/html/html.h"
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
  struct Case {
    std::string bytes;
    bool text;
  } const kCases[] = {
      {"plain text\r\n\tand a page\f", true},
      {std::string("\xFF\xFEh\0", 4), true},                // UTF-16 with its mark
      {"Z\xC3\xBCrich \xE2\x80\x94 \xF0\x9F\x8D\x8B", true},  // UTF-8
      {"Z\xFCrich \x93quoted\x94 \x80", true},               // Windows-1252
      {"caf\xC3", true},                                    // UTF-8 cut where the head ends
      {"\x81\x82\x83 \xC3\x28", false},                     // neither: an undefined byte, bad UTF-8
      {std::string("MZ\x90\0", 4), false},
      {"\x01\x02\x03\x04\x05 text", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(looksLikeText(c.bytes), c.text);
  }
}

// Text in all but name is read as text: no extension or one no reader claims, and even one
// that a document format claims when the bytes are text instead of that format.
TEST_F(TextReaderTest, ReadsTextWhateverItsNameSays) {
  struct Case {
    const char* name;
    std::string bytes;
    const FormatReader* reader;
  } const kCases[] = {
      {"notes", "just text", &textReader()},
      {"tool.py", "def kiwi():\n    return 'fruit'\n", &textReader()},
      {"data.json", "{\"kiwi\": [1, 2]}", &textReader()},
      {"setup.ini", "[orchard]\nrows=12\n", &textReader()},
      {"README.md", "# Kiwi\n\nGrows *well*.\n", &textReader()},
      {"memo.doc", "A memo saved as plain text.", &textReader()},
      {"blob.dat", std::string("\0\1\2\3", 4), nullptr},
      {"page.htm", "<p>kiwi</p>", &htmlReader()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(findReader(write(c.name, c.bytes).string()), c.reader);
  }
  EXPECT_EQ(findReader(path("missing.bin").string()), nullptr);
  // A Word document stays one, and so does an empty or damaged file of its name.
  const FormatReader* word = findReader(write("real.doc", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0", 10)).string());
  EXPECT_NE(word, &textReader());
  EXPECT_TRUE(word->handlesExtension("doc"));
  EXPECT_EQ(findReader(write("empty.doc", "").string()), word);
  EXPECT_EQ(findReader(write("broken.docx", std::string("PK\x03\x04\0\0", 6)).string())->handlesExtension("docx"), true);
}

}  // namespace
}  // namespace dtengine
