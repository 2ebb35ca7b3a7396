// Highlighted copies of PDF documents (EnginePdfHighlight and `dtengine pdfhits`).
#ifndef KAVRA_PLATFORM_DTENGINE_PDF_HIGHLIGHT_H
#define KAVRA_PLATFORM_DTENGINE_PDF_HIGHLIGHT_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/dtengine/reader_module.h"

namespace dtengine {

// Writes a copy of a PDF with a highlight annotation over each word whose position (as the
// tokenizer numbers the words of the PDF reader's output) is in hits. Positions of title
// words, or past the last word, get none. The copy replaces outPath only once it is complete.
PdfHighlightResult writePdfHighlights(const std::string& pdfPath, std::span<const int32_t> hits,
                                      const std::string& outPath);

// The name of the file in the system temporary folder that records which original the
// latest highlighted copy belongs to: two lines, the original's path and the copy's.
inline constexpr std::string_view kPdfHitsRecordName = "~dtpdf.tmp";

}  // namespace dtengine

#endif  // KAVRA_PLATFORM_DTENGINE_PDF_HIGHLIGHT_H
