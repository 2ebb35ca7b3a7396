// The highlighting parameters of a document link: how the filter takes them out of a request
// URL and how the marking code reads them back.
#ifndef KAVRA_LUMARK_HIT_PARAMS_H
#define KAVRA_LUMARK_HIT_PARAMS_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Parameter names as the filter looks for them; a URL may write them in any letter case.
inline constexpr std::string_view kTermsParam = "LMFILTER_TERMS";
inline constexpr std::string_view kPrefixParam = "LMFILTER_PREFIX";
inline constexpr std::string_view kSuffixParam = "LMFILTER_SUFFIX";
inline constexpr std::string_view kLocalNameParam = "LMFILTER_LOCALNAME";
inline constexpr std::string_view kIndexParam = "LMFILTER_INDEX";
inline constexpr std::string_view kFlagsParam = "LMFILTER_FLAGS";
inline constexpr std::string_view kFuzzyParam = "LMFILTER_FUZZY";

// The parameters of one request: entries "name=value" as they stood in the URL (name in its
// own letter case, '+' already a space), in the order of the names above.
using CHitParamList = std::vector<std::string>;

// Replaces every %XX escape (either case) by its byte in one pass from the left; a byte that
// a replacement produced is not looked at again. %00 and escapes with a non-hex digit stay.
// There is no treatment of '+'.
void DecodeEscapes(std::string& text);

// Cuts the highlighting parameters out of a URL as the request brought it, then decodes
// each entry and the rest of the URL once (DecodeEscapes). Each name is searched for once,
// in order, anywhere in the URL regardless of case; when LMFILTER_TERMS is missing nothing is
// taken and the URL is left as it was. An entry runs from its name to the next '&' or ' '
// ('+' in it becomes a space), and leaves the URL together with the character before it
// (the '?' or '&' that introduced it); when that was the URL's '?', the '&' of a parameter
// that followed becomes its '?'. A name at the very start of the URL is not taken.
// Cutting before decoding keeps an encoded '&', space or '+' inside its value: search terms
// such as "R&D" and local paths such as "/media/Smith & Sons/" arrive whole.
CHitParamList CutHighlightParams(std::string& url);

// The value of the first entry whose beginning equals name regardless of case: everything
// after the entry's first '='. Nothing when there is no such entry or it has no '='.
std::optional<std::string> FindParam(const CHitParamList& params, std::string_view name);

// A decimal number as the C library reads one: leading white space and a sign allowed,
// reading stops at the first non-digit, no digits give 0.
int ReadDecimal(const std::string& text);

#endif  // KAVRA_LUMARK_HIT_PARAMS_H
