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
  NumberBook previous;               // empty: number from 1
  std::vector<std::string> exclude;  // --exclude patterns (see PlanSite)
  bool followLinks = false;          // also links whose target lies outside SOURCE
  std::string site;                  // SITE, canonical: never published through a link
};

struct SitePlan {
  std::vector<PlannedDocument> documents;  // in number order
  int32_t home = 0;                        // the home document's number; 0 when none
  NumberBook book;                         // the numbers of this plan, for the next one
  // Files and folders left out: the source-relative path, why ("hidden name", "a FIFO", ...)
  // and, for a link, where it leads.
  struct LeftOut {
    std::string path, reason, detail;
  };
  std::vector<LeftOut> leftOut;

  const PlannedDocument* FindBySourceRelative(std::string_view relative) const;
  // The same, ignoring the letter case of ASCII letters; only when exactly one file matches.
  const PlannedDocument* FindBySourceRelativeNoCase(std::string_view relative) const;

  std::map<std::string, size_t, std::less<>> bySource;
  std::map<std::string, std::vector<size_t>, std::less<>> bySourceLower;
};

// "docs/kvr00012/kvr01234.htm" for document 0x1234 with extension "htm".
std::string SiteRelativePath(int32_t number, std::string_view ext);

// Numbers every file below source. Left out, each named in leftOut with the reason: names
// beginning with "." (and what lies in such folders), the fields file at the top, what an
// --exclude pattern matches (a pattern without '/' matches the name of a file or folder at
// any depth; one with '/' the path from SOURCE's top, '*' not crossing a '/'; a trailing '/'
// matches folders only), FIFOs, sockets and devices, broken links, link loops, unreadable
// folders, and symbolic links whose target lies outside SOURCE unless followLinks. A link
// that is followed publishes what it leads to at the link's own path. The home document is
// the top-level index.html or index.htm, else none (the publisher then writes a home page of
// its own). Fails (message in error) when source cannot be read.
std::optional<SitePlan> PlanSite(const std::string& source, std::string& error,
                                 const SitePlanOptions& options = {});

}  // namespace publisher

#endif  // KAVRA_HOSTS_PUBLISHER_SITE_PLAN_H
