/*
 * Turns the text of a response head into a status line and a field list, and back. Parse fills
 * both, GetField searches the list from the front, and Format writes it in list order, so parsed
 * fields come out reversed.
 */
#include "lumark/header_block.h"

#include "search/engine/text_util.h"

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  return TrimRight(text);
}

}  // namespace

void CHeaderBlock::Parse(std::string_view text) {
  bool first = true;
  for (;;) {
    size_t lineFeed = text.find('\n');
    // A blank CR LF line has lineFeed 1, trims to nothing and stops at the missing colon below; a
    // tail without LF is dropped.
    if (lineFeed == std::string_view::npos || lineFeed == 0) return;
    std::string_view line = TrimRight(text.substr(0, lineFeed));
    text.remove_prefix(lineFeed + 1);
    if (first) {
      m_strStatus = std::string(line);
      first = false;
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view name = line.substr(0, colon);
    // Only the first colon splits: "Host: a:80" gives "a:80".
    std::string_view value = Trim(line.substr(colon + 1));
    if (!name.empty() && !value.empty()) m_fields.emplace_front(std::string(name), std::string(value));
  }
}

void CHeaderBlock::AddField(std::string name, std::string value) {
  // Goes behind parsed fields, so GetField prefers a parsed one of equal name.
  m_fields.emplace_back(std::move(name), std::move(value));
}

std::string CHeaderBlock::GetField(std::string_view name) const {
  for (const CHeaderField& field : m_fields)
    if (EqualsNoCase(field.GetName(), name)) return field.GetValue();
  return {};
}

std::string CHeaderBlock::Format() const {
  std::string text = m_strStatus + "\r\n";
  for (const CHeaderField& field : m_fields) text += field.GetName() + ": " + field.GetValue() + "\r\n";
  text += "\r\n";
  return text;
}
