// Small HTTP text helpers of the viewer's web server: URL decoding, content types by file
// name, status texts and HTTP dates. No network code here.
#ifndef KAVRA_HOSTS_VIEWER_HTTP_TEXT_H
#define KAVRA_HOSTS_VIEWER_HTTP_TEXT_H

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace viewer {

// Decodes %XX escapes of a URL path. '+' stays '+' (it means a space only in a query). A '%'
// not followed by two hexadecimal digits is kept as it stands, so a name such as "100%.htm"
// still maps to its file.
std::string DecodeUrlPath(std::string_view path);

// Splits a request target into its path and its query (the text after the first '?', or
// empty). An absolute-form target ("http://host:port/x") is reduced to its path first.
void SplitTarget(std::string_view target, std::string* path, std::string* query);

// The content type the server sends for a file name, from the system's MIME database
// (platform/shell); "application/octet-stream" when unknown. HTML goes out as exactly
// "text/html", without a character set: the highlighting filter recognises documents by that
// exact value.
std::string ContentTypeFor(std::string_view file_name);

// "Not Found" for 404 and so on; "Unknown" for a code without a text.
std::string_view StatusText(int status);

// An IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string FormatHttpDate(std::time_t time);
// Reads the three date forms HTTP allows; nullopt when the text is none of them.
std::optional<std::time_t> ParseHttpDate(std::string_view text);

// Compares ASCII texts without regard to case.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix);

}  // namespace viewer

#endif  // KAVRA_HOSTS_VIEWER_HTTP_TEXT_H
