// What the document table says of each document: its title (its own, else its file name) and
// its abstract (a page's description or its own first paragraph, else the start of its text),
// and the properties the catalogue takes its field
// values from.
#include "hosts/publisher/html_abstract.h"
#include "hosts/publisher/publish_internal.h"
#include "platform/shell/content_types.h"

namespace publisher {

namespace {

constexpr int kExtractBufferBytes = 4096;

// Whether the plug-in takes a type under each of its names: it turns scripts away as
// "application/x-javascript", which the MIME database calls "application/javascript".
bool PluginTakes(IPublisherPlugin& plugin, const std::string& type) {
  for (const std::string& name : shell::ContentTypeNames(type))
    if (!plugin.IsIndexable(name.c_str())) return false;
  return true;
}

}  // namespace

void ReadDocuments(PublishRun& run) {
  run.display.Line("Reading titles, fields and abstracts");
  // The engine's readers run on all cores; the plug-in, as its publisher's, on this thread.
  for (Document& doc : run.documents) {
    doc.title = fs::path(doc.plan.sourceRelative).filename().string();
    doc.indexable = !doc.isPdf && PluginTakes(*run.plugin, doc.plan.contentType);
  }
  ForEachDocument(run, [](Document& doc) {
    // A type the plug-in takes is indexed only in a format the engine reads: text by its
    // bytes, whatever its name, but not a font or a database file.
    if (doc.indexable) doc.indexable = EngineReads(doc.sitePath);
    doc.read = doc.isPdf || doc.indexable;
    if (!doc.read) return;
    doc.facts = ReadDocumentFacts(doc.sitePath);
    if (!doc.facts.title.empty()) doc.title = doc.facts.title;
    // A page's abstract is what it says of itself: its description, else its own text.
    if (doc.plan.contentType == "text/html") {
      std::vector<std::string> description = doc.facts.Values("description");
      doc.abstract = CutAtWord(description.empty() ? ReadHtmlAbstractText(doc.sitePath) : description[0],
                               kAbstractCharacters);
    }
  });
  std::vector<char> buffer(kExtractBufferBytes);
  for (Document& doc : run.documents) {
    run.CheckInterrupted();
    if (!doc.read || !doc.abstract.empty()) continue;
    if (run.plugin->ExtractText(0, doc.sitePath.c_str(), buffer.data(), static_cast<int>(buffer.size())))
      doc.abstract = CutAtWord(TidyBlanks(buffer.data()), kAbstractCharacters);
  }
}

}  // namespace publisher
