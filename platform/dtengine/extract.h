// Document extraction inside the engine: one small interface that every format reader
// implements (HTML, plain text, Word, PowerPoint, PDF). A path goes in; the title, the
// document properties and the text come out, the text as pieces that remember where in the
// source they came from, so that hit positions can be placed back (HTML mark-up, PDF boxes).
//
// Readers never tokenize: the engine's one tokenizer splits the pieces into words, at index
// time, at search time and when hits are placed, so a position always names the same word.
#ifndef KAVRA_PLATFORM_DTENGINE_EXTRACT_H
#define KAVRA_PLATFORM_DTENGINE_EXTRACT_H

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace dtengine {

// A rectangle on a PDF page, in points, origin top left.
struct PageBox {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Where a piece of text stands in its document, for the weight of its words. Only HTML pages
// tell these apart; every other reader gives body text.
enum class TextZone : uint8_t {
  body,
  heading,      // <h1> to <h3>
  boilerplate,  // navigation and other text of the site around the page's own: <nav>,
                // <header>, <footer>, <aside>, the ARIA landmarks navigation, banner,
                // contentinfo, complementary and search, and blocks that the publisher marked
                // as repeated across many pages of the site (<!--kavra:repeated-->)
  lead          // the engine's own, never a reader's: the first paragraph of the page's text
};

// What a piece of an HTML page is part of, besides its zone (bits of TextPiece::context).
inline constexpr uint8_t kInParagraph = 1;  // a <p>
inline constexpr uint8_t kInMain = 2;       // <main> or the ARIA landmark main
inline constexpr uint8_t kInLink = 4;       // an <a>

// One piece of text in reading order. A word never spans two pieces unless the first one
// has joinsNext set (a character reference inside a word, say "caf&eacute;").
struct TextPiece {
  std::string_view text;        // UTF-8; valid only during the sink call
  uint64_t sourceBegin = 0;     // byte range of the piece in the file (HTML, text)
  uint64_t sourceEnd = 0;
  int32_t page = 0;             // PDF: page number from 1; 0 elsewhere
  PageBox box;                  // PDF: the box of the piece (one word of the page)
  bool joinsNext = false;       // the next piece continues this one without a break
  TextZone zone = TextZone::body;
  uint8_t context = 0;          // kInParagraph, kInMain
};

// Receives a document as a reader walks it: properties and title first when the format
// has them up front, the body pieces in reading order. A reader may call title() after
// pieces (HTML titles can come late); the engine copes.
class ExtractSink {
 public:
  virtual ~ExtractSink() = default;
  // The document's own title (HTML <title>, the Word/PowerPoint/PDF title property).
  virtual void title(std::string_view text) = 0;
  // A document property: lower-case name ("author", "subject", "keywords", "title", or an
  // HTML meta name or a custom property's name as written, lower-cased) and its value as
  // text, UTF-8. A name may come more than once.
  virtual void property(std::string_view name, std::string_view value) = 0;
  virtual void piece(const TextPiece& piece) = 0;
  // Polled between pieces; true stops the reader early (a cancelled run, a size limit).
  virtual bool stopRequested() { return false; }
};

enum class ExtractStatus {
  ok,           // the whole document was read
  partial,      // damaged or cut short: what could be read was delivered
  unsupported,  // not a format we read (unknown binary): the document is skipped
  failed        // unreadable, encrypted, or nothing could be read: skipped
};

struct ExtractResult {
  ExtractStatus status = ExtractStatus::ok;
  std::string reason;           // one line for the skip report when not ok
};

// A format reader. Readers hold no state between documents and may run on several
// threads at once.
class FormatReader {
 public:
  virtual ~FormatReader() = default;
  // Lower-case extensions without dot that this reader claims ("htm", "html").
  virtual bool handlesExtension(std::string_view extension) const = 0;
  // Looks at the first bytes of a file whose extension no reader claims.
  virtual bool sniff(std::string_view head) const { (void)head; return false; }
  virtual ExtractResult extract(const std::string& path, ExtractSink& sink) const = 0;
};

// The reader for a path, chosen by extension, then by sniffing the file's first bytes; NULL
// when no reader takes it. The table of readers is spelled out in readers.cpp (one line per
// format), not filled by static registration, which a static library would drop.
const FormatReader* findReader(const std::string& path);

}  // namespace dtengine

#endif  // KAVRA_PLATFORM_DTENGINE_EXTRACT_H
