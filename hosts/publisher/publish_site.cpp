// Which folder a publish may write, and where in it.
//
// A site of ours holds the marker file, the link kavra-current, the folder
// kavra-generations and, at the top, one link NAME -> kavra-current/NAME for each name of its
// current publish (search/engine/site_generation.h). A site published before generations
// were introduced holds its files at the top instead; the next publish takes them over.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>

#include "hosts/publisher/publish_internal.h"
#include "search/engine/file_util.h"
#include "search/engine/site_generation.h"

namespace publisher {

namespace {

constexpr const char* kProbeFile = ".kavra-publish-probe";
constexpr const char* kMarkerText =
    "This folder is a site that kavra-publish published. Publishing here again replaces what\n"
    "kavra-publish wrote, and leaves every other file alone.\n";
// Where --force moves the files of others that stand in the site's way.
constexpr const char* kSetAsideFolder = "kavra-set-aside";

bool Inside(const fs::path& inner, const fs::path& outer) {
  auto rel = inner.lexically_relative(outer);
  return !rel.empty() && *rel.begin() != "..";
}

// The names a publish puts at the top of SITE: those of its own folder's top, and its
// bookkeeping.
std::set<std::string> OwnNames(const PublishRun& run) {
  std::set<std::string> names = {"docs",      "index",      "kavra",        kSiteDocumentTable,
                                 "index.htm", "search.htm", "advanced.htm", kMarkerFile,
                                 kProbeFile,  kSiteCurrentLink, kSiteGenerationsFolder, kSkippedListFile,
                                 std::string(kSiteCurrentLink).append(kNewSuffix)};
  for (const char* folder : kLegacyWorkFolders) names.insert(folder);
  std::error_code ec;
  for (fs::directory_iterator it(run.shareFolder / "site", ec), end; !ec && it != end; it.increment(ec))
    names.insert(it->path().filename().string());
  return names;
}

bool IsMarkedSite(const fs::path& site) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(site / kMarkerFile, ec))) return false;
  std::ifstream in(site / kMarkerFile, std::ios::binary);
  std::string text(std::strlen(kMarkerText), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  return in && text == kMarkerText;
}

bool IsSymlink(const fs::path& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

// Whether the entry name at the top of a site of ours was written by a publish.
bool IsOurs(const fs::path& site, const std::string& name, bool legacy) {
  const fs::path path = site / name;
  if (name == kMarkerFile || name == kSiteGenerationsFolder || name == kSiteCurrentLink || name == kSkippedListFile)
    return true;
  if (name == std::string(kSiteCurrentLink).append(kNewSuffix)) return true;
  // A link, or one that a killed publish had not yet renamed into place.
  const std::string linked = name.ends_with(kNewSuffix) ? name.substr(0, name.size() - kNewSuffix.size()) : name;
  std::error_code ec;
  if (IsSymlink(path) && fs::read_symlink(path, ec) == fs::path(kSiteCurrentLink) / linked) return true;
  // Before generations, the site's files stood at the top themselves.
  return legacy;
}

// Whether SITE may be written: missing, empty, or published here before. Otherwise the
// publish is refused, unless --force; the names of others in the site's way are returned,
// to be set aside once SITE is locked.
std::vector<std::string> ClaimSite(const PublishRun& run) {
  const fs::path site(run.options.site);
  std::error_code ec;
  const fs::file_status status = fs::status(site, ec);
  if (!fs::exists(status)) return {};
  if (!fs::is_directory(status)) throw Failure{"SITE is not a folder: " + run.options.site};
  std::vector<std::string> entries;
  for (fs::directory_iterator it(site, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path().filename().string());
  if (ec) throw Failure{"cannot read SITE " + run.options.site + ": " + ec.message()};
  if (entries.empty()) return {};
  std::sort(entries.begin(), entries.end());

  const bool marked = IsMarkedSite(site);
  const bool legacy = marked && !IsSymlink(site / kSiteCurrentLink);
  const std::set<std::string> own = OwnNames(run);
  std::vector<std::string> inTheWay;
  for (const std::string& name : entries)
    if ((own.count(name) || name.ends_with(kNewSuffix)) && !(marked && IsOurs(site, name, legacy)))
      inTheWay.push_back(name);
  if (run.options.force || (marked && inTheWay.empty())) return inTheWay;

  const std::vector<std::string>& named = marked ? inTheWay : entries;
  std::string list;
  for (size_t i = 0; i < named.size() && i < 3; ++i) list += (i ? ", " : "") + named[i];
  if (named.size() > 3) list += ", ...";
  throw Failure{"SITE holds files that kavra-publish did not write (" + list + "): " + run.options.site +
                    "; publish into an empty or new folder, or pass --force to publish beside them "
                    "(those in the site's way are then moved into " + kSetAsideFolder + ")",
                kExitRefused};
}

// --force: the files of others where the site's own go are moved, never deleted.
void SetAside(PublishRun& run, const std::vector<std::string>& names) {
  if (names.empty()) return;
  fs::path folder = run.site / kSetAsideFolder;
  std::error_code ec;
  for (int n = 2; fs::exists(fs::symlink_status(folder, ec)); ++n)
    folder = run.site / (std::string(kSetAsideFolder) + "-" + std::to_string(n));
  fs::create_directory(folder, ec);
  if (ec) throw Failure{"cannot make " + folder.string() + ": " + ec.message()};
  std::string moved;
  for (const std::string& name : names) {
    fs::rename(run.site / name, folder / name, ec);
    if (ec) throw Failure{"cannot move " + (run.site / name).string() + " out of the site's way: " + ec.message()};
    moved += (moved.empty() ? "" : ", ") + name;
  }
  run.warnings.push_back("moved what stood in the site's way into " + folder.string() + ": " + moved);
}

// The current publish, and a new folder for this one. What a killed publish left (a folder
// that never became current, or an old one not yet removed) goes first.
void PrepareGeneration(PublishRun& run) {
  const fs::path generations = run.site / kSiteGenerationsFolder;
  std::error_code ec;
  fs::path current;
  if (IsSymlink(run.site / kSiteCurrentLink)) {
    const fs::path target = fs::read_symlink(run.site / kSiteCurrentLink, ec);
    if (!ec && target.parent_path() == kSiteGenerationsFolder && fs::is_directory(run.site / target, ec))
      current = target.filename();
  }
  run.previous = current.empty() ? fs::path() : generations / current;
  run.legacy = !IsSymlink(run.site / kSiteCurrentLink);
  run.hadIndex = current.empty() ? fs::is_directory(run.site / "index", ec) : true;

  fs::create_directories(generations, ec);
  if (ec) throw Failure{"cannot make " + generations.string() + ": " + ec.message()};
  unsigned long highest = 0;
  std::vector<fs::path> unfinished;
  for (fs::directory_iterator it(generations, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") == std::string::npos && !name.empty() && name.size() < 10)
      highest = std::max(highest, std::stoul(name));
    if (it->path().filename() != current) unfinished.push_back(it->path());
  }
  for (const fs::path& path : unfinished) DeleteFolderTree(path.string());

  char name[16];
  std::snprintf(name, sizeof name, "%06lu", highest + 1);
  run.generation = generations / name;
  fs::create_directory(run.generation, ec);
  if (ec) throw Failure{"cannot make " + run.generation.string() + ": " + ec.message()};
  run.index = run.generation / "index";
}

}  // namespace

void CheckSource(PublishRun& run) {
  std::error_code ec;
  const std::string& source = run.options.source;
  if (!fs::exists(source, ec)) throw Failure{"SOURCE does not exist: " + source};
  if (!fs::is_directory(source, ec)) throw Failure{"SOURCE is not a folder: " + source};
  run.source = fs::canonical(source, ec);
  if (ec) throw Failure{"cannot read SOURCE " + source + ": " + ec.message()};
}

void CheckSite(PublishRun& run) {
  std::error_code ec;
  const std::string& given = run.options.site;
  // Where SITE is, before anything is made there: it must not end up among the documents.
  const fs::path wantedSite = fs::weakly_canonical(fs::absolute(given, ec), ec);
  if (!ec && Inside(wantedSite, run.source)) throw Failure{"SITE must not lie inside SOURCE: " + wantedSite.string()};
  // Decided before anything is written: a refused folder is left exactly as it was.
  const std::vector<std::string> inTheWay = ClaimSite(run);

  fs::create_directories(given, ec);
  if (ec || !fs::is_directory(given))
    throw Failure{"SITE is not writable: " + given + (ec ? ": " + ec.message() : ": not a folder")};
  run.site = fs::canonical(given, ec);
  if (ec) throw Failure{"SITE is not writable: " + given + ": " + ec.message()};
  const fs::path probe = run.site / kProbeFile;
  {
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    out << "probe";
    out.close();
    if (!out) throw Failure{"SITE is not writable: " + run.site.string() + ": " + SystemError()};
  }
  fs::remove(probe, ec);
  // One publish at a time per site: a second would remove the first one's folder.
  run.lock.fd = open(run.site.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (run.lock.fd < 0 || flock(run.lock.fd, LOCK_EX | LOCK_NB) != 0)
    throw Failure{"another kavra-publish is writing " + run.site.string()};
  if (Inside(run.site, run.source)) throw Failure{"SITE must not lie inside SOURCE: " + run.site.string()};
  if (Inside(run.source, run.site)) throw Failure{"SOURCE must not lie inside SITE: " + run.source.string()};
  SetAside(run, inTheWay);
  if (!IsMarkedSite(run.site)) WriteAtomically(run.site / kMarkerFile, kMarkerText);
  PrepareGeneration(run);
  run.name = run.options.name.empty() ? run.source.filename().string() : run.options.name;
}

}  // namespace publisher
