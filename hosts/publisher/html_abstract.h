// The abstract the document table gives an HTML page: what the page says of itself, not the
// site's navigation around it.
#ifndef KAVRA_HOSTS_PUBLISHER_HTML_ABSTRACT_H
#define KAVRA_HOSTS_PUBLISHER_HTML_ABSTRACT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace publisher {

// At most this many characters, cut at a word boundary.
inline constexpr size_t kAbstractCharacters = 260;

// The page's own text for its abstract: the first paragraph of its main content (<main> or
// the ARIA landmark main; else of the page), leaving out navigation, headers, footers and
// blocks repeated across the site; a paragraph too short to tell much ("Source code:
// Lib/os.py") goes on with the next. Without paragraphs, the first text outside headings
// and navigation. Blanks tidied, not cut; empty when the page has no such text or cannot be
// read.
std::string ReadHtmlAbstractText(const std::string& path);

// Text cut to at most `characters` characters at a word boundary, with an ellipsis when cut.
std::string CutAtWord(std::string_view text, size_t characters);

}  // namespace publisher

#endif  // KAVRA_HOSTS_PUBLISHER_HTML_ABSTRACT_H
