// The site catalogue: which documents have which value in each structured-search field.
//
// A published site carries three files in its index folder: "kavraf.dat" (the field
// directory), "kavraf.idx" (per field, sorted value pages) and "kavraf.wdf" (posting lists
// of document numbers). Fields of the type "Choice" match a value exactly; fields of any
// other type match every key that begins with the value. Field names are compared in lower
// case (ASCII letters); values with Unicode case folding, where the writer folded the keys
// (and gave text fields a key for every word of a value on, so the beginning of any word
// matches), else, on sites published before, in ASCII lower case as they were written.
//
// Missing or damaged files never fail a search: a damaged directory makes an empty
// catalogue, a field whose page block does not fit its file has no values, and a lookup
// that meets a damaged page or posting list matches no document. Every read is checked
// against the file's size before anything is allocated for it. The damage is noted
// (IsDamaged), so that a result page and the host's standard error can say so.
//
// Not thread-safe: the page cache and the files are shared state of one owner.
#ifndef KAVRA_SEARCH_ENGINE_CATALOG_H
#define KAVRA_SEARCH_ENGINE_CATALOG_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "search/engine/field_condition.h"
#include "search/engine/hit_list.h"

class CCatalogField;  // catalog_internal.h

// A catalogue file open for reading. A file that could not be opened reads as empty.
class CCatalogFile {
 public:
  CCatalogFile() = default;
  ~CCatalogFile();
  CCatalogFile(const CCatalogFile&) = delete;
  CCatalogFile& operator=(const CCatalogFile&) = delete;

  bool Open(const std::string& path);  // false when the file cannot be opened
  void Adopt(int fd);                  // takes over an open descriptor (fuzzing, tests)
  void Close();
  bool IsOpen() const { return m_fd >= 0; }

  uint64_t Size() const { return m_size; }  // as it was when opened
  // Copies up to `count` bytes from `offset`; returns how many it copied (fewer at the end
  // of the file, 0 when the file is not open).
  size_t ReadAt(uint64_t offset, void* buffer, size_t count) const;

 private:
  int m_fd = -1;
  uint64_t m_size = 0;
};

// The catalogue reader over three open files, which the owner keeps open for its lifetime.
class CCatalog {
 public:
  // Reads the whole directory.
  CCatalog(const CCatalogFile& directory, const CCatalogFile& pages,
           const CCatalogFile& postings);
  ~CCatalog();
  CCatalog(const CCatalog&) = delete;
  CCatalog& operator=(const CCatalog&) = delete;

  // Adds to `set` (ascending) the documents whose field matches value. True in every
  // outcome this reader produces: unknown field, no match, damaged data (nothing added).
  bool Lookup(const std::string& fieldName, const std::string& value, CDocSet& set);

  // The field stored under `name` exactly as the directory spells it, or null.
  CCatalogField* FindField(const std::string& name) const;
  std::vector<std::string> FieldNames() const;

  // True once the directory, a field's page block or what a lookup read was malformed.
  bool IsDamaged() const { return m_bDamaged; }

 private:
  const CCatalogFile& m_pages;
  const CCatalogFile& m_postings;
  std::map<std::string, std::unique_ptr<CCatalogField>> m_fields;
  bool m_bDamaged = false;
  bool m_bDamagedField = false;  // a field's page block does not fit the pages file
};

// The catalogue state of its two owners, the search server and the viewer's results frame:
// the three files and the reader, opened on the first lookup from <root>/index and kept
// until the owner is destroyed or closes them (a re-published site has new files).
class CCatalogOwner {
 public:
  explicit CCatalogOwner(std::string root = "");
  ~CCatalogOwner();
  CCatalogOwner(const CCatalogOwner&) = delete;
  CCatalogOwner& operator=(const CCatalogOwner&) = delete;

  // The site root the first lookup opens the catalogue under; no effect once it is open.
  void SetRoot(std::string root) { m_strRoot = std::move(root); }
  bool IsOpen() const { return m_pCatalog != nullptr; }
  // Closes the files and drops the reader; the next lookup opens them again.
  void Close();

  // Opens the catalogue if need be, then CCatalog::Lookup. The first lookup that finds the
  // files missing or damaged says so on standard error.
  bool LookupField(const std::string& field, const std::string& value, CDocSet& set);

  // True when a lookup found a file missing or malformed data: its conditions may have
  // found too little.
  bool IsDamaged() const;

  // Fills `result` (passed empty) with the documents the conditions select, left to right:
  // the condition at position 0 seeds the result, each later one is joined to it by union
  // when the connector of the condition before it is "or" (any case), else by
  // intersection. Conditions without a value are skipped. True when at least one condition
  // had a value and every lookup succeeded; a failed lookup stops at once.
  bool EvaluateConditions(std::span<const CFieldCondition> conditions, CDocSet& result);

 private:
  void Open();

  std::string m_strRoot;
  CCatalogFile m_fileDirectory;
  CCatalogFile m_filePages;
  CCatalogFile m_filePostings;
  bool m_bFilesMissing = false;
  bool m_bReported = false;  // standard error has said the catalogue is damaged
  std::unique_ptr<CCatalog> m_pCatalog;  // declared last: it refers to the files
};

#endif  // KAVRA_SEARCH_ENGINE_CATALOG_H
