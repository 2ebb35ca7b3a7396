// Inside the engine only: how an index is stored and a document laid out in it, shared by
// index runs and searches. This is the one header that
// includes Xapian; nothing outside platform/dtengine may include it.
//
// A document holds:
//   - every indexed word as a term (tokenizer.h), without positions; a title word weighs
//     kTitleWdf times a body word;
//   - the terms XFIRSTWORD and XLASTWORD, without weight;
//   - the boolean terms "P" + path (replacing by path) and "N" + lower-cased file name
//     (xfilter(name "...")); long values are cut and completed with a hash;
//   - as data, the path and the title (the document's own, else the file name);
//   - beside the database, in the index file (index_file.h), the word positions of every
//     term, markers included, as one position record (position_store.h).
#ifndef KAVRA_PLATFORM_DTENGINE_XAPIAN_INDEX_H
#define KAVRA_PLATFORM_DTENGINE_XAPIAN_INDEX_H

#include <xapian.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dtengine/document_words.h"

namespace dtengine {

inline constexpr unsigned kTitleWdf = 3;
// The files of an index folder: the index itself (index_file.h, replaced whole by each run)
// and the lock a run holds.
inline constexpr const char* kIndexFileName = "kavra.idx";
inline constexpr const char* kLockFileName = "flintlock";

std::string pathTerm(std::string_view path);
std::string fileNameTerm(std::string_view fileName);

struct DocumentData {
  std::string_view path;
  std::string_view title;
};
// Views into `data`, which must outlive the result; a damaged record gives empty fields.
DocumentData decodeDocumentData(std::string_view data);

// The Xapian document of a file read into words, and its position record.
Xapian::Document makeXapianDocument(const DocumentWords& words);
std::string makePositionRecord(const DocumentWords& words);

}  // namespace dtengine

#endif  // KAVRA_PLATFORM_DTENGINE_XAPIAN_INDEX_H
