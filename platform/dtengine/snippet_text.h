// The text of a document as a result page quotes it: kept in the index with the place of every
// body word, so that a search's hit positions give the passages around them without reading
// the document again.
//
// Record layout (integers are LEB128 varints):
//   version (1), path hash (FNV-1a of the indexed path, 8 bytes little-endian), title words,
//   stored words, text bytes (all blocks together), words per block, block count, weak range
//   count, the weak ranges (first word, word count; ascending, by gap from the previous end),
//   the block directory (for each block, 4 bytes little-endian each: the end of its stored
//   bytes, counted from the first block's start, and the size of its payload), the blocks.
// A stored block is a kind byte (0 raw, 1 LZ4) and its payload: its text (whitespace runs
// made one space), the text's length before it as a varint, then for each of its words the
// gap from the previous word's end (the block's start for its first) and the word's length,
// in bytes of the block's text. Block b holds words [b * wordsPerBlock, ...) and the text
// from its first word up to the next block's first word (block 0 from the start). The fixed
// directory finds a block without reading the others' entries.
// A result page needs one or two blocks of a document, never the whole text.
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
inline constexpr uint32_t kSnippetBlockWords = 128;

uint64_t snippetPathHash(std::string_view path);

// Collects a document's body text and its words as the reader and the tokenizer deliver
// them: piece() for each piece before the tokenizer gets it, word() for each body word.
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

struct SnippetOptions {
  size_t maxChars = 200;                 // the passages together, about
  std::string_view beforeHit = "<b>";
  std::string_view afterHit = "</b>";
  std::string_view ellipsis = "\xE2\x80\xA6";  // "…"
};

// The snippet of a document for a search's hit positions (ascending): one or two passages
// that hold the most hits, cut at word boundaries, HTML-escaped, the hits wrapped in the
// options' mark-up and consecutive hits in one pair. Empty when the record holds no text,
// does not belong to path, or no hit is a stored body word.
std::string makeSnippet(std::string_view record, std::string_view path, std::span<const int32_t> hits,
                        const SnippetOptions& options = {});

}  // namespace dtengine

#endif  // KAVRA_PLATFORM_DTENGINE_SNIPPET_TEXT_H
