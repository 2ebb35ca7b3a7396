// The catalogue fields of a site, as SOURCE/kavra-fields.json declares them:
//
//   {"fields": [{"name": "Author", "type": "Text"},
//               {"name": "Type", "type": "Choice", "values": ["Fruit", "Vegetable"]}]}
//
// A Choice field matches its values exactly and offers them in a list; a Text field matches
// every value that begins with the text typed. A document's values come from its properties
// of the field's name (HTML meta tags, Word, PowerPoint and PDF document properties).
#ifndef KAVRA_HOSTS_PUBLISHER_SITE_FIELDS_H
#define KAVRA_HOSTS_PUBLISHER_SITE_FIELDS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace publisher {

struct SiteField {
  std::string name;
  bool choice = false;
  std::vector<std::string> values;  // a Choice field's values, in the file's order
  int line = 0;                     // where the field starts in the file
};

// Reads the fields file. A missing file gives no fields; a damaged one gives nullopt and a
// one-line error naming the file and its line ("kavra-fields.json:4: ...").
std::optional<std::vector<SiteField>> ReadSiteFields(const std::string& path, std::string& error);
std::optional<std::vector<SiteField>> ParseSiteFields(std::string_view text, std::string_view fileName,
                                                      std::string& error);

// The native search dialog's form file: one record per field, "TEXT" or "CHOICE", the name
// and the choices as counted strings (a length byte, then the bytes), CR LF at the end.
std::string FormFileBytes(const std::vector<SiteField>& fields);

// The controls of the structured-search page, one per field, named as the search commands
// read them: fN the field's name, vN its values (a list allowing several choices, or a text
// box), and opN "or" for a list, so that any of the chosen values matches.
std::string FieldControlsHtml(const std::vector<SiteField>& fields);

std::string HtmlEscape(std::string_view text);

}  // namespace publisher

#endif  // KAVRA_HOSTS_PUBLISHER_SITE_FIELDS_H
