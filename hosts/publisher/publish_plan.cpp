#include "hosts/publisher/publish_internal.h"

namespace publisher {

void ReadFields(PublishRun& run) {
  std::string error;
  std::optional<std::vector<SiteField>> fields = ReadSiteFields((run.source / kFieldsFileName).string(), error);
  if (!fields) throw Failure{error};
  run.fields = std::move(*fields);
}

void PlanDocuments(PublishRun& run) {
  std::string error;
  std::optional<SitePlan> plan = PlanSite(run.source.string(), error);
  if (!plan) throw Failure{error};
  run.plan = std::move(*plan);
  for (const PlannedDocument& planned : run.plan.documents) {
    Document doc;
    doc.plan = planned;
    doc.sitePath = (run.generation / planned.siteRelative).string();
    doc.isPdf = planned.contentType == "application/pdf";
    run.documents.push_back(std::move(doc));
  }
}

}  // namespace publisher
