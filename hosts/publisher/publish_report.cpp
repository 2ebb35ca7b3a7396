#include <cstdio>
#include <map>
#include <set>

#include "hosts/publisher/publish_internal.h"
#include "search/engine/file_util.h"

namespace publisher {

namespace {

std::string FormatSize(uint64_t bytes) {
  char text[32];
  if (bytes >= 1024 * 1024)
    std::snprintf(text, sizeof text, "%.1f MB", bytes / (1024.0 * 1024.0));
  else
    std::snprintf(text, sizeof text, "%.1f KB", bytes / 1024.0);
  return text;
}

std::string FormatSeconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

}  // namespace

void PrintSummary(PublishRun& run) {
  std::fflush(stdout);
  for (const std::string& warning : run.warnings) std::fprintf(stderr, "kavra-publish: warning: %s\n", warning.c_str());
  if (run.options.quiet) return;

  // Why documents are not in the main index run, with a few of their names.
  std::map<std::string, std::vector<std::string>> skipped;
  std::set<size_t> engineSkipped(run.engineSkipped.begin(), run.engineSkipped.end());
  int pdfFiles = 0;
  for (size_t i = 0; i < run.documents.size(); ++i) {
    const Document& doc = run.documents[i];
    if (doc.isPdf) {
      ++pdfFiles;
      continue;
    }
    std::string reason;
    if (doc.listRefused) {
      reason = "the plug-in did not take its path";
    } else if (!doc.indexed) {
      reason = "not indexed: " + doc.plan.contentType;
    } else if (engineSkipped.count(i)) {
      reason = doc.facts.readable || doc.facts.reason.empty() ? "the engine could not read it" : doc.facts.reason;
    }
    if (!reason.empty()) skipped[reason].push_back(doc.plan.sourceRelative);
  }
  int skippedCount = 0;
  for (const auto& [reason, names] : skipped) skippedCount += static_cast<int>(names.size());

  std::printf("Published %s as %s\n", run.source.c_str(), run.site.c_str());
  std::printf("  documents   %zu\n", run.documents.size());
  std::printf("  indexed     %d\n", run.indexedCount);
  std::printf("  skipped     %d\n", skippedCount);
  for (const auto& [reason, names] : skipped) {
    std::string examples;
    for (size_t i = 0; i < names.size() && i < 3; ++i) examples += (i ? ", " : "") + names[i];
    if (names.size() > 3) examples += ", ...";
    std::printf("    %4zu  %s (%s)\n", names.size(), reason.c_str(), examples.c_str());
  }
  std::string pdfNote;
  if (pdfFiles > 0) {
    if (!run.pdfOn)
      pdfNote = ", not indexed: PDF indexing is off";
    else if (!FileExists(run.pdfProgram))
      pdfNote = ", not indexed: no PDF indexing program at " + run.pdfProgram;
    else if (!run.pdfStatus.empty())
      pdfNote = ": " + run.pdfStatus;
  }
  std::printf("  PDF files   %d%s\n", pdfFiles, pdfNote.c_str());
  std::string fieldNames;
  for (const SiteField& field : run.fields) fieldNames += (fieldNames.empty() ? "" : ", ") + field.name;
  std::printf("  fields      %zu%s\n", run.fields.size(), run.fields.empty() ? "" : (" (" + fieldNames + "; " +
                                                                                 std::to_string(run.fieldValues) + " values)").c_str());
  std::printf("  links       %d rewritten\n", run.linksRewritten);
  std::printf("  index size  %s\n", FormatSize(GetFolderSize(run.index.string())).c_str());
  std::printf("  time        %s (copying %s, extracting %s, indexing %s)\n", FormatSeconds(run.totalSeconds).c_str(),
              FormatSeconds(run.copySeconds).c_str(), FormatSeconds(run.readSeconds).c_str(),
              FormatSeconds(run.indexSeconds).c_str());
}

}  // namespace publisher
