// The plain-text reader: .txt files, and any other file whose first bytes are text, whatever
// its name says (.py, .json, .md, .csv, .ini, README...), unless a document reader claims it.
// The text goes out in chunks that keep their byte ranges in the file.
#ifndef KAVRA_PLATFORM_DTENGINE_TEXT_READER_H
#define KAVRA_PLATFORM_DTENGINE_TEXT_READER_H

#include <string_view>

#include "platform/dtengine/extract.h"

namespace dtengine {

const FormatReader& textReader();

// Whether the first bytes of a file look like text: a UTF-16 mark, or valid UTF-8 or
// Windows-1252 (the last character may be cut) with no NUL byte and hardly any control
// characters other than tab, line and page breaks. platform/shell's LooksLikeText, which
// gives such files their content type, follows the same rule.
bool looksLikeText(std::string_view head);

}  // namespace dtengine

#endif  // KAVRA_PLATFORM_DTENGINE_TEXT_READER_H
