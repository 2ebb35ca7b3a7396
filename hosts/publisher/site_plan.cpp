#include "hosts/publisher/site_plan.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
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

std::string NumberBookJson(const NumberBook& book) {
  nlohmann::ordered_json json;
  json["next"] = book.next;
  nlohmann::ordered_json numbers = nlohmann::ordered_json::object();
  for (const auto& [path, number] : book.numbers) numbers[path] = number;
  json["numbers"] = std::move(numbers);
  return json.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::optional<NumberBook> ParseNumberBook(std::string_view text) {
  nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  auto next = json.find("next");
  auto numbers = json.find("numbers");
  if (next == json.end() || !next->is_number_integer() || numbers == json.end() || !numbers->is_object())
    return std::nullopt;
  NumberBook book;
  const int64_t highest = std::numeric_limits<int32_t>::max();
  if (next->get<int64_t>() < 1 || next->get<int64_t>() > highest) return std::nullopt;
  book.next = static_cast<int32_t>(next->get<int64_t>());
  for (const auto& [path, number] : numbers->items()) {
    if (!number.is_number_integer() || number.get<int64_t>() < 1 || number.get<int64_t>() >= book.next) return std::nullopt;
    book.numbers[path] = static_cast<int32_t>(number.get<int64_t>());
  }
  return book;
}

std::optional<SitePlan> PlanSite(const std::string& source, std::string& error, const SitePlanOptions& options) {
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

  // Kept numbers first, each given once (a damaged book cannot give one twice), then new ones
  // in path order.
  std::set<int32_t> kept;
  std::vector<std::pair<int32_t, const std::string*>> numbered;
  std::vector<const std::string*> fresh;
  for (const std::string& relative : files) {
    auto it = options.previous.numbers.find(relative);
    if (it != options.previous.numbers.end() && it->second >= 1 && kept.insert(it->second).second)
      numbered.emplace_back(it->second, &relative);
    else
      fresh.push_back(&relative);
  }
  int32_t next = std::max(options.previous.next, kept.empty() ? 1 : *kept.rbegin() + 1);
  for (const std::string* relative : fresh) numbered.emplace_back(next++, relative);
  std::sort(numbered.begin(), numbered.end());
  plan.book.next = next;

  for (const auto& [number, relative] : numbered) {
    PlannedDocument doc;
    doc.number = number;
    doc.sourceRelative = *relative;
    doc.sourcePath = (root / *relative).string();
    doc.ext = LowerExtension(*relative);
    doc.contentType = shell::ContentTypeForFile(doc.sourcePath);
    doc.siteRelative = SiteRelativePath(doc.number, doc.ext);
    plan.book.numbers[*relative] = number;
    plan.bySource[*relative] = plan.documents.size();
    plan.bySourceLower[ToLowerAscii(*relative)].push_back(plan.documents.size());
    plan.documents.push_back(std::move(doc));
  }

  for (const char* name : {"index.html", "index.htm"})
    if (const PlannedDocument* doc = plan.FindBySourceRelative(name); doc && !plan.home) plan.home = doc->number;
  return plan;
}

}  // namespace publisher
