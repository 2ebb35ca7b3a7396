// What the publisher learns of a document through the engine's own format readers: its title
// and its properties (HTML meta tags, Word, PowerPoint and PDF document properties), read
// the same way the index run reads them.
#ifndef KAVRA_HOSTS_PUBLISHER_DOCUMENT_FACTS_H
#define KAVRA_HOSTS_PUBLISHER_DOCUMENT_FACTS_H

#include <string>
#include <utility>
#include <vector>

namespace publisher {

struct DocumentFacts {
  bool readable = false;  // a reader took the file and read something of it
  std::string reason;     // why not, when not readable
  std::string title;      // the document's own title, blanks tidied; empty when it has none
  // (lower-case name, value) in the order the reader gave them.
  std::vector<std::pair<std::string, std::string>> properties;

  // The values of the property name (any letter case), blanks tidied, empty ones left out.
  std::vector<std::string> Values(const std::string& name) const;
};

// Reads the title and the properties; the body is read only as far as needed for them.
DocumentFacts ReadDocumentFacts(const std::string& path);

// Whether the engine has a reader for the file: a format it knows by name, or text by its
// bytes.
bool EngineReads(const std::string& path);

// Leading and trailing blanks removed, every run of blanks and line breaks made one space.
std::string TidyBlanks(const std::string& text);

}  // namespace publisher

#endif  // KAVRA_HOSTS_PUBLISHER_DOCUMENT_FACTS_H
