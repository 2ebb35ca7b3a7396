// Inside the engine only: how a document is laid out in a Xapian database, shared by index
// runs, searches and the search over a folder without an index. This is the one header that
// includes Xapian; nothing outside platform/dtengine may include it.
//
// A document holds:
//   - every indexed word as a term (tokenizer.h), with its positions; title words weigh
//     kTitleWdf times a body word;
//   - XFIRSTWORD at position 0 and XLASTWORD after the last word, both without weight;
//   - the boolean terms "P" + path (replacing by path) and "N" + lower-cased file name
//     (xfilter(name "...")); long values are cut and completed with a hash;
//   - as data, the path and the title (the document's own, else the file name).
#ifndef KAVRA_PLATFORM_DTENGINE_XAPIAN_INDEX_H
#define KAVRA_PLATFORM_DTENGINE_XAPIAN_INDEX_H

#include <xapian.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dtengine/document_words.h"

namespace dtengine {

inline constexpr unsigned kTitleWdf = 3;

std::string pathTerm(std::string_view path);
std::string fileNameTerm(std::string_view fileName);

struct DocumentData {
  std::string path;
  std::string title;
};
std::string encodeDocumentData(const DocumentData& data);
DocumentData decodeDocumentData(const std::string& data);

// The Xapian document of a file read into words.
Xapian::Document makeXapianDocument(const DocumentWords& words);

}  // namespace dtengine

#endif  // KAVRA_PLATFORM_DTENGINE_XAPIAN_INDEX_H
