#include <nlohmann/json.hpp>

#include "hosts/publisher/home_page.h"
#include "hosts/publisher/publish_internal.h"
#include "search/engine/site_generation.h"

namespace publisher {

namespace {

// The lines of a form page that hold its hit mark-up fields, commented out until a site
// marks hits.
constexpr std::string_view kMarkupBegin = "<!-- lmfilter begin -->";
constexpr std::string_view kMarkupEnd = "<!-- lmfilter end -->";

// Switches on the hit mark-up of a form page: the comment lines between the two marker lines
// go, the marker comments stay.
std::string EnableHighlighting(std::string_view html) {
  std::string out;
  bool inside = false;
  size_t start = 0;
  while (start < html.size()) {
    size_t end = html.find('\n', start);
    end = end == std::string_view::npos ? html.size() : end + 1;
    std::string_view line = html.substr(start, end - start);
    std::string bare = TidyBlanks(std::string(line));
    if (bare == kMarkupBegin) inside = true;
    if (bare == kMarkupEnd) inside = false;
    if (!(inside && (bare == "<!--" || bare == "-->"))) out += line;
    start = end;
  }
  return out;
}

// The hit mark-up fields of a form page, with their marker comments; empty when it has none.
std::string MarkupFields(const std::string& page) {
  const size_t begin = page.find(kMarkupBegin);
  const size_t end = page.find(kMarkupEnd);
  if (begin == std::string::npos || end == std::string::npos || end < begin) return "";
  return page.substr(begin, end - begin) + std::string(kMarkupEnd) + "\n";
}

// A result page template with the form page's hit mark-up fields in place of its marker
// line, so that a search refined from the result page keeps its hits marked.
std::string WithHitMarkupFields(IPublisherPlugin* plugin, const std::string& page) {
  MemoryFile form;
  if (!plugin->WriteFormPage(&form)) return page;
  const std::string fields = MarkupFields(EnableHighlighting(form.text));
  const size_t marker = page.find("<!-- hit mark-up fields -->");
  if (fields.empty() || marker == std::string::npos) return page;
  const size_t lineEnd = page.find('\n', marker);
  return page.substr(0, marker) + fields + (lineEnd == std::string::npos ? "" : page.substr(lineEnd + 1));
}

// The documents a reader looks for: those the engine reads, not images or style sheets, nor a
// file that only its name calls text.
std::string HomePage(const PublishRun& run, const std::string& markupFields) {
  std::vector<HomeEntry> entries;
  for (const Document& doc : run.documents)
    if (doc.read && (doc.isPdf || doc.facts.readable))
      entries.push_back({doc.title, doc.plan.siteRelative, doc.plan.contentType, doc.plan.sourceRelative});
  return HomePageHtml(run.name, std::move(entries), markupFields);
}

}  // namespace

void WriteRuntime(PublishRun& run) {
  const fs::path runtime = run.generation / "kavra";
  std::error_code ec;
  fs::create_directories(runtime, ec);
  if (ec) throw Failure{"cannot make " + runtime.string() + ": " + ec.message()};
  for (const char* name : {"libsearch.so", "libdtengine.so", "libdtengine-readers.so", "libkavra-shell.so",
                           "liblumark.so", "form.htm", "result1.htm", "result2.htm"}) {
    const fs::path from = run.runtimeFolder / name;
    if (!fs::exists(from, ec)) {
      run.warnings.push_back(std::string(name) + " is not built: the site goes without it");
      continue;
    }
    // The result page's own search box marks hits as the form pages do.
    if (std::string_view(name) == "result1.htm" && run.plugin->IsHighlightingEnabled(run.index.string().c_str()))
      WriteAtomically(runtime / name, WithHitMarkupFields(run.plugin, ReadWhole(from)));
    else
      CopyAtomically(from, runtime / name);
  }
  WriteAtomically(runtime / "form.msc", FormFileBytes(run.fields));
}

void WritePages(PublishRun& run) {
  IPublisherPlugin* plugin = run.plugin;
  const bool highlight = plugin->IsHighlightingEnabled(run.index.string().c_str());
  auto page = [&](int (IPublisherPlugin::*write)(CFile*), const char* what) {
    MemoryFile file;
    if (!(plugin->*write)(&file)) throw Failure{std::string("the search library has no ") + what};
    return highlight ? EnableHighlighting(file.text) : file.text;
  };
  const std::string searchPage = page(&IPublisherPlugin::WriteFormPage, "search page");
  WriteAtomically(run.generation / "search.htm", searchPage);
  WriteAtomically(run.generation / "advanced.htm", page(&IPublisherPlugin::WriteFormHead, "structured search page") +
                                                 FieldControlsHtml(run.fields) +
                                                 page(&IPublisherPlugin::WriteFormTail, "structured search page"));

  // The help page and the images of the form and result pages.
  const fs::path pages = run.shareFolder / "site";
  std::error_code ec;
  if (!fs::is_directory(pages, ec)) throw Failure{"the site's pages are missing: " + pages.string()};
  for (fs::recursive_directory_iterator it(pages, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path to = run.generation / it->path().lexically_relative(pages);
    if (it->is_directory()) {
      fs::create_directories(to);
    } else if (it->is_regular_file()) {
      CopyAtomically(it->path(), to);
    }
  }

  const Document* home = nullptr;
  for (const Document& doc : run.documents)
    if (doc.plan.number == run.plan.home) home = &doc;
  if (!home) {
    WriteAtomically(run.generation / "index.htm", HomePage(run, highlight ? MarkupFields(searchPage) : ""));
    return;
  }
  const std::string target = home->plan.siteRelative;
  const std::string title = HtmlEscape(home->title);
  WriteAtomically(run.generation / "index.htm",
                  "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                  "<meta http-equiv=\"refresh\" content=\"0; url=" + target + "\">\n<title>" + title +
                      "</title>\n</head>\n<body>\n<p><a href=\"" + target + "\">" + title +
                      "</a></p>\n</body>\n</html>\n");
}

void WriteDocumentTable(PublishRun& run) {
  nlohmann::ordered_json table;
  table["home"] = run.plan.home;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Document& doc : run.documents) {
    list.push_back({{"number", doc.plan.number},
                    {"url", doc.plan.url()},
                    {"ext", doc.plan.ext},
                    {"type", doc.plan.contentType},
                    {"title", doc.title},
                    {"abstract", doc.abstract}});
  }
  table["documents"] = std::move(list);
  // Names that are not UTF-8 are written with replacement characters, not refused.
  WriteAtomically(run.generation / kSiteDocumentTable,
                  table.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
}

}  // namespace publisher
