/*
 * Turns the bytes of a form file into fields and a field's picked or typed values into search
 * conditions. ReadFormFile cuts the bytes at each CR LF and hands every piece to ParseRecord,
 * which takes counted strings off its front.
 */
#include "search/viewer/form_file.h"

#include "search/engine/file_util.h"
#include "search/server/form_server.h"

namespace {

// Takes the counted string at the front of rest; false when there is none whole.
bool TakeCounted(std::string_view& rest, std::string& out) {
  if (rest.empty()) return false;
  // Read as unsigned, since a plain char may be signed and a length above 127 would turn negative.
  size_t length = static_cast<unsigned char>(rest.front());
  if (length == 0 || length > rest.size() - 1) return false;
  out.assign(rest.substr(1, length));
  rest.remove_prefix(1 + length);
  return true;
}

void ParseRecord(std::string_view record, std::vector<CFormField>& fields) {
  // The caller passes the record with its CR LF, so two bytes are there to remove.
  record.remove_suffix(2);  // CR LF
  std::string name;
  if (record.starts_with("CHOICE")) {
    record.remove_prefix(6);
    if (!TakeCounted(record, name)) return;
    std::vector<std::string> choices;
    std::string choice;
    while (!record.empty() && TakeCounted(record, choice)) choices.push_back(choice);
    // A CHOICE record without a whole choice becomes a text field, as IsChoice only looks for
    // choices.
    fields.emplace_back(std::move(name), std::move(choices));
  } else if (record.starts_with("TEXT")) {
    record.remove_prefix(4);
    if (TakeCounted(record, name)) fields.emplace_back(std::move(name), std::vector<std::string>{});
  }
}

}  // namespace

void CFormField::AddConditions(std::vector<CFieldCondition>& conditions, int matchAll) const {
  // Every value other than 1 means "or".
  const char* op = matchAll == 1 ? "and" : "or";
  if (!IsChoice()) {
    if (!text.empty()) conditions.emplace_back(name, text, op);
    return;
  }
  if (!selected) return;
  for (int index : *selected)
    if (index >= 0 && static_cast<size_t>(index) < choices.size())
      conditions.emplace_back(name, choices[static_cast<size_t>(index)], op);
}

std::vector<CFormField> ReadFormFile(std::string_view bytes) {
  std::vector<CFormField> fields;
  size_t start = 0;
  for (size_t at = bytes.find("\r\n"); at != std::string_view::npos; at = bytes.find("\r\n", start)) {
    ParseRecord(bytes.substr(start, at + 2 - start), fields);
    start = at + 2;
  }
  return fields;
}

std::string DefaultFormFilePath() { return JoinPath(CFormServer::GetModuleFolder(), "form.msc"); }
