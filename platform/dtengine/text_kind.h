// Whether a file's bytes are text, and in which charset the engine reads them: the one rule
// for the engine's text reader and for platform/shell, which gives served files their
// content type and charset, so that a browser shows a file as the engine indexed it.
// Compiled into both (the object library dtengine_text); it needs nothing but encoding.cpp.
#ifndef KAVRA_PLATFORM_DTENGINE_TEXT_KIND_H
#define KAVRA_PLATFORM_DTENGINE_TEXT_KIND_H

#include <cstddef>
#include <string_view>

#include "platform/dtengine/encoding.h"

namespace dtengine {

// How much of the start of a file decides: the text reader's first chunk.
inline constexpr size_t kTextHeadBytes = 64 * 1024;

// Whether the first bytes of a file look like text: a byte-order mark, or valid UTF-8 or
// Windows-1252 (the last character may be cut) with no NUL byte and hardly any control
// characters other than tab, line and page breaks and escape.
bool looksLikeText(std::string_view head);

// The charset a text file is read in, from its first kTextHeadBytes (head; moreFollows when
// the file goes on past them): that of its byte-order mark, else UTF-8 when the bytes are
// valid UTF-8 (a character cut where the head ends counts as valid), else Windows-1252.
Charset textCharset(std::string_view head, bool moreFollows);

}  // namespace dtengine

#endif  // KAVRA_PLATFORM_DTENGINE_TEXT_KIND_H
