/*
 * Turns a source folder and the number book of an earlier publish into a plan: which files become
 * documents, under which numbers and site paths. PlanSite lets SourceWalk gather relative paths,
 * with Folder and Entry calling each other down the tree and noting what they skip, then sorts the
 * paths, gives out numbers and fills the document list with its two lookup maps. The maps hold
 * positions in that list, so documents must not be reordered or removed afterwards. The plan
 * carries a new book, which NumberBookJson and ParseNumberBook turn into text and back for the
 * next run.
 */
#include "hosts/publisher/site_plan.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

// Only the last suffix counts: "a.tar.GZ" gives "gz", while "README" and "name." give an empty
// string.
std::string LowerExtension(const fs::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  return ToLowerAscii(ext);
}

// The kind of a file that is not a regular one, for the reader.
const char* KindOf(fs::file_type type) {
  switch (type) {
    case fs::file_type::fifo: return "a FIFO";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::block: return "a block device";
    case fs::file_type::character: return "a character device";
    default: return "not a regular file";
  }
}

// The pattern of the first --exclude that leaves path out, or nullptr. A pattern without a
// '/' is matched against the name of each file and folder, at any depth; one with a '/'
// against the whole path from SOURCE's top, where '*' does not cross a '/'. A pattern ending
// in '/' names folders only.
const std::string* Excluded(const std::vector<std::string>& patterns, const std::string& relative,
                            const std::string& name, bool folder) {
  for (const std::string& pattern : patterns) {
    std::string glob = pattern;
    bool foldersOnly = false;
    // The size test keeps a lone "/" from becoming empty here; it loses its slash further down and
    // then matches no path.
    while (glob.size() > 1 && glob.back() == '/') {
      glob.pop_back();
      foldersOnly = true;
    }
    if (glob.empty() || (foldersOnly && !folder)) continue;
    // Tested after the trailing slashes are gone but before a leading one is dropped, so "build/"
    // matches folders of that name at any depth, while "/build/" matches only the one at the top.
    const bool anchored = glob.find('/') != std::string::npos;
    if (anchored && glob[0] == '/') glob.erase(0, 1);
    if (anchored ? fnmatch(glob.c_str(), relative.c_str(), FNM_PATHNAME) == 0
                 : fnmatch(glob.c_str(), name.c_str(), 0) == 0)
      return &pattern;
  }
  return nullptr;
}

// Compares path components as text without touching the disk, so both paths must already be
// canonical. With outer "/src", "/src/a" gives "a" and is inside; "/srcx" gives "../srcx" and is
// not.
bool Inside(const fs::path& inner, const fs::path& outer) {
  auto rel = inner.lexically_relative(outer);
  return !rel.empty() && (rel == "." || *rel.begin() != "..");
}

// The walk over SOURCE: every regular file it finds, and what it leaves out, with why. A
// symbolic link is followed when its target lies inside SOURCE (or --follow-links), never in
// a circle: a folder already on the way down is not entered again.
class SourceWalk {
 public:
  // The root is made canonical because Entry compares it with canonical link targets. The options
  // and both lists are held by reference and must outlive the walk.
  SourceWalk(const fs::path& root, const SitePlanOptions& options,
             std::vector<SitePlan::LeftOut>& leftOut, std::vector<std::string>& files)
      : root_(fs::weakly_canonical(root)), options_(options), leftOut_(leftOut), files_(files) {}

  bool Run(std::string& error) {
    std::error_code ec;
    // An unreadable top folder fails the whole plan, whereas Folder merely records an unreadable
    // one and carries on.
    fs::directory_iterator probe(root_, ec);
    if (ec) {
      error = "cannot read " + root_.string() + ": " + ec.message();
      return false;
    }
    Folder(root_, "");
    return true;
  }

 private:
  // Device and inode together identify a folder whatever path or link led to it.
  struct Identity {
    dev_t device;
    ino_t inode;
    bool operator==(const Identity&) const = default;
  };

  void LeaveOut(const std::string& relative, std::string reason, std::string detail = "") {
    leftOut_.push_back({relative, std::move(reason), std::move(detail)});
  }

  void Folder(const fs::path& folder, const std::string& relative) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
      LeaveOut(relative, std::string("unreadable folder: ") + std::strerror(errno));
      return;
    }
    const Identity identity{info.st_dev, info.st_ino};
    // Only the folders above this one are compared, so two sibling links to the same folder are
    // both walked and its files are published under each path.
    if (std::find(chain_.begin(), chain_.end(), identity) != chain_.end()) {
      LeaveOut(relative, "symbolic link loop: it leads back to a folder above it");
      return;
    }
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) {
      LeaveOut(relative, "unreadable folder: " + ec.message());
      return;
    }
    chain_.push_back(identity);
    std::vector<fs::directory_entry> entries;
    // The listing is gathered before any entry is handled, so after a read error the entries
    // already obtained are still published.
    for (; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    if (ec) LeaveOut(relative, "folder read only in part: " + ec.message());
    for (const fs::directory_entry& entry : entries) Entry(entry, relative);
    chain_.pop_back();
  }

  void Entry(const fs::directory_entry& entry, const std::string& parent) {
    const std::string name = entry.path().filename().string();
    const std::string relative = parent.empty() ? name : parent + "/" + name;
    std::error_code ec;
    // Looks at the entry itself; a status that follows links would hide that it is one.
    const fs::file_status own = entry.symlink_status(ec);
    const bool link = fs::is_symlink(own);
    if (name.starts_with(".")) {
      LeaveOut(relative, "hidden name");
      return;
    }
    fs::file_status status = own;
    fs::path target;
    if (link) {
      target = fs::canonical(entry.path(), ec);
      // This is a link that never arrives anywhere, such as a to b to a. A link to a folder above
      // it resolves normally and is stopped in Folder.
      if (ec == std::errc::too_many_symbolic_link_levels) {
        LeaveOut(relative, "symbolic link loop");
        return;
      }
      if (ec) {
        std::error_code readError;
        LeaveOut(relative, "broken symbolic link", fs::read_symlink(entry.path(), readError).string());
        return;
      }
      status = fs::status(target, ec);
    }
    // For a link this is the target's kind, so a folders-only pattern also matches a link to a
    // folder.
    const bool folder = fs::is_directory(status);
    if (const std::string* pattern = Excluded(options_.exclude, relative, name, folder)) {
      LeaveOut(relative, "excluded by --exclude " + *pattern);
      return;
    }
    if (link && !Inside(target, root_) && !options_.followLinks) {
      LeaveOut(relative, "symbolic link leading outside SOURCE (--follow-links publishes what it leads to)",
               target.string());
      return;
    }
    // Applies even with followLinks, since publishing SITE's contents would feed earlier output
    // back in as source. An empty site turns the test off.
    if (link && !options_.site.empty() && Inside(target, options_.site)) {
      LeaveOut(relative, "symbolic link into SITE", target.string());
      return;
    }
    if (folder) {
      // Reading continues at the target, but the relative path stays the link's own, and the files
      // below are numbered under it.
      Folder(link ? target : entry.path(), relative);
      return;
    }
    if (!fs::is_regular_file(status)) {
      LeaveOut(relative, KindOf(status.type()));
      return;
    }
    // Compared with the whole relative path, so a file of this name in a subfolder is still a
    // document.
    if (relative == kFieldsFileName) return;
    files_.push_back(relative);
  }

  const fs::path root_;
  const SitePlanOptions& options_;
  std::vector<SitePlan::LeftOut>& leftOut_;
  std::vector<std::string>& files_;
  std::vector<Identity> chain_;  // the folders on the way down to the one being read
};

}  // namespace

std::string SiteRelativePath(int32_t number, std::string_view ext) {
  // Each folder holds at most 256 documents: number 300 is 12c in hex and 300 / 256 is 1, giving
  // "docs/kvr00001/kvr0012c.". The dot remains when ext is empty.
  char name[64];
  std::snprintf(name, sizeof name, "docs/kvr%.5x/kvr%.5x.", static_cast<unsigned>(number / 256),
                static_cast<unsigned>(number));
  return std::string(name) + std::string(ext);
}

const PlannedDocument* SitePlan::FindBySourceRelative(std::string_view relative) const {
  auto it = bySource.find(relative);
  // The pointer refers into documents and is valid only while that vector is left unchanged.
  return it == bySource.end() ? nullptr : &documents[it->second];
}

const PlannedDocument* SitePlan::FindBySourceRelativeNoCase(std::string_view relative) const {
  auto it = bySourceLower.find(ToLowerAscii(relative));
  // If both "Kiwi.html" and "kiwi.html" exist they share one key, and even the exact spelling of
  // either gives nullptr here.
  return it == bySourceLower.end() || it->second.size() != 1 ? nullptr : &documents[it->second[0]];
}

std::string NumberBookJson(const NumberBook& book) {
  nlohmann::ordered_json json;
  json["next"] = book.next;
  nlohmann::ordered_json numbers = nlohmann::ordered_json::object();
  for (const auto& [path, number] : book.numbers) numbers[path] = number;
  json["numbers"] = std::move(numbers);
  // With the replace handler, a path that is not valid UTF-8 is written with replacement
  // characters; the default handler would throw.
  return json.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::optional<NumberBook> ParseNumberBook(std::string_view text) {
  nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Text that does not parse yields a discarded value, which is not an object, so it is refused
  // here too.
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
    // Each number must lie below next, or a new file could later be given a number already in the
    // book. With next 8, a stored 7 is accepted and 8 refused.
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
  SourceWalk walk(root, options, plan.leftOut, files);
  if (!walk.Run(error)) return std::nullopt;
  // Directory order is unspecified, so sorting makes new numbers repeatable. The lists below point
  // into files, which must not change from here on.
  std::sort(files.begin(), files.end());

  // Kept numbers first, each given once (a damaged book cannot give one twice), then new ones
  // in path order.
  std::set<int32_t> kept;
  std::vector<std::pair<int32_t, const std::string*>> numbered;
  std::vector<const std::string*> fresh;
  for (const std::string& relative : files) {
    auto it = options.previous.numbers.find(relative);
    // When two paths claim one number, the insert fails for the later path in sort order and that
    // file is numbered as new.
    if (it != options.previous.numbers.end() && it->second >= 1 && kept.insert(it->second).second)
      numbered.emplace_back(it->second, &relative);
    else
      fresh.push_back(&relative);
  }
  // With a previous next of 10 and kept numbers 3 and 7, this starts at 10, leaving 8 and 9
  // unused. The second operand matters when the caller's next is not above every kept number.
  int32_t next = std::max(options.previous.next, kept.empty() ? 1 : *kept.rbegin() + 1);
  for (const std::string* relative : fresh) numbered.emplace_back(next++, relative);
  // Numbers are unique by now, so the order never falls back on comparing the pointers.
  std::sort(numbered.begin(), numbered.end());
  // The book lists only files present now. A file that disappears for one publish and then returns
  // gets a new number, because next alone remembers that the old one was used.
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
    // The size before push_back is the position this document is about to take.
    plan.bySource[*relative] = plan.documents.size();
    plan.bySourceLower[ToLowerAscii(*relative)].push_back(plan.documents.size());
    plan.documents.push_back(std::move(doc));
  }

  // Runs after the maps are filled, as the lookup needs them. The name must match exactly at the
  // top level, and index.html wins because home is then no longer 0.
  for (const char* name : {"index.html", "index.htm"})
    if (const PlannedDocument* doc = plan.FindBySourceRelative(name); doc && !plan.home) plan.home = doc->number;
  return plan;
}

}  // namespace publisher
