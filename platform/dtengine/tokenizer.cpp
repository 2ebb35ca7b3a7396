#include "platform/dtengine/tokenizer.h"

#include <algorithm>
#include <memory>

#include "platform/dtengine/byte_scan.h"
#include "platform/dtengine/encoding.h"

namespace dtengine {

namespace {

struct CharRange {
  char32_t first;
  char32_t last;
  uint8_t charClass;
};

struct FoldEntry {
  char32_t codePoint;
  uint8_t length;
  // The bytes in the entry, not behind a pointer: a table of 5,700 pointers would have the
  // dynamic loader relocate 90 KB of it in every process that starts the engine.
  char utf8[8];  // at most 7 bytes (the generator's limit) and a NUL
};

#include "platform/dtengine/unicode_table.inc"

enum CharClass : uint8_t { kOther = 0, kLetter = 1, kDigit = 2, kMark = 3 };

struct AsciiTable {
  uint8_t charClass[128];
  char folded[128];
  bool word[256];  // an ASCII letter or digit; false for every byte from 0x80
};

constexpr AsciiTable makeAsciiTable() {
  AsciiTable table{};
  for (int c = 0; c < 128; ++c) {
    bool upper = c >= 'A' && c <= 'Z';
    bool lower = c >= 'a' && c <= 'z';
    bool digit = c >= '0' && c <= '9';
    table.charClass[c] = (upper || lower) ? kLetter : digit ? kDigit : kOther;
    table.folded[c] = static_cast<char>(upper ? c - 'A' + 'a' : c);
    table.word[c] = upper || lower || digit;
  }
  return table;
}

constexpr AsciiTable kAscii = makeAsciiTable();

// The class of a code point and its fold entry (null: it folds to itself), by binary search
// in the generated tables.
uint8_t searchClass(char32_t cp) {
  if (cp < 0x80) return kAscii.charClass[cp];
  const CharRange* end = std::end(kCharRanges);
  const CharRange* it = std::upper_bound(std::begin(kCharRanges), end, cp,
                                         [](char32_t value, const CharRange& range) { return value < range.first; });
  if (it == std::begin(kCharRanges)) return kOther;
  --it;
  return cp <= it->last ? it->charClass : uint8_t{kOther};
}

const FoldEntry* searchFold(char32_t cp) {
  const FoldEntry* end = std::end(kFolds);
  const FoldEntry* it = std::lower_bound(std::begin(kFolds), end, cp,
                                         [](const FoldEntry& entry, char32_t value) { return entry.codePoint < value; });
  return it != end && it->codePoint == cp ? it : nullptr;
}

// The same two answers for the basic multilingual plane in one look-up, where the text of
// most sites lies: the class in the top two bits, the fold entry's index + 1 below (0: the
// code point folds to itself). Built from the generated tables on first use.
constexpr size_t kFoldBits = 14;
static_assert(std::size(kFolds) < (size_t{1} << kFoldBits));

const uint16_t* planeTable() {
  static const std::unique_ptr<uint16_t[]> table = [] {
    auto entries = std::make_unique<uint16_t[]>(0x10000);  // zeroed: kOther, no fold
    for (const CharRange& range : kCharRanges) {
      if (range.first > 0xFFFF) break;
      for (char32_t cp = range.first; cp <= std::min<char32_t>(range.last, 0xFFFF); ++cp)
        entries[cp] = static_cast<uint16_t>(range.charClass << kFoldBits);
    }
    for (size_t i = 0; i < std::size(kFolds) && kFolds[i].codePoint <= 0xFFFF; ++i)
      entries[kFolds[i].codePoint] |= static_cast<uint16_t>(i + 1);
    for (char32_t cp = 0; cp < 0x80; ++cp) entries[cp] = static_cast<uint16_t>(kAscii.charClass[cp] << kFoldBits);
    return entries;
  }();
  return table.get();
}

struct CharInfo {
  uint8_t charClass;
  const FoldEntry* fold;
};

CharInfo infoOf(char32_t cp, const uint16_t* plane) {
  if (cp <= 0xFFFF) {
    const uint16_t entry = plane[cp];
    const uint16_t fold = entry & ((1u << kFoldBits) - 1);
    return {static_cast<uint8_t>(entry >> kFoldBits), fold ? &kFolds[fold - 1] : nullptr};
  }
  const uint8_t charClass = searchClass(cp);
  return {charClass, charClass == kLetter || charClass == kDigit ? searchFold(cp) : nullptr};
}

// Text shorter than this goes byte by byte.
constexpr size_t kBlockFrom = 16;

PageBox unite(const PageBox& a, const PageBox& b) {
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

bool mapsOneToOne(const TextPiece& piece) {
  return piece.sourceEnd >= piece.sourceBegin && piece.sourceEnd - piece.sourceBegin == piece.text.size();
}

}  // namespace

// The query reader's classes and folds go through the binary searches: the tokenizer's
// plane table is checked against them.
bool isWordStart(char32_t cp) {
  uint8_t c = searchClass(cp);
  return c == kLetter || c == kDigit;
}

bool isWordContinue(char32_t cp) { return searchClass(cp) != kOther; }

void appendFolded(std::string& out, char32_t cp) {
  const uint8_t c = searchClass(cp);
  if (cp < 0x80) {
    if (c != kOther) out.push_back(kAscii.folded[cp]);
    return;
  }
  if (c != kLetter && c != kDigit) return;
  if (const FoldEntry* fold = searchFold(cp)) out.append(fold->utf8, fold->length);
  else appendUtf8(out, cp);
}

Tokenizer::Tokenizer(WordCallback callback, uint32_t firstPosition, Terms terms)
    : callback_(std::move(callback)), fold_(terms == Terms::folded), first_position_(firstPosition),
      next_position_(firstPosition) {}

void Tokenizer::startWord(const TextPiece& piece, size_t offset, bool linear) {
  // Every other field of word_ is set as the word grows and when it ends.
  in_word_ = true;
  term_size_ = 0;
  word_.numeric = true;
  word_.overlong = false;
  word_.firstPiece = piece_index_;
  word_.beginInFirst = static_cast<uint32_t>(offset);
  word_.sourceBegin = linear ? piece.sourceBegin + offset : piece.sourceBegin;
  word_.page = piece.page;
  word_.zone = piece.zone;
  word_.context = piece.context;
  word_.box = piece.box;
}

// The run of ASCII letters and digits at bytes[0] (at most `size` bytes): its length.
size_t Tokenizer::appendAsciiRun(const unsigned char* bytes, size_t size) {
  size_t run;
  if (fold_ && !word_.overlong) {
    // term_ has 16 bytes to spare past kMaxWordBytes.
    const size_t room = kMaxWordBytes - term_size_;
    run = scan::foldAsciiAlnumRun(bytes, size, term_ + term_size_, room);
    term_size_ += std::min(run, room);
    if (run > room) word_.overlong = true;
  } else {
    run = scan::asciiAlnumRun(bytes, size);
  }
  if (word_.numeric)
    for (size_t k = 0; k < run; ++k)
      if (bytes[k] > '9') {  // a letter
        word_.numeric = false;
        break;
      }
  return run;
}

// One character's folded bytes. A character that would take the term past kMaxWordBytes
// is left out, and the word is overlong from there on.
void Tokenizer::appendFoldedBytes(const char* bytes, size_t size) {
  if (!fold_ || word_.overlong) return;
  if (term_size_ + size > kMaxWordBytes) {
    word_.overlong = true;
  } else {
    std::copy(bytes, bytes + size, term_ + term_size_);
    term_size_ += size;
  }
}

void Tokenizer::endWord() {
  in_word_ = false;
  unspaced_ = false;
  word_.term = std::string_view(term_, term_size_);
  word_.position = next_position_++;
  if (callback_) callback_(word_);
  word_.pairTerm = {};
}

// Ends the open character of an unspaced script, the next character of its run being the
// folded `bytes`.
void Tokenizer::endWordPairedWith(const char* bytes, size_t size) {
  if (fold_ && !word_.overlong && term_size_ + size <= sizeof pair_) {
    std::copy(term_, term_ + term_size_, pair_);
    std::copy(bytes, bytes + size, pair_ + term_size_);
    word_.pairTerm = std::string_view(pair_, term_size_ + size);
  }
  endWord();
}

// The words of the text at `at` (up to 64 bytes) when it is all ASCII and no word is open:
// each word that ends inside it is reported as the loop in feed() would report it, at a
// fraction of the work (one pass of classification, then bit arithmetic per word). Returns
// where feed() goes on: past the block, or at a word that runs to its end (it may go on
// past it); `at` itself when the block has other bytes.
size_t Tokenizer::asciiBlockWords(const TextPiece& piece, size_t at, bool linear) {
  const auto* const q = reinterpret_cast<const unsigned char*>(piece.text.data()) + at;
  const size_t available = piece.text.size() - at;
  const unsigned size = static_cast<unsigned>(std::min<size_t>(available, 64));
  const scan::AsciiBlock block = scan::classifyBlock(q, size);
  if (block.wide) return at;
  uint64_t rest = block.alnum;
  while (rest) {
    const unsigned start = static_cast<unsigned>(__builtin_ctzll(rest));
    const uint64_t after = ~block.alnum >> start;  // bits past `size` count as ends
    const unsigned length = after ? static_cast<unsigned>(__builtin_ctzll(after)) : 64 - start;
    const unsigned end = start + length;
    if (end >= size) return at + start;  // the word may go on past the block
    if (skip_lengths_ >> length & 1) {  // a word nobody asked for: its position only
      ++next_position_;
      rest = block.alnum & (~uint64_t{0} << end);
      continue;
    }
    startWord(piece, at + start, linear);
    if (fold_) {  // shorter than the block, so never overlong
      scan::foldAscii(q + start, length, term_, start + ((length + 15) & ~15u) <= available);
      term_size_ = length;
    }
    const uint64_t bits = ((uint64_t{1} << length) - 1) << start;  // length < 64
    word_.numeric = (block.alnum & ~block.digit & bits) == 0;
    word_.lastPiece = piece_index_;
    word_.endInLast = static_cast<uint32_t>(at + end);
    word_.sourceEnd = linear ? piece.sourceBegin + at + end : piece.sourceEnd;
    endWord();
    rest = block.alnum & (~uint64_t{0} << end);  // end < 64
  }
  return at + size;
}

void Tokenizer::feed(const TextPiece& piece) {
  const std::string_view text = piece.text;
  const char* const p = text.data();
  const size_t n = text.size();
  const bool linear = mapsOneToOne(piece);
  const uint16_t* const plane = planeTable();
  bool touched = false;  // this piece extended the open word at least once

  // The open word now reaches `end` in this piece.
  auto reach = [&](size_t end) {
    if (!touched && word_.firstPiece != piece_index_) word_.box = unite(word_.box, piece.box);
    touched = true;
    word_.lastPiece = piece_index_;
    word_.endInLast = static_cast<uint32_t>(end);
    word_.sourceEnd = linear ? piece.sourceBegin + end : piece.sourceEnd;
  };

  size_t i = 0;
  // A word left open by a piece with joinsNext ends unless this piece goes on with it.
  if (in_word_ && pending_join_ && n > 0) {
    size_t probe = 0;
    if (infoOf(decodeUtf8(text, probe), plane).charClass == kOther) endWord();
  }
  block_retry_ = 0;
  while (i < n) {
    // ASCII text goes 64 bytes at a time, between words.
    if (!in_word_ && i >= block_retry_ && n - i >= kBlockFrom) {
      const size_t next = asciiBlockWords(piece, i, linear);
      if (next == i) block_retry_ = i + 64;  // not all ASCII: byte by byte through it
      i = next;
      if (i >= n) break;
    }
    const auto byte = static_cast<unsigned char>(p[i]);
    if (byte < 0x80) {
      if (!kAscii.word[byte]) {
        if (in_word_) endWord();
        ++i;
        continue;
      }
      if (unspaced_) endWord();  // another script: another word
      if (!in_word_) {
        startWord(piece, i, linear);
        touched = true;
      }
      i += appendAsciiRun(reinterpret_cast<const unsigned char*>(p) + i, n - i);
      reach(i);
      continue;
    }
    const size_t start = i;
    const char32_t cp = decodeUtf8(text, i);
    const CharInfo info = infoOf(cp, plane);
    if (info.charClass == kOther) {
      if (in_word_) endWord();
      continue;
    }
    if (info.charClass != kMark && (unspaced_ || isUnspacedScript(cp))) {
      // A character of an unspaced script is a word of its own (see tokenizer.h).
      const bool unspaced = unspaced_ ? isUnspacedScript(cp) : true;
      const char* folded = info.fold ? info.fold->utf8 : p + start;
      const size_t foldedSize = info.fold ? info.fold->length : i - start;
      if (in_word_) {
        if (unspaced_ && unspaced) endWordPairedWith(folded, foldedSize);
        else endWord();
      }
      startWord(piece, start, linear);
      touched = true;
      unspaced_ = unspaced;
      word_.numeric = info.charClass == kDigit;
      appendFoldedBytes(folded, foldedSize);
      reach(i);
      continue;
    }
    if (!in_word_) {
      if (info.charClass == kMark) continue;  // a mark does not start a word
      startWord(piece, start, linear);
      touched = true;
    }
    if (info.charClass != kMark) {
      word_.numeric = word_.numeric && info.charClass == kDigit;
      // A character without a fold entry folds to itself: its own (well-formed) bytes.
      if (info.fold) appendFoldedBytes(info.fold->utf8, info.fold->length);
      else appendFoldedBytes(p + start, i - start);
    }
    reach(i);
  }
  if (in_word_ && !piece.joinsNext) endWord();
  pending_join_ = in_word_;
  ++piece_index_;
}

void Tokenizer::feedText(std::string_view text, uint64_t sourceBegin, bool joinsNext) {
  TextPiece piece;
  piece.text = text;
  piece.sourceBegin = sourceBegin;
  piece.sourceEnd = sourceBegin + text.size();
  piece.joinsNext = joinsNext;
  feed(piece);
}

void Tokenizer::finish() {
  if (in_word_) endWord();
  pending_join_ = false;
}

std::string_view clipTitle(std::string_view title) {
  if (title.size() <= kMaxTitleBytes) return title;
  return title.substr(0, utf8CompletePrefix(title.substr(0, kMaxTitleBytes)));
}

uint32_t countWords(std::string_view text) {
  Tokenizer tokenizer(nullptr, 1, Terms::none);
  tokenizer.feedText(text);
  tokenizer.finish();
  return tokenizer.wordCount();
}

std::string foldWord(std::string_view word) {
  std::string out;
  size_t i = 0;
  while (i < word.size()) appendFolded(out, decodeUtf8(word, i));
  return out;
}

void splitWords(std::string_view text, const std::function<void(std::string_view term)>& callback) {
  Tokenizer tokenizer([&](const Word& word) { callback(word.term); });
  tokenizer.feedText(text);
  tokenizer.finish();
}

}  // namespace dtengine
