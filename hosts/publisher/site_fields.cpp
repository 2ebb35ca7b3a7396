/*
 * Turns a JSON declaration of catalogue fields into a checked list, and that list into the records
 * of a form file and the HTML controls of a search form. Parsing goes over the text twice: once
 * for the values, once to learn the line of each field, so that errors can read "file:line:
 * message". A failure is an empty optional with the error text set, while a file that cannot be
 * opened counts as no fields. The writers check nothing themselves: the counted records hold
 * together only because names and choices have passed CheckLabel.
 */
#include "hosts/publisher/site_fields.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "search/engine/text_util.h"

namespace publisher {

namespace {

using Json = nlohmann::json;

// Names and choices go into the form file as counted strings of at most 127 bytes, and no
// record may hold the bytes CR LF or a NUL: control characters are refused altogether.
constexpr size_t kMaxCountedLength = 127;

int LineAt(std::string_view text, size_t offset) {
  int line = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i)
    if (text[i] == '\n') ++line;
  return line;
}

// Walks the text as the JSON parser reads it and counts the lines passed, so that the SAX
// pass below knows on which line each field starts.
class LineCountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // The counter lives with the caller and is shared by every copy, because the parser takes its
  // iterators by value and the count must still reach FieldLines.
  LineCountingIterator(const char* at, int* line) : at_(at), line_(line) {}
  reference operator*() const { return *at_; }
  LineCountingIterator& operator++() {
    // A newline counts when it is passed, not when it is read, so the counter names the line of
    // the character last consumed.
    if (*at_ == '\n') ++*line_;
    ++at_;
    return *this;
  }
  LineCountingIterator operator++(int) {
    // The copy shares the counter, so the line still goes up only once per newline.
    LineCountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const LineCountingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const LineCountingIterator& other) const { return at_ != other.at_; }

 private:
  const char* at_;
  int* line_;
};

// Records the line of every object directly inside the top-level "fields" list.
class FieldLines {
 public:
  // Keeps the pointer and not the number: the count moves on while the parser runs, and each event
  // reads it afresh. The handlers return true because false would stop the parse.
  explicit FieldLines(const int* line) : line_(line) {}
  std::vector<int> lines;

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool start_object(size_t) {
    // In {"fields": [{"name": "Year"}]} the inner brace arrives with the stack at "{[" and
    // "fields" as the top key, so its line is recorded. Objects nested deeper find a longer stack
    // and are passed over. The test has to come before the push.
    if (stack_.size() == 2 && stack_[0] == '{' && stack_[1] == '[' && topKey_ == "fields") lines.push_back(*line_);
    stack_.push_back('{');
    return true;
  }
  bool key(std::string& key) {
    // Keys inside the fields themselves arrive at a greater depth and must not replace the
    // top-level key.
    if (stack_.size() == 1) topKey_ = key;
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(size_t) {
    stack_.push_back('[');
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  const int* line_;
  std::vector<char> stack_;
  std::string topKey_;
};

// Reading the bytes as unsigned matters: UTF-8 bytes from 0x80 up would be negative in a signed
// char and be taken for control characters.
bool HasControlCharacter(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// Why a name or choice cannot be used, or "" when it can.
std::string CheckLabel(const Json& value, const char* what) {
  // The type test must come first, since get_ref throws on a value that is not a string. The limit
  // below counts bytes, so a letter that takes two bytes in UTF-8 counts twice.
  if (!value.is_string()) return std::string(what) + " must be a text";
  const std::string& text = value.get_ref<const std::string&>();
  if (text.empty()) return std::string(what) + " is empty";
  if (text.size() > kMaxCountedLength) return std::string(what) + " is longer than 127 bytes";
  if (HasControlCharacter(text)) return std::string(what) + " holds a control character";
  return "";
}

// Writes one length byte and then the text: "Year" becomes the byte 4 and four letters. The text
// must have passed CheckLabel, or the length might not fit the byte.
void AppendCounted(std::string& out, std::string_view text) {
  out += static_cast<char>(text.size());
  out += text;
}

}  // namespace

std::optional<std::vector<SiteField>> ParseSiteFields(std::string_view text, std::string_view fileName,
                                                      std::string& error) {
  const std::string name(fileName);
  Json root;
  try {
    root = Json::parse(text);
  } catch (const Json::parse_error& e) {
    // The library counts bytes from 1, LineAt takes an offset from 0.
    size_t at = e.byte > 0 ? e.byte - 1 : 0;
    std::string what = e.what();
    // The library's message names the position in bytes; the line says it for people.
    size_t detail = what.find("syntax error");
    // Cutting the message at "syntax error" drops the library's own prefix with its exception
    // number and position.
    error = name + ":" + std::to_string(LineAt(text, at)) + ": " +
            (detail == std::string::npos ? std::string("not valid JSON") : what.substr(detail));
    return std::nullopt;
  }

  int line = 1;
  // The second pass sees text that has already parsed, so its result is not looked at; only the
  // recorded lines are used.
  FieldLines lines(&line);
  Json::sax_parse(LineCountingIterator(text.data(), &line), LineCountingIterator(text.data() + text.size(), &line),
                  &lines);
  auto fail = [&](int at, const std::string& message) {
    error = name + ":" + std::to_string(at) + ": " + message;
    return std::nullopt;
  };

  if (!root.is_object()) return fail(1, "expected an object with a \"fields\" list");
  auto list = root.find("fields");
  if (list == root.end() || !list->is_array()) return fail(1, "expected a \"fields\" list");

  std::vector<SiteField> fields;
  std::set<std::string> names;
  for (size_t i = 0; i < list->size(); ++i) {
    const Json& entry = (*list)[i];
    // Each entry before this one was an object, or the loop would have returned, so the recorded
    // lines and the list entries keep the same index.
    const int at = i < lines.lines.size() ? lines.lines[i] : 1;
    if (!entry.is_object()) return fail(at, "field " + std::to_string(i + 1) + " is not an object");
    SiteField field;
    field.line = at;
    auto nameValue = entry.find("name");
    if (nameValue == entry.end()) return fail(at, "field " + std::to_string(i + 1) + " has no name");
    if (std::string why = CheckLabel(*nameValue, "the field's name"); !why.empty()) return fail(at, why);
    field.name = nameValue->get<std::string>();
    // The catalogue keeps names in lower case: two names that differ only so are one field.
    if (!names.insert(ToLowerAscii(field.name)).second) return fail(at, "field \"" + field.name + "\" is declared twice");

    // The type may be left out; the field then keeps the default of SiteField. Any text other than
    // the two known types is refused.
    auto type = entry.find("type");
    if (type != entry.end()) {
      if (!type->is_string()) return fail(at, "the type of \"" + field.name + "\" must be \"Text\" or \"Choice\"");
      const std::string& t = type->get_ref<const std::string&>();
      if (EqualsNoCase(t, "Choice")) {
        field.choice = true;
      } else if (!EqualsNoCase(t, "Text")) {
        return fail(at, "the type of \"" + field.name + "\" is \"" + t + "\", not \"Text\" or \"Choice\"");
      }
    }
    auto values = entry.find("values");
    // Values given for a field that is not a choice are ignored without being checked. A choice
    // without values is accepted.
    if (field.choice && values != entry.end()) {
      if (!values->is_array()) return fail(at, "the values of \"" + field.name + "\" must be a list of texts");
      std::set<std::string> seen;
      for (const Json& value : *values) {
        if (std::string why = CheckLabel(value, "a value of the field"); !why.empty())
          return fail(at, why + " (\"" + field.name + "\")");
        // A repeated value is dropped quietly, unlike a repeated name, which is an error. The
        // first spelling stays: "Red", "red" leaves "Red".
        if (seen.insert(ToLowerAscii(value.get<std::string>())).second) field.values.push_back(value.get<std::string>());
      }
    }
    fields.push_back(std::move(field));
  }
  return fields;
}

std::optional<std::vector<SiteField>> ReadSiteFields(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  // Declaring fields is optional, so a missing file is no error. An empty file does open, and is
  // then refused as invalid JSON.
  if (!in) return std::vector<SiteField>{};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    error = path + ": cannot be read";
    return std::nullopt;
  }
  // Messages show the bare file name. Without a slash the search gives npos, and adding 1 wraps to
  // 0, which keeps the whole path.
  std::string fileName = path.substr(path.find_last_of('/') + 1);
  return ParseSiteFields(text.str(), fileName, error);
}

// One record per field: a choice Color with the value Red gives CHOICE, 5, Color, 3, Red, CR LF. A
// length byte may itself be 13 or 10, but checked texts are non-empty and free of control
// characters, so the pair CR LF appears only at the end of a record.
std::string FormFileBytes(const std::vector<SiteField>& fields) {
  std::string out;
  for (const SiteField& field : fields) {
    out += field.choice ? "CHOICE" : "TEXT";
    AppendCounted(out, field.name);
    for (const std::string& value : field.values)
      if (field.choice) AppendCounted(out, value);
    out += "\r\n";
  }
  return out;
}

// Works for element text and for attributes in double quotes; single quotes pass unchanged, so
// attributes built with the result must use double ones.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string FieldControlsHtml(const std::vector<SiteField>& fields) {
  if (fields.empty()) return "";
  std::string out = "<section class=\"panel\">\n<h2>Catalogue fields</h2>\n";
  for (size_t i = 0; i < fields.size(); ++i) {
    const SiteField& field = fields[i];
    // The number ties the controls of one field together: the first field gets f1 for its name and
    // v1 for its value, and op1 as well if it is a choice.
    const std::string n = std::to_string(i + 1);
    const std::string name = HtmlEscape(field.name);
    out += "<div class=\"field\">\n";
    out += "<label for=\"v" + n + "\">" + name + "</label>\n";
    out += "<input type=\"hidden\" name=\"f" + n + "\" value=\"" + name + "\">\n";
    if (field.choice) {
      out += "<input type=\"hidden\" name=\"op" + n + "\" value=\"or\">\n";
      // The box shows one row per value, kept between 1 and 8: no values give 1, three give 3,
      // twenty give 8 and a scroll bar.
      const size_t rows = std::min<size_t>(std::max<size_t>(field.values.size(), 1), 8);
      out += "<select name=\"v" + n + "\" id=\"v" + n + "\" multiple size=\"" + std::to_string(rows) + "\">\n";
      for (const std::string& value : field.values) out += "<option>" + HtmlEscape(value) + "</option>\n";
      out += "</select>\n";
    } else {
      out += "<input type=\"text\" name=\"v" + n + "\" id=\"v" + n + "\" size=\"30\">\n";
    }
    out += "</div>\n";
  }
  out += "</section>\n";
  return out;
}

}  // namespace publisher
