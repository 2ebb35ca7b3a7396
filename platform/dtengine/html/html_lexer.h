// The HTML lexer: a streaming pass over a page's bytes that reports its text in reading
// order, each piece with the byte range it came from, so that words can be placed back
// into the file (hit mark-up). It is not a tree builder: it knows only what text, title,
// meta data and word breaks need.
//
// - Every tag, comment, CDATA section, doctype and processing instruction is a word break;
//   block elements and <br> also end a line.
// - Character references are decoded (the full named set, numeric references). A piece
//   that is one decoded reference covers the whole reference in the source.
// - <script>, <style>, <textarea>, <xmp>, <iframe>, <noembed>, <noframes>, comments and
//   CDATA give no text. The first <title> goes to title(), not to the text.
// - Memory stays bounded whatever the input: a tag, comment or text run of any length is
//   consumed as it streams; only short look-ahead (a reference, a UTF-8 sequence, an end
//   tag name) and capped meta values and title text are kept.
#ifndef KAVRA_PLATFORM_DTENGINE_HTML_HTML_LEXER_H
#define KAVRA_PLATFORM_DTENGINE_HTML_HTML_LEXER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dtengine/encoding.h"
#include "platform/dtengine/extract.h"

namespace dtengine::html {

// The character encodings a page is read in. Markup is ASCII in both.
enum class Encoding {
  utf8,         // a byte that is not valid UTF-8 is read as Windows-1252
  windows1252
};

// How many leading bytes of a page encoding detection looks at.
inline constexpr size_t kDetectionWindow = 64 * 1024;

struct DetectedEncoding {
  Encoding encoding = Encoding::utf8;
  size_t bomLength = 0;             // bytes of a byte order mark at the start
  std::optional<Charset> utf16;     // utf16le or utf16be: a UTF-16 mark, to convert first
};

// The encoding of a page from its first bytes (up to kDetectionWindow, or the whole page
// when shorter): a byte order mark, else a <meta charset> or http-equiv Content-Type before
// the first text of the body that names UTF-8 or Windows-1252 (or an alias), else UTF-8
// when the bytes are valid UTF-8, else Windows-1252.
DetectedEncoding detectEncoding(std::string_view head);

// The encoding a charset label names; false for labels we do not read.
bool encodingFromLabel(std::string_view label, Encoding& encoding);

// Decodes a complete stretch of source (a title, an attribute value) to UTF-8: references
// decoded (`attribute`: a legacy name without ';' before a letter, digit or '=' stays
// literal), bytes converted from `encoding`.
std::string decodeHtmlText(std::string_view raw, Encoding encoding, bool attribute);

// Receives what the lexer finds, in source order.
class LexerHandler {
 public:
  virtual ~LexerHandler() = default;
  // Text of the body. piece.joinsNext is always true: a word ends only at a break.
  // verbatim: piece.text is exactly the source bytes [sourceBegin, sourceEnd), so an offset
  // in the text is an offset in the file; otherwise the piece is one decoded unit (a
  // reference, a converted byte) whose range cannot be split.
  virtual void text(const TextPiece& piece, bool verbatim) = 0;
  // A word break at `offset` (the start of a tag, say); `block`: a line ends there too.
  virtual void breakAt(uint64_t offset, bool block) = 0;
  // The first <title>'s text, decoded, white space collapsed; called once at most.
  virtual void title(std::string_view text) { (void)text; }
  // A <meta name=... content=...> pair: the name lower-cased, the content decoded.
  virtual void meta(std::string_view name, std::string_view content) {
    (void)name;
    (void)content;
  }
  // A charset label from <meta charset> or http-equiv Content-Type, as written.
  virtual void charset(std::string_view label) { (void)label; }
  // A start or end tag of an element the lexer knows (the block elements, <title>, <script>
  // and the like: see kElements), right after its breakAt. role: the start tag's role
  // attribute, lower-cased, for the elements that may hold a landmark (div, section, ...);
  // empty otherwise.
  virtual void element(std::string_view name, bool endTag, std::string_view role) {
    (void)name;
    (void)endTag;
    (void)role;
  }
  // The comment <!--kavra:repeated-->, right after its breakAt: the publisher found the block
  // of text that goes on from here (to the next block break) on many pages of the site.
  virtual void repeatedBlock() {}
};

// The comment that marks a repeated block (see LexerHandler::repeatedBlock).
inline constexpr std::string_view kRepeatedBlockMark = "<!--kavra:repeated-->";

class Lexer {
 public:
  // `base` is the source offset of the first byte fed (the length of a skipped BOM, say).
  Lexer(LexerHandler& handler, Encoding encoding, uint64_t base = 0);

  // The next bytes of the page, split anywhere.
  void feed(std::string_view chunk);
  // End of the page: completes what is pending (a reference, an unclosed title) and ends
  // the last word. Nothing may be fed afterwards.
  void finish();

 private:
  enum class State : uint8_t {
    data, reference, utf8Tail,
    tagOpen, endTagOpen, tagName, beforeAttrName, attrName, afterAttrName,
    beforeAttrValue, attrValueDoubleQuoted, attrValueSingleQuoted, attrValueUnquoted,
    afterAttrValueQuoted, selfClosing,
    markupDeclaration, comment, cdata, bogusComment,
    rawText
  };

  // Each step handles the byte at p[i] (and may run on) and returns the next index;
  // returning i unchanged reprocesses the byte in the new state.
  size_t stepData(const char* p, size_t i, size_t n);
  size_t stepReference(const char* p, size_t i, size_t n);
  size_t stepUtf8Tail(const char* p, size_t i);
  size_t stepTag(const char* p, size_t i, size_t n);
  size_t skipAttributes(const char* p, size_t i, size_t n);
  size_t stepMarkup(const char* p, size_t i, size_t n);
  size_t stepRawText(const char* p, size_t i, size_t n);

  void emitVerbatim(std::string_view text, uint64_t at);
  void emitDecoded(uint64_t begin, uint64_t end, char32_t first, char32_t second = 0);
  void emitConvertedByte(unsigned char byte, uint64_t at);
  bool finishReference(bool hasTerminator, char terminator);
  void flushUtf8Tail();
  void startTag(char firstLetter, bool endTag);
  void endAttribute();
  void completeTag();
  void handleMeta();
  void appendTitle(std::string_view bytes);
  void leaveRawText();

  LexerHandler& handler_;
  const Encoding encoding_;
  uint64_t base_;                 // source offset of the chunk being fed
  State state_ = State::data;
  bool finished_ = false;
  std::string scratch_;           // text of a decoded piece

  // A reference being read: the bytes after '&'.
  std::string reference_;
  uint64_t referenceStart_ = 0;
  unsigned long numericValue_ = 0;
  size_t numericDigits_ = 0;

  // A UTF-8 sequence cut by the end of a chunk.
  std::string utf8Tail_;
  uint64_t utf8TailStart_ = 0;

  // The tag being read.
  uint64_t tagStart_ = 0;
  // Tag names are kept in place, lower-cased and capped: a longer one matches nothing.
  static constexpr size_t kMaxTagName = 16;
  std::string_view tagName() const { return {tagName_, tagNameSize_}; }
  char tagName_[kMaxTagName];
  size_t tagNameSize_ = 0;
  bool tagNameTooLong_ = false;
  bool endTag_ = false;
  bool metaTag_ = false;          // collect attributes (<meta>, and landmark containers)
  bool landmarkTag_ = false;      // of those, a container whose role is wanted
  std::string attrName_;
  std::string attrValue_;
  std::vector<std::pair<std::string, std::string>> attributes_;

  // <!...: the bytes that decide between a comment, CDATA and the rest.
  std::string declaration_;
  int dashes_ = 0;                // comment: '-' just seen; cdata: ']' just seen
  std::string commentHead_;       // a comment's first bytes, to tell the repeated-block mark
  bool bang_ = false;             // comment: "--!" just seen

  // Raw text (<script>, <title>, ...): the element whose end tag ends it.
  char rawElement_[kMaxTagName];
  size_t rawElementSize_ = 0;
  size_t rawMatch_ = 0;           // 1: '<' seen, 2: "</", 2 + k: k letters of the name
  uint64_t rawTagStart_ = 0;
  bool capturingTitle_ = false;
  bool titleDone_ = false;
  bool closingRawElement_ = false;
  std::string titleRaw_;
  size_t titleRawMark_ = 0;       // titleRaw_'s size at the '<' of a possible end tag
};

}  // namespace dtengine::html

#endif  // KAVRA_PLATFORM_DTENGINE_HTML_HTML_LEXER_H
