/*
 * Stateless helpers for the text of HTTP: comparing names, splitting request targets, naming
 * statuses, and writing and reading dates. Comparison, percent-decoding and content types are
 * handed to shared routines, while the rest is worked out here.
 */
#include "hosts/viewer/http_text.h"

#include <cstdio>
#include <cstring>

#include "platform/isapi/url_decode.h"
#include "platform/shell/content_types.h"
#include "search/engine/text_util.h"

namespace viewer {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) { return EqualsNoCase(a, b); }

bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix) {
  // The size test must come first: with a longer suffix the unsigned subtraction would wrap
  // around.
  return text.size() >= suffix.size() &&
         EqualsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

std::string DecodeUrlPath(std::string_view path) { return PercentDecode(path); }

void SplitTarget(std::string_view target, std::string* path, std::string* query) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() >= scheme.size() && EqualsIgnoreCase(target.substr(0, scheme.size()), scheme)) {
      size_t slash = target.find_first_of("/?", scheme.size());
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
      if (!target.empty() && target[0] == '?') {
        path->assign("/");
        query->assign(target.substr(1));
        return;
      }
      break;
    }
  }
  // Only the first question mark separates: "/a?b?c" gives "/a" and "b?c".
  size_t mark = target.find('?');
  if (mark == std::string_view::npos) {
    path->assign(target);
    query->clear();
  } else {
    path->assign(target.substr(0, mark));
    query->assign(target.substr(mark + 1));
  }
}

std::string ContentTypeFor(std::string_view file_name) { return shell::ContentTypeForName(file_name); }

std::string_view StatusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    // Any status outside the table still gets a text, so a bare "299" from an extension goes out
    // as "299 Unknown".
    default: return "Unknown";
  }
}

std::string FormatHttpDate(std::time_t time) {
  // Fixed English names keep the date independent of the locale. Time 0 gives "Thu, 01 Jan 1970
  // 00:00:00 GMT".
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  gmtime_r(&time, &tm);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return text;
}

std::optional<std::time_t> ParseHttpDate(std::string_view text) {
  // strptime reads month and day names of the C locale, which the server never changes.
  std::string copy(text);
  static constexpr const char* kForms[] = {
      "%a, %d %b %Y %H:%M:%S GMT",  // IMF-fixdate
      "%A, %d-%b-%y %H:%M:%S GMT",  // RFC 850
      "%a %b %e %H:%M:%S %Y",       // asctime
  };
  for (const char* form : kForms) {
    // Each form starts from a cleared tm, as a failed attempt may have filled some fields.
    std::tm tm{};
    const char* end = strptime(copy.c_str(), form, &tm);
    // The form must use up the whole text, so trailing characters are refused. timegm reads the
    // fields as UTC, whereas mktime would apply the local time zone.
    if (end != nullptr && *end == '\0') return timegm(&tm);
  }
  return std::nullopt;
}

}  // namespace viewer
