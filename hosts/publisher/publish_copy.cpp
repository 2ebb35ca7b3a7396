#include <unistd.h>

#include <atomic>
#include <set>

#include "hosts/publisher/link_rewriter.h"
#include "hosts/publisher/publish_internal.h"
#include "search/engine/file_util.h"

namespace publisher {

DocumentBackup::DocumentBackup(fs::path site) : site_(std::move(site)), folder_(site_ / kDocumentBackupFolder) {
  PutBack();
}

DocumentBackup::~DocumentBackup() {
  if (!done_) Restore();
}

void DocumentBackup::Keep(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) {
    std::lock_guard lock(mutex_);
    created_.push_back(path);
    return;
  }
  const fs::path kept = folder_ / path.lexically_relative(site_);
  fs::create_directories(kept.parent_path(), ec);
  fs::remove(kept, ec);
  if (link(path.c_str(), kept.c_str()) != 0) {
    fs::rename(path, kept, ec);
    if (ec) throw Failure{"cannot keep " + path.string() + " until the new index is ready: " + ec.message()};
  }
}

void DocumentBackup::Discard() {
  done_ = true;
  DeleteFolderTree(folder_.string());
}

void DocumentBackup::Restore() {
  done_ = true;
  for (const fs::path& path : created_) {
    std::error_code ec;
    fs::remove(path, ec);
  }
  PutBack();
}

void DocumentBackup::PutBack() {
  std::error_code ec;
  if (!fs::is_directory(folder_, ec)) return;
  for (fs::recursive_directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory()) continue;
    const fs::path original = site_ / it->path().lexically_relative(folder_);
    std::error_code renameError;
    fs::create_directories(original.parent_path(), renameError);
    fs::rename(it->path(), original, renameError);
  }
  DeleteFolderTree(folder_.string());
}

void CopyDocuments(PublishRun& run) {
  run.display.Line("Copying " + std::to_string(run.documents.size()) + " files of " + run.source.string());
  const SitePlan& plan = run.plan;
  auto target = [&plan](const std::string& relative) -> std::optional<std::string> {
    const PlannedDocument* doc = plan.FindBySourceRelative(relative);
    if (!doc) doc = plan.FindBySourceRelativeNoCase(relative);
    if (!doc) return std::nullopt;
    return doc->siteRelative;
  };
  run.backup = std::make_unique<DocumentBackup>(run.site);
  std::set<fs::path> folders;
  for (const Document& doc : run.documents) folders.insert(fs::path(doc.sitePath).parent_path());
  for (const fs::path& folder : folders) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw Failure{"cannot write " + folder.string() + ": " + ec.message()};
  }
  std::atomic<int> links{0};
  DocumentBackup& backup = *run.backup;
  ForEachDocument(run, [&](Document& doc) {
    const fs::path to(doc.sitePath);
    backup.Keep(to);
    if (doc.plan.contentType == "text/html") {
      int count = 0;
      WriteAtomically(to, RewriteLinks(ReadWhole(doc.plan.sourcePath), doc.plan.sourceRelative, doc.plan.siteRelative,
                                       target, &count));
      links += count;
    } else {
      CopyAtomically(doc.plan.sourcePath, to);
    }
  });
  run.linksRewritten = links;
}

}  // namespace publisher
