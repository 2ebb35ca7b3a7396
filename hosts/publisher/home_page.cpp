#include "hosts/publisher/home_page.h"

#include <algorithm>

#include "hosts/publisher/site_fields.h"
#include "platform/shell/content_types.h"
#include "search/engine/text_util.h"

namespace publisher {

namespace {

// The same look as the form pages the search library serves, light or dark as the reader's
// desktop is.
constexpr const char* kHead = R"(<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
  :root { color-scheme: light dark; --accent: #1f5fa8; --link: #1f5fa8; --muted: #5b616b; --line: #c4c8ce; }
  @media (prefers-color-scheme: dark) {
    :root { --link: #8ab8f2; --muted: #a9b0ba; --line: #4b515a; }
  }
  body { margin: 0; font: 16px/1.5 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; }
  main { max-width: 46rem; margin: 0 auto; padding: 2rem 1rem 3rem; }
  h1 { font-size: 1.8rem; line-height: 1.25; margin: 0 0 1.25rem; overflow-wrap: anywhere; }
  h2 { font-size: 1.2rem; margin: 2.25rem 0 .5rem; }
  .query { display: flex; gap: .5rem; }
  .query input { flex: 1; min-width: 0; font: inherit; padding: .45rem .6rem;
                 border: 1px solid #8a8f98; border-radius: .35rem; }
  button { font: inherit; padding: .45rem 1.1rem; border: 0; border-radius: .35rem;
           background: var(--accent); color: #fff; cursor: pointer; }
  button:hover { filter: brightness(1.1); }
  input:focus-visible, button:focus-visible, a:focus-visible { outline: 3px solid var(--link); outline-offset: 2px; }
  .more { margin: .6rem 0 0; font-size: .95rem; }
  .documents { list-style: none; margin: 0; padding: 0; border-top: 1px solid var(--line); }
  .documents li { padding: .45rem 0; border-bottom: 1px solid var(--line); overflow-wrap: anywhere; }
  .kind, .path { margin-left: .5rem; color: var(--muted); font-size: .875rem; }
  a { color: var(--link); }
  .visually-hidden { position: absolute; width: 1px; height: 1px; overflow: hidden;
                     clip: rect(0 0 0 0); white-space: nowrap; }
</style>
)";

// The search box asks what the form page asks by default.
constexpr const char* kFormFields = R"(<input type="hidden" name="pos" value="0">
<input type="hidden" name="searchbutton" value="1">
<input type="hidden" name="number" value="1">
<input type="hidden" name="size" value="0">
<input type="hidden" name="abstract" value="1">
<input type="hidden" name="abstractlen" value="260">
<input type="hidden" name="relevance" value="1">
<input type="hidden" name="multiline" value="0">
<input type="hidden" name="space" value="0">
<input type="hidden" name="natural" value="0">
<input type="hidden" name="num" value="30">
)";

// What kind of document a link opens, as a result row names it: nothing for a page, else
// PDF, Word, PowerPoint, text, or the extension in capitals.
std::string Kind(const std::string& type, const std::string& path) {
  const size_t dot = path.find_last_of("./");
  const std::string ext = dot != std::string::npos && path[dot] == '.' ? path.substr(dot + 1) : "";
  switch (shell::DocumentKindOf(type, ext)) {
    case shell::DocumentKind::kHtml: return "";
    case shell::DocumentKind::kPdf: return "PDF";
    case shell::DocumentKind::kWord: return "Word";
    case shell::DocumentKind::kPowerPoint: return "PowerPoint";
    case shell::DocumentKind::kText: return "text";
    case shell::DocumentKind::kOther: break;
  }
  return ToUpperAscii(ext);
}

// A title as the list orders it: letter case ignored, a no-break space (as in "1.\u00a0Intro")
// taken for a space.
std::string SortForm(const std::string& title) {
  std::string form = ToLowerAscii(title);
  for (size_t at; (at = form.find("\xc2\xa0")) != std::string::npos;) form.replace(at, 2, " ");
  return form;
}

// Titles in the order a reader counts: a run of digits compares by its value, so that chapter
// 2 comes before chapter 10 and "1. Intro" before "1.1. Install".
bool TitleBefore(const std::string& a, const std::string& b) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      size_t endA = i, endB = j;
      while (endA < a.size() && digit(a[endA])) ++endA;
      while (endB < b.size() && digit(b[endB])) ++endB;
      // Leading zeros aside, the longer run is the larger number.
      size_t startA = i, startB = j;
      while (startA + 1 < endA && a[startA] == '0') ++startA;
      while (startB + 1 < endB && b[startB] == '0') ++startB;
      if (endA - startA != endB - startB) return endA - startA < endB - startB;
      if (int order = a.compare(startA, endA - startA, b, startB, endB - startB)) return order < 0;
      i = endA;
      j = endB;
      continue;
    }
    // Punctuation and blanks after a number come before more of it: "1. Intro" < "1.1. Install".
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

}  // namespace

std::string HomePageHtml(const std::string& siteName, std::vector<HomeEntry> entries,
                         const std::string& markupFields) {
  std::stable_sort(entries.begin(), entries.end(), [](const HomeEntry& a, const HomeEntry& b) {
    return TitleBefore(SortForm(a.title), SortForm(b.title));
  });
  const std::string name = HtmlEscape(siteName);
  std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + name +
                     "</title>\n" + kHead + "</head>\n<body>\n<main>\n<h1>" + name + "</h1>\n";
  page += "<form name=\"SearchDll\" method=\"post\" action=\"search.dll?SearchEx\" accept-charset=\"utf-8\" "
          "role=\"search\">\n";
  page += kFormFields;
  page += markupFields;
  page += "<div class=\"query\">\n<label for=\"q\" class=\"visually-hidden\">Search for</label>\n"
          "<input type=\"search\" id=\"q\" name=\"q\" size=\"30\" autofocus>\n"
          "<button type=\"submit\">Search</button>\n</div>\n</form>\n";
  page += "<p class=\"more\"><a href=\"advanced.htm\">Advanced search</a> &middot; "
          "<a href=\"hint.htm\">Help on search</a></p>\n";
  page += "<h2>" + std::string(entries.size() == 1 ? "1 document" : std::to_string(entries.size()) + " documents") +
          "</h2>\n";
  if (!entries.empty()) {
    page += "<ul class=\"documents\">\n";
    for (const HomeEntry& entry : entries) {
      const std::string kind = Kind(entry.contentType, entry.path);
      // A title that is the file's own name needs its folder at most.
      const size_t slash = entry.path.rfind('/');
      const bool named = entry.title == entry.path.substr(slash == std::string::npos ? 0 : slash + 1);
      const bool showPath = !entry.path.empty() && !(named && slash == std::string::npos);
      page += "<li><a href=\"" + HtmlEscape(entry.address) + "\">" + HtmlEscape(entry.title) + "</a>" +
              (kind.empty() ? "" : "<span class=\"kind\">" + kind + "</span>") +
              (showPath ? "<span class=\"path\">" + HtmlEscape(entry.path) + "</span>" : "") + "</li>\n";
    }
    page += "</ul>\n";
  }
  page += "</main>\n</body>\n</html>\n";
  return page;
}

}  // namespace publisher
