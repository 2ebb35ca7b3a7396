// Writes a site's catalogue: which documents have which value in each structured-search
// field, as the search extension and the viewer's search window read it from the site's
// index folder: "kavraf.dat" (the field directory), "kavraf.idx" (the sorted value pages
// of every field) and "kavraf.wdf" (the posting lists).
//
// Field names are stored in lower case (ASCII letters), values with Unicode case folding
// (search/engine/case_fold.h); a text (not "Choice") field also stores, for every word of a
// value after its first, the value from that word on, so that a search for the beginning of
// any word finds it. The keys of a field are sorted by unsigned bytes, every posting list
// ascending without repeats. Each page's first u32, which readers of the original format do
// not read, holds its entry count and kFoldedKeys: readers fold what is asked for the same
// way only on such pages, and read older sites' pages (ASCII lower case) as before.
#ifndef KAVRA_HOSTS_PUBLISHER_CATALOG_WRITER_H
#define KAVRA_HOSTS_PUBLISHER_CATALOG_WRITER_H

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct CatalogStatus {
  bool ok = true;
  std::string error;  // what went wrong, for the user; empty when ok
  explicit operator bool() const { return ok; }
  static CatalogStatus Failed(std::string message) { return {false, std::move(message)}; }
};

class CCatalogWriter {
 public:
  static constexpr uint32_t kDefaultPageSize = 4096;
  // In a page's first u32: the keys are case-folded and text fields carry word suffixes.
  static constexpr uint32_t kFoldedKeys = 0x80000000u;

  struct Options {
    uint32_t pageSize = kDefaultPageSize;  // bytes per value page; a value needs its length + 13
    bool utf16Directory = false;           // directory strings as marked UTF-16LE text
  };

  CCatalogWriter() : CCatalogWriter(Options{}) {}
  explicit CCatalogWriter(Options options) : m_options(options) {}

  // Declares a field, or changes the type of one declared before. "Choice" fields match a
  // value exactly; any other type matches every value that begins with the text asked for.
  // Refused: an empty name, a NUL in the name or the type.
  CatalogStatus AddField(std::string_view name, std::string_view type);

  // Document `doc` has `value` in the declared field `field` (any letter case). Refused: an
  // unknown field, an empty value, a value with a NUL, a value too long for a page.
  CatalogStatus AddValue(std::string_view field, std::string_view value, uint32_t doc);

  // Writes the three files into the existing folder, replacing those there. The new files
  // are written under temporary names first, so a failure leaves the old ones in place.
  CatalogStatus Write(const std::string& folder) const;

  // The three files' contents, as Write stores them.
  struct Files {
    std::string directory, pages, postings;
  };
  CatalogStatus Build(Files& files) const;

 private:
  struct Field {
    std::string type;
    std::map<std::string, std::vector<uint32_t>> values;  // folded value -> documents as added
  };

  Options m_options;
  std::map<std::string, Field> m_fields;  // by lower-case name
};

#endif  // KAVRA_HOSTS_PUBLISHER_CATALOG_WRITER_H
