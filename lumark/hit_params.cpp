/*
 * Turns the highlighting part of a request URL into a list of decoded entries and reads values
 * back from it. CutHighlightParams shortens the caller's URL in place while it fills the list.
 * FindParam then looks entries up by name, and ReadDecimal converts the numeric values.
 */
#include "lumark/hit_params.h"

#include <climits>
#include <cstdlib>

#include "platform/isapi/url_decode.h"
#include "search/engine/text_util.h"

namespace {

constexpr std::string_view kNamesInOrder[] = {kTermsParam,     kPrefixParam, kSuffixParam,
                                              kLocalNameParam, kIndexParam,  kFlagsParam,
                                              kFuzzyParam};

}  // namespace

void DecodeEscapes(std::string& text) { text = PercentDecode(text, kUrlKeepZero); }

CHitParamList CutHighlightParams(std::string& url) {
  CHitParamList params;
  const size_t query = url.find('?');
  for (std::string_view name : kNamesInOrder) {
    // Searched afresh for each name, since every cut shifts the positions behind it.
    size_t at = ToUpperAscii(url).find(name);
    // Without the terms there is nothing to mark, so nothing else is looked for.
    if (name == kTermsParam && at == std::string::npos) break;
    // The cut below starts at at - 1, which would wrap around for 0.
    if (at == std::string::npos || at < 1) continue;
    size_t end = at;
    // A '+' turned into a space doesn't end the entry, because the loop has already stepped past
    // it.
    for (; end < url.size() && url[end] != '&' && url[end] != ' '; ++end)
      if (url[end] == '+') url[end] = ' ';
    size_t length = end - at;
    if (length == 0) continue;
    params.push_back(url.substr(at, length));
    // For /a.htm?lmfilter_terms=x&b=1, at is 7 and end 23, leaving /a.htm&b=1.
    url = url.substr(0, at - 1) + url.substr(end);
  }
  if (params.empty()) return params;
  // The '?' left with the first parameter; another that followed takes its place:
  // /a.htm?lmfilter_terms=x&b=1 is /a.htm?b=1.
  if (query != std::string::npos && url.find('?') == std::string::npos && query < url.size() &&
      url[query] == '&')
    url[query] = '?';
  for (std::string& entry : params) DecodeEscapes(entry);
  DecodeEscapes(url);
  return params;
}

std::optional<std::string> FindParam(const CHitParamList& params, std::string_view name) {
  for (const std::string& entry : params) {
    if (!StartsWithNoCase(entry, name)) continue;
    size_t equals = entry.find('=');
    if (equals == std::string::npos) return std::nullopt;
    return entry.substr(equals + 1);
  }
  return std::nullopt;
}

int ReadDecimal(const std::string& text) {
  // Out-of-range input saturates instead of wrapping: "3000000000" gives 2147483647.
  long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}
