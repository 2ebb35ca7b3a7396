#include "platform/dtengine/snippet_text.h"

#include <lz4.h>
#include <lz4hc.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "platform/dtengine/encoding.h"

namespace dtengine {

namespace {

constexpr uint64_t kRecordVersion = 2;
// LZ4's high-compression mode: slower to write than its fast mode, as fast to read (a block
// of a kilobyte in a fraction of a microsecond), and a third smaller on text.
constexpr int kCompressionLevel = LZ4HC_CLEVEL_DEFAULT;
constexpr char kRawBlock = 0, kLz4Block = 1;
constexpr size_t kMaxHitsWeighed = 64;
// A block's text is decompressed this many words past the one asked for, so that a passage
// growing word by word decompresses once.
constexpr size_t kWordsAhead = 48;
// A word's entry in one byte: gap << kEntryLengthBits | length (see the header).
constexpr unsigned kEntryLengthBits = 5;
constexpr unsigned kEntryLengthMask = (1u << kEntryLengthBits) - 1;
constexpr size_t kEntryMaxGap = (1u << (8 - kEntryLengthBits)) - 1;

bool isBlank(unsigned char c) { return c == ' ' || c < 0x20 || c == 0x7F; }

void putVarint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

void putFixed32(std::string& out, uint64_t value) {
  if (value > UINT32_MAX) throw std::length_error("a document's text record is too large");
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// Reads varints and fixed fields from a record; any read past its end fails from then on.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool varint(uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64 && at_ < bytes_.size(); shift += 7) {
      const auto byte = static_cast<unsigned char>(bytes_[at_++]);
      value |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if (!(byte & 0x80)) return true;
    }
    ok_ = false;
    return false;
  }
  // A varint that must not exceed limit.
  bool bounded(uint64_t& value, uint64_t limit) { return varint(value) && (value <= limit || (ok_ = false)); }
  bool fixed64(uint64_t& value) {
    if (bytes_.size() - at_ < 8) return ok_ = false;
    value = 0;
    for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i);
    at_ += 8;
    return true;
  }
  size_t at() const { return at_; }
  size_t left() const { return bytes_.size() - at_; }
  bool ok() const { return ok_; }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

// A stored block: its kind, its word entries, then its text as it is or compressed,
// whichever is smaller by a tenth (text that hardly compresses reads back faster as it is).
void storeBlock(std::string& out, std::string_view entries, std::string_view text) {
  if (text.size() > static_cast<size_t>(LZ4_MAX_INPUT_SIZE)) throw std::length_error("a text block is too large");
  thread_local std::string state(static_cast<size_t>(LZ4_sizeofStateHC()), '\0');
  const size_t kindAt = out.size();
  out.push_back(kLz4Block);
  putVarint(out, entries.size());
  out.append(entries);
  const size_t at = out.size();
  const int bound = LZ4_compressBound(static_cast<int>(text.size()));
  out.resize(at + static_cast<size_t>(bound));
  const int written = LZ4_compress_HC_extStateHC(state.data(), text.data(), out.data() + at,
                                                 static_cast<int>(text.size()), bound, kCompressionLevel);
  if (written <= 0 || static_cast<size_t>(written) * 10 > text.size() * 9) {
    out.resize(at);
    out[kindAt] = kRawBlock;
    out.append(text);
  } else {
    out.resize(at + static_cast<size_t>(written));
  }
}

// ---- Reading a record ------------------------------------------------------------------------

struct Header {
  uint64_t version = 0;
  uint64_t pathHash = 0;
  uint64_t titleWords = 0;
  uint64_t words = 0;
  uint64_t textBytes = 0;
  uint64_t blockWords = 0;     // a power of two
  unsigned blockShift = 0;     // its log2: word / blockWords is word >> blockShift
  uint64_t blockCount = 0;
  std::string_view weak;       // the weak ranges' varints
  uint64_t weakCount = 0;
  std::string_view directory;  // per block: the end of its stored bytes, the size of its text
  std::string_view blocks;     // the stored blocks

  struct Block {
    std::string_view stored;   // a kind byte (kRawBlock, kLz4Block), then the bytes
    uint32_t size = 0;         // of the text
  };
  // Block i, read from the directory; false when the directory is damaged.
  bool block(size_t i, Block& out) const {
    auto u32 = [&](size_t at) {
      uint32_t value = 0;
      for (int k = 0; k < 4; ++k) value |= static_cast<uint32_t>(static_cast<unsigned char>(directory[at + k])) << (8 * k);
      return value;
    };
    const uint64_t begin = i == 0 ? 0 : u32(8 * (i - 1));
    const uint64_t end = u32(8 * i);
    if (begin >= end || end > blocks.size()) return false;
    out.stored = blocks.substr(begin, end - begin);
    out.size = u32(8 * i + 4);
    return out.size <= 4 * kMaxSnippetTextBytes;
  }
};

bool readHeader(std::string_view record, Header& h) {
  Reader in(record);
  if (!in.varint(h.version) || h.version != kRecordVersion || !in.fixed64(h.pathHash)) return false;
  if (!in.varint(h.titleWords) || !in.varint(h.words) || !in.varint(h.textBytes) ||
      !in.bounded(h.blockWords, 1 << 20) || !std::has_single_bit(h.blockWords))
    return false;
  h.blockShift = static_cast<unsigned>(std::countr_zero(h.blockWords));
  if (!in.bounded(h.blockCount, record.size() / 8) || h.blockCount != (h.words + h.blockWords - 1) / h.blockWords)
    return false;
  if (!in.bounded(h.weakCount, record.size())) return false;
  // The ranges are read where hits meet them; here only checked.
  const size_t weakAt = in.at();
  uint64_t end = 0;
  for (uint64_t i = 0; i < h.weakCount; ++i) {
    uint64_t gap = 0, count = 0;
    if (!in.bounded(gap, h.words) || !in.bounded(count, h.words)) return false;
    end += gap + count;
    if (end > h.words) return false;
  }
  h.weak = record.substr(weakAt, in.at() - weakAt);
  if (in.left() < 8 * h.blockCount) return false;
  h.directory = record.substr(in.at(), 8 * h.blockCount);
  h.blocks = record.substr(in.at() + 8 * h.blockCount);
  return true;
}

// One block read back: its words' byte ranges in its text, and as much of the text as has
// been asked for.
struct Block {
  std::string buffer;          // decompressed text
  std::string_view compressed; // the LZ4 text still to decompress from
  const char* text = nullptr;
  uint32_t size = 0;           // of the whole text
  uint32_t ready = 0;          // bytes of text readable at `text`
  std::vector<uint32_t> begin, end;

  // The bytes after word i up to the next word (the text's end for the last).
  uint32_t next(size_t i) const { return i + 1 < begin.size() ? begin[i + 1] : size; }
  std::string_view bytes(size_t from, size_t to) const { return {text + from, to - from}; }
};

// The entries of a block's `count` words into out; false when damaged.
bool decodeEntries(std::string_view entries, uint64_t count, uint64_t textBytes, Block& out) {
  out.begin.resize(count);
  out.end.resize(count);
  uint32_t* begins = out.begin.data();
  uint32_t* ends = out.end.data();
  const auto* p = reinterpret_cast<const unsigned char*>(entries.data());
  const auto* stop = p + entries.size();
  uint64_t previous = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (p == stop) return false;
    const unsigned char byte = *p++;
    uint64_t gap = byte >> kEntryLengthBits, length = byte & kEntryLengthMask;
    if (length == 0) [[unlikely]] {
      Reader in(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(stop - p)));
      if (!in.bounded(gap, textBytes) || !in.bounded(length, textBytes)) return false;
      p += in.at();
    }
    // Ends only grow, each by at most twice the text: the last one is checked for all.
    const uint64_t begin = previous + gap;
    previous = begin + length;
    begins[i] = static_cast<uint32_t>(begin);
    ends[i] = static_cast<uint32_t>(previous);
  }
  return previous <= textBytes;
}

// A block's entries, and its text when stored as it is; compressed text waits for need().
bool openBlock(const Header& h, size_t index, Block& out) {
  Header::Block block;
  if (!h.block(index, block)) return false;
  const uint64_t first = index * h.blockWords;
  const uint64_t count = std::min(h.blockWords, h.words - first);
  out.compressed = {};
  out.ready = 0;
  const char kind = block.stored.front();
  Reader in(block.stored.substr(1));
  uint64_t entriesBytes = 0;
  if (!in.bounded(entriesBytes, in.left())) return false;
  const std::string_view entries = block.stored.substr(1 + in.at(), entriesBytes);
  const std::string_view text = block.stored.substr(1 + in.at() + entriesBytes);
  if (!decodeEntries(entries, count, block.size, out)) return false;
  out.size = block.size;
  if (kind == kRawBlock) {
    if (text.size() != block.size) return false;
    out.text = text.data();  // read in place, from the mapped index
    out.ready = out.size;
  } else if (kind == kLz4Block) {
    out.compressed = text;
    out.buffer.resize(block.size);
    out.text = out.buffer.data();
  } else {
    return false;
  }
  return true;
}

// Makes the block's text readable up to byte `upTo` (and a little beyond); false when the
// compressed text is damaged.
bool need(Block& block, uint32_t upTo, uint32_t ahead) {
  if (upTo <= block.ready) return true;
  const uint32_t target = std::max(upTo, std::min(ahead, block.size));
  const int got = LZ4_decompress_safe_partial(block.compressed.data(), block.buffer.data(),
                                              static_cast<int>(block.compressed.size()), static_cast<int>(target),
                                              static_cast<int>(block.size));
  if (got < 0 || static_cast<uint32_t>(got) < upTo) return false;
  block.ready = static_cast<uint32_t>(got);
  return true;
}

// ---- Choosing passages -----------------------------------------------------------------------

struct Hit {
  uint64_t word = 0;      // body word index
  uint8_t rarity = 1;     // hitRarity
};

// A hit's part in a window's score: a rare word weighs much more than a common one, and a
// word that the window already holds (as far as equal rarities tell) a quarter.
uint32_t hitScore(uint8_t rarity) { return rarity == 0 ? 1 : 16u * rarity; }

struct Window {
  uint64_t first = 0;  // word index of its first hit
  uint64_t last = 0;   // of its last hit
  uint32_t score = 0;
};

// The window of at most `words` words whose hits (ascending word indexes) score the most,
// the earliest of equals; with `apart`, only hits far enough from it that the windows do not
// overlap. A word that the window holds n times (as far as equal rarities tell) scores once
// in full and n - 1 times a quarter, whichever of them came first: the score slides.
template <bool kApart>
Window bestWindow(std::span<const Hit> hits, uint64_t words, const Window& apart = {}) {
  auto allowed = [&](const Hit& hit) {
    return !kApart || hit.word + words <= apart.first || hit.word >= apart.last + words;
  };
  auto part = [](uint8_t rarity, bool again) {
    const uint32_t full = hitScore(rarity);
    return again ? std::max(1u, full / 4) : full;
  };
  std::array<uint16_t, 256> held{};
  Window best;
  uint32_t score = 0;
  size_t j = 0, last = 0;  // the window is [i, j); last: its last allowed hit
  for (size_t i = 0; i < hits.size(); ++i) {
    const uint64_t limit = hits[i].word + words;
    for (; j < hits.size() && hits[j].word < limit; ++j) {
      if (!allowed(hits[j])) continue;
      score += part(hits[j].rarity, held[hits[j].rarity]++ > 0);
      last = j;
    }
    if (!allowed(hits[i])) continue;
    if (score > best.score) best = {hits[i].word, hits[last].word, score};
    score -= part(hits[i].rarity, --held[hits[i].rarity] > 0);
  }
  return best;
}

size_t characters(std::string_view text) {
  size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// The stored text holds no control characters (blank runs are one space): only the marks
// HTML gives a meaning to need escaping.
void appendEscaped(std::string& out, std::string_view text) {
  static constexpr std::array<bool, 256> kEscaped = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : {'<', '>', '&', '"'}) table[c] = true;
    return table;
  }();
  size_t run = 0;  // the start of the bytes that need no change
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!kEscaped[static_cast<unsigned char>(c)]) continue;
    out.append(text, run, i - run);
    out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : "&quot;";
    run = i + 1;
  }
  out.append(text, run, std::string_view::npos);
}

// The words of a document that a snippet quotes, block by block as needed.
class StoredWords {
 public:
  explicit StoredWords(const Header& header) : header_(header), slots_(pool()) {
    for (Slot& slot : slots_) slot.number = SIZE_MAX;
  }

  // The block of word `index`, with its text readable through the gap after the word;
  // null when the block is damaged.
  Block* at(uint64_t index) {
    Block* block = load(index >> header_.blockShift);
    if (!block) return nullptr;
    const size_t i = slot(index);
    const uint32_t upTo = block->next(i);
    if (upTo <= block->ready) return block;
    const size_t ahead = std::min(i + kWordsAhead, block->begin.size() - 1);
    return need(*block, upTo, block->next(ahead)) ? block : nullptr;
  }
  size_t slot(uint64_t index) const { return index & (header_.blockWords - 1); }

  // The word's text, and the text between it and the next word; false when its block is damaged.
  bool word(uint64_t index, std::string_view& text, std::string_view& after) {
    Block* block = at(index);
    if (!block) return false;
    const size_t i = slot(index);
    text = block->bytes(block->begin[i], block->end[i]);
    after = block->bytes(block->end[i], block->next(i));
    return true;
  }

 private:
  // Blocks read back, kept per thread so that their buffers are reused from snippet to
  // snippet; two passages touch at most four.
  struct Slot {
    size_t number = SIZE_MAX;
    Block block;
  };
  static std::array<Slot, 6>& pool() {
    thread_local std::array<Slot, 6> slots;
    return slots;
  }

  Block* load(size_t index) {
    if (last_ && last_->number == index) return &last_->block;
    for (Slot& slot : slots_)
      if (slot.number == index) return &(last_ = &slot)->block;
    Slot& slot = slots_[used_++ % slots_.size()];
    slot.number = SIZE_MAX;
    if (!openBlock(header_, index, slot.block)) return nullptr;
    slot.number = index;
    return &(last_ = &slot)->block;
  }

  const Header& header_;
  std::array<Slot, 6>& slots_;
  Slot* last_ = nullptr;
  size_t used_ = 0;
};

// A passage: words [begin, end).
struct Passage {
  uint64_t begin = 0, end = 0;
};

// Grows the words of a window's hits into a passage of about budget characters: the hits
// first (as many as fit), then words after and before them in turn, two after for one before.
// A word costs its characters and the blanks or marks after it (three at the most).
std::optional<Passage> growPassage(StoredWords& words, const Window& window, uint64_t wordCount, size_t budget) {
  std::string_view text, after;
  auto cost = [&](uint64_t index, size_t& out) {
    if (!words.word(index, text, after)) return false;
    out = characters(text) + std::min<size_t>(after.size(), 3);
    return true;
  };
  Passage passage{window.first, window.first + 1};
  size_t used = 0, word = 0;
  if (!cost(window.first, used)) return std::nullopt;
  // The hits of the window, as far as they fit.
  while (passage.end <= window.last && cost(passage.end, word) && used + word <= budget) {
    used += word;
    ++passage.end;
  }
  for (int turn = 0;; ++turn) {
    const bool canAfter = passage.end < wordCount, canBefore = passage.begin > 0;
    if (!canAfter && !canBefore) break;
    const bool before = turn % 3 == 2 ? canBefore : !canAfter;
    if (!cost(before ? passage.begin - 1 : passage.end, word) || used + word > budget) break;
    used += word;
    if (before) --passage.begin;
    else ++passage.end;
  }
  return passage;
}

// What a passage's word is (Mark bits).
enum Mark : uint8_t {
  kHitWord = 1,
  kMarked = 2,      // goes between the hit mark-up
  kJoinsPrev = 4,   // a hit that goes on from the hit before it (the word before is one)
};

// The marked words of a passage: the hits of rare words, any hit when all are common, the
// hits of a joined run, and a common hit that stands between two marked words with only a
// blank on either side ("read a csv").
bool markPassage(StoredWords& words, const Passage& passage, const SnippetHits& hits, uint64_t titleWords,
                 bool anyRare, std::vector<uint8_t>& marks) {
  marks.assign(passage.end - passage.begin, 0);
  const auto first = static_cast<int64_t>(passage.begin + titleWords + 1);
  const auto end = static_cast<int64_t>(passage.end + titleWords + 1);
  auto rare = std::lower_bound(hits.rare.begin(), hits.rare.end(), first,
                               [](const RareHit& hit, int64_t position) { return hit.position < position; });
  auto joined = std::lower_bound(hits.joined.begin(), hits.joined.end(), first);
  for (auto it = std::lower_bound(hits.positions.begin(), hits.positions.end(), first);
       it != hits.positions.end() && *it < end; ++it) {
    while (rare != hits.rare.end() && rare->position < *it) ++rare;
    while (joined != hits.joined.end() && *joined < *it) ++joined;
    const uint8_t rarity = rare != hits.rare.end() && rare->position == *it ? rare->rarity : hits.rarity;
    const size_t k = static_cast<size_t>(*it - first);
    marks[k] = kHitWord | (rarity > 0 || !anyRare ? kMarked : 0);
    if (joined != hits.joined.end() && *joined == *it && k > 0 && (marks[k - 1] & kHitWord)) {
      marks[k] |= kJoinsPrev | kMarked;
      marks[k - 1] |= kMarked;
    }
  }
  std::string_view text, after;
  for (size_t k = 1; k + 1 < marks.size(); ++k) {
    if ((marks[k] & (kHitWord | kMarked)) != kHitWord || !(marks[k - 1] & kMarked) || !(marks[k + 1] & kMarked))
      continue;
    if (!words.word(passage.begin + k - 1, text, after) || after != " ") continue;
    if (!words.word(passage.begin + k, text, after)) return false;
    if (after == " ") marks[k] |= kMarked;
  }
  return true;
}

// The passage's text, escaped, with its marked words in the mark-up: copied from the
// blocks' text in runs, the mark-up put in between.
bool renderPassage(StoredWords& words, const Passage& passage, const std::vector<uint8_t>& marks, uint64_t wordCount,
                   const SnippetOptions& options, std::string& out) {
  if (passage.begin > 0) out += options.ellipsis;
  Block* block = nullptr;
  size_t from = 0;  // of block's text, not yet copied
  auto copy = [&](size_t to) {
    appendEscaped(out, block->bytes(from, to));
    from = to;
  };
  bool open = false;
  for (uint64_t index = passage.begin; index < passage.end; ++index) {
    const size_t i = words.slot(index);
    if (block && i == 0) {
      copy(block->size);  // the rest of a block runs on into the next one, read before it is
      block = nullptr;
    }
    if (!block) {
      if (!(block = words.at(index))) return false;
      // What stands before the first word: "(", a quote.
      from = index == 0 ? 0 : block->begin[i];
    } else if (!words.at(index)) {
      return false;
    }
    const size_t k = index - passage.begin;
    if ((marks[k] & kMarked) && !open) {
      copy(block->begin[i]);
      out += options.beforeHit;
      open = true;
    }
    if (open) {
      const std::string_view gap = block->bytes(block->end[i], block->next(i));
      // Marked words go on in one mark-up when they belong together: a joined run, or
      // nothing or a blank between them ("COPY FROM", "备份"); a sentence's end or a comma
      // between others keeps them apart.
      const bool goesOn = k + 1 < marks.size() && (marks[k + 1] & kMarked) &&
                          ((marks[k + 1] & kJoinsPrev) || gap.empty() || gap == " ");
      if (!goesOn) {
        copy(block->end[i]);
        out += options.afterHit;
        open = false;
      }
    }
    if (index + 1 == passage.end) {
      // The marks right after the last word ("." or ")"), up to the next blank.
      const std::string_view gap = block->bytes(block->end[i], block->next(i));
      copy(block->end[i] + std::min(gap.find(' '), gap.size()));
    }
  }
  if (passage.end < wordCount) out += options.ellipsis;
  return true;
}

}  // namespace

uint8_t hitRarity(uint64_t holding, uint64_t documents) {
  if (documents == 0 || holding == 0) return kMaxHitRarity;
  if (documents >= kCommonWordMinDocuments && 4 * holding > 3 * documents) return 0;
  const double halvings = std::log2(static_cast<double>(documents) / static_cast<double>(std::min(holding, documents)));
  return static_cast<uint8_t>(std::clamp(1.0 + 4.0 * halvings, 1.0, static_cast<double>(kMaxHitRarity)));
}

uint64_t snippetPathHash(std::string_view path) {
  uint64_t hash = 1469598103934665603ULL;
  for (unsigned char c : path) hash = (hash ^ c) * 1099511628211ULL;
  return hash;
}

// ---- Building a record -------------------------------------------------------------------------

namespace {

// A link's text that is only a symbol or two, no word: a heading's permalink ("¶", "#"), a
// footnote's way back ("↩"). Such links are for the page, not for its text.
bool isSymbolLink(const TextPiece& piece) {
  if (!(piece.context & kInLink)) return false;
  size_t symbols = 0;
  for (size_t i = 0; i < piece.text.size();) {
    if (isBlank(static_cast<unsigned char>(piece.text[i]))) {
      ++i;
      continue;
    }
    if (isWordContinue(decodeUtf8(piece.text, i)) || ++symbols > 2) return false;
  }
  return symbols > 0;
}

}  // namespace

void SnippetTextBuilder::piece(const TextPiece& piece) {
  // A tag alone (an empty piece) ends a word, yet the text reads on as written ("“in
  // bulk”", "f(x)"): only pieces with text apart from each other get a blank between them.
  if (full_ || piece.text.empty() || isSymbolLink(piece)) {
    piece_starts_.push_back(raw_.size());
    return;
  }
  // Pieces that do not join are apart in the text too (a block element's end, a PDF word).
  if (!joins_ && !raw_.empty() && !isBlank(static_cast<unsigned char>(raw_.back())) &&
      !isBlank(static_cast<unsigned char>(piece.text.front())))
    raw_ += ' ';
  piece_starts_.push_back(raw_.size());
  std::string_view text = piece.text;
  if (raw_.size() + text.size() > kMaxSnippetTextBytes) {
    // What fits, up to its last blank: the words cut off are not kept.
    text = text.substr(0, kMaxSnippetTextBytes - std::min(raw_.size(), kMaxSnippetTextBytes));
    const size_t blank = text.find_last_of(' ');
    text = text.substr(0, blank == std::string_view::npos ? 0 : blank);
    full_ = true;
  }
  raw_.append(text);
  joins_ = piece.joinsNext;
}

void SnippetTextBuilder::word(const Word& word) {
  // Words come in order; once one is missing (past the text kept), none after it is kept.
  if (word.position != word_begin_.size() + 1 || word.lastPiece >= piece_starts_.size()) {
    full_ = true;
    return;
  }
  const uint64_t begin = piece_starts_[word.firstPiece] + word.beginInFirst;
  const uint64_t end = piece_starts_[word.lastPiece] + word.endInLast;
  const uint64_t previousEnd = word_end_.empty() ? 0 : word_end_.back();
  if (begin < previousEnd || end <= begin || end > raw_.size() ||
      (word.lastPiece + 1 < piece_starts_.size() && end > piece_starts_[word.lastPiece + 1])) {
    full_ = true;
    return;
  }
  word_begin_.push_back(static_cast<uint32_t>(begin));
  word_end_.push_back(static_cast<uint32_t>(end));
}

void SnippetTextBuilder::weak(uint32_t first, uint32_t count) {
  if (count > 0) weak_.emplace_back(first, first + count);
}

std::string SnippetTextBuilder::finish(std::string_view path, uint32_t titleWords) {
  const size_t words = word_begin_.size();
  if (words == 0) return {};

  // The text with every run of blanks made one space, and the words' ranges in it.
  std::string text;
  text.reserve(raw_.size());
  std::vector<uint32_t> begins(words), ends(words);
  size_t nextBegin = 0, nextEnd = 0;
  bool pendingBlank = false;
  for (size_t i = 0; i <= raw_.size(); ++i) {
    while (nextEnd < words && word_end_[nextEnd] == i) ends[nextEnd++] = static_cast<uint32_t>(text.size());
    if (i == raw_.size()) break;
    const auto c = static_cast<unsigned char>(raw_[i]);
    if (isBlank(c)) {
      pendingBlank = true;
      continue;
    }
    if (pendingBlank && !text.empty()) text += ' ';
    pendingBlank = false;
    while (nextBegin < words && word_begin_[nextBegin] == i) begins[nextBegin++] = static_cast<uint32_t>(text.size());
    text += static_cast<char>(c);
  }
  // A word's range always starts at a word character; anything else means the pieces and the
  // words disagree, and the document keeps no text rather than a wrong one.
  if (nextBegin != words || nextEnd != words) return {};

  std::sort(weak_.begin(), weak_.end());
  std::vector<std::pair<uint32_t, uint32_t>> weak;
  for (auto [first, end] : weak_) {
    end = std::min<uint32_t>(end, static_cast<uint32_t>(words));
    if (first >= end) continue;
    if (!weak.empty() && first <= weak.back().second) weak.back().second = std::max(weak.back().second, end);
    else weak.emplace_back(first, end);
  }

  const size_t blockCount = (words + kSnippetBlockWords - 1) / kSnippetBlockWords;
  std::string blocks, sizes, entries;
  for (size_t b = 0; b < blockCount; ++b) {
    const size_t first = b * kSnippetBlockWords;
    const size_t last = std::min(words, first + kSnippetBlockWords);
    const size_t textBegin = b == 0 ? 0 : begins[first];
    const size_t textEnd = last < words ? begins[last] : text.size();
    entries.clear();
    size_t previous = textBegin;
    for (size_t w = first; w < last; ++w) {
      const size_t gap = begins[w] - previous, length = ends[w] - begins[w];
      if (gap <= kEntryMaxGap && length > 0 && length <= kEntryLengthMask) {
        entries.push_back(static_cast<char>(gap << kEntryLengthBits | length));
      } else {
        entries.push_back(0);
        putVarint(entries, gap);
        putVarint(entries, length);
      }
      previous = ends[w];
    }
    storeBlock(blocks, entries, std::string_view(text).substr(textBegin, textEnd - textBegin));
    putFixed32(sizes, blocks.size());
    putFixed32(sizes, textEnd - textBegin);
  }

  std::string record;
  putVarint(record, kRecordVersion);
  const uint64_t hash = snippetPathHash(path);
  for (int i = 0; i < 8; ++i) record.push_back(static_cast<char>(hash >> (8 * i)));
  putVarint(record, titleWords);
  putVarint(record, words);
  putVarint(record, text.size());
  putVarint(record, kSnippetBlockWords);
  putVarint(record, blockCount);
  putVarint(record, weak.size());
  uint32_t end = 0;
  for (auto [first, last] : weak) {
    putVarint(record, first - end);
    putVarint(record, last - first);
    end = last;
  }
  record += sizes;
  record += blocks;
  return record;
}

// ---- Making a snippet --------------------------------------------------------------------------

std::string makeSnippet(std::string_view record, std::string_view path, const SnippetHits& hits,
                        const SnippetOptions& options) {
  if (record.empty() || hits.positions.empty()) return {};
  Header h;
  if (!readHeader(record, h) || h.words == 0 || (!path.empty() && h.pathHash != snippetPathHash(path))) return {};

  // Body words that are hits, and those of them outside the weak ranges, that choose the
  // passages. A page with thousands of hits (an index page) is quoted from its first ones.
  thread_local std::array<Hit, 4 * kMaxHitsWeighed> allHits;
  thread_local std::array<Hit, kMaxHitsWeighed> strongHits;
  size_t allCount = 0, strongCount = 0;
  auto collect = [&](auto&& each) {
    Reader weak(h.weak);
    uint64_t weakLeft = h.weakCount, weakFirst = 0, weakEnd = 0;  // the range that ends after the hit
    auto nextWeak = [&] {
      uint64_t gap = 0, count = 0;
      weak.varint(gap);
      weak.varint(count);
      weakFirst = weakEnd + gap;
      weakEnd = weakFirst + count;
      --weakLeft;
    };
    if (weakLeft > 0) nextWeak();
    each([&](int32_t position, uint8_t rarity) {
      if (position <= 0 || static_cast<uint64_t>(position) <= h.titleWords) return true;
      const uint64_t index = static_cast<uint64_t>(position) - h.titleWords - 1;
      if (index >= h.words || strongCount == strongHits.size() || allCount == allHits.size()) return false;
      if (allCount > 0 && index <= allHits[allCount - 1].word) return true;
      allHits[allCount++] = {index, rarity};
      while (weakLeft > 0 && weakEnd <= index) nextWeak();
      if (index < weakFirst || index >= weakEnd) strongHits[strongCount++] = {index, rarity};
      return true;
    });
  };
  auto ofRareWords = [&] {
    allCount = strongCount = 0;
    collect([&](auto&& add) {
      for (const RareHit& hit : hits.rare)
        if (!add(hit.position, hit.rarity)) break;
    });
  };
  auto ofAnyWord = [&] {
    allCount = strongCount = 0;
    collect([&](auto&& add) {
      auto rare = hits.rare.begin();
      for (int32_t position : hits.positions) {
        while (rare != hits.rare.end() && rare->position < position) ++rare;
        if (!add(position, rare != hits.rare.end() && rare->position == position ? rare->rarity : hits.rarity)) break;
      }
    });
  };
  if (hits.rarity > 0) {
    ofAnyWord();
  } else {
    // Hits of common words choose no passage, unless the page's own text holds no other:
    // then its common ones, else the rare words of the repeated text.
    ofRareWords();
    if (strongCount == 0) {
      const bool rareInWeak = allCount > 0;
      ofAnyWord();
      if (strongCount == 0 && rareInWeak) ofRareWords();
    }
  }
  if (allCount == 0) return {};
  const std::span<const Hit> all(allHits.data(), allCount);
  const std::span<const Hit> chosen = strongCount == 0 ? all : std::span<const Hit>(strongHits.data(), strongCount);
  const bool anyRare = std::any_of(chosen.begin(), chosen.end(), [](const Hit& hit) { return hit.rarity > 0; });

  // Words per passage, from the document's own mean word length (with the blank after it).
  const size_t budget = std::max<size_t>(options.maxChars, 40);
  const uint64_t meanChars = std::max<uint64_t>(h.textBytes / h.words, 2);
  const uint64_t span = std::clamp<uint64_t>(budget / meanChars, 6, 120);

  std::array<std::pair<Window, size_t>, 2> windows;  // with their share of the budget
  size_t windowCount = 1;
  if (chosen.back().word < chosen.front().word + span) {
    // Hits that all fit one window need no search for it.
    windows[0] = {Window{chosen.front().word, chosen.back().word, 0}, budget};
  } else {
    const Window one = bestWindow<false>(chosen, span);
    const Window first = bestWindow<false>(chosen, span / 2);
    const Window second = bestWindow<true>(chosen, span / 2, first);
    if (second.score > 0 && first.score + second.score > one.score) {
      windows[0] = {first.first < second.first ? first : second, budget / 2};
      windows[1] = {first.first < second.first ? second : first, budget / 2};
      windowCount = 2;
    } else {
      windows[0] = {one, budget};
    }
  }

  StoredWords words(h);
  std::array<Passage, 2> passages;
  size_t passageCount = 0;
  for (size_t w = 0; w < windowCount; ++w) {
    const auto& [window, share] = windows[w];
    std::optional<Passage> passage = growPassage(words, window, h.words, share);
    if (!passage) return {};
    if (passageCount > 0 && passage->begin < passages[passageCount - 1].end)
      passage->begin = passages[passageCount - 1].end;
    if (passage->begin < passage->end) passages[passageCount++] = *passage;
  }

  std::string out;
  out.reserve(budget * 3 / 2 + 64);
  thread_local std::string part;
  thread_local std::vector<uint8_t> marks;
  for (size_t i = 0; i < passageCount; ++i) {
    const Passage& passage = passages[i];
    part.clear();
    if (!markPassage(words, passage, hits, h.titleWords, anyRare, marks) ||
        !renderPassage(words, passage, marks, h.words, options, part))
      return {};
    // Two passages that meet read as one text: no ellipsis between them.
    if (i > 0 && passages[i - 1].end == passage.begin) {
      if (out.ends_with(options.ellipsis)) out.resize(out.size() - options.ellipsis.size());
      out += ' ';
    } else if (i > 0) {
      if (!out.ends_with(options.ellipsis)) out += options.ellipsis;
      out += ' ';
      if (part.starts_with(options.ellipsis)) part.erase(0, options.ellipsis.size());
    }
    out += part;
  }
  return out;
}

}  // namespace dtengine
