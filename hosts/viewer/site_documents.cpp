/*
 * Turns the site's JSON document table into an in-memory list with lookups by number and by url,
 * and answers questions about one selected document. Reading builds a separate table first, which
 * Load moves into the members and Follow swaps in once the site's generation differs from the
 * remembered one. A selection made by number or url sets a shared index that the getters read, so
 * a caller selects first and asks afterwards. Replacing the table clears that selection.
 */
#include "hosts/viewer/site_documents.h"

#include <sys/stat.h>

#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "hosts/viewer/http_text.h"
#include "search/engine/site_generation.h"

namespace viewer {

namespace {

using Json = nlohmann::json;

// A missing field and one that is not a string both come back empty, so callers need one test for
// their fallback.
std::string StringField(const Json& entry, const char* name) {
  auto it = entry.find(name);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A url of the table names a file of the site: it starts with '/' and never climbs out.
bool IsSiteUrl(const std::string& url) {
  if (url.empty() || url[0] != '/' || url.find('\0') != std::string::npos) return false;
  // The segments are checked on the decoded form, with a backslash counted as a separator too:
  // "/a/../b" and "/a\..\b" are refused, while "/a..b" passes because only a whole segment equal
  // to ".." counts.
  std::string decoded = DecodeUrlPath(url);
  size_t start = 0;
  while (start <= decoded.size()) {
    size_t end = decoded.find_first_of("/\\", start);
    if (end == std::string::npos) end = decoded.size();
    if (decoded.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

// Only a dot after the last slash counts: "/v1.2/readme" has no extension, "/a/b.tar.gz" gives
// "gz".
std::string ExtensionOf(const std::string& url) {
  size_t slash = url.find_last_of('/');
  size_t dot = url.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return url.substr(dot + 1);
}

}  // namespace

// Both maps hold positions in documents, so the three containers are only valid together and must
// be replaced together.
struct SiteDocuments::Table {
  std::vector<SiteDocument> documents;
  std::unordered_map<int32_t, size_t> by_number;
  std::unordered_map<std::string, size_t> by_url;
  int32_t home = 0;
  bool readable = false;  // the file was there and held a list of documents
};

SiteDocuments::SiteDocuments(std::string root) : root_(std::move(root)) {}

std::string SiteDocuments::Read(const std::string& root, const std::string& json_path, Table& table) {
  std::ifstream in(json_path, std::ios::binary);
  if (!in) return json_path + " is missing: the document table is empty";
  Json parsed = Json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object())
    return json_path + " is not a valid document table: the document table is empty";
  auto list = parsed.find("documents");
  if (list == parsed.end() || !list->is_array())
    return json_path + " has no \"documents\" list: the document table is empty";
  // From here the table counts as readable even if every entry is skipped; Follow decides by this
  // flag, not by the warning.
  table.readable = true;

  size_t skipped = 0;
  for (const Json& entry : *list) {
    auto number = entry.is_object() ? entry.find("number") : entry.end();
    // The range is tested in 64 bits before narrowing: 2147483648 is skipped here instead of
    // wrapping to a negative number. Refusing negatives also keeps -1 free as GetNumber's answer
    // for no selection.
    if (!entry.is_object() || number == entry.end() || !number->is_number_integer() ||
        number->get<int64_t>() < 0 ||
        number->get<int64_t>() > std::numeric_limits<int32_t>::max()) {
      ++skipped;
      continue;
    }
    SiteDocument document;
    document.number = static_cast<int32_t>(number->get<int64_t>());
    document.url = StringField(entry, "url");
    // The first entry with a number wins; a later duplicate is skipped and counted as damaged.
    if (!IsSiteUrl(document.url) || table.by_number.count(document.number) != 0) {
      ++skipped;
      continue;
    }
    document.ext = StringField(entry, "ext");
    if (document.ext.empty()) document.ext = ExtensionOf(document.url);
    document.type = StringField(entry, "type");
    if (document.type.empty()) document.type = ContentTypeFor(document.url);
    document.title = StringField(entry, "title");
    document.abstract = StringField(entry, "abstract");
    document.path = root + document.url.substr(1);
    // The size before push_back is the index the document is about to get, so both maps must be
    // filled first. A repeated url keeps its first document in by_url; the later one can still be
    // selected by number.
    table.by_number.emplace(document.number, table.documents.size());
    table.by_url.emplace(document.url, table.documents.size());
    table.documents.push_back(std::move(document));
  }

  // Without a usable "home" the first kept document takes its place; an empty table leaves 0.
  auto home = parsed.find("home");
  if (home != parsed.end() && home->is_number_integer() &&
      table.by_number.count(static_cast<int32_t>(home->get<int64_t>())) != 0)
    table.home = static_cast<int32_t>(home->get<int64_t>());
  else if (!table.documents.empty())
    table.home = table.documents.front().number;

  if (skipped != 0)
    return json_path + ": " + std::to_string(skipped) + " damaged document entries skipped";
  return {};
}

// Takes over whatever Read produced, so a failed read leaves an empty table. No lock is taken
// here, so no other thread may be using the table meanwhile.
std::string SiteDocuments::Load(const std::string& json_path) {
  json_path_ = json_path;
  // Taken before the table is read: a publish that lands in between is noticed next time.
  generation_ = SiteGeneration(root_);
  Table table;
  std::string warning = Read(root_, json_path, table);
  documents_ = std::move(table.documents);
  by_number_ = std::move(table.by_number);
  by_url_ = std::move(table.by_url);
  home_ = table.home;
  current_ = -1;
  return warning;
}

std::string SiteDocuments::Follow(std::mutex* swap_lock, bool* changed) {
  if (changed != nullptr) *changed = false;
  if (json_path_.empty()) return {};
  std::string generation = SiteGeneration(root_);
  if (generation == generation_) return {};
  Table table;
  std::string warning = Read(root_, json_path_, table);
  // generation_ stays as it was, so the next call reads the file again; unreadable_ only silences
  // the repeated warning.
  if (!table.readable) {
    // Told once per publish, not at every request.
    if (generation == unreadable_) return {};
    unreadable_ = std::move(generation);
    return warning;
  }
  generation_ = std::move(generation);
  std::unique_lock<std::mutex> hold;
  if (swap_lock != nullptr) hold = std::unique_lock<std::mutex>(*swap_lock);
  // Swapping exchanges buffers without freeing the old entries, which keeps the locked stretch
  // short. Pointers handed out by the getters before this die with the local table when the
  // function returns.
  documents_.swap(table.documents);
  by_number_.swap(table.by_number);
  by_url_.swap(table.by_url);
  home_ = table.home;
  // The old index could name a different document, or lie past the end, in the new list.
  current_ = -1;
  if (changed != nullptr) *changed = true;
  // The old table goes after the lock: its readers need not wait for that.
  hold = {};
  return warning;
}

const SiteDocument* SiteDocuments::current() const {
  return current_ >= 0 ? &documents_[static_cast<size_t>(current_)] : nullptr;
}

// The returned text belongs to the table: it survives another selection, but not a replaced table.
int32_t SiteDocuments::GetNumber() { return current() ? current()->number : -1; }
const char* SiteDocuments::GetUrl() { return current() ? current()->url.c_str() : ""; }
const char* SiteDocuments::GetFileExtension() { return current() ? current()->ext.c_str() : ""; }
const char* SiteDocuments::GetContentType() { return current() ? current()->type.c_str() : ""; }
const char* SiteDocuments::GetTitle() { return current() ? current()->title.c_str() : ""; }
const char* SiteDocuments::GetPath() { return current() ? current()->path.c_str() : ""; }
const char* SiteDocuments::GetAbstract() { return current() ? current()->abstract.c_str() : ""; }
int32_t SiteDocuments::GetDocumentCount() { return static_cast<int32_t>(documents_.size()); }
int32_t SiteDocuments::GetHomeNumber() { return home_; }

// Asks the disk at each call, and gives 0 when nothing is selected or stat fails. Larger sizes are
// capped: 5368709120 bytes report as 4294967295, where a plain cast would give 1073741824.
uint32_t SiteDocuments::GetFileSize() {
  struct stat info {};
  if (current() == nullptr || ::stat(current()->path.c_str(), &info) != 0) return 0;
  if (static_cast<uint64_t>(info.st_size) > std::numeric_limits<uint32_t>::max())
    return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(info.st_size);
}

// Returns 1 when found; on 0 the earlier selection stays in force, so callers must check the
// result before using the getters.
int SiteDocuments::SelectDocument(int32_t number) {
  auto it = by_number_.find(number);
  if (it == by_number_.end()) return 0;
  current_ = static_cast<int64_t>(it->second);
  return 1;
}

// Drops the query and adds a missing leading slash before an exact match: "docs/a.htm?x=1" looks
// up "/docs/a.htm". As with numbers, a miss keeps the earlier selection.
int SiteDocuments::SelectByUrl(const char* url) {
  if (url == nullptr) return 0;
  std::string key(url);
  size_t query = key.find('?');
  if (query != std::string::npos) key.resize(query);
  if (key.empty() || key[0] != '/') key.insert(key.begin(), '/');
  auto it = by_url_.find(key);
  if (it == by_url_.end()) return 0;
  current_ = static_cast<int64_t>(it->second);
  return 1;
}

}  // namespace viewer
