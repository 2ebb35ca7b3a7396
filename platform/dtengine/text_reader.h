// The plain-text reader: .txt files, and any other file whose first bytes are text, whatever
// its name says (.py, .json, .md, .csv, .ini, README...), unless a document reader claims it.
// The text goes out in chunks that keep their byte ranges in the file.
#ifndef KAVRA_PLATFORM_DTENGINE_TEXT_READER_H
#define KAVRA_PLATFORM_DTENGINE_TEXT_READER_H

#include <string_view>

#include "platform/dtengine/extract.h"
#include "platform/dtengine/text_kind.h"

namespace dtengine {

// Reads a file that looksLikeText in the charset textCharset gives (text_kind.h).
const FormatReader& textReader();

}  // namespace dtengine

#endif  // KAVRA_PLATFORM_DTENGINE_TEXT_READER_H
