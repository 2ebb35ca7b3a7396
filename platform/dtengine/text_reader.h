// The plain-text reader: .txt files, and files of no known format whose first bytes look
// like text. The text goes out in chunks that keep their byte ranges in the file.
#ifndef KAVRA_PLATFORM_DTENGINE_TEXT_READER_H
#define KAVRA_PLATFORM_DTENGINE_TEXT_READER_H

#include <string_view>

#include "platform/dtengine/extract.h"

namespace dtengine {

const FormatReader& textReader();

// Whether the first bytes of a file look like text: a UTF-16 mark, or no NUL byte and
// hardly any control characters other than tab, line and page breaks.
bool looksLikeText(std::string_view head);

}  // namespace dtengine

#endif  // KAVRA_PLATFORM_DTENGINE_TEXT_READER_H
