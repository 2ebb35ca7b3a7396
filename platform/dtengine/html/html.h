// What the rest of the engine uses of the HTML side: the format reader the reader table
// lists, and the marked copy behind EngineHighlightFile (defined in html_highlight.cpp).
#ifndef KAVRA_PLATFORM_DTENGINE_HTML_HTML_H
#define KAVRA_PLATFORM_DTENGINE_HTML_HTML_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/dtengine/extract.h"

namespace dtengine {

// Claims .htm and .html, and sniffs pages in files of no known extension. Title: the first
// <title>; properties: <meta name=... content=...> (names lower-cased); pieces: the text
// as a browser shows it (white space collapsed), where a piece "" or "\n" with joinsNext
// unset ends a word (every tag ends one; block elements and <br> also end a line). The
// pieces' text is not always their source bytes: the highlighter reads pages itself.
const FormatReader& htmlReader();

// Whether the first bytes of a file look like an HTML page.
bool looksLikeHtml(std::string_view head);

// Copies the page at inputPath to outputFd with beforeHit and afterHit around every hit
// word: hits are word positions as a search reports them (title words first from 1, then
// the text), in any order. Mark-up goes only into text, never into a tag, comment, script,
// style or the title; every other byte is copied as it is. %%ThisHit%%, %%PrevHit%% and
// %%NextHit%% in the mark-up become hit numbers from 1, wrapping around at both ends.
// `joined` (ascending) names the hits that go on from the hit right before them (one phrase
// occurrence): where only spaces and punctuation stand between the two, they are one hit,
// marked once. False when the input cannot be read (UTF-16 pages included) or the output not
// written.
bool writeHighlightedHtml(const std::string& inputPath, std::span<const int32_t> hits,
                          std::string_view beforeHit, std::string_view afterHit, int outputFd,
                          std::span<const int32_t> joined = {});

}  // namespace dtengine

#endif  // KAVRA_PLATFORM_DTENGINE_HTML_HTML_H
