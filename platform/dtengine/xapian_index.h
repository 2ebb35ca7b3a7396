// Inside the engine only: how an index is stored and a document laid out in it, shared by
// index runs and searches. This is the one header that
// includes Xapian; nothing outside platform/dtengine may include it.
//
// A document holds:
//   - every indexed word as a term (tokenizer.h), without positions, its wdf weighed by the
//     fields it stands in (ranking.h);
//   - the terms XFIRSTWORD and XLASTWORD, without weight;
//   - the boolean terms "P" + path (replacing by path) and "N" + lower-cased file name
//     (xfilter(name "...")); long values are cut and completed with a hash;
//   - as data, the path and the title (the document's own, else the file name);
//   - in value slot kPathSlot, the path: equal scores rank by it, so the order of a result
//     list never depends on the order the index run's threads happened to write in;
//   - beside the database, in the index file (index_file.h), the word positions of every
//     term, markers included, by term (term_positions.h); kBoilerplateTerm's "positions"
//     there are the document's boilerplate runs.
#ifndef KAVRA_PLATFORM_DTENGINE_XAPIAN_INDEX_H
#define KAVRA_PLATFORM_DTENGINE_XAPIAN_INDEX_H

#include <xapian.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dtengine/document_words.h"
#include "platform/dtengine/term_positions.h"

namespace dtengine {

// In the positions: the body positions that are boilerplate (navigation, headers,
// footers, blocks repeated across the site: document_words.h's TextZone), as ascending pairs
// [first, end): the run first .. end - 1, then the next run. Runs are apart (end < next
// first). Snippets and abstracts leave these words out. Not a Xapian term: no query reaches it.
inline constexpr std::string_view kBoilerplateTerm = "XBOILERPLATE";
inline constexpr Xapian::valueno kPathSlot = 0;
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

// The Xapian document of a file read into words.
Xapian::Document makeXapianDocument(const DocumentWords& words);
// Its positions as an index run keeps them until it commits: every term (the markers and
// kBoilerplateTerm too) with its encoded positions, in no order.
std::string makePositionRecord(const DocumentWords& words);
// Adds the terms of such a record to builder, as document doc; false for a damaged record.
bool addPositionRecord(TermListsBuilder& builder, uint32_t doc, std::string_view record);

}  // namespace dtengine

#endif  // KAVRA_PLATFORM_DTENGINE_XAPIAN_INDEX_H
