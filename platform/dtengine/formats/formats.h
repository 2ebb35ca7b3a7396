// The Word, PowerPoint and PDF readers of the engine's reader module (reader_module.h), and
// the pieces they are built from, lowest layer first. Only the module, its tests and the
// benchmarks include this header; the document libraries (libgsf, libzip, pugixml, poppler)
// stay inside the .cpp files.
#ifndef KAVRA_PLATFORM_DTENGINE_FORMATS_FORMATS_H
#define KAVRA_PLATFORM_DTENGINE_FORMATS_FORMATS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dtengine/extract.h"
#include "platform/dtengine/reader_module.h"

namespace dtengine::formats {

// ---- text_builder.cpp: code points in, sink pieces out -----------------------------------

// Collects the text of a document as code points and hands it to the sink in pieces that
// end at a word break, so that words cut by the file's own structure (a Word piece, an XML
// run) come out whole. Control characters become breaks. A null sink discards the text
// (the fuzz targets use that).
class TextBuilder {
 public:
  explicit TextBuilder(ExtractSink* sink) : sink_(sink) {}
  ~TextBuilder() { flush(false); }
  TextBuilder(const TextBuilder&) = delete;
  TextBuilder& operator=(const TextBuilder&) = delete;

  void add(char32_t codePoint);
  void addUtf8(std::string_view text);
  // Ends the current piece here: a paragraph, a cell, a slide.
  void breakPiece();
  // True once the sink asked to stop; the walkers poll it and return early.
  bool stopped() const { return stopped_; }
  uint64_t codePoints() const { return codePoints_; }

 private:
  void flush(bool joinsNext);

  ExtractSink* sink_;
  std::string buffer_;
  uint64_t codePoints_ = 0;
  bool stopped_ = false;
};

// Appends a code point as UTF-8 (U+FFFD for surrogates and values past U+10FFFF).
void appendCodePoint(std::string& out, char32_t codePoint);
// Windows-1252 byte to code point (the five undefined bytes map to themselves).
char32_t cp1252ToCodePoint(uint8_t byte);
// Appends UTF-16LE text (an odd last byte is dropped; lone surrogates become U+FFFD).
void addUtf16le(TextBuilder& out, std::span<const uint8_t> bytes);

// Little-endian reads for the binary walkers. fits() guards every read, overflow-safe.
inline bool fits(std::span<const uint8_t> bytes, uint64_t offset, uint64_t length) {
  return offset <= bytes.size() && length <= bytes.size() - offset;
}
inline uint16_t le16(std::span<const uint8_t> bytes, size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}
inline uint32_t le32(std::span<const uint8_t> bytes, size_t offset) {
  return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
         (static_cast<uint32_t>(bytes[offset + 2]) << 16) |
         (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

// How far a walker got through damaged input.
struct WalkResult {
  ExtractStatus status = ExtractStatus::ok;  // ok, partial or failed
  std::string reason;
};

// A property as the reader found it, before its name is lower-cased for the sink.
struct NamedValue {
  std::string name, value;  // UTF-8
};

// Property names reach the sink in lower case (ASCII letters only, as HTML meta names do),
// so that a catalogue field finds them whatever case the author typed.
inline std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// ---- doc_text.cpp: the text of a Word 97-2003 document ---------------------------------

// Walks the piece table of a Word document (the "WordDocument" stream and its table
// stream, "0Table" or "1Table" as the file header says) and adds the main text, footnotes,
// endnotes and text boxes. Field codes are left out, field results kept. Headers, footers
// and comments are not part of the text.
WalkResult walkWordText(std::span<const uint8_t> wordDocument, std::span<const uint8_t> table0,
                        std::span<const uint8_t> table1, TextBuilder& out);

// ---- ppt_text.cpp: the text of a PowerPoint 97-2003 presentation ------------------------

// Walks the "PowerPoint Document" stream through its current edit ("Current User" stream)
// and persist directory: the text atoms of every slide in presentation order, each followed
// by its notes. Masters are left out. When the directory is damaged, falls back to every
// text atom of the stream outside the masters, and says partial.
WalkResult walkPowerPointText(std::span<const uint8_t> document, std::span<const uint8_t> currentUser,
                              TextBuilder& out);

// ---- property_set.cpp: the custom properties of an OLE2 file ---------------------------

// Walks the user-defined section of a property set stream ("DocumentSummaryInformation"):
// each property that the section's dictionary names and whose value is a string, an
// integer, a boolean, a date or a floating-point number, as text, in the section's order.
// Dates read "2003-09-14T00:00:00Z" (UTC) or, for the zone-less kind, without the Z;
// booleans "true" or "false". Values of other types are left out. Damage skips what it
// touches and says partial; the values read before it, and those it does not touch, are kept.
// A stream without the section gives ok and nothing.
WalkResult walkUserProperties(std::span<const uint8_t> stream, std::vector<NamedValue>& out);

// ---- ole_file.cpp: the OLE2 container (libgsf) -----------------------------------------

struct OleDocument {
  std::string error;                         // why the container could not be read
  std::vector<std::vector<uint8_t>> streams;  // in the order asked for; empty when absent
  bool truncated = false;                     // a stream could not be read whole
  std::string title, author, subject, keywords;  // summary information, UTF-8
  std::vector<NamedValue> customProperties;      // the user-defined ones, names as stored
};

// Reads the named top-level streams, the summary information and the custom properties of
// an OLE2 file. A stream
// that cannot be read whole (damage, or more than maxStreamBytes) keeps the bytes read before
// that and sets truncated.
OleDocument readOleDocument(const std::string& path, const std::vector<std::string>& names,
                            uint64_t maxStreamBytes);

// ---- zip_package.h, ooxml_readers.cpp, odf_reader.cpp: zip packages of XML parts -------

// Inflated bytes one package may produce in all: a part that would go past it is cut there.
inline constexpr uint64_t kMaxInflatedBytes = 64ull << 20;

// ---- pdf_text.cpp: PDF text with page boxes (poppler-cpp) -------------------------------

// Opens a PDF (an encrypted one only when it opens without a password), reports its
// document information, then delivers every word of every page in reading order as one
// piece, page by page, with its page number and box. Each page is released before the next.
// When glyphBoxes is given, it holds the box of each code point of a piece's text while the
// sink receives the piece (empty when poppler's glyphs do not match the code points).
ExtractResult readPdf(const std::string& path, ExtractSink& sink, PdfInfo* info = nullptr,
                      std::vector<PageBox>* glyphBoxes = nullptr);

// ---- pdf_annotate.cpp: highlighted copies (poppler-glib) ---------------------------------

// Writes a copy of a PDF with a highlight annotation over each mark; the copy replaces
// outPath only once it is complete.
PdfHighlightResult annotatePdf(const std::string& pdfPath, std::span<const PdfMark> marks,
                               const std::string& outPath);

// ---- the readers of extract.h -----------------------------------------------------------

const FormatReader& wordBinaryReader();        // doc, dot
const FormatReader& powerPointBinaryReader();  // ppt, pps
const FormatReader& wordXmlReader();           // docx
const FormatReader& powerPointXmlReader();     // pptx
const FormatReader& openDocumentReader();      // odt, odp, ods, fodt, fodp, fods
const FormatReader& pdfReader();               // pdf

}  // namespace dtengine::formats

#endif  // KAVRA_PLATFORM_DTENGINE_FORMATS_FORMATS_H
