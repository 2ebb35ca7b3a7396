#include "hosts/publisher/site_plan.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/shell/content_types.h"
#include "search/engine/text_util.h"

namespace publisher {

namespace {

namespace fs = std::filesystem;

std::string LowerExtension(const fs::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  return ToLowerAscii(ext);
}

}  // namespace

std::string SiteRelativePath(int32_t number, std::string_view ext) {
  char name[64];
  std::snprintf(name, sizeof name, "docs/kvr%.5x/kvr%.5x.", static_cast<unsigned>(number / 256),
                static_cast<unsigned>(number));
  return std::string(name) + std::string(ext);
}

const PlannedDocument* SitePlan::FindBySourceRelative(std::string_view relative) const {
  auto it = bySource.find(relative);
  return it == bySource.end() ? nullptr : &documents[it->second];
}

const PlannedDocument* SitePlan::FindBySourceRelativeNoCase(std::string_view relative) const {
  auto it = bySourceLower.find(ToLowerAscii(relative));
  return it == bySourceLower.end() || it->second.size() != 1 ? nullptr : &documents[it->second[0]];
}

std::optional<SitePlan> PlanSite(const std::string& source, std::string& error) {
  std::error_code ec;
  const fs::path root(source);
  if (!fs::is_directory(root, ec)) {
    error = "SOURCE is not a folder: " + source;
    return std::nullopt;
  }
  SitePlan plan;
  std::vector<std::string> files;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  if (ec) {
    error = "cannot read " + source + ": " + ec.message();
    return std::nullopt;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) {
      error = "cannot read " + source + ": " + ec.message();
      return std::nullopt;
    }
    const fs::path& path = it->path();
    const std::string relative = path.lexically_relative(root).generic_string();
    std::error_code typeError;
    if (path.filename().string().starts_with(".")) {
      plan.leftOut.push_back({relative, "hidden name"});
      if (it->is_directory(typeError)) it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory(typeError)) {
      // A link to a folder could lead back up the tree; its files have their own place.
      if (it->is_symlink(typeError)) plan.leftOut.push_back({relative, "symbolic link to a folder"});
      continue;
    }
    if (!it->is_regular_file(typeError)) {
      plan.leftOut.push_back({relative, "not a regular file"});
      continue;
    }
    if (relative == kFieldsFileName) continue;
    files.push_back(relative);
  }
  std::sort(files.begin(), files.end());

  for (const std::string& relative : files) {
    PlannedDocument doc;
    doc.number = static_cast<int32_t>(plan.documents.size() + 1);
    doc.sourceRelative = relative;
    doc.sourcePath = (root / relative).string();
    doc.ext = LowerExtension(relative);
    doc.contentType = shell::ContentTypeForFile(doc.sourcePath);
    doc.siteRelative = SiteRelativePath(doc.number, doc.ext);
    plan.bySource[relative] = plan.documents.size();
    plan.bySourceLower[ToLowerAscii(relative)].push_back(plan.documents.size());
    plan.documents.push_back(std::move(doc));
  }

  for (const char* name : {"index.html", "index.htm"})
    if (const PlannedDocument* doc = plan.FindBySourceRelative(name); doc && !plan.home) plan.home = doc->number;
  if (!plan.home)
    for (const PlannedDocument& doc : plan.documents)
      if (doc.contentType == "text/html") {
        plan.home = doc.number;
        break;
      }
  return plan;
}

}  // namespace publisher
