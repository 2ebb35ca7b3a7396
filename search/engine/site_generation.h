// How a published site changes under its readers. Every publish writes a complete new copy
// of the site (documents, document table, catalogue, index, pages, runtime) beside the one
// being served, and one rename makes it current:
//
//   SITE/kavra-generations/N/    one publish, complete
//   SITE/kavra-current           a symbolic link to kavra-generations/N: the one switch
//   SITE/NAME                    a symbolic link to kavra-current/NAME, for every NAME of a
//                                publish (docs, index, kavra, kavra-site.json, search.htm, ...)
//
// So the site's addresses stay as they were, and a reader sees one publish or the next,
// never a mixture. A reader that keeps things open (the viewer's document table, the search
// extension's catalogue and options) asks SiteGeneration before each request and reads them
// again when it has changed.
#ifndef KAVRA_SEARCH_ENGINE_SITE_GENERATION_H
#define KAVRA_SEARCH_ENGINE_SITE_GENERATION_H

#include <sys/stat.h>

#include <string>

inline constexpr const char* kSiteGenerationsFolder = "kavra-generations";
inline constexpr const char* kSiteCurrentLink = "kavra-current";
inline constexpr const char* kSiteDocumentTable = "kavra-site.json";

// A text that changes whenever the site at root (ending with '/') is published anew: the
// identity of the document table that is current. One stat; also right for a site laid out
// by hand or by an older publisher, whose table is replaced in place. "" without a table.
inline std::string SiteGeneration(const std::string& root) {
  if (root.empty()) return {};
  const std::string table = root.back() == '/' ? root + kSiteDocumentTable : root + "/" + kSiteDocumentTable;
  struct stat info {};
  if (::stat(table.c_str(), &info) != 0) return {};
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) +
         ":" + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + ":" +
         std::to_string(info.st_ctim.tv_sec) + "." + std::to_string(info.st_ctim.tv_nsec);
}

#endif  // KAVRA_SEARCH_ENGINE_SITE_GENERATION_H
