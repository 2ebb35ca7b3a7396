/*
 * Turns HTML text into a flat list of tags in one forward pass, along with the text and file
 * helpers used around it. ScanTags keeps a single position in the input: a round first gives the
 * text before the next '<' to the tag found last, then skips a comment or declaration, or reads
 * one tag with its attributes. Text and attribute values go through DecodeEntities, which writes
 * numeric references out with AppendUtf8. No tree is built and nesting is not checked; a closing
 * tag is just another entry. The functions share no changing state, so they can be called in any
 * order.
 */
#include "tests/sitecontent/html_scan.h"

#include <cctype>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sitecontent {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values, which plain char can hold for non-ASCII bytes,
  // hence the cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string CollapseSpaces(std::string_view text) {
  std::string out;
  bool pending = false;
  for (char c : text) {
    if (IsSpace(c)) {
      // A run of spaces is only remembered here and written when a further character follows, so
      // leading and trailing spaces vanish: "  a \n b " becomes "a b".
      pending = !out.empty();
    } else {
      if (pending) out += ' ';
      pending = false;
      out += c;
    }
  }
  return out;
}

// Puts the high bits into the lead byte and six bits into each following one. 0xE9 gives 0xC3
// (0xC0 | 3) and 0xA9 (0x80 | 0x29).
void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::optional<std::string> Tag::attr(const std::string& key) const {
  auto it = attrs.find(key);
  // Keeps an absent attribute apart from one without a value, such as "checked", which is present
  // with an empty string.
  if (it == attrs.end()) return std::nullopt;
  return it->second;
}

std::string DecodeEntities(std::string_view text) {
  static const std::map<std::string, std::string> kNamed = {
      {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"amp", "&"}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::size_t end = text[i] == '&' ? text.find(';', i) : std::string_view::npos;
    // An '&' with no semicolon within the next ten characters is ordinary text and is copied as it
    // stands.
    if (end == std::string_view::npos || end - i > 10) {
      out += text[i];
      continue;
    }
    std::string name(text.substr(i + 1, end - i - 1));
    if (name.size() > 1 && name[0] == '#') {
      // "&#65;" is read from offset 1 in base 10, "&#x41;" from offset 2 in base 16; both give
      // "A".
      bool hex = name[1] == 'x' || name[1] == 'X';
      AppendUtf8(out, static_cast<std::uint32_t>(std::stoul(name.substr(hex ? 2 : 1), nullptr, hex ? 16 : 10)));
    } else if (auto it = kNamed.find(name); it != kNamed.end()) {
      out += it->second;
    } else {
      out += text.substr(i, end - i + 1);
    }
    // Continues behind the semicolon, so decoded output is not decoded again: "&amp;lt;" becomes
    // "&lt;", not "<".
    i = end;
  }
  return out;
}

std::vector<Tag> ScanTags(std::string_view html) {
  std::vector<Tag> tags;
  std::size_t i = 0;
  // A marker that never comes consumes the rest of the input, which ends the scan.
  auto skip_past = [&](std::string_view marker) {
    std::size_t at = html.find(marker, i);
    i = at == std::string_view::npos ? html.size() : at + marker.size();
  };
  while (i < html.size()) {
    std::size_t lt = html.find('<', i);
    if (!tags.empty()) {
      std::string_view text = html.substr(i, (lt == std::string_view::npos ? html.size() : lt) - i);
      tags.back().text_after = CollapseSpaces(DecodeEntities(text));
    }
    if (lt == std::string_view::npos) break;
    i = lt;
    // Has to be tested before "<!", which also matches a comment. That branch stops at the first
    // '>', and controls inside the comment would then be reported as live tags.
    if (html.substr(i, 4) == "<!--") {
      skip_past("-->");
      continue;
    }
    if (html.substr(i, 2) == "<!" || html.substr(i, 2) == "<?") {
      skip_past(">");
      continue;
    }
    Tag tag;
    std::size_t p = i + 1;
    bool closing = p < html.size() && html[p] == '/';
    if (closing) ++p;
    std::size_t start = p;
    while (p < html.size() && std::isalnum(static_cast<unsigned char>(html[p]))) ++p;
    tag.name = (closing ? "/" : "") + Lower(html.substr(start, p - start));
    // Attributes: name, name=value, name="value" or name='value'.
    while (p < html.size() && html[p] != '>') {
      if (IsSpace(html[p]) || html[p] == '/') {
        ++p;
        continue;
      }
      std::size_t name_start = p;
      while (p < html.size() && !IsSpace(html[p]) && html[p] != '=' && html[p] != '>' && html[p] != '/') ++p;
      std::string key = Lower(html.substr(name_start, p - name_start));
      std::string value;
      if (p < html.size() && html[p] == '=') {
        ++p;
        if (p < html.size() && (html[p] == '"' || html[p] == '\'')) {
          char quote = html[p++];
          std::size_t close = html.find(quote, p);
          // Without the closing quote the end of the tag cannot be told, so the scan is given up
          // with an exception rather than returning a doubtful list.
          if (close == std::string_view::npos) throw std::runtime_error("unclosed attribute value");
          value = DecodeEntities(html.substr(p, close - p));
          p = close + 1;
        } else {
          // Unlike a name, an unquoted value may contain slashes, as in href=/a/b.htm, so only a
          // space or '>' ends it.
          std::size_t value_start = p;
          while (p < html.size() && !IsSpace(html[p]) && html[p] != '>') ++p;
          value = DecodeEntities(html.substr(value_start, p - value_start));
        }
      }
      // emplace keeps the first of two attributes with the same name, as browsers do.
      tag.attrs.emplace(std::move(key), std::move(value));
    }
    i = p < html.size() ? p + 1 : p;
    // Must be worked out before the tag is moved into the list, as its name is not to be relied on
    // afterwards.
    std::string raw_text_end = tag.name == "script" || tag.name == "style" ? "</" + tag.name : "";
    tags.push_back(std::move(tag));
    if (!raw_text_end.empty()) {
      // Lower-casing keeps the length, so the offset found is valid in html too. The position
      // stays on the "</", and the closing tag is then scanned like any other.
      std::size_t at = Lower(html.substr(i)).find(raw_text_end);
      i = at == std::string::npos ? html.size() : i + at;
    }
  }
  return tags;
}

bool IsValidUtf8(std::string_view bytes) {
  constexpr std::size_t kBadLead = 4;
  for (std::size_t i = 0; i < bytes.size();) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    std::size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : kBadLead;
    // Rejects a byte that cannot start a character and a character cut off by the end: a final
    // 0xC3 needs one more byte, but only one byte, itself, is left.
    if (extra == kBadLead || bytes.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      // This is what gives single-byte encodings away: 0xE9 announces two continuation bytes, and
      // a plain letter after it is none.
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

std::string ReadFile(const std::string& path) {
  // Binary mode leaves line endings and bytes untouched, which the byte comparisons and image
  // checks rely on.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace sitecontent
