// Request parameters of the search service and the text codecs it writes links and pages
// with.
//
// A CParamList is filled either by ParseParamText, which cuts a writable request text into
// names and values in place (the records point into that text, so the list must not outlive
// it), or by code that rebuilds a request (Add, Set). Values are held URL-encoded either way;
// reading one decodes a copy.
#ifndef KAVRA_SEARCH_SERVER_PARAMS_H
#define KAVRA_SEARCH_SERVER_PARAMS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CParam {
 public:
  // The record's name: where the parser found it, else `name`.
  std::string GetName() const;
  // The stored text URL-decoded. The record is not changed.
  std::string GetValue() const;
  // The stored text read without decoding as atol reads it: leading white space, a sign,
  // digits up to the first other character; 0 without digits. Saturates at 32 bits.
  int32_t GetIntValue() const;

  const char* rawName = nullptr;   // into the parsed text, or null
  const char* rawValue = nullptr;  // into the parsed text, or null (no value given)
  std::string name;                // for records made by code
  std::string value;               // URL-encoded, for records made or changed by code

 private:
  const char* StoredText() const { return rawValue ? rawValue : value.c_str(); }
};

class CParamList {
 public:
  CParamList() = default;
  CParamList(const CParamList&) = delete;
  CParamList& operator=(const CParamList&) = delete;

  CParam* AddRaw(const char* rawName, const char* rawValue);
  // Appends a record named `name` holding UrlEncode(value); value may be null (empty).
  CParam* Add(std::string_view name, const char* value);
  CParam* Add(std::string_view name, const std::string& value) { return Add(name, value.c_str()); }
  CParam* AddInt(std::string_view name, int32_t number);
  // Replaces the value of the first record of this name (its raw value is dropped), or adds
  // one.
  CParam* Set(std::string_view name, const char* value);
  CParam* Set(std::string_view name, const std::string& value) { return Set(name, value.c_str()); }
  CParam* SetInt(std::string_view name, int32_t number);

  // The first record of this name, letter case ignored.
  CParam* Find(std::string_view name) const;
  std::string GetString(std::string_view name, std::string_view fallback) const;
  // A record with an empty value gives 0, not the fallback.
  int32_t GetInt(std::string_view name, int32_t fallback) const;

  // Iteration in insertion order. FindFirst/FindNext visit the records of one name and share
  // the cursor with First/Next. Null past the end.
  CParam* First();
  CParam* Next();
  CParam* FindFirst(std::string_view name);
  CParam* FindNext(std::string_view name);

  size_t Count() const { return params_.size(); }
  CParam* At(size_t index) const { return index < params_.size() ? params_[index].get() : nullptr; }

  static std::string UrlEncode(std::string_view text);

 private:
  std::vector<std::unique_ptr<CParam>> params_;
  size_t cursor_ = 0;
};

// The result of ParseParamText: 0, or 6 for a quote in the wrong place (what the server's
// dispatch calls callMissingQuote). Records added before an error stay in the list.
constexpr int kParseOk = 0;
constexpr int kParseMissingQuote = 6;

// Cuts text into name=value records separated by delimiter, writing terminators into it.
// Values may be quoted with '\'', which lets them hold white space. text may be null.
int ParseParamText(char* text, char delimiter, CParamList* list);

// '+' -> space, %XX -> the byte; a '%' without two hex digits after it stays. In place;
// returns text.
char* UrlDecode(char* text);
std::string UrlDecode(std::string_view text);
// Space -> '+', letters, digits and '_' kept, every other byte -> %xx (lower-case hex).
std::string UrlEncode(std::string_view text);
// < > " & as entities; other bytes unchanged.
std::string HtmlEscape(std::string_view text);
// name=UrlEncode(value) for every record with a non-empty value, joined by '&'; names as
// stored.
std::string BuildQueryString(const CParamList& list);
// The free-text query of a request: q, or search when q is empty.
std::string GetQueryText(const CParamList& list);

#endif  // KAVRA_SEARCH_SERVER_PARAMS_H
