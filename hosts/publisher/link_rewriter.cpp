/*
 * Gives the href and src values of an HTML page new addresses and leaves its other bytes as they
 * were. RewriteLinks scans the page once; for each such value it decodes the character references,
 * resolves the link to a path in the source tree, asks the caller's target for that document's
 * place in the site and writes that place relative to the page's own. The new values are gathered
 * with their byte ranges and spliced in at the end, so the scan works on unchanged text. A link
 * that cannot be resolved, or that target does not know, stays as written.
 */
#include "hosts/publisher/link_rewriter.h"

#include <cstdint>
#include <vector>

#include "platform/isapi/url_decode.h"
#include "search/engine/text_util.h"

namespace publisher {

namespace {

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// An attribute value as the browser reads it: the character references that a URL can hold.
std::string DecodeReferences(std::string_view value) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '&') {
      out += value[i];
      continue;
    }
    std::string_view rest = value.substr(i + 1);
    bool done = false;
    for (auto [name, c] : kNamed)
      if (rest.starts_with(name)) {
        out += c;
        // Ends on the last character of the reference, as the loop's own step moves past it.
        i += name.size();
        done = true;
        break;
      }
    if (done) continue;
    if (rest.starts_with("#")) {
      size_t j = 1;
      bool hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
      if (hex) ++j;
      uint32_t cp = 0;
      size_t digits = 0;
      // Seven digits at most keep cp within 32 bits, even in hex. For "&#38;" two digits give 38
      // and j ends at 3, on the ';'; i then moves by 4 and the loop's step makes it 5, the whole
      // reference.
      for (; j < rest.size() && digits < 7; ++j, ++digits) {
        int v = hex ? HexDigitValue(rest[j]) : (rest[j] >= '0' && rest[j] <= '9' ? rest[j] - '0' : -1);
        if (v < 0) break;
        cp = cp * (hex ? 16 : 10) + uint32_t(v);
      }
      if (digits > 0) {
        AppendUtf8(out, cp);
        i += j + (j < rest.size() && rest[j] == ';' ? 1 : 0);
        continue;
      }
    }
    out += '&';
  }
  return out;
}

// Empty parts are kept: "a/" gives "a" and "", and an empty path gives one empty part. The result
// thus has at least one part, so callers may call pop_back unchecked.
std::vector<std::string> Split(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    parts.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// A ':' counts only while the characters before it could form a scheme: "mailto:x" has one,
// "a/b:c" has none because the '/' comes first.
bool HasScheme(std::string_view link) {
  if (link.empty() || !IsAsciiAlpha(link[0])) return false;
  for (char c : link.substr(1)) {
    if (c == ':') return true;
    if (!IsAsciiAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

// Elements whose content is text, not mark-up: a '<' inside them starts no tag.
bool IsRawTextElement(std::string_view name) {
  for (std::string_view raw : {"script", "style", "textarea", "title", "xmp"})
    if (EqualsNoCase(name, raw)) return true;
  return false;
}

size_t FindNoCase(std::string_view text, std::string_view needle, size_t from) {
  for (size_t i = from; i + needle.size() <= text.size(); ++i)
    if (EqualsNoCase(text.substr(i, needle.size()), needle)) return i;
  return std::string_view::npos;
}

// The query and fragment were read with their references decoded; they go back escaped.
std::string EscapeAttribute(std::string_view text) {
  // Both kinds of quote are escaped, since the value may stand between either.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

struct Replacement {
  size_t begin, end;
  std::string text;
};

}  // namespace

// For the document "docs/a/b.html" the link "../c/?x#y" leaves "?x#y" in suffix; the folders docs
// and a lose a to "..", gain c, and the final slash makes it "docs/c/index.html".
std::optional<std::string> ResolveSourceLink(std::string_view documentRelative, std::string_view link,
                                             std::string* suffix) {
  while (!link.empty() && IsBlank(link.front())) link.remove_prefix(1);
  while (!link.empty() && IsBlank(link.back())) link.remove_suffix(1);
  if (link.empty() || link[0] == '#' || link[0] == '?' || HasScheme(link)) return std::nullopt;
  std::string text(link);
  for (char& c : text)
    if (c == '\\') c = '/';
  // Tested after the backslashes are turned, so that "\\host" is also seen as the address of
  // another host and left alone.
  if (text.starts_with("//")) return std::nullopt;
  size_t cut = text.find_first_of("?#");
  if (suffix) *suffix = cut == std::string::npos ? "" : text.substr(cut);
  // Decoded only after the cut, so that a "%23" or "%3F" in a file name becomes part of the name
  // and does not start a fragment or query.
  std::string path = PercentDecode(text.substr(0, cut));

  std::vector<std::string> segments;
  // A path from the root starts with no segments; the empty part before its first slash is skipped
  // below.
  if (!path.starts_with("/")) {
    segments = Split(documentRelative);
    segments.pop_back();  // the document's own name
  }
  std::vector<std::string> parts = Split(path);
  bool folder = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    const bool last = i + 1 == parts.size();
    if (part.empty() || part == ".") {
      // Only the last part decides whether the link names a folder: "a//b" ends in a document,
      // "a/" and "a/." in a folder.
      folder = last;
      continue;
    }
    if (part == "..") {
      // The link climbs above the top of the source tree, where no document of the site can be.
      if (segments.empty()) return std::nullopt;
      segments.pop_back();
      folder = last;
      continue;
    }
    segments.push_back(part);
    folder = false;
  }
  std::string resolved;
  for (const std::string& segment : segments) resolved += (resolved.empty() ? "" : "/") + segment;
  if (folder) resolved += resolved.empty() ? "index.html" : "/index.html";
  if (resolved.empty()) return std::nullopt;
  return resolved;
}

std::string RelativeAddress(std::string_view from, std::string_view target) {
  std::vector<std::string> fromParts = Split(from);
  fromParts.pop_back();
  std::vector<std::string> targetParts = Split(target);
  size_t common = 0;
  // The target's last part is never counted as common, so the result is not empty even for a link
  // to the page itself. From "docs/a/x.html" to "docs/b/y.html" only docs is shared, which gives
  // "../b/y.html".
  while (common < fromParts.size() && common + 1 < targetParts.size() && fromParts[common] == targetParts[common])
    ++common;
  std::string out;
  for (size_t i = common; i < fromParts.size(); ++i) out += "../";
  for (size_t i = common; i < targetParts.size(); ++i) out += targetParts[i] + (i + 1 < targetParts.size() ? "/" : "");
  return out;
}

std::string RewriteLinks(std::string_view html, std::string_view documentSourceRelative,
                         std::string_view documentSiteRelative, const LinkTarget& target, int* count) {
  std::vector<Replacement> replacements;

  // The new address of a link value, or nullopt to leave it.
  auto rewrite = [&](std::string_view value) -> std::optional<std::string> {
    std::string suffix;
    std::optional<std::string> resolved = ResolveSourceLink(documentSourceRelative, DecodeReferences(value), &suffix);
    if (!resolved) return std::nullopt;
    // A folder's page is its index.html or index.htm, also when the link lacks the slash.
    std::vector<std::string> candidates = {*resolved};
    if (*resolved == "index.html" || resolved->ends_with("/index.html")) {
      // Dropping the last letter turns "index.html" into "index.htm".
      candidates.push_back(resolved->substr(0, resolved->size() - 1));
    } else {
      candidates.push_back(*resolved + "/index.html");
      candidates.push_back(*resolved + "/index.htm");
    }
    std::optional<std::string> site;
    // The order matters: the path as resolved is tried first, and the first candidate that target
    // knows wins.
    for (const std::string& candidate : candidates)
      if ((site = target(candidate))) break;
    if (!site) return std::nullopt;
    return RelativeAddress(documentSiteRelative, *site) + EscapeAttribute(suffix);
  };

  const size_t n = html.size();
  size_t i = 0;
  while (i < n) {
    if (html[i] != '<') {
      ++i;
      continue;
    }
    if (html.substr(i, 4) == "<!--") {
      size_t end = html.find("-->", i + 4);
      i = end == std::string_view::npos ? n : end + 3;
      continue;
    }
    if (i + 1 < n && (html[i + 1] == '!' || html[i + 1] == '?' || html[i + 1] == '/')) {
      size_t end = html.find('>', i + 1);
      i = end == std::string_view::npos ? n : end + 1;
      continue;
    }
    // A '<' without a letter after it, as in "a < b", is text.
    if (i + 1 >= n || !IsAsciiAlpha(html[i + 1])) {
      ++i;
      continue;
    }
    // A start tag: its name, then its attributes up to '>'.
    size_t j = i + 1;
    while (j < n && !IsBlank(html[j]) && html[j] != '>' && html[j] != '/') ++j;
    std::string_view name = html.substr(i + 1, j - i - 1);
    while (j < n && html[j] != '>') {
      if (IsBlank(html[j]) || html[j] == '/') {
        ++j;
        continue;
      }
      size_t nameStart = j;
      while (j < n && !IsBlank(html[j]) && html[j] != '=' && html[j] != '>' && html[j] != '/') ++j;
      std::string_view attribute = html.substr(nameStart, j - nameStart);
      // Passing the sign here keeps the next word from being taken as its value: in "<a = href=x>"
      // the href is still read as an attribute.
      if (j == nameStart) ++j;  // a stray '=' or other sign
      size_t k = j;
      while (k < n && IsBlank(html[k])) ++k;
      // An attribute without a value; j still stands right after its name, so the next round goes
      // on from there.
      if (k >= n || html[k] != '=') continue;
      ++k;
      while (k < n && IsBlank(html[k])) ++k;
      size_t valueStart, valueEnd;
      if (k < n && (html[k] == '"' || html[k] == '\'')) {
        char quote = html[k];
        valueStart = k + 1;
        valueEnd = html.find(quote, valueStart);
        if (valueEnd == std::string_view::npos) valueEnd = n;
        j = valueEnd < n ? valueEnd + 1 : n;
      } else {
        // An unquoted value ends at a blank or '>', not at '/', so that "href=docs/a.html" is
        // taken whole.
        valueStart = k;
        valueEnd = k;
        while (valueEnd < n && !IsBlank(html[valueEnd]) && html[valueEnd] != '>') ++valueEnd;
        j = valueEnd;
      }
      if (EqualsNoCase(attribute, "href") || EqualsNoCase(attribute, "src")) {
        if (std::optional<std::string> address = rewrite(html.substr(valueStart, valueEnd - valueStart)))
          replacements.push_back({valueStart, valueEnd, std::move(*address)});
      }
    }
    i = j < n ? j + 1 : n;
    // Comes after the attributes, so a script's own src is rewritten before its content is
    // skipped. The scan resumes at the end tag, or stops if there is none.
    if (IsRawTextElement(name)) {
      size_t end = FindNoCase(html, std::string("</") + std::string(name), i);
      i = end == std::string_view::npos ? n : end;
    }
  }

  if (count) *count = static_cast<int>(replacements.size());
  std::string out;
  out.reserve(html.size() + replacements.size() * 16);
  size_t copied = 0;
  // The scan only moves forward, so the ranges are ascending and do not overlap; copied is the
  // first byte of html not yet written out.
  for (const Replacement& r : replacements) {
    out.append(html.substr(copied, r.begin - copied));
    out += r.text;
    copied = r.end;
  }
  out.append(html.substr(copied));
  return out;
}

}  // namespace publisher
