// The document readers that need outside libraries (Word and PowerPoint through libgsf,
// libzip and pugixml; PDF through poppler-cpp and poppler-glib) live in a module of their
// own, libdtengine-readers.so, which the engine opens on first use. A process that only
// searches never loads those libraries: the engine's start stays the cost of Xapian alone.
//
// The module is built with the engine in one build and always travels with it (a site's
// kavra/ folder carries both), so the table below may pass C++ types; the version guards
// against a stale copy beside a newer engine.
#ifndef KAVRA_PLATFORM_DTENGINE_READER_MODULE_H
#define KAVRA_PLATFORM_DTENGINE_READER_MODULE_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/dtengine/extract.h"

namespace dtengine {

// The module's file name; the engine looks for it beside the file that holds the engine
// (libdtengine.so, or a program linked with the engine's static library) and in ../lib.
inline constexpr const char* kReaderModuleName = "libdtengine-readers.so";
inline constexpr uint32_t kReaderModuleVersion = 1;

struct PdfInfo {
  std::string title, author, subject, keywords;
  int pages = 0;
};

// A place to highlight on a PDF page: one box per piece of a word (two when a font change
// split it), in points from the top left.
struct PdfMark {
  int32_t page = 0;  // from 1
  std::vector<PageBox> boxes;
};

struct PdfHighlightResult {
  bool ok = false;
  std::string error;    // why no copy was written
  int highlighted = 0;  // marks (hit words) that got a highlight
};

// What the module offers: its readers, and the PDF primitives of the hit copies.
struct ReaderModule {
  uint32_t structSize = sizeof(ReaderModule);
  uint32_t version = kReaderModuleVersion;
  const FormatReader* wordBinary = nullptr;        // doc, dot
  const FormatReader* wordXml = nullptr;           // docx
  const FormatReader* powerPointBinary = nullptr;  // ppt, pps
  const FormatReader* powerPointXml = nullptr;     // pptx
  const FormatReader* openDocument = nullptr;      // odt, odp, ods, fodt, fodp, fods
  const FormatReader* pdf = nullptr;               // pdf
  // readPdf of formats/formats.h.
  ExtractResult (*readPdf)(const std::string& path, ExtractSink& sink, PdfInfo* info,
                           std::vector<PageBox>* glyphBoxes) = nullptr;
  // Writes a copy of pdfPath to outPath with a highlight annotation over each mark.
  PdfHighlightResult (*annotatePdf)(const std::string& pdfPath, std::span<const PdfMark> marks,
                                   const std::string& outPath) = nullptr;
};

// The module, opened on the first call (thread-safe); NULL when it cannot be found or
// opened, or is of another version, with the reason in error when given.
const ReaderModule* readerModule(std::string* error = nullptr);

}  // namespace dtengine

// The module's one exported name: its table when version matches, else NULL.
extern "C" const dtengine::ReaderModule* KavraReaderModule(uint32_t version);

#endif  // KAVRA_PLATFORM_DTENGINE_READER_MODULE_H
