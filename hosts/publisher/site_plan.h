// Where every file of a source folder goes on the published site: document n lives at
// docs/kvrXXXXX/kvrYYYYY.ext (XXXXX = n / 256 and YYYYY = n in five or more lower-case hex
// digits, ext in lower case). A file keeps the number an earlier publish gave it while its
// path is the same, so its address lasts; new files take new numbers, in the order of their
// sorted relative paths, never one that a removed file had. The first publish numbers from 1.
#ifndef KAVRA_HOSTS_PUBLISHER_SITE_PLAN_H
#define KAVRA_HOSTS_PUBLISHER_SITE_PLAN_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace publisher {

// The file that describes the catalogue fields; it lies in SOURCE and is not a document.
inline constexpr const char* kFieldsFileName = "kavra-fields.json";

struct PlannedDocument {
  int32_t number = 0;
  std::string sourceRelative;  // "fruit/kiwi.html", '/'-separated
  std::string sourcePath;      // SOURCE/fruit/kiwi.html
  std::string ext;             // "html": the source's extension in lower case, without dot
  std::string contentType;     // "text/html": the system's MIME database, or text by content
  std::string siteRelative;    // "docs/kvr00000/kvr00001.html"
  std::string url() const { return "/" + siteRelative; }
};

// The numbers an earlier publish gave, by source path, and the next one it had not given.
struct NumberBook {
  std::map<std::string, int32_t, std::less<>> numbers;
  int32_t next = 1;
};

// The book as a publish keeps it ({"next": N, "numbers": {"fruit/kiwi.html": 7, ...}}), and
// back. A damaged text gives nullopt.
std::string NumberBookJson(const NumberBook& book);
std::optional<NumberBook> ParseNumberBook(std::string_view text);

struct SitePlanOptions {
  NumberBook previous;  // empty: number from 1
};

struct SitePlan {
  std::vector<PlannedDocument> documents;  // in number order
  int32_t home = 0;                        // the home document's number; 0 when none
  NumberBook book;                         // the numbers of this plan, for the next one
  // Files left out, with the reason ("hidden name", "symbolic link to a folder", ...).
  std::vector<std::pair<std::string, std::string>> leftOut;

  const PlannedDocument* FindBySourceRelative(std::string_view relative) const;
  // The same, ignoring the letter case of ASCII letters; only when exactly one file matches.
  const PlannedDocument* FindBySourceRelativeNoCase(std::string_view relative) const;

  std::map<std::string, size_t, std::less<>> bySource;
  std::map<std::string, std::vector<size_t>, std::less<>> bySourceLower;
};

// "docs/kvr00012/kvr01234.htm" for document 0x1234 with extension "htm".
std::string SiteRelativePath(int32_t number, std::string_view ext);

// Numbers every file below source. Names beginning with "." (and what lies in such folders)
// are left out, as are the fields file at the top and folders reached through a symbolic
// link. The home document is the top-level index.html or index.htm, else none (the
// publisher then writes a home page of its own). Fails (message in error) when source cannot be read.
std::optional<SitePlan> PlanSite(const std::string& source, std::string& error,
                                 const SitePlanOptions& options = {});

}  // namespace publisher

#endif  // KAVRA_HOSTS_PUBLISHER_SITE_PLAN_H
