/*
 * Gathers the values that the documents hold for the site's fields and writes them as the
 * catalogue into the index folder. A refused field ends the publish, while a refused value is left
 * out with a warning.
 */
#include <map>

#include "hosts/publisher/catalog_writer.h"
#include "hosts/publisher/publish_internal.h"
#include "search/engine/text_util.h"

namespace publisher {

void WriteCatalogue(PublishRun& run) {
  CCatalogWriter catalogue;
  for (SiteField& field : run.fields) {
    if (CatalogStatus s = catalogue.AddField(field.name, field.choice ? "Choice" : "Text"); !s)
      throw Failure{"field \"" + field.name + "\": " + s.error};
    std::map<std::string, std::string> found;  // lower case -> as first written
    for (const Document& doc : run.documents) {
      for (const std::string& value : doc.facts.Values(field.name)) {
        if (CatalogStatus s = catalogue.AddValue(field.name, value, static_cast<uint32_t>(doc.plan.number)); !s) {
          run.warnings.push_back(doc.plan.sourceRelative + ": " + field.name + " left out: " + s.error);
          continue;
        }
        // emplace keeps the first spelling: "Red" followed by "red" leaves "Red" as the one choice
        // offered, and the map puts the choices in order of their lower-case form.
        found.emplace(ToLowerAscii(value), value);
        ++run.fieldValues;
      }
    }
    // A Choice field that lists no values offers those its documents have.
    if (field.choice && field.values.empty())
      for (const auto& [lower, value] : found)
        if (value.size() <= 127 && value.find_first_of("\r\n") == std::string::npos) field.values.push_back(value);
  }
  if (CatalogStatus s = catalogue.Write(run.index.string()); !s) throw Failure{"the catalogue: " + s.error};
}

}  // namespace publisher
