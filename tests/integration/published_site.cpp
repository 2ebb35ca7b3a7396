/*
 * Builds a complete site folder out of fixtures, runs a viewer process over it, and takes apart
 * what comes back as plain text. BuildPublishedSite fills the folder and its index first, and
 * SiteViewer::Start is then given that folder. For a search, a test can turn a page's form into
 * fields with SubmittedFields, change them with SetField and encode them with FormEncode.
 * FetchToClose and GetClosing bring an answer back whole, and the link and query helpers read its
 * mark-up. Those helpers work by string search and regex rather than a parser, so they depend on
 * how the pages are written.
 */
#include "tests/integration/published_site.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/isapi/url_decode.h"
#include "tests/websearch/site_fixture.h"

namespace integration {

namespace {

namespace fs = std::filesystem;
using viewer_test::ReadFile;
using viewer_test::WriteFile;

// A document the site adds to the web-search fixture's twenty.
struct ExtraDocument {
  // Fixes both the file's place and its address, through DocumentUrl, so it must differ from every
  // number the fixture already uses.
  int number;
  const char* ext;
  const char* type;
  const char* title;
  const char* abstract;
  // Path of the file to copy; the copy is named after number and ext, not after this.
  std::string source;
};

std::vector<ExtraDocument> ExtraDocuments() {
  const std::string documents = KAVRA_FIXTURE_DOCUMENTS;
  return {
      {kWordDocument, "doc", "application/msword", "Orchard report (Word)",
       "The season's report as the office wrote it.", documents + "/report.doc"},
      {kPdfDocument, "pdf", "application/pdf", "Orchard report (PDF)",
       "The season's report, ready to print.", documents + "/report.pdf"},
      {kAccentDocument, "htm", "text/html", "Café notes from Zürich",
       "A lakeside café & its crème brûlée.", std::string(KAVRA_INTEGRATION_FIXTURES) + "/cafe.htm"},
  };
}

// The search page as a site that asks for hit highlighting has it: the two hidden mark-up
// fields taken out of their comment.
std::string EnableHighlighting(const std::string& page) {
  // Lines are compared whole, so only a comment sign alone on its line, between the two markers,
  // is dropped. What stood between the signs becomes live mark-up; the marker lines themselves
  // stay.
  std::istringstream in(page);
  std::string out;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "<!-- lmfilter begin -->") inside = true;
    if (line == "<!-- lmfilter end -->") inside = false;
    if (inside && (line == "<!--" || line == "-->")) continue;
    out += line + "\n";
  }
  return out;
}

// The whitespace required before the name keeps "name" from matching inside "data-name". Only
// double-quoted values are found, and a missing attribute gives the same empty string as an empty
// one.
std::string Attribute(const std::string& tag, const char* name) {
  std::regex pattern(std::string("\\s") + name + "=\"([^\"]*)\"", std::regex::icase);
  std::smatch match;
  return std::regex_search(tag, match, pattern) ? HtmlUnescape(match[1].str()) : std::string();
}

// Needed beside Attribute because a bare "checked" has no value to read; the character after the
// name stops a longer name from matching.
bool HasAttribute(const std::string& tag, const char* name) {
  return std::regex_search(tag, std::regex(std::string("\\s") + name + "[\\s>=]", std::regex::icase));
}

}  // namespace

// Folder and file are both in hex, with 256 numbers to a folder: 300 with "htm" gives
// /docs/kvr00001/kvr0012c.htm. An empty ext leaves the final dot in place, which LinkTo relies on.
std::string DocumentUrl(int number, std::string_view ext) {
  char url[64];
  std::snprintf(url, sizeof url, "/docs/kvr%05x/kvr%05x.", number / 256, number);
  return url + std::string(ext);
}

// The folder must not hold an earlier site: these copies throw when a target file already exists.
// Returns the site's path without a trailing slash.
std::string BuildPublishedSite(const std::string& folder) {
  const std::string fixture = KAVRA_FIXTURE_SITE;
  const std::string site = folder + "/site";
  const std::string root = site + "/";
  fs::create_directories(root);
  fs::copy(fixture + "/docs", root + "docs", fs::copy_options::recursive);
  fs::copy(KAVRA_SITE_RESOURCES, site, fs::copy_options::recursive);

  nlohmann::json table = nlohmann::json::parse(ReadFile(fixture + "/kavra-site.json"));
  for (const ExtraDocument& extra : ExtraDocuments()) {
    // copy_file makes no directories, so the folder for this number must already have come with
    // the fixture's docs. The leading slash is cut because root ends in one.
    fs::copy_file(extra.source, root + DocumentUrl(extra.number, extra.ext).substr(1));
    table["documents"].push_back({{"number", extra.number},
                                  {"url", DocumentUrl(extra.number, extra.ext)},
                                  {"ext", extra.ext},
                                  {"type", extra.type},
                                  {"title", extra.title},
                                  {"abstract", extra.abstract}});
  }
  // The table and pages are written after the resources are copied, so these versions stand, and
  // before BuildIndex is run over the folder.
  WriteFile(root + "kavra-site.json", table.dump(1));
  WriteFile(root + "search.htm", EnableHighlighting(ReadFile(KAVRA_FORM_PAGE)));
  WriteFile(root + "index.htm",
            "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Orchard notes</title>"
            "<meta http-equiv=\"refresh\" content=\"0; url=docs/kvr00000/kvr00001.htm\"></head>"
            "<body><p><a href=\"docs/kvr00000/kvr00001.htm\">Orchard notes</a> &middot; "
            "<a href=\"search.htm\">Search</a></p></body></html>\n");

  // The work folder lies beside the site, not in it, and is removed once the index is built.
  const std::string work = folder + "/index-work";
  fs::create_directories(work);
  websearch::BuildIndex(root, work);
  fs::remove_all(work);
  websearch::WriteCatalogue(fixture + "/catalog.json", root + "index");
  return site;
}

// Takes the files from the directory that holds the search library, so all of them must be there;
// a missing one throws. Overwriting lets it run again on the same site.
void CopySearchRuntime(const std::string& site) {
  const std::string runtime = site + "/kavra/";
  fs::create_directories(runtime);
  const fs::path libraries = fs::path(KAVRA_SEARCH_LIBRARY).parent_path();
  for (const char* name : {"libsearch.so", "liblumark.so", "libdtengine.so", "libdtengine-readers.so",
                           "libkavra-shell.so", "form.htm", "result1.htm", "result2.htm"})
    fs::copy_file(libraries / name, runtime + name, fs::copy_options::overwrite_existing);
}

std::unique_ptr<SiteViewer> SiteViewer::Start(const std::string& site, const std::string& folder,
                                              std::string* error,
                                              const std::vector<std::string>& extra_arguments,
                                              Libraries libraries) {
  auto viewer = std::unique_ptr<SiteViewer>(new SiteViewer);
  viewer->temp_ = folder + "/viewer-tmp";
  viewer->open_log_ = folder + "/opened.txt";
  fs::create_directories(viewer->temp_);
  const std::string recorder = folder + "/open-recorder.sh";
  // The script appends its first argument to the log as one line, which Opened reads back. The
  // log's path stands in single quotes in the script, so it may hold spaces but no single quote.
  WriteFile(recorder, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + viewer->open_log_ + "'\n");
  fs::permissions(recorder, fs::perms::owner_all);

  // The process takes the environment it starts with; ours is put back at once.
  const std::string own_tmpdir = viewer_test::TempFolder();
  // The environment belongs to the whole test process, so two calls of Start must not overlap.
  setenv("TMPDIR", viewer->temp_.c_str(), 1);
  setenv("KAVRA_OPEN_COMMAND", recorder.c_str(), 1);
  std::vector<std::string> arguments = {site, "--port", "0"};
  if (libraries == Libraries::kBuild)
    arguments.insert(arguments.end(), {"--extension", KAVRA_SEARCH_LIBRARY, "--filter", KAVRA_LUMARK_LIBRARY});
  // Added before the search for "--pdf" below, so that a test's own choice is seen and the default
  // is left out.
  arguments.insert(arguments.end(), extra_arguments.begin(), extra_arguments.end());
  // The recorder stands in for the desktop's reader, unless a test asks otherwise.
  if (std::find(arguments.begin(), arguments.end(), "--pdf") == arguments.end())
    arguments.insert(arguments.end(), {"--pdf", "reader"});
  viewer->process_ = viewer_test::ViewerProcess::Start(arguments, error);
  setenv("TMPDIR", own_tmpdir.c_str(), 1);
  unsetenv("KAVRA_OPEN_COMMAND");
  // Checked only after the environment is put back, so a failed start does not leave the changed
  // values behind. The caller gets null, with the reason left to error.
  if (!viewer->process_) return nullptr;
  return viewer;
}

// Directory order is unspecified, so callers should not rely on the order of the names. A folder
// that can't be opened gives an empty list, because the error code overload does not throw.
std::vector<std::string> SiteViewer::CaptureFiles() const {
  std::vector<std::string> found;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(work_folder(), ignored)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("LMK", 0) == 0 || name.find(".lumark") != std::string::npos) found.push_back(name);
  }
  return found;
}

// Another process writes the log, so it is polled: up to 1000 tries with 10 ms between them, about
// ten seconds. When time runs out the lines found so far are returned, so the caller must check
// how many there are.
std::vector<std::string> SiteViewer::Opened(size_t count) const {
  std::vector<std::string> lines;
  for (int tries = 0; tries < 1000; ++tries) {
    // Each try reads the log from its start, so lines kept from the last try would be counted
    // twice.
    lines.clear();
    std::istringstream in(ReadFile(open_log_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return lines;
}

// Works out what a browser would send for the first form on the page, with query typed into the
// field "q". A page without a complete form gives no fields.
FormFields SubmittedFields(const std::string& page, const std::string& query) {
  size_t form_start = page.find("<form");
  size_t form_end = page.find("</form>", form_start);
  if (form_start == std::string::npos || form_end == std::string::npos) return {};
  // What a comment holds is no control.
  static const std::regex kComment(R"(<!--[\s\S]*?-->)");
  // Comments go first, so the two highlighting fields count only on a page that EnableHighlighting
  // has opened up.
  const std::string form = std::regex_replace(page.substr(form_start, form_end - form_start), kComment, "");
  FormFields fields;
  static const std::regex kControl(R"(<input\b[^>]*>|<select\b[^>]*>[\s\S]*?</select>)", std::regex::icase);
  for (std::sregex_iterator it(form.begin(), form.end(), kControl), end; it != end; ++it) {
    const std::string control = it->str();
    // Only the opening tag is searched for the name, so that attributes of the options inside a
    // select are not taken for its own.
    const std::string tag = control.substr(0, control.find('>') + 1);
    const std::string name = Attribute(tag, "name");
    if (name.empty()) continue;
    if (control.rfind("<select", 0) == 0) {
      static const std::regex kSelected(R"(<option\b[^>]*\sselected[^>]*>([^<]*))", std::regex::icase);
      std::smatch option;
      // A select with no option marked as selected is left out altogether.
      if (!std::regex_search(control, option, kSelected)) continue;
      std::string value = Attribute(option.str(), "value");
      // An option without a value, or with an empty one, sends its text instead.
      fields.emplace_back(name, value.empty() ? HtmlUnescape(option[1].str()) : value);
      continue;
    }
    const std::string type = Attribute(tag, "type");
    if (type == "submit") continue;
    // A radio button or checkbox is sent only when checked, so of a radio group just the marked
    // choice remains.
    if ((type == "radio" || type == "checkbox") && !HasAttribute(tag, "checked")) continue;
    fields.emplace_back(name, name == "q" ? query : Attribute(tag, "value"));
  }
  return fields;
}

// Changes the first field of that name where it stands, keeping the order; later duplicates are
// left alone. An unknown name is added at the end.
void SetField(FormFields& fields, const std::string& name, const std::string& value) {
  for (auto& [key, old] : fields)
    if (key == name) {
      old = value;
      return;
    }
  fields.emplace_back(name, value);
}

// Encodes byte by byte in the manner of an HTML form: q with "kiwi & vine" gives q=kiwi+%26+vine,
// and a UTF-8 é becomes %C3%A9.
std::string FormEncode(const FormFields& fields) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    for (const std::string* part : {&name, &value}) {
      // The bytes must be unsigned: a negative char would be invalid for isalnum and would give a
      // wrong index into kHex.
      for (unsigned char c : *part) {
        if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
          out += static_cast<char>(c);
        } else if (c == ' ') {
          out += '+';
        } else {
          out += '%';
          out += kHex[c >> 4];
          out += kHex[c & 15];
        }
      }
      // Compares addresses, not text, so the equals sign follows the name even when name and value
      // are equal.
      if (part == &name) out += '=';
    }
  }
  return out;
}

// One pass that never rereads its own output, so "&amp;lt;" becomes "&lt;" and not "<". Entities
// outside the table are copied unchanged.
std::string HtmlUnescape(std::string_view text) {
  static const std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&') {
      for (const auto& [entity, c] : kEntities)
        if (text.substr(i, entity.size()) == entity) {
          out += c;
          i += entity.size();
          replaced = true;
          break;
        }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

std::string UrlDecode(std::string_view text) { return PercentDecode(text, kUrlPlusIsSpace); }

std::vector<std::string> DocumentLinks(const std::string& page) {
  // A plain scan: links carry a kilobyte of mark-up each, too long for std::regex.
  std::string lower = page;
  // Lower-casing byte by byte keeps the length, so a position found in this copy is valid in page,
  // from which the link is taken in its own case.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::vector<std::string> links;
  const std::string kStart = "href=\"/docs/";
  for (size_t at = lower.find(kStart); at != std::string::npos; at = lower.find(kStart, at + 1)) {
    // Skips the six characters of href=" so that the link begins at /docs/.
    size_t begin = at + 6;
    size_t end = page.find('"', begin);
    if (end == std::string::npos) break;
    links.push_back(HtmlUnescape(std::string_view(page).substr(begin, end - begin)));
  }
  return links;
}

std::string LinkTo(const std::string& page, int number) {
  // The URL ends in its dot, so the prefix matches this number with whatever extension and query
  // follow.
  const std::string url = DocumentUrl(number, "");
  for (const std::string& link : DocumentLinks(page))
    if (link.rfind(url, 0) == 0) return link;
  return "";
}

// Finds the image by its ALT text, then goes back to the nearest HREF before it, so the image must
// stand inside its link. Both attribute names are matched in capitals only.
std::string PagingLink(const std::string& page, std::string_view alt) {
  size_t at = page.find("ALT=\"" + std::string(alt) + "\"");
  if (at == std::string::npos) return "";
  size_t href = page.rfind("HREF=\"", at);
  if (href == std::string::npos) return "";
  href += 6;
  return HtmlUnescape(page.substr(href, page.find('"', href) - href));
}

// Returns the value still encoded; UrlDecode turns it into text. A name without an equals sign
// gives an empty string, while an absent name gives nullopt.
std::optional<std::string> QueryValue(std::string_view url, std::string_view name) {
  size_t question = url.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  // A paging link names its command first: search.dll?SearchEx?q=...&pos=...
  std::string_view query = url.substr(question + 1);
  while (!query.empty()) {
    // Splitting at '?' as well as '&' cuts SearchEx?q=frost&pos=10 into SearchEx, q=frost and
    // pos=10, so q is found although the command comes first.
    size_t end = query.find_first_of("&?");
    std::string_view pair = query.substr(0, end);
    size_t equals = pair.find('=');
    if (pair.substr(0, equals) == name)
      return std::string(equals == std::string_view::npos ? "" : pair.substr(equals + 1));
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// Returns nullopt when no blank line ends the headers. The body is all that follows that line,
// exactly as received, with no transfer coding undone.
std::optional<viewer_test::HttpResponse> ParseAnswer(const std::string& bytes) {
  size_t head_end = bytes.find("\r\n\r\n");
  size_t body_start = head_end + 4;
  if (head_end == std::string::npos) return std::nullopt;
  viewer_test::HttpResponse response;
  std::istringstream head(bytes.substr(0, head_end));
  std::string line;
  std::getline(head, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  response.status_line = line;
  // In "HTTP/1.1 200 OK" the code starts at offset 9 and ends at 12, hence the length needed
  // before it is read.
  if (line.size() >= 12) response.status = std::atoi(line.c_str() + 9);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    // A value of spaces only makes the search return npos, and erase then clears the whole string.
    value.erase(0, value.find_first_not_of(' '));
    response.headers.emplace_back(line.substr(0, colon), value);
  }
  response.body = bytes.substr(body_start);
  return response;
}

// Reads until the server closes the connection, so the request itself must ask for that, as
// GetClosing does. A failed connection, send or read gives nullopt, as does an answer that can't
// be parsed.
std::optional<viewer_test::HttpResponse> FetchToClose(int port, const std::string& request) {
  viewer_test::HttpConnection connection(port);
  if (!connection.connected() || !connection.Send(request)) return std::nullopt;
  std::optional<std::string> bytes = connection.ReadToClose(30000);
  if (!bytes) return std::nullopt;
  return ParseAnswer(*bytes);
}

std::optional<viewer_test::HttpResponse> GetClosing(int port, const std::string& target) {
  return FetchToClose(port, viewer_test::RequestText("GET", target, "Connection: close\r\n"));
}

// Moves on by one character after each match, so overlapping ones count: "aa" occurs twice in
// "aaa".
size_t Occurrences(std::string_view text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace integration
