// The text of a document as a result page quotes it: kept in the index with the place of every
// body word, so that a search's hit positions give the passages around them without reading
// the document again.
//
// Record layout (integers are LEB128 varints):
//   version (2), path hash (FNV-1a of the indexed path, 8 bytes little-endian), title words,
//   stored words, text bytes (all blocks together), words per block, block count, weak range
//   count, the weak ranges (first word, word count; ascending, by gap from the previous end),
//   the block directory (for each block, 4 bytes little-endian each: the end of its stored
//   bytes, counted from the first block's start, and the size of its text), the blocks.
// A stored block is a kind byte (0 raw, 1 LZ4), the size of its word entries as a varint, the
// entries, and its text (whitespace runs made one space) as it is or LZ4-compressed. An entry
// places a word in the block's text: one byte, gap << 5 | length, for a gap from the previous
// word's end (the block's start for its first) below 8 and a length of 1 to 31 bytes; else a
// byte whose low five bits are 0, then the gap and the length as varints. Block b holds words
// [b * wordsPerBlock, ...) and the text from its first word up to the next block's first word
// (block 0 from the start). The fixed directory finds a block without reading the others'
// entries, and the entries stand apart from the text, so that a passage decompresses only
// the text up to its last word.
// A result page needs one or two blocks of a document, never the whole text. A record of
// another version gives no snippet (a site's own runtime reads its own index).
//
// Weak ranges are words of text that repeats across a site's pages (navigation, headers,
// footers): a passage is taken from them only when no other text holds a hit.
//
// Readers check every length against the record: a damaged record gives no snippet, never a
// read out of bounds.
#ifndef KAVRA_PLATFORM_DTENGINE_SNIPPET_TEXT_H
#define KAVRA_PLATFORM_DTENGINE_SNIPPET_TEXT_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dtengine/extract.h"
#include "platform/dtengine/tokenizer.h"

namespace dtengine {

// A document keeps at most this much text for snippets; hits past it get none.
inline constexpr size_t kMaxSnippetTextBytes = 1 << 20;
inline constexpr uint32_t kSnippetBlockWords = 64;

uint64_t snippetPathHash(std::string_view path);

// Collects a document's body text and its words as the reader and the tokenizer deliver
// them: piece() for each piece before the tokenizer gets it, word() for each body word.
// The text reads as the page does: pieces that a tag alone parts (an empty piece between
// them: <em>, <code>, <a>) stand together as written, and a link that holds only a symbol
// (a heading's permalink "¶", a footnote's "↩") is left out.
class SnippetTextBuilder {
 public:
  void piece(const TextPiece& piece);
  void word(const Word& word);
  // Marks the body words [first, first + count) (from 0) as weak.
  void weak(uint32_t first, uint32_t count);
  // The record; path is the indexed path, titleWords the title's word count.
  std::string finish(std::string_view path, uint32_t titleWords);

 private:
  std::string raw_;                      // the pieces' text, a blank between unjoined pieces
  std::vector<uint64_t> piece_starts_;   // where each piece's text begins in raw_
  std::vector<uint32_t> word_begin_;     // body words in order: their byte range in raw_
  std::vector<uint32_t> word_end_;
  std::vector<std::pair<uint32_t, uint32_t>> weak_;
  bool joins_ = false;                   // the last piece joins the next
  bool full_ = false;                    // kMaxSnippetTextBytes reached
};

// How rare the word of a hit is, for choosing the passages, from the documents of the index
// that hold it: 0 for a word more than three in four of them hold ("to", "a"; when the index
// has kCommonWordMinDocuments or more), else 1 to kMaxHitRarity, growing by 4 for each halving.
// Passages are chosen by their rare words, and a common word's hits are marked only where
// they belong to a run of marked words (a phrase, "read a csv").
inline constexpr uint8_t kMaxHitRarity = 250;
inline constexpr uint64_t kCommonWordMinDocuments = 20;
uint8_t hitRarity(uint64_t holding, uint64_t documents);

// A hit of a word rarer than the query's commonest, and that word's hitRarity.
struct RareHit {
  int32_t position = 0;
  uint8_t rarity = 0;
};
// A search keeps this many of a document's rare hits, the first.
inline constexpr size_t kSnippetRareHits = 256;

// A search's hits in a document, and what the search knows of them.
struct SnippetHits {
  std::span<const int32_t> positions;  // ascending
  std::span<const int32_t> joined;     // ascending: hits that go on from the hit right before
                                       // them (one phrase occurrence, one query word split)
  uint8_t rarity = 1;                  // hitRarity of the hits that rare does not list; 1
                                       // when the search did not weigh them
  std::span<const RareHit> rare;       // ascending positions
};

struct SnippetOptions {
  size_t maxChars = 200;                 // the passages together, about
  std::string_view beforeHit = "<b>";
  std::string_view afterHit = "</b>";
  std::string_view ellipsis = "\xE2\x80\xA6";  // "…"
};

// The snippet of a document for a search's hits: one or two passages that hold the most of
// its rare hit words, cut at word boundaries, HTML-escaped, the hits wrapped in the options'
// mark-up, a run of hits that belong together (joined, or apart by nothing or one blank) in
// one pair. Empty when the record holds no text, does not belong to path, or no hit is a
// stored body word.
std::string makeSnippet(std::string_view record, std::string_view path, const SnippetHits& hits,
                        const SnippetOptions& options = {});

}  // namespace dtengine

#endif  // KAVRA_PLATFORM_DTENGINE_SNIPPET_TEXT_H
