/*
 * Turns a request's parameter text into records, answers typed lookups on them and writes them
 * back out as query or page text. CFormServer::CallFunction runs ParseParamText through
 * ParseParams; GetString, GetInt, Set and SetInt then reach a record through Find.
 * CParam::StoredText prefers the raw value over the owned one, so code that changes a record must
 * also clear the raw pointer. Reading decodes a copy each time, and BuildQueryString encodes that
 * copy afresh.
 */
#include "search/server/params.h"

#include <climits>
#include <cstring>

#include "platform/isapi/url_decode.h"
#include "search/engine/text_util.h"

namespace {

// The C locale's white space; bytes from 0x80 are never white space.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsPlain(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// ---- CParam ----------------------------------------------------------------------------

std::string CParam::GetName() const { return rawName ? std::string(rawName) : name; }

std::string CParam::GetValue() const { return UrlDecode(std::string_view(StoredText())); }

// Works on the encoded text, so an escape ends the number: "12%35" gives 12, not 125.
int32_t CParam::GetIntValue() const {
  const char* p = StoredText();
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Saturate rather than overflow: what a 32-bit atol gives for too many digits.
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Capping one above INT32_MAX lets "-2147483648" come out exactly, and doing it inside the
    // loop keeps value * 10 within int64_t however many digits follow.
    if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

// ---- CParamList ------------------------------------------------------------------------

CParam* CParamList::AddRaw(const char* rawName, const char* rawValue) {
  auto param = std::make_unique<CParam>();
  param->rawName = rawName;
  param->rawValue = rawValue;
  // Records are held by pointer, so those handed out earlier stay valid when the vector grows.
  params_.push_back(std::move(param));
  return params_.back().get();
}

CParam* CParamList::Add(std::string_view name, const char* value) {
  CParam* param = AddRaw(nullptr, nullptr);
  param->name = std::string(name);
  if (value) param->value = UrlEncode(value);
  return param;
}

CParam* CParamList::AddInt(std::string_view name, int32_t number) {
  CParam* param = AddRaw(nullptr, nullptr);
  param->name = std::string(name);
  // Stored unencoded because GetIntValue does not decode: as "%2d5", -5 would read as 0.
  param->value = std::to_string(number);
  return param;
}

CParam* CParamList::Set(std::string_view name, const char* value) {
  CParam* param = Find(name);
  if (!param) return Add(name, value);
  param->value = value ? UrlEncode(value) : std::string();
  param->rawValue = nullptr;
  return param;
}

CParam* CParamList::SetInt(std::string_view name, int32_t number) {
  CParam* param = Find(name);
  if (!param) return AddInt(name, number);
  param->value = std::to_string(number);
  param->rawValue = nullptr;
  return param;
}

CParam* CParamList::Find(std::string_view name) const {
  for (const auto& param : params_)
    if (EqualsNoCase(param->GetName(), name)) return param.get();
  return nullptr;
}

std::string CParamList::GetString(std::string_view name, std::string_view fallback) const {
  const CParam* param = Find(name);
  // A record with an empty value yields "", not the fallback, which is why GetQueryText tests for
  // an empty q itself.
  return param ? param->GetValue() : std::string(fallback);
}

int32_t CParamList::GetInt(std::string_view name, int32_t fallback) const {
  const CParam* param = Find(name);
  return param ? param->GetIntValue() : fallback;
}

CParam* CParamList::First() {
  cursor_ = 0;
  return At(cursor_);
}

CParam* CParamList::Next() {
  // The cursor stops at Count(), so further calls keep returning null. It starts on record 0, so
  // Next without First skips that record.
  if (cursor_ < params_.size()) ++cursor_;
  return At(cursor_);
}

CParam* CParamList::FindFirst(std::string_view name) {
  cursor_ = 0;
  for (; cursor_ < params_.size(); ++cursor_)
    if (EqualsNoCase(params_[cursor_]->GetName(), name)) return params_[cursor_].get();
  return nullptr;
}

CParam* CParamList::FindNext(std::string_view name) {
  // Steps past the previous match first; otherwise the same record would be found again.
  if (cursor_ < params_.size()) ++cursor_;
  for (; cursor_ < params_.size(); ++cursor_)
    if (EqualsNoCase(params_[cursor_]->GetName(), name)) return params_[cursor_].get();
  return nullptr;
}

std::string CParamList::UrlEncode(std::string_view text) { return ::UrlEncode(text); }

// ---- Parsing ---------------------------------------------------------------------------

int ParseParamText(char* text, char delimiter, CParamList* list) {
  if (!text || !list) return kParseOk;
  // With '&' as delimiter, "q=a+b&n=5" gives q the value "a+b" and n the value "5": the '=' and
  // '&' become terminators and the values stay encoded.
  enum { kExpectName, kInName, kInValue } state = kExpectName;
  CParam* current = nullptr;
  bool quoted = false;
  for (char* p = text; *p; ++p) {
    const char c = *p;
    switch (state) {
      case kExpectName:
        if (c == '\'' || c == '=') return kParseMissingQuote;
        if (IsSpace(c)) break;
        // Added before any '=' is seen, so a bare name stays in the list without a value.
        current = list->AddRaw(p, nullptr);
        state = kInName;
        break;
      case kInName:
        // White space ends a name: "a b=1" gives a without a value and b with "1".
        if (IsSpace(c)) {
          *p = '\0';
          state = kExpectName;
        } else if (c == '=') {
          *p = '\0';
          state = kInValue;
          quoted = false;
        } else if (c == '\'') {
          return kParseMissingQuote;
        }
        break;
      case kInValue:
        if (c == delimiter) {
          // The delimiter cannot be part of a quoted value: "q='a&b'" fails here, with q already
          // in the list.
          if (quoted) return kParseMissingQuote;
          *p = '\0';
          state = kExpectName;
        } else if (c == '\'') {
          if (!quoted) {
            quoted = true;
            current->rawValue = p + 1;
          } else {
            *p = '\0';
            quoted = false;
            state = kExpectName;
          }
        } else if (IsSpace(c)) {
          if (!quoted) {
            *p = '\0';
            state = kExpectName;
          }
        } else if (!current->rawValue) {
          // Set at the first character only. In "a=&b=1" the delimiter comes first, so a keeps a
          // null rawValue and reads as "".
          current->rawValue = p;
        }
        break;
    }
  }
  return kParseOk;
}

// ---- Codecs ----------------------------------------------------------------------------

char* UrlDecode(char* text) {
  if (!text) return text;
  // The decoded text is never longer than the encoded one.
  const std::string decoded = PercentDecode(text, kUrlPlusIsSpace);
  // The source is a separate string, so the copy cannot overlap; the extra byte is the terminator.
  std::memcpy(text, decoded.c_str(), decoded.size() + 1);
  return text;
}

std::string UrlDecode(std::string_view text) {
  std::string decoded = PercentDecode(text, kUrlPlusIsSpace);
  // As the in-place form reads: a decoded zero byte ends the text.
  decoded.resize(std::strlen(decoded.c_str()));
  return decoded;
}

std::string UrlEncode(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  // The unsigned type keeps c >> 4 within 0 to 15; a negative char would index before kHex. "a-b
  // c" becomes "a%2db+c".
  for (unsigned char c : text) {
    if (c == ' ') {
      out += '+';
    } else if (IsPlain(c)) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string HtmlEscape(std::string_view text) {
  if (text.find_first_of("<>\"&") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  // A single pass over the source leaves the '&' of inserted entities alone, but text escaped
  // earlier is escaped again: "&lt;" becomes "&amp;lt;".
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string BuildQueryString(const CParamList& list) {
  std::string out;
  for (size_t i = 0; i < list.Count(); ++i) {
    const CParam* param = list.At(i);
    // Decoded first so that escapes are not doubled: a stored "a%2Fb" goes out as "a%2fb", not
    // "a%252Fb".
    std::string value = param->GetValue();
    if (value.empty()) continue;
    if (!out.empty()) out += '&';
    out += param->GetName();
    out += '=';
    out += UrlEncode(value);
  }
  return out;
}

std::string GetQueryText(const CParamList& list) {
  std::string query = list.GetString("q", "");
  return query.empty() ? list.GetString("search", "") : query;
}
