/*
 * Copies the planned documents to their numbered places, rewriting the links of HTML pages on the
 * way, and counts the links changed.
 */
#include <atomic>
#include <set>

#include "hosts/publisher/link_rewriter.h"
#include "hosts/publisher/publish_internal.h"

namespace publisher {

void CopyDocuments(PublishRun& run) {
  run.display.Line("Copying " + std::to_string(run.documents.size()) + " files of " + run.source.string());
  const SitePlan& plan = run.plan;
  // An exact match wins; ignoring case is the fallback, for links whose spelling differs from the
  // file's name.
  auto target = [&plan](const std::string& relative) -> std::optional<std::string> {
    const PlannedDocument* doc = plan.FindBySourceRelative(relative);
    if (!doc) doc = plan.FindBySourceRelativeNoCase(relative);
    if (!doc) return std::nullopt;
    return doc->siteRelative;
  };
  // The set names a shared folder once, and the folders exist before the first copy starts.
  std::set<fs::path> folders;
  for (const Document& doc : run.documents) folders.insert(fs::path(doc.sitePath).parent_path());
  for (const fs::path& folder : folders) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw Failure{"cannot write " + folder.string() + ": " + WriteError(ec)};
  }
  // Atomic because the callback may run on several threads at once.
  std::atomic<int> links{0};
  std::atomic<size_t> copied{0};
  ForEachDocument(run, [&](Document& doc) {
    const fs::path to(doc.sitePath);
    if (doc.plan.contentType == "text/html") {
      int count = 0;
      WriteAtomically(to, RewriteLinks(ReadWhole(doc.plan.sourcePath), doc.plan.sourceRelative, doc.plan.siteRelative,
                                       target, &count));
      links += count;
    } else {
      CopyAtomically(doc.plan.sourcePath, to);
    }
    // The increment gives a different number to each call, so one document at most meets the
    // halfway mark: the second of 5.
    if (++copied == run.documents.size() / 2) KillPoint("copy");
  });
  run.linksRewritten = links;
}

}  // namespace publisher
