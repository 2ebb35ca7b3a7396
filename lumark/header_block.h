// An HTTP response head: read from the bytes a server sends, or built to be sent.
#ifndef KAVRA_LUMARK_HEADER_BLOCK_H
#define KAVRA_LUMARK_HEADER_BLOCK_H

#include <list>
#include <string>
#include <string_view>

class CHeaderField {
 public:
  CHeaderField(std::string name, std::string value)
      : m_strName(std::move(name)), m_strValue(std::move(value)) {}
  std::string GetName() const { return m_strName; }
  std::string GetValue() const { return m_strValue; }

 private:
  std::string m_strName;
  std::string m_strValue;
};

class CHeaderBlock {
 public:
  // Reads a head: the first line is the status; then "name: value" lines until the first
  // line without a colon (normally the empty line that ends the head). Line ends may be
  // CR LF or LF. Fields with an empty name or value are skipped. Parsed fields are kept in
  // reverse order, so GetField finds the last of several equal names.
  void Parse(std::string_view text);
  // Appends a field at the end.
  void AddField(std::string name, std::string value);
  // The value of the first field whose name equals name regardless of case, or "".
  std::string GetField(std::string_view name) const;
  // The status line, "name: value" per field, and an empty line; every line ends with CR LF.
  std::string Format() const;

  std::string m_strStatus;
  std::list<CHeaderField> m_fields;
};

#endif  // KAVRA_LUMARK_HEADER_BLOCK_H
