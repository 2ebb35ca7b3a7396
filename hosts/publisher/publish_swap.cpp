#include <fcntl.h>
#include <stdio.h>

#include <set>

#include "hosts/publisher/publish_internal.h"
#include "search/engine/file_util.h"

namespace publisher {

void SwapIndex(PublishRun& run) {
  std::error_code ec;
  if (!run.hadIndex) {
    fs::rename(run.nextIndex, run.index, ec);
    if (ec) throw Failure{"cannot put the new index in place: " + ec.message()};
    return;
  }
  // Both folders trade places in one step where the file system allows it.
  if (renameat2(AT_FDCWD, run.nextIndex.c_str(), AT_FDCWD, run.index.c_str(), RENAME_EXCHANGE) == 0) {
    DeleteFolderTree(run.nextIndex.string());
    return;
  }
  const fs::path old = run.site / kOldIndexFolder;
  DeleteFolderTree(old.string());
  fs::rename(run.index, old, ec);
  if (!ec) fs::rename(run.nextIndex, run.index, ec);
  if (ec) throw Failure{"cannot put the new index in place: " + ec.message()};
  DeleteFolderTree(old.string());
}

// Only after the swap: the index that was replaced may have named them.
void RemoveStaleDocuments(PublishRun& run) {
  std::set<fs::path> wanted;
  for (const Document& doc : run.documents) wanted.insert(fs::path(doc.sitePath));
  const fs::path docs = run.site / "docs";
  std::vector<fs::path> stale;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(docs, ec), end; !ec && it != end; it.increment(ec))
    if (!it->is_directory() && !wanted.count(it->path())) stale.push_back(it->path());
  for (const fs::path& path : stale) fs::remove(path, ec);
  for (fs::directory_iterator it(docs, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory() && fs::is_empty(it->path())) fs::remove(it->path(), ec);
}

}  // namespace publisher
