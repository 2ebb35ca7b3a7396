#include "hosts/publisher/publish_internal.h"

namespace publisher {

void ReadFields(PublishRun& run) {
  std::string error;
  std::optional<std::vector<SiteField>> fields = ReadSiteFields((run.source / kFieldsFileName).string(), error);
  if (!fields) throw Failure{error};
  run.fields = std::move(*fields);
}

namespace {

// The numbers the current publish gave; none for a first publish. A site published before
// numbers were kept has no book: its files were numbered in path order, as a first publish
// numbers them, so an unchanged source keeps its numbers there too.
NumberBook PreviousNumbers(PublishRun& run) {
  if (run.previous.empty()) return {};
  const fs::path path = run.previous / kNumbersFile;
  std::error_code ec;
  if (!fs::exists(path, ec)) return {};
  std::optional<NumberBook> book = ParseNumberBook(ReadWhole(path));
  if (!book) {
    run.warnings.push_back(path.string() + " is damaged: the documents are numbered afresh, and their addresses change");
    return {};
  }
  return std::move(*book);
}

}  // namespace

void PlanDocuments(PublishRun& run) {
  std::string error;
  SitePlanOptions options;
  options.previous = PreviousNumbers(run);
  options.exclude = run.options.exclude;
  options.followLinks = run.options.followLinks;
  options.site = run.site.string();
  std::optional<SitePlan> plan = PlanSite(run.source.string(), error, options);
  if (!plan) throw Failure{error};
  run.plan = std::move(*plan);
  WriteAtomically(run.generation / kNumbersFile, NumberBookJson(run.plan.book));
  for (const PlannedDocument& planned : run.plan.documents) {
    Document doc;
    doc.plan = planned;
    doc.sitePath = (run.generation / planned.siteRelative).string();
    doc.isPdf = planned.contentType == "application/pdf";
    run.documents.push_back(std::move(doc));
  }
}

}  // namespace publisher
