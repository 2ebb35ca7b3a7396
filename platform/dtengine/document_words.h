// A document read by its format reader and split into words by the tokenizer: its title
// and, for every term, the positions where it occurs (tokenizer.h's numbering). The index
// turns this into a Xapian document; a search over a folder without an index matches
// queries against it directly.
#ifndef KAVRA_PLATFORM_DTENGINE_DOCUMENT_WORDS_H
#define KAVRA_PLATFORM_DTENGINE_DOCUMENT_WORDS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dtengine/extract.h"

namespace dtengine {

// A document stops being read past this many words (about 100 MB of text); what was read
// stays indexed and searchable.
inline constexpr uint32_t kMaxWordsPerDocument = 16'000'000;

// Lets an index run pace and stop the reading of one document.
class BuildControl {
 public:
  virtual ~BuildControl() = default;
  // Called as the words come in; false stops reading the document.
  virtual bool keepGoing(uint32_t wordsSoFar) = 0;
};

struct DocumentWords {
  ExtractStatus status = ExtractStatus::ok;
  std::string reason;       // why the document is skipped, or was cut short
  std::string path;
  std::string title;        // the document's own title, else the file name
  bool ownTitle = false;    // title came from the document
  uint32_t titleWords = 0;  // positions 1..titleWords are the title's
  uint32_t words = 0;       // positions taken, title included; XLASTWORD is at words + 1
  std::unordered_map<std::string, std::vector<uint32_t>> terms;  // ascending positions

  bool indexable() const { return status == ExtractStatus::ok || status == ExtractStatus::partial; }
};

// Reads path. status unsupported or failed: skip the document (reason says why).
DocumentWords readDocumentWords(const std::string& path, bool indexNumbers, BuildControl* control);

// The file name of a path (no folder), as it is and lower-cased (ASCII letters).
std::string fileNameOf(std::string_view path);
std::string lowerFileName(std::string_view path);

}  // namespace dtengine

#endif  // KAVRA_PLATFORM_DTENGINE_DOCUMENT_WORDS_H
