#include "platform/dtengine/snippet_text.h"

#include <lz4.h>
#include <lz4hc.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <optional>
#include <stdexcept>

namespace dtengine {

namespace {

constexpr uint64_t kRecordVersion = 1;
// LZ4's high-compression mode: slower to write than its fast mode, as fast to read (a block
// of a kilobyte in a fraction of a microsecond), and a third smaller on text.
constexpr int kCompressionLevel = LZ4HC_CLEVEL_DEFAULT;
constexpr char kRawBlock = 0, kLz4Block = 1;
constexpr size_t kMaxHitsWeighed = 64;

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

// A stored block: its kind, then its payload as it is or compressed, whichever is smaller by
// a tenth (text that hardly compresses reads back faster as it is).
void storeBlock(std::string& out, std::string_view payload) {
  if (payload.size() > static_cast<size_t>(LZ4_MAX_INPUT_SIZE)) throw std::length_error("a text block is too large");
  thread_local std::string state(static_cast<size_t>(LZ4_sizeofStateHC()), '\0');
  const size_t at = out.size();
  out.push_back(kLz4Block);
  const int bound = LZ4_compressBound(static_cast<int>(payload.size()));
  out.resize(at + 1 + static_cast<size_t>(bound));
  const int written = LZ4_compress_HC_extStateHC(state.data(), payload.data(), out.data() + at + 1,
                                                 static_cast<int>(payload.size()), bound, kCompressionLevel);
  if (written <= 0 || static_cast<size_t>(written) * 10 > payload.size() * 9) {
    out.resize(at);
    out.push_back(kRawBlock);
    out.append(payload);
  } else {
    out.resize(at + 1 + static_cast<size_t>(written));
  }
}

// ---- Reading a record ------------------------------------------------------------------------

struct Header {
  uint64_t pathHash = 0;
  uint64_t titleWords = 0;
  uint64_t words = 0;
  uint64_t textBytes = 0;
  uint64_t blockWords = 0;
  uint64_t blockCount = 0;
  std::vector<std::pair<uint64_t, uint64_t>> weak;  // [first, end) word ranges
  std::string_view directory;  // per block: the end of its stored bytes, its payload size
  std::string_view blocks;     // the stored blocks

  struct Block {
    std::string_view stored;   // a kind byte (kRawBlock, kLz4Block), then the bytes
    uint32_t size = 0;         // of the payload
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

std::optional<Header> readHeader(std::string_view record) {
  Reader in(record);
  Header h;
  uint64_t version = 0, weakCount = 0;
  if (!in.varint(version) || version != kRecordVersion || !in.fixed64(h.pathHash)) return std::nullopt;
  if (!in.varint(h.titleWords) || !in.varint(h.words) || !in.varint(h.textBytes) ||
      !in.bounded(h.blockWords, 1 << 20) || h.blockWords == 0)
    return std::nullopt;
  if (!in.bounded(h.blockCount, record.size() / 8) || h.blockCount != (h.words + h.blockWords - 1) / h.blockWords)
    return std::nullopt;
  if (!in.bounded(weakCount, record.size())) return std::nullopt;
  uint64_t end = 0;
  for (uint64_t i = 0; i < weakCount; ++i) {
    uint64_t gap = 0, count = 0;
    if (!in.bounded(gap, h.words) || !in.bounded(count, h.words)) return std::nullopt;
    const uint64_t first = end + gap;
    end = first + count;
    if (end > h.words) return std::nullopt;
    h.weak.emplace_back(first, end);
  }
  if (in.left() < 8 * h.blockCount) return std::nullopt;
  h.directory = record.substr(in.at(), 8 * h.blockCount);
  h.blocks = record.substr(in.at() + 8 * h.blockCount);
  return h;
}

// One block read back: its text and its words' byte ranges in that text.
struct Block {
  std::string payload;
  std::string_view text;
  std::vector<uint32_t> begin, end;
};

bool decodeBlock(const Header& h, size_t index, Block& out) {
  Header::Block block;
  if (!h.block(index, block)) return false;
  const char kind = block.stored.front();
  const std::string_view bytes = block.stored.substr(1);
  std::string_view payload;
  if (kind == kRawBlock) {
    if (bytes.size() != block.size) return false;
    payload = bytes;  // read in place, from the mapped index
  } else if (kind == kLz4Block) {
    out.payload.resize(block.size);
    const int got = LZ4_decompress_safe(bytes.data(), out.payload.data(), static_cast<int>(bytes.size()),
                                        static_cast<int>(block.size));
    if (got < 0 || static_cast<uint32_t>(got) != block.size) return false;
    payload = out.payload;
  } else {
    return false;
  }
  Reader in(payload);
  uint64_t textBytes = 0;
  if (!in.bounded(textBytes, in.left())) return false;
  const size_t textAt = in.at();
  out.text = payload.substr(textAt, textBytes);
  Reader words(payload.substr(textAt + textBytes));
  const uint64_t first = index * h.blockWords;
  const uint64_t count = std::min(h.blockWords, h.words - first);
  out.begin.resize(count);
  out.end.resize(count);
  uint64_t previous = 0;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t gap = 0, length = 0;
    if (!words.bounded(gap, textBytes) || !words.bounded(length, textBytes)) return false;
    const uint64_t begin = previous + gap;
    if (begin + length > textBytes) return false;
    out.begin[i] = static_cast<uint32_t>(begin);
    out.end[i] = static_cast<uint32_t>(begin + length);
    previous = begin + length;
  }
  return true;
}

// ---- Choosing passages -----------------------------------------------------------------------

struct Window {
  uint64_t first = 0;  // word index of its first hit
  uint64_t last = 0;   // of its last hit
  size_t hits = 0;
};

// The window of at most `words` words that holds the most of hits (ascending word indexes),
// the earliest of equals; with `apart`, only hits far enough from it that the windows do not
// overlap.
Window bestWindow(std::span<const uint64_t> hits, uint64_t words, const Window* apart) {
  auto allowed = [&](uint64_t hit) -> size_t {
    return !apart || hit + words <= apart->first || hit >= apart->last + words;
  };
  Window best;
  size_t j = 0, count = 0;  // count: the allowed hits of [i, j)
  for (size_t i = 0; i < hits.size(); ++i) {
    while (j < hits.size() && hits[j] < hits[i] + words) count += allowed(hits[j++]);
    if (allowed(hits[i]) && count > best.hits) {
      size_t last = j - 1;
      while (!allowed(hits[last])) --last;
      best = {hits[i], hits[last], count};
    }
    count -= allowed(hits[i]);
  }
  return best;
}

size_t characters(std::string_view text) {
  size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

void appendEscaped(std::string& out, std::string_view text, bool collapseBlanks) {
  size_t run = 0;  // the start of the bytes that need no change
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char* entity = c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : c == '"' ? "&quot;" : nullptr;
    const bool blank = collapseBlanks && c != ' ' && isBlank(static_cast<unsigned char>(c));
    if (!entity && !blank) continue;
    out.append(text, run, i - run);
    if (entity) out += entity;
    else out += ' ';
    run = i + 1;
  }
  out.append(text, run, std::string_view::npos);
}

// The words of a document that a snippet quotes, block by block as needed.
class StoredWords {
 public:
  explicit StoredWords(const Header& header) : header_(header) {
    for (Slot& slot : pool()) slot.number = SIZE_MAX;
  }

  // The text before the first word.
  bool lead(std::string_view& text) {
    Block* block = load(0);
    if (!block || block->begin.empty()) return false;
    text = block->text.substr(0, block->begin[0]);
    return true;
  }

  // The word's text, and the text between it and the next word; false when its block is damaged.
  bool word(uint64_t index, std::string_view& text, std::string_view& after) {
    Block* block = load(index / header_.blockWords);
    if (!block) return false;
    const size_t i = index % header_.blockWords;
    text = block->text.substr(block->begin[i], block->end[i] - block->begin[i]);
    const size_t next = i + 1 < block->begin.size() ? block->begin[i + 1] : block->text.size();
    after = block->text.substr(block->end[i], next - block->end[i]);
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
    std::array<Slot, 6>& slots = pool();
    for (Slot& slot : slots)
      if (slot.number == index) return &(last_ = &slot)->block;
    Slot& slot = slots[used_++ % slots.size()];
    slot.number = SIZE_MAX;
    if (!decodeBlock(header_, index, slot.block)) return nullptr;
    slot.number = index;
    return &(last_ = &slot)->block;
  }

  const Header& header_;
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

bool renderPassage(StoredWords& words, const Passage& passage, const std::vector<bool>& isHit, uint64_t wordCount,
                   const SnippetOptions& options, std::string& out) {
  std::string_view text, after;
  if (passage.begin > 0) {
    out += options.ellipsis;
  } else if (std::string_view lead; words.lead(lead)) {
    appendEscaped(out, lead, true);  // what stands before the first word: "(", a quote
  }
  bool open = false;
  for (uint64_t index = passage.begin; index < passage.end; ++index) {
    if (!words.word(index, text, after)) return false;
    if (isHit[index - passage.begin] && !open) {
      out += options.beforeHit;
      open = true;
    }
    appendEscaped(out, text, false);
    const bool last = index + 1 == passage.end;
    // A run of hits apart only by a blank is one hit ("COPY FROM"); a sentence's end or a
    // comma between them keeps them apart.
    const bool joined = !last && isHit[index + 1 - passage.begin] && after == " ";
    if (open && !joined) {
      out += options.afterHit;
      open = false;
    }
    if (!last) {
      appendEscaped(out, after, true);
    } else {
      // The marks right after the last word ("." or ")"), up to the next blank.
      const size_t blank = after.find(' ');
      appendEscaped(out, after.substr(0, blank), true);
    }
  }
  if (passage.end < wordCount) out += options.ellipsis;
  return true;
}

}  // namespace

uint64_t snippetPathHash(std::string_view path) {
  uint64_t hash = 1469598103934665603ULL;
  for (unsigned char c : path) hash = (hash ^ c) * 1099511628211ULL;
  return hash;
}

// ---- Building a record -------------------------------------------------------------------------

void SnippetTextBuilder::piece(const TextPiece& piece) {
  if (full_) {
    piece_starts_.push_back(raw_.size());
    return;
  }
  // Pieces that do not join are apart in the text too (a block element's end, a PDF word).
  if (!joins_ && !raw_.empty() && !isBlank(static_cast<unsigned char>(raw_.back())) && !piece.text.empty() &&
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
  std::string blocks, sizes, payload;
  for (size_t b = 0; b < blockCount; ++b) {
    const size_t first = b * kSnippetBlockWords;
    const size_t last = std::min(words, first + kSnippetBlockWords);
    const size_t textBegin = b == 0 ? 0 : begins[first];
    const size_t textEnd = last < words ? begins[last] : text.size();
    payload.clear();
    putVarint(payload, textEnd - textBegin);
    payload.append(text, textBegin, textEnd - textBegin);
    size_t previous = textBegin;
    for (size_t w = first; w < last; ++w) {
      putVarint(payload, begins[w] - previous);
      putVarint(payload, ends[w] - begins[w]);
      previous = ends[w];
    }
    storeBlock(blocks, payload);
    putFixed32(sizes, blocks.size());
    putFixed32(sizes, payload.size());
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

std::string makeSnippet(std::string_view record, std::string_view path, std::span<const int32_t> hits,
                        const SnippetOptions& options) {
  if (record.empty() || hits.empty()) return {};
  const std::optional<Header> header = readHeader(record);
  if (!header || header->words == 0 || (!path.empty() && header->pathHash != snippetPathHash(path))) return {};
  const Header& h = *header;

  // Body words that are hits, and those of them outside the weak ranges. A page with
  // thousands of hits (an index page) is quoted from its first ones.
  thread_local std::vector<uint64_t> all, strong;
  all.clear();
  strong.clear();
  size_t weakAt = 0;
  for (int32_t hit : hits) {
    if (hit <= 0 || static_cast<uint64_t>(hit) <= h.titleWords) continue;
    const uint64_t index = static_cast<uint64_t>(hit) - h.titleWords - 1;
    if (index >= h.words || strong.size() == kMaxHitsWeighed || all.size() == 4 * kMaxHitsWeighed) break;
    if (!all.empty() && index <= all.back()) continue;
    all.push_back(index);
    while (weakAt < h.weak.size() && h.weak[weakAt].second <= index) ++weakAt;
    if (weakAt == h.weak.size() || index < h.weak[weakAt].first) strong.push_back(index);
  }
  if (all.empty()) return {};
  const std::vector<uint64_t>& chosen = strong.empty() ? all : strong;

  // Words per passage, from the document's own mean word length (with the blank after it).
  const size_t budget = std::max<size_t>(options.maxChars, 40);
  const uint64_t meanChars = std::max<uint64_t>(h.textBytes / h.words, 2);
  const uint64_t span = std::clamp<uint64_t>(budget / meanChars, 6, 120);

  std::vector<std::pair<Window, size_t>> windows;  // with their share of the budget
  // Hits that all fit one window need no search for it.
  const Window one = chosen.back() < chosen.front() + span ? Window{chosen.front(), chosen.back(), chosen.size()}
                                                           : bestWindow(chosen, span, nullptr);
  if (one.hits == chosen.size()) {
    windows.emplace_back(one, budget);
  } else {
    const Window first = bestWindow(chosen, span / 2, nullptr);
    const Window second = bestWindow(chosen, span / 2, &first);
    if (second.hits > 0 && first.hits + second.hits > one.hits) {
      windows.emplace_back(first.first < second.first ? first : second, budget / 2);
      windows.emplace_back(first.first < second.first ? second : first, budget / 2);
    } else {
      windows.emplace_back(one, budget);
    }
  }

  StoredWords words(h);
  std::vector<Passage> passages;
  for (const auto& [window, share] : windows) {
    std::optional<Passage> passage = growPassage(words, window, h.words, share);
    if (!passage) return {};
    if (!passages.empty() && passage->begin < passages.back().end) passage->begin = passages.back().end;
    if (passage->begin < passage->end) passages.push_back(*passage);
  }

  std::string out, part;
  out.reserve(budget * 3 / 2 + 64);
  thread_local std::vector<bool> isHit;
  for (size_t i = 0; i < passages.size(); ++i) {
    const Passage& passage = passages[i];
    isHit.assign(passage.end - passage.begin, false);
    for (auto it = std::lower_bound(all.begin(), all.end(), passage.begin); it != all.end() && *it < passage.end; ++it)
      isHit[*it - passage.begin] = true;
    // Two passages that meet read as one text: no ellipsis between them.
    part.clear();
    if (!renderPassage(words, passage, isHit, h.words, options, part)) return {};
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
