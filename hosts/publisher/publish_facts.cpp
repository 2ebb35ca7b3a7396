// What the document table says of each document: its title (its own, else its file name) and
// its abstract (the start of its text), and the properties the catalogue takes its field
// values from.
#include "hosts/publisher/publish_internal.h"

namespace publisher {

namespace {

constexpr size_t kAbstractCharacters = 260;
constexpr int kExtractBufferBytes = 4096;

// The first characters of UTF-8 text (a character is a lead byte and its continuations).
std::string Utf8Prefix(std::string_view text, size_t characters) {
  size_t end = 0, count = 0;
  while (end < text.size()) {
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) {
      if (count == characters) break;
      ++count;
    }
    ++end;
  }
  return std::string(text.substr(0, end));
}

}  // namespace

void ReadDocuments(PublishRun& run) {
  run.display.Line("Reading titles, fields and abstracts");
  // The engine's readers run on all cores; the plug-in, as its publisher's, on this thread.
  for (Document& doc : run.documents) {
    doc.title = fs::path(doc.plan.sourceRelative).filename().string();
    doc.read = doc.isPdf || run.plugin->IsIndexable(doc.plan.contentType.c_str());
  }
  ForEachDocument(run, [](Document& doc) {
    if (!doc.read) return;
    doc.facts = ReadDocumentFacts(doc.sitePath);
    if (!doc.facts.title.empty()) doc.title = doc.facts.title;
  });
  std::vector<char> buffer(kExtractBufferBytes);
  for (Document& doc : run.documents) {
    run.CheckInterrupted();
    if (!doc.read) continue;
    if (run.plugin->ExtractText(0, doc.sitePath.c_str(), buffer.data(), static_cast<int>(buffer.size()))) {
      std::string abstract = Utf8Prefix(buffer.data(), kAbstractCharacters);
      while (!abstract.empty() && abstract.back() == ' ') abstract.pop_back();
      doc.abstract = std::move(abstract);
    }
  }
}

}  // namespace publisher
