// The engine's one tokenizer. It turns the text pieces of a document (extract.h) into words,
// and folds query words the same way, so that a position found by a search names the same
// word when the HTML highlighter or the PDF hits walk the document again.
//
// Words. A word is a maximal run of Unicode letters and decimal digits (combining marks
// continue a word). Everything else separates words, and so does the end of a piece unless
// the piece has joinsNext set. The word's term is its folded form: case folded, accents and
// other marks removed, compatibility forms decomposed ("Café" -> "cafe", "ﬁ" -> "fi",
// "Straße" -> "strasse"). Terms are UTF-8.
//
// Scripts written without spaces between words (Chinese, Japanese kana, Thai, Lao, Khmer,
// Myanmar: see isUnspacedScript) are not split by meaning: each of their characters, with
// the marks that follow it, is a word of its own, and a letter of another script next to it
// starts another word. Such a word also carries the pair term of its character and the next
// one when that one goes on the run ("東京都": 東 with 東京, 京 with 京都, 都 alone). The
// index holds both at the word's position, so a query finds any word inside a run, as the
// phrase of its pairs and its last character, at the cost of the rarer terms: see
// query_parser.h.
//
// Positions. A document's words are numbered in reading order:
//   - its own title (an HTML <title>, a Word/PowerPoint/PDF title property) first, from 1;
//     a file name used as the title for want of one is not a title here and takes no
//     position;
//   - then the body pieces, from (number of title words + 1);
//   - the marker XFIRSTWORD stands at position 0 and XLASTWORD at (last word's position + 1).
// Every word takes a position, including the ones that are not indexed (numbers when the
// index leaves them out, words longer than kMaxWordBytes: see isIndexedWord), so positions
// never depend on the index options. To place hits, tokenize the title with one Tokenizer from position 1 and
// the body with another that starts at firstBodyPosition(title word count).
#ifndef KAVRA_PLATFORM_DTENGINE_TOKENIZER_H
#define KAVRA_PLATFORM_DTENGINE_TOKENIZER_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/dtengine/extract.h"

namespace dtengine {

// Terms of the two markers. Folded words are lower case, so they can never collide.
inline constexpr std::string_view kFirstWordTerm = "XFIRSTWORD";
inline constexpr std::string_view kLastWordTerm = "XLASTWORD";

// A folded term longer than this is a position but no term (a base64 blob, a hash).
inline constexpr size_t kMaxWordBytes = 64;

struct Word {
  std::string_view term;     // folded; valid only during the callback
  // A character of an unspaced script followed by another on its run: the two folded, the
  // term the index also holds at this position. Empty otherwise (and with Terms::none).
  std::string_view pairTerm;
  uint32_t position = 0;     // see "Positions" above
  bool numeric = false;      // made only of digits
  bool overlong = false;     // longer than kMaxWordBytes once folded; term is cut there

  // Where the word lies in the pieces fed so far: pieces are counted from 0 in the order
  // they were fed; offsets are bytes into the pieces' text. A word spans several pieces only
  // through joinsNext.
  uint64_t firstPiece = 0;
  uint64_t lastPiece = 0;
  uint32_t beginInFirst = 0;  // offset of the word's first byte in the first piece's text
  uint32_t endInLast = 0;     // offset just past the word's last byte in the last piece's text

  // The word's byte range in the source file. Inside a piece whose text is as long as its
  // source range (text copied verbatim), offsets map one to one; in any other piece (a
  // decoded character reference, transcoded text) the word is taken to start at the piece's
  // sourceBegin and end at its sourceEnd, so a reference inside a word is covered whole.
  uint64_t sourceBegin = 0;
  uint64_t sourceEnd = 0;

  TextZone zone = TextZone::body;  // of the piece the word starts in
  uint8_t context = 0;             // of the same piece (TextPiece::context)
  int32_t page = 0;          // page of the first piece (PDF)
  PageBox box;               // union of the boxes of the pieces the word touches (PDF)
};

// Whether the index keeps the word as a term: numbers only when indexNumbers is set,
// never an overlong word. The word keeps its position either way.
inline bool isIndexedWord(const Word& word, bool indexNumbers) {
  return !word.overlong && (indexNumbers || !word.numeric);
}

using WordCallback = std::function<void(const Word&)>;

// What a walk needs of each word. Positions and ranges are the same either way.
enum class Terms : uint8_t {
  folded,  // Word::term is the folded word
  none     // placing words only: Word::term stays empty and overlong false (nothing is folded)
};

// Splits pieces into words, in order. Not thread-safe; one per document and walk.
class Tokenizer {
 public:
  explicit Tokenizer(WordCallback callback, uint32_t firstPosition = 1, Terms terms = Terms::folded);

  // Feeds the next piece in reading order. Words that end in it are reported before the
  // call returns; a word running into a piece with joinsNext waits for the next piece.
  void feed(const TextPiece& piece);
  // Feeds plain text as one piece whose source range is [sourceBegin, sourceBegin+size).
  void feedText(std::string_view text, uint64_t sourceBegin = 0, bool joinsNext = false);
  // Reports a word still open (the last piece had joinsNext). Call once at the end.
  void finish();

  // Lets words go unreported that the caller cannot use: a word of ASCII letters and digits
  // whose length L (its bytes, folded or not) has bit L clear in `lengths` may be counted
  // without a call (it still takes its position). Other words are always reported.
  void reportOnlyLengths(uint64_t lengths) { skip_lengths_ = ~lengths; }

  // Position the next word will get; after finish(), the XLASTWORD position.
  uint32_t nextPosition() const { return next_position_; }
  // Words found so far, reported or not.
  uint32_t wordCount() const { return next_position_ - first_position_; }

 private:
  void startWord(const TextPiece& piece, size_t offset, bool linear);
  size_t appendAsciiRun(const unsigned char* bytes, size_t size);
  size_t asciiBlockWords(const TextPiece& piece, size_t at, bool linear);
  void appendFoldedBytes(const char* bytes, size_t size);
  void endWord();
  void endWordPairedWith(const char* bytes, size_t size);

  WordCallback callback_;
  bool fold_;                    // build terms (Terms::folded)
  uint32_t first_position_;
  uint32_t next_position_;
  uint64_t piece_index_ = 0;     // index of the piece being fed
  bool pending_join_ = false;    // the previous piece had joinsNext and ended inside a word
  size_t block_retry_ = 0;       // in the piece being fed: where to try the block path again
  uint64_t skip_lengths_ = 0;    // see reportOnlyLengths

  // The word being read.
  bool in_word_ = false;
  char term_[kMaxWordBytes + 16];  // the folded word so far, and room for a 16-byte store
  size_t term_size_ = 0;
  Word word_;                    // numeric and overlong are kept up to date as it grows
  bool unspaced_ = false;        // the open word is one character of an unspaced script
  char pair_[32];                // its pair term, when the next character goes on the run
};

// A title is cut to this many bytes (at a character boundary) before it is tokenized.
inline constexpr size_t kMaxTitleBytes = 4096;
std::string_view clipTitle(std::string_view title);

// The position of a document's first body word when its title has titleWords words.
inline uint32_t firstBodyPosition(uint32_t titleWords) { return titleWords + 1; }

// Number of words the tokenizer finds in text (a title, say).
uint32_t countWords(std::string_view text);

// Folds one word as the tokenizer folds the words of a document. Characters that are not
// letters or digits are dropped; use splitWords for text that may hold several words.
std::string foldWord(std::string_view word);

// Calls callback(term) for every word of text in order, folded.
void splitWords(std::string_view text, const std::function<void(std::string_view term)>& callback);

// Character classes, for the query reader. cp is a Unicode code point.
bool isWordStart(char32_t cp);     // a letter or a decimal digit
bool isWordContinue(char32_t cp);  // a letter, a decimal digit or a combining mark

// Whether cp is written without spaces between words: Thai, Lao, Myanmar, Khmer, Hiragana,
// Katakana (and their iteration and length marks) and the Han ideographs. Only what is also
// a letter or a digit makes words (see "Words" above).
inline bool isUnspacedScript(char32_t cp) {
  if (cp < 0x0E00) return false;  // most text: one comparison
  if (cp < 0x0F00) return true;   // Thai, Lao
  if (cp < 0x3000) return (cp >= 0x1000 && cp < 0x10A0) || (cp >= 0x1780 && cp < 0x1800) || (cp >= 0x19E0 && cp < 0x1A00);
  if (cp < 0xA000) return (cp >= 0x3005 && cp <= 0x3007) || (cp >= 0x3021 && cp <= 0x3029) || (cp >= 0x3031 && cp <= 0x3035) ||
                          (cp >= 0x303B && cp <= 0x303C) || (cp >= 0x3040 && cp < 0x3100) || (cp >= 0x31F0 && cp < 0x3200) ||
                          cp >= 0x3400;
  return (cp >= 0xF900 && cp < 0xFB00) || (cp >= 0xFF66 && cp < 0xFFA0) || (cp >= 0x20000 && cp < 0x40000);
}

// Appends the folded form of one code point (nothing for a combining mark or a character
// outside words).
void appendFolded(std::string& out, char32_t cp);

}  // namespace dtengine

#endif  // KAVRA_PLATFORM_DTENGINE_TOKENIZER_H
