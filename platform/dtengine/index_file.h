// The index file: one file in the index folder holding the Xapian database of the terms and
// the word positions of every document.
//
//   header (kHeaderBytes): magic, version, offsets and sizes below
//   positions: the word positions by term (term_positions.h)
//   text:      the highest docid N, N + 2 record offsets (8 bytes each, from the start of the
//              records), then each document's text record (snippet_text.h) by docid
//   words:     the fuzzy lookup of the terms that are words (word_list.h); absent (offset 0
//              in the header) in files written before it was kept
//   database:  a single-file Xapian database, embedded at a 64 KiB boundary
//
// Positions live beside the database, not in it, because a search needs them for many
// documents at once: from a mapped file they cost no look-up and no copy, where Xapian's
// own positional tables cost a B-tree descent per term and document. A run writes a whole
// new file and renames it over the old one, so readers always see one complete index.
#ifndef KAVRA_PLATFORM_DTENGINE_INDEX_FILE_H
#define KAVRA_PLATFORM_DTENGINE_INDEX_FILE_H

#include <xapian.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dtengine/term_positions.h"

namespace dtengine {

// An open index file: the database and the mapped positions and texts. Not thread-safe (the
// Xapian database is not); open one per thread.
class IndexFile {
 public:
  // Opens folder's index file; throws when it is missing or damaged.
  explicit IndexFile(const std::string& path);
  ~IndexFile();
  IndexFile(const IndexFile&) = delete;
  IndexFile& operator=(const IndexFile&) = delete;

  Xapian::Database& database() { return db_; }
  // The word positions of every document, by term.
  const TermLists& positions() const { return positions_; }
  // The fuzzy lookup of the words among the positions' terms; empty when the file has none.
  std::string_view fuzzyWords() const { return fuzzy_words_; }
  // The text record of a document; empty for a docid without one.
  std::string_view text(Xapian::docid doc) const { return text_.get(doc); }

 private:
  // One section of records by docid.
  struct Section {
    std::string_view records;             // the record bytes
    const unsigned char* offsets = nullptr;
    uint64_t max_docid = 0;
    std::string_view get(Xapian::docid doc) const;
  };
  static Section readSection(const char* at, uint64_t bytes, const std::string& path);

  Xapian::Database db_;
  const char* map_ = nullptr;
  size_t map_size_ = 0;
  TermLists positions_;
  Section text_;
  std::string_view fuzzy_words_;
};

// One database to merge into a new index file, with the word positions of its documents
// (sections by source docid, in docid order: a document's terms all in one of them).
struct IndexSource {
  Xapian::Database db;
  std::vector<const TermLists*> positions;
  std::function<std::string_view(Xapian::docid)> text;  // may be empty: no text records
};

// Writes the sources, merged (documents renumbered source after source), as the index file
// `path`: into `path`.new first, flushed, then renamed over `path`.
void writeIndexFile(const std::string& path, const std::vector<IndexSource>& sources);

}  // namespace dtengine

#endif  // KAVRA_PLATFORM_DTENGINE_INDEX_FILE_H
