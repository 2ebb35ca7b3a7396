// Text that repeats across the site's pages: a navigation bar, a header or a footer written
// out on every page without a landmark element. Each copied HTML page is read into its blocks
// of text (what stands between two line-ending elements), each block is hashed, and a block
// found on many pages is marked where its text begins with the comment the engine reads as
// "repeated" (html_lexer.h): its words stay searchable but weigh little, and abstracts pass
// over it. A comment changes nothing a reader of the page sees.
#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>

#include "hosts/publisher/publish_internal.h"
#include "platform/dtengine/encoding.h"
#include "platform/dtengine/extract.h"
#include "platform/dtengine/html/html_lexer.h"

namespace publisher {

namespace {

// A block counts as repeated on at least this many pages, and on at least kRepeatedShare of
// the site's HTML pages: a site of ten pages repeats little by chance, one of a thousand
// repeats its chapter names.
constexpr size_t kRepeatedPages = 3;
constexpr double kRepeatedShare = 0.05;

struct Block {
  uint64_t hash = 0;
  uint64_t begin = 0;  // where its first piece begins in the file
};

bool HasWordCharacter(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80 || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) return true;
  return false;
}

// The blocks of a page, in the engine's own reading of it. Blocks that the page already puts
// in a landmark (<nav>, <footer>, ...) weigh little anyway and need no mark.
class BlockSink final : public dtengine::ExtractSink {
 public:
  explicit BlockSink(std::vector<Block>& blocks) : blocks_(blocks) {}
  void title(std::string_view) override {}
  void property(std::string_view, std::string_view) override {}
  void piece(const dtengine::TextPiece& piece) override {
    if (piece.text == "\n") {
      end();
      return;
    }
    if (text_.empty() && piece.text.empty()) return;
    if (text_.empty()) begin_ = piece.sourceBegin;
    if (piece.text.empty()) {  // a word break, which carries no zone
      text_ += ' ';
      return;
    }
    if (piece.zone != dtengine::TextZone::boilerplate) ownText_ = true;
    // Letter case aside, as the engine's words do.
    for (char c : piece.text) text_ += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
  }
  void end() {
    if (ownText_ && HasWordCharacter(text_)) blocks_.push_back({std::hash<std::string>{}(text_), begin_});
    text_.clear();
    ownText_ = false;
  }

 private:
  std::vector<Block>& blocks_;
  std::string text_;
  uint64_t begin_ = 0;
  bool ownText_ = false;
};

// A UTF-16 page is read through a conversion: its text's offsets are not the file's.
bool OffsetsAreTheFiles(const std::string& bytes) {
  const dtengine::Charset charset = dtengine::detectByteOrderMark(bytes).charset;
  return charset != dtengine::Charset::utf16le && charset != dtengine::Charset::utf16be;
}

std::vector<Block> ReadBlocks(const std::string& path) {
  std::vector<Block> blocks;
  const dtengine::FormatReader* reader = dtengine::findReader(path);
  if (!reader) return blocks;
  BlockSink sink(blocks);
  try {
    const dtengine::ExtractResult result = reader->extract(path, sink);
    if (result.status != dtengine::ExtractStatus::ok) return {};
  } catch (const std::exception&) {
    return {};
  }
  sink.end();
  // A block counts once per page, however often the page repeats it.
  std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.begin < b.begin;
  });
  return blocks;
}

}  // namespace

void MarkRepeatedBlocks(PublishRun& run) {
  std::vector<size_t> pages;
  for (size_t i = 0; i < run.documents.size(); ++i)
    if (run.documents[i].plan.contentType == "text/html") pages.push_back(i);
  const size_t threshold =
      std::max(kRepeatedPages, static_cast<size_t>(std::ceil(kRepeatedShare * static_cast<double>(pages.size()))));
  if (pages.size() < threshold) return;

  std::vector<std::vector<Block>> blocks(run.documents.size());
  ForEachDocument(run, [&](Document& doc) {
    if (doc.plan.contentType != "text/html") return;
    blocks[static_cast<size_t>(&doc - run.documents.data())] = ReadBlocks(doc.sitePath);
  });
  std::unordered_map<uint64_t, size_t> pagesOf;
  for (size_t page : pages) {
    const std::vector<Block>& own = blocks[page];
    for (size_t i = 0; i < own.size(); ++i)
      if (i == 0 || own[i].hash != own[i - 1].hash) ++pagesOf[own[i].hash];
  }

  ForEachDocument(run, [&](Document& doc) {
    std::vector<uint64_t> at;
    for (const Block& block : blocks[static_cast<size_t>(&doc - run.documents.data())])
      if (pagesOf.find(block.hash)->second >= threshold) at.push_back(block.begin);
    if (at.empty()) return;
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    const std::string bytes = ReadWhole(doc.sitePath);
    if (!OffsetsAreTheFiles(bytes) || at.back() > bytes.size()) return;
    std::string out;
    out.reserve(bytes.size() + at.size() * dtengine::html::kRepeatedBlockMark.size());
    uint64_t from = 0;
    for (uint64_t offset : at) {
      out.append(bytes, from, offset - from);
      out += dtengine::html::kRepeatedBlockMark;
      from = offset;
    }
    out.append(bytes, from, std::string::npos);
    WriteAtomically(doc.sitePath, out);
  });
}

}  // namespace publisher
