// Word 97-2003 text: the file header (FIB) locates the piece table in the table stream; each
// piece maps a run of character positions to 8-bit (Windows-1252) or UTF-16 text in the
// WordDocument stream. Every offset comes from the file, so every read is checked.
#include "platform/dtengine/formats/formats.h"

#include <algorithm>

namespace dtengine::formats {
namespace {

constexpr uint16_t kWordMagic = 0xA5EC;
constexpr uint16_t kFirstWord97Version = 0x00C0;
constexpr uint16_t kFlagEncrypted = 0x0100;
constexpr uint16_t kFlagTableOne = 0x0200;
constexpr uint16_t kFlagObfuscated = 0x8000;
constexpr size_t kFibBaseBytes = 32;
constexpr size_t kClxPairIndex = 33;  // fcClx/lcbClx in the 8-byte pairs of the FIB

struct Piece {
  uint32_t cpBegin = 0, cpEnd = 0;
  uint32_t offset = 0;   // byte offset in the WordDocument stream
  bool compressed = false;
};

// Character counts of the stories, in the order they follow one another in CP space.
struct Stories {
  uint32_t main = 0, footnotes = 0, headers = 0, macros = 0, comments = 0, endnotes = 0,
           textBoxes = 0;
};

// Field codes (between 0x13 and 0x14) are instructions such as HYPERLINK "...": left out.
// Field results (between 0x14 and 0x15) are the text the reader sees: kept.
class FieldFilter {
 public:
  // True when the character is text to keep.
  bool keep(char32_t c) {
    if (c == 0x13) {
      if (open_.size() < kMaxDepth) open_.push_back(true);
      else ++overflow_;
      return false;
    }
    if (c == 0x14) {
      if (overflow_ == 0 && !open_.empty()) open_.back() = false;
      return false;
    }
    if (c == 0x15) {
      if (overflow_ > 0) --overflow_;
      else if (!open_.empty()) open_.pop_back();
      return false;
    }
    if (overflow_ > 0) return false;
    for (bool inCode : open_)
      if (inCode) return false;
    return true;
  }

 private:
  static constexpr size_t kMaxDepth = 64;
  std::vector<bool> open_;
  size_t overflow_ = 0;
};

void addWordChar(TextBuilder& out, char32_t c) {
  switch (c) {
    case 0x1F: return;                   // optional hyphen: the word goes on
    case 0x1E: out.add(U'-'); return;    // non-breaking hyphen
    default: out.add(c); return;         // paragraph, cell and other marks are breaks
  }
}

struct Fib {
  std::string error;
  bool tableOne = false;
  Stories stories;
  uint32_t clxOffset = 0, clxBytes = 0;
};

Fib readFib(std::span<const uint8_t> doc) {
  Fib fib;
  if (!fits(doc, 0, kFibBaseBytes + 2) || le16(doc, 0) != kWordMagic) {
    fib.error = "not a Word document";
    return fib;
  }
  if (le16(doc, 2) < kFirstWord97Version) {
    fib.error = "Word 95 or older documents are not read";
    return fib;
  }
  uint16_t flags = le16(doc, 0x0A);
  if (flags & (kFlagEncrypted | kFlagObfuscated)) {
    fib.error = "encrypted Word document";
    return fib;
  }
  fib.tableOne = (flags & kFlagTableOne) != 0;

  size_t at = kFibBaseBytes;
  size_t shorts = le16(doc, at);
  at += 2 + 2 * shorts;
  if (!fits(doc, at, 2)) return fib.error = "damaged Word header", fib;
  size_t longs = le16(doc, at);
  at += 2;
  if (longs < 11 || !fits(doc, at, 4 * longs)) return fib.error = "damaged Word header", fib;
  auto lw = [&](size_t index) { return le32(doc, at + 4 * index); };
  fib.stories = {lw(3), lw(4), lw(5), lw(6), lw(7), lw(8), lw(9)};
  at += 4 * longs;
  if (!fits(doc, at, 2)) return fib.error = "damaged Word header", fib;
  size_t pairs = le16(doc, at);
  at += 2;
  if (pairs <= kClxPairIndex || !fits(doc, at, 8 * pairs)) {
    fib.error = "damaged Word header";
    return fib;
  }
  fib.clxOffset = le32(doc, at + 8 * kClxPairIndex);
  fib.clxBytes = le32(doc, at + 8 * kClxPairIndex + 4);
  return fib;
}

// The piece table from the CLX: property runs (0x01) first, then one piece table (0x02).
bool readPieces(std::span<const uint8_t> clx, std::vector<Piece>& pieces) {
  size_t at = 0;
  while (fits(clx, at, 1) && clx[at] == 0x01) {
    if (!fits(clx, at + 1, 2)) return false;
    at += 3 + le16(clx, at + 1);
  }
  if (!fits(clx, at, 5) || clx[at] != 0x02) return false;
  uint32_t bytes = le32(clx, at + 1);
  at += 5;
  if (bytes < 4 || !fits(clx, at, bytes)) return false;
  size_t count = (bytes - 4) / 12;
  size_t descriptors = at + 4 * (count + 1);
  for (size_t i = 0; i < count; ++i) {
    Piece piece;
    piece.cpBegin = le32(clx, at + 4 * i);
    piece.cpEnd = le32(clx, at + 4 * (i + 1));
    if (piece.cpEnd < piece.cpBegin) return false;
    if (!pieces.empty() && piece.cpBegin < pieces.back().cpEnd) return false;
    uint32_t fc = le32(clx, descriptors + 8 * i + 2);
    piece.compressed = (fc & 0x40000000u) != 0;
    fc &= 0x3FFFFFFFu;
    piece.offset = piece.compressed ? fc / 2 : fc;
    pieces.push_back(piece);
  }
  return true;
}

class StoryWriter {
 public:
  StoryWriter(std::span<const uint8_t> doc, const std::vector<Piece>& pieces, TextBuilder& out)
      : doc_(doc), pieces_(pieces), out_(out), budget_(doc.size()) {}

  // Adds the characters [begin, end) of CP space. False when the text was cut short.
  bool write(uint64_t begin, uint64_t end) {
    FieldFilter fields;
    bool whole = true;
    for (const Piece& piece : pieces_) {
      uint64_t from = std::max<uint64_t>(begin, piece.cpBegin);
      uint64_t to = std::min<uint64_t>(end, piece.cpEnd);
      if (from >= to) continue;
      uint64_t unit = piece.compressed ? 1 : 2;
      uint64_t offset = piece.offset + (from - piece.cpBegin) * unit;
      uint64_t count = to - from;
      // A damaged piece table may point past the stream or at the same bytes many times:
      // never read outside the stream, nor more characters than it can hold.
      if (!fits(doc_, offset, count * unit)) {
        count = offset < doc_.size() ? (doc_.size() - offset) / unit : 0;
        whole = false;
      }
      if (count > budget_) count = budget_, whole = false;
      budget_ -= count;
      for (uint64_t i = 0; i < count; ++i) {
        size_t at = offset + i * unit;
        char32_t c = piece.compressed ? cp1252ToCodePoint(doc_[at]) : le16(doc_, at);
        if (!piece.compressed && c >= 0xD800 && c < 0xDC00 && i + 1 < count) {
          char32_t low = le16(doc_, at + 2);
          if (low >= 0xDC00 && low < 0xE000) c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00), ++i;
        }
        if (fields.keep(c)) addWordChar(out_, c);
      }
      if (out_.stopped() || !whole) break;
    }
    out_.breakPiece();
    return whole;
  }

 private:
  std::span<const uint8_t> doc_;
  const std::vector<Piece>& pieces_;
  TextBuilder& out_;
  uint64_t budget_;
};

}  // namespace

WalkResult walkWordText(std::span<const uint8_t> wordDocument, std::span<const uint8_t> table0,
                        std::span<const uint8_t> table1, TextBuilder& out) {
  WalkResult result;
  Fib fib = readFib(wordDocument);
  if (!fib.error.empty()) return {ExtractStatus::failed, fib.error};
  std::span<const uint8_t> table = fib.tableOne ? table1 : table0;
  if (table.empty()) return {ExtractStatus::failed, "the Word table stream is missing"};

  std::vector<Piece> pieces;
  bool clxWhole = fits(table, fib.clxOffset, fib.clxBytes);
  if (fib.clxOffset < table.size()) {
    uint64_t bytes = std::min<uint64_t>(fib.clxBytes, table.size() - fib.clxOffset);
    clxWhole = readPieces(table.subspan(fib.clxOffset, bytes), pieces) && clxWhole;
  }
  if (pieces.empty()) return {ExtractStatus::failed, "the Word piece table is damaged"};

  const Stories& s = fib.stories;
  struct Range {
    uint64_t begin, length;
  };
  uint64_t footnotes = s.main, headers = footnotes + s.footnotes,
           comments = headers + uint64_t(s.headers) + s.macros, endnotes = comments + s.comments,
           textBoxes = endnotes + s.endnotes;
  const Range ranges[] = {{0, s.main}, {footnotes, s.footnotes}, {endnotes, s.endnotes},
                          {textBoxes, s.textBoxes}};
  StoryWriter writer(wordDocument, pieces, out);
  bool whole = clxWhole;
  for (const Range& range : ranges) {
    if (range.length == 0) continue;
    if (!writer.write(range.begin, range.begin + range.length)) whole = false;
    if (out.stopped() || !whole) break;
  }
  if (!whole) {
    if (out.codePoints() == 0) return {ExtractStatus::failed, "the Word document is damaged"};
    return {ExtractStatus::partial, "the Word document is cut short or damaged"};
  }
  return result;
}

}  // namespace dtengine::formats
