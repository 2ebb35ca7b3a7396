#include "platform/dtengine/tokenizer.h"

#include <algorithm>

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
  const char* utf8;
};

#include "platform/dtengine/unicode_table.inc"

enum CharClass : uint8_t { kOther = 0, kLetter = 1, kDigit = 2, kMark = 3 };

struct AsciiTable {
  uint8_t charClass[128];
  char folded[128];
};

constexpr AsciiTable makeAsciiTable() {
  AsciiTable table{};
  for (int c = 0; c < 128; ++c) {
    bool upper = c >= 'A' && c <= 'Z';
    bool lower = c >= 'a' && c <= 'z';
    bool digit = c >= '0' && c <= '9';
    table.charClass[c] = (upper || lower) ? kLetter : digit ? kDigit : kOther;
    table.folded[c] = static_cast<char>(upper ? c - 'A' + 'a' : c);
  }
  return table;
}

constexpr AsciiTable kAscii = makeAsciiTable();

uint8_t classOf(char32_t cp) {
  if (cp < 0x80) return kAscii.charClass[cp];
  const CharRange* end = std::end(kCharRanges);
  const CharRange* it = std::upper_bound(std::begin(kCharRanges), end, cp,
                                         [](char32_t value, const CharRange& range) { return value < range.first; });
  if (it == std::begin(kCharRanges)) return kOther;
  --it;
  return cp <= it->last ? it->charClass : uint8_t{kOther};
}

void appendFoldedOf(std::string& out, char32_t cp, uint8_t charClass) {
  if (cp < 0x80) {
    out.push_back(kAscii.folded[cp]);
    return;
  }
  if (charClass == kMark || charClass == kOther) return;
  const FoldEntry* end = std::end(kFolds);
  const FoldEntry* it = std::lower_bound(std::begin(kFolds), end, cp,
                                         [](const FoldEntry& entry, char32_t value) { return entry.codePoint < value; });
  if (it != end && it->codePoint == cp) out.append(it->utf8, it->length);
  else appendUtf8(out, cp);
}

PageBox unite(const PageBox& a, const PageBox& b) {
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

bool mapsOneToOne(const TextPiece& piece) {
  return piece.sourceEnd >= piece.sourceBegin && piece.sourceEnd - piece.sourceBegin == piece.text.size();
}

}  // namespace

bool isWordStart(char32_t cp) {
  uint8_t c = classOf(cp);
  return c == kLetter || c == kDigit;
}

bool isWordContinue(char32_t cp) { return classOf(cp) != kOther; }

void appendFolded(std::string& out, char32_t cp) {
  uint8_t c = classOf(cp);
  if (c != kOther) appendFoldedOf(out, cp, c);
}

Tokenizer::Tokenizer(WordCallback callback, uint32_t firstPosition)
    : callback_(std::move(callback)), first_position_(firstPosition), next_position_(firstPosition) {
  term_.reserve(kMaxWordBytes + 8);
}

void Tokenizer::startWord(const TextPiece& piece, size_t offset) {
  in_word_ = true;
  term_.clear();
  numeric_ = true;
  overlong_ = false;
  word_ = Word{};
  word_.firstPiece = piece_index_;
  word_.beginInFirst = static_cast<uint32_t>(offset);
  word_.sourceBegin = mapsOneToOne(piece) ? piece.sourceBegin + offset : piece.sourceBegin;
  word_.page = piece.page;
  word_.box = piece.box;
}

void Tokenizer::endWord() {
  in_word_ = false;
  word_.term = term_;
  word_.position = next_position_++;
  word_.numeric = numeric_;
  word_.overlong = overlong_;
  if (callback_) callback_(word_);
}

void Tokenizer::feed(const TextPiece& piece) {
  std::string_view text = piece.text;
  const bool linear = mapsOneToOne(piece);
  bool touched = false;  // this piece extended the open word at least once

  // Extends the open word with one character that ends at `end` in this piece.
  auto extend = [&](char32_t cp, uint8_t charClass, size_t end) {
    if (charClass != kMark) numeric_ = numeric_ && charClass == kDigit;
    if (!overlong_) {
      size_t before = term_.size();
      appendFoldedOf(term_, cp, charClass);
      if (term_.size() > kMaxWordBytes) {
        term_.resize(before);
        overlong_ = true;
      }
    }
    if (!touched && word_.firstPiece != piece_index_) word_.box = unite(word_.box, piece.box);
    touched = true;
    word_.lastPiece = piece_index_;
    word_.endInLast = static_cast<uint32_t>(end);
    word_.sourceEnd = linear ? piece.sourceBegin + end : piece.sourceEnd;
  };

  size_t i = 0;
  // A word left open by a piece with joinsNext ends unless this piece goes on with it.
  if (in_word_ && pending_join_ && !text.empty()) {
    size_t probe = 0;
    if (classOf(decodeUtf8(text, probe)) == kOther) endWord();
  }
  while (i < text.size()) {
    size_t start = i;
    char32_t cp;
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      cp = byte;
      ++i;
    } else {
      cp = decodeUtf8(text, i);
    }
    uint8_t charClass = classOf(cp);
    if (in_word_) {
      if (charClass == kOther) endWord();
      else extend(cp, charClass, i);
    } else if (charClass == kLetter || charClass == kDigit) {
      startWord(piece, start);
      touched = true;
      extend(cp, charClass, i);
    }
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
  Tokenizer tokenizer(nullptr);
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
