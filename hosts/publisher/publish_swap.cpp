// The new publish takes over in one step: until the rename of kavra-current, readers see the
// previous publish whole; from then on, the new one whole. A publish killed at any moment
// leaves one of the two current and the other to be removed by the next publish.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "hosts/publisher/publish_internal.h"
#include "search/engine/file_util.h"
#include "search/engine/site_generation.h"

namespace publisher {

namespace {

// Files of a publish that its readers never ask for by name at the top of SITE.
bool IsPrivate(const std::string& name) { return name == kNumbersFile; }

std::vector<std::string> TopNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!IsPrivate(name)) names.push_back(std::move(name));
  }
  return names;
}

// SITE/name -> kavra-current/name, made beside and renamed into place. A file of an older
// layout of ours that stands there trades places with the link and is removed.
void PlaceLink(PublishRun& run, const std::string& name) {
  const fs::path path = run.site / name;
  const fs::path target = fs::path(kSiteCurrentLink) / name;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (fs::is_symlink(status) && fs::read_symlink(path, ec) == target) return;
  if (fs::exists(status) && !fs::is_symlink(status) && !run.legacy) {
    run.warnings.push_back(path.string() + " is not kavra-publish's: the site goes without its " + name);
    return;
  }
  const fs::path fresh = run.site / std::string(name).append(kNewSuffix);
  fs::remove(fresh, ec);
  fs::create_symlink(target, fresh, ec);
  if (ec) throw Failure{"cannot make " + path.string() + ": " + ec.message()};
  if (fs::exists(status) && !fs::is_symlink(status)) {
    if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0)
      throw Failure{"cannot replace " + path.string() + ": " + SystemError()};
    DeleteFolderTree(fresh.string());
    return;
  }
  fs::rename(fresh, path, ec);
  if (ec) throw Failure{"cannot make " + path.string() + ": " + ec.message()};
}

// Our links that name nothing in the new publish, and what an older layout of ours left.
void RemoveLeftovers(PublishRun& run) {
  std::error_code ec;
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(run.site, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    const bool unplaced = name.ends_with(kNewSuffix);  // a killed publish did not rename it
    if (unplaced) name.resize(name.size() - kNewSuffix.size());
    std::error_code linkError;
    if (it->is_symlink(linkError) && fs::read_symlink(it->path(), linkError) == fs::path(kSiteCurrentLink) / name &&
        (unplaced || !fs::exists(fs::symlink_status(run.generation / name, linkError))))
      stale.push_back(it->path());
  }
  if (run.legacy)
    for (const char* name : kLegacyWorkFolders) stale.push_back(run.site / name);
  for (const fs::path& path : stale) DeleteFolderTree(path.string());
}

}  // namespace

void SwitchGeneration(PublishRun& run) {
  for (const std::string& name : TopNames(run.generation)) PlaceLink(run, name);
  KillPoint("swap");

  const fs::path current = run.site / kSiteCurrentLink;
  const fs::path fresh = run.site / std::string(kSiteCurrentLink).append(kNewSuffix);
  std::error_code ec;
  fs::remove(fresh, ec);
  fs::create_symlink(run.generation.lexically_relative(run.site), fresh, ec);
  if (!ec) fs::rename(fresh, current, ec);
  if (ec) {
    fs::remove(fresh, ec);
    throw Failure{"cannot make the new publish current: " + ec.message()};
  }
  run.switched = true;
  KillPoint("tidy");

  // From here on the publish has succeeded; what is left is tidying.
  RemoveLeftovers(run);
  std::vector<fs::path> old;
  for (fs::directory_iterator it(run.site / kSiteGenerationsFolder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path() != run.generation) old.push_back(it->path());
  for (const fs::path& path : old) DeleteFolderTree(path.string());
}

}  // namespace publisher
