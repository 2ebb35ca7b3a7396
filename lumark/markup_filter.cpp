#include "lumark/markup_filter.h"

#include <optional>
#include <vector>

#include "search/engine/text_util.h"

namespace {

// The tags that may stay, each with the attributes it may keep.
struct AllowedTag {
  std::string_view name;
  std::vector<std::string_view> attributes;
};

const std::vector<AllowedTag>& AllowedTags() {
  static const std::vector<AllowedTag> tags = {
      {"a", {"name", "href", "style"}},
      {"img", {"src", "alt", "align", "border", "width", "height", "style"}},
      {"strong", {"style"}}, {"b", {"style"}}, {"i", {"style"}}, {"em", {"style"}},
      {"u", {"style"}}, {"mark", {"style"}},
      {"span", {"color", "class", "style"}},
      {"font", {"color", "class", "style"}},
  };
  return tags;
}

const AllowedTag* FindAllowedTag(std::string_view name) {
  for (const AllowedTag& tag : AllowedTags())
    if (EqualsNoCase(tag.name, name)) return &tag;
  return nullptr;
}

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsTagSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

struct Attribute {
  std::string name;
  std::optional<std::string> value;  // as written, entities not decoded; none when bare
};

struct Tag {
  std::string name;  // as written
  bool end = false;
  bool selfClosing = false;
  bool spaceBeforeSlash = false;
  std::vector<Attribute> attributes;
};

// Reads a tag the way a browser's tokenizer does, from the '<' at text[pos]. Returns the
// position after its '>', or nothing when the text ends inside the tag (a browser drops
// such a tag, and everything up to the end with it).
std::optional<size_t> ReadTag(std::string_view text, size_t pos, Tag& tag) {
  size_t i = pos + 1;
  if (text[i] == '/') {
    tag.end = true;
    ++i;
  }
  size_t nameStart = i;
  while (i < text.size() && !IsTagSpace(text[i]) && text[i] != '/' && text[i] != '>') ++i;
  tag.name = std::string(text.substr(nameStart, i - nameStart));
  for (;;) {
    bool sawSpace = false;
    while (i < text.size() && (IsTagSpace(text[i]) || text[i] == '/')) {
      if (text[i] == '/') {
        if (i + 1 < text.size() && text[i + 1] == '>') {
          tag.selfClosing = true;
          tag.spaceBeforeSlash = sawSpace;
        }
      } else {
        sawSpace = true;
      }
      ++i;
    }
    if (i >= text.size()) return std::nullopt;
    if (text[i] == '>') return i + 1;
    // An attribute name; a leading '=' belongs to it.
    size_t attrStart = i++;
    while (i < text.size() && !IsTagSpace(text[i]) && text[i] != '/' && text[i] != '>' &&
           text[i] != '=')
      ++i;
    Attribute attribute{std::string(text.substr(attrStart, i - attrStart)), std::nullopt};
    while (i < text.size() && IsTagSpace(text[i])) ++i;
    if (i < text.size() && text[i] == '=') {
      ++i;
      while (i < text.size() && IsTagSpace(text[i])) ++i;
      if (i >= text.size()) return std::nullopt;
      if (text[i] == '"' || text[i] == '\'') {
        char quote = text[i++];
        size_t close = text.find(quote, i);
        if (close == std::string_view::npos) return std::nullopt;
        attribute.value = std::string(text.substr(i, close - i));
        i = close + 1;
      } else {
        size_t valueStart = i;
        while (i < text.size() && !IsTagSpace(text[i]) && text[i] != '>') ++i;
        attribute.value = std::string(text.substr(valueStart, i - valueStart));
      }
    }
    tag.attributes.push_back(std::move(attribute));
  }
}

// Character references that can change what an address means once a browser decodes it:
// every numeric one, and the named ones for the characters that end or hide a scheme.
std::string DecodeAddressReferences(std::string_view text) {
  static const std::pair<std::string_view, char> kNamed[] = {
      {"colon;", ':'}, {"sol;", '/'},  {"bsol;", '\\'},   {"quest;", '?'},
      {"num;", '#'},   {"tab;", '\t'}, {"newline;", '\n'}, {"period;", '.'},
      {"amp;", '&'},   {"lt;", '<'},   {"gt;", '>'},       {"quot;", '"'},
      {"apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    std::string_view rest = text.substr(i + 1);
    if (!rest.empty() && rest[0] == '#') {
      bool hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
      size_t j = hex ? 2 : 1;
      unsigned long value = 0;
      size_t digits = 0;
      for (; j < rest.size(); ++j, ++digits) {
        char c = rest[j];
        int d = IsAsciiDigit(c) ? c - '0'
                : (hex && c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (hex && c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                : -1;
        if (d < 0) break;
        if (value < 0x110000) value = value * (hex ? 16 : 10) + d;
      }
      if (digits > 0) {
        if (j < rest.size() && rest[j] == ';') ++j;
        // Anything outside ASCII cannot be part of a scheme; one marker byte stands for it.
        out += (value > 0 && value < 0x80) ? static_cast<char>(value) : '\x80';
        i += 1 + j;
        continue;
      }
    }
    bool decoded = false;
    for (const auto& [name, c] : kNamed) {
      if (StartsWithNoCase(rest, name)) {
        out += c;
        i += 1 + name.size();
        decoded = true;
        break;
      }
    }
    if (!decoded) out += text[i++];
  }
  return out;
}

// The address as a browser reads it: references decoded, tabs and line ends removed,
// control characters and spaces trimmed at both ends.
std::string NormalizeAddress(std::string_view raw) {
  std::string decoded = DecodeAddressReferences(raw);
  std::string address;
  for (char c : decoded)
    if (c != '\t' && c != '\n' && c != '\r') address += c;
  size_t begin = 0, end = address.size();
  while (begin < end && static_cast<unsigned char>(address[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(address[end - 1]) <= 0x20) --end;
  return address.substr(begin, end - begin);
}

bool IsPageAnchor(std::string_view raw) {
  std::string address = NormalizeAddress(raw);
  return !address.empty() && address[0] == '#';
}

// A relative address, or one with the scheme http or https. A ':' before the first '/',
// '?' or '#' makes what precedes it the scheme.
bool IsImageAddress(std::string_view raw) {
  std::string address = NormalizeAddress(raw);
  if (address.empty()) return false;
  size_t stop = address.find_first_of(":/?#");
  if (stop == std::string::npos || address[stop] != ':') return true;
  std::string_view scheme = std::string_view(address).substr(0, stop);
  return EqualsNoCase(scheme, "http") || EqualsNoCase(scheme, "https");
}

// A style made only of colour, emphasis and spacing declarations with plain values
// ("color:#FF0000", "vertical-align:middle;margin:0 2px"), as the search form pages write
// theirs. Values hold no function, quote, escape or reference, so nothing can be loaded or
// run from them.
bool IsPlainStyle(std::string_view style) {
  static const std::string_view kProperties[] = {
      "color", "background-color", "font-weight", "font-style", "font-size", "text-decoration",
      "vertical-align", "margin", "margin-top", "margin-right", "margin-bottom", "margin-left",
      "padding", "padding-top", "padding-right", "padding-bottom", "padding-left", "border",
      "border-width", "border-style", "border-color"};
  auto trim = [](std::string_view text) {
    while (!text.empty() && IsTagSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsTagSpace(text.back())) text.remove_suffix(1);
    return text;
  };
  bool any = false;
  while (!style.empty()) {
    size_t end = style.find(';');
    std::string_view declaration = trim(style.substr(0, end));
    style = end == std::string_view::npos ? std::string_view() : style.substr(end + 1);
    if (declaration.empty()) continue;
    size_t colon = declaration.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view property = trim(declaration.substr(0, colon));
    std::string_view value = trim(declaration.substr(colon + 1));
    bool known = false;
    for (std::string_view name : kProperties) known = known || EqualsNoCase(name, property);
    if (!known || value.empty()) return false;
    for (char c : value) {
      bool plain = IsAsciiAlpha(c) || IsAsciiDigit(c) || IsTagSpace(c) || c == '#' || c == '.' ||
                   c == '%' || c == '-' || c == ',';
      if (!plain) return false;
    }
    any = true;
  }
  return any;
}

bool AttributeAllowed(const AllowedTag& tag, const Attribute& attribute) {
  bool listed = false;
  for (std::string_view name : tag.attributes)
    if (EqualsNoCase(name, attribute.name)) listed = true;
  if (!listed) return false;
  if (EqualsNoCase(attribute.name, "href")) return attribute.value && IsPageAnchor(*attribute.value);
  if (EqualsNoCase(attribute.name, "src")) return attribute.value && IsImageAddress(*attribute.value);
  if (EqualsNoCase(attribute.name, "style")) return attribute.value && IsPlainStyle(*attribute.value);
  return true;
}

std::string WriteTag(const Tag& tag, const AllowedTag& allowed) {
  if (tag.end) return "</" + tag.name + ">";
  std::string out = "<" + tag.name;
  std::vector<std::string> seen;
  for (const Attribute& attribute : tag.attributes) {
    std::string lower = ToLowerAscii(attribute.name);
    bool duplicate = false;
    for (const std::string& name : seen) duplicate = duplicate || name == lower;
    // A browser keeps the first of several equal attributes.
    if (duplicate) continue;
    seen.push_back(lower);
    if (!AttributeAllowed(allowed, attribute)) continue;
    out += " " + attribute.name;
    if (!attribute.value) continue;
    out += "=\"";
    for (char c : *attribute.value) {
      if (c == '"')
        out += "&quot;";
      else
        out += c;
    }
    out += "\"";
  }
  if (tag.selfClosing) out += tag.spaceBeforeSlash ? " /" : "/";
  out += ">";
  return out;
}

// Skips a script or style element's content up to and with its end tag.
size_t SkipRawText(std::string_view text, size_t pos, std::string_view name) {
  for (size_t i = pos; (i = text.find("</", i)) != std::string_view::npos; ++i) {
    std::string_view rest = text.substr(i + 2);
    if (!StartsWithNoCase(rest, name)) continue;
    size_t after = i + 2 + name.size();
    if (after < text.size() && !IsTagSpace(text[after]) && text[after] != '/' && text[after] != '>')
      continue;
    size_t close = text.find('>', after);
    return close == std::string_view::npos ? text.size() : close + 1;
  }
  return text.size();
}

}  // namespace

#ifndef LUMARK_HIT_IMAGE_HOST
#define LUMARK_HIT_IMAGE_HOST ""
#endif

std::string DefaultHitPrefix() {
  return "<A NAME=\"hit%%ThisHit%%\"></A> <A HREF=\"#hit%%PrevHit%%\"><IMG SRC=\"" LUMARK_HIT_IMAGE_HOST
         "/program/search/win32/hit1.gif\"></A><STRONG>";
}

std::string DefaultHitSuffix() {
  return "</STRONG><A HREF=\"#hit%%NextHit%%\"><IMG SRC=\"" LUMARK_HIT_IMAGE_HOST
         "/program/search/win32/hit2.gif\"></A>";
}

std::string SanitizeHitMarkup(std::string_view markup) {
  std::string out;
  size_t i = 0;
  while (i < markup.size()) {
    char c = markup[i];
    if (c != '<') {
      out += c;
      ++i;
      continue;
    }
    char next = i + 1 < markup.size() ? markup[i + 1] : '\0';
    char after = i + 2 < markup.size() ? markup[i + 2] : '\0';
    if (IsAsciiAlpha(next) || (next == '/' && IsAsciiAlpha(after))) {
      Tag tag;
      std::optional<size_t> end = ReadTag(markup, i, tag);
      if (!end) break;
      i = *end;
      if (!tag.end && (EqualsNoCase(tag.name, "script") || EqualsNoCase(tag.name, "style"))) {
        // A browser reads their content as raw text even after "/>".
        i = SkipRawText(markup, i, tag.name);
        continue;
      }
      if (const AllowedTag* allowed = FindAllowedTag(tag.name)) out += WriteTag(tag, *allowed);
      continue;
    }
    if (next == '!' && markup.substr(i, 4) == "<!--") {
      size_t close = markup.find("-->", i + 4);
      i = close == std::string_view::npos ? markup.size() : close + 3;
      continue;
    }
    if (next == '!' || next == '?' || next == '/') {
      // Declarations, processing instructions and malformed end tags: up to the next '>'.
      size_t close = markup.find('>', i + 1);
      i = close == std::string_view::npos ? markup.size() : close + 1;
      continue;
    }
    out += "&lt;";
    ++i;
  }
  return out;
}
