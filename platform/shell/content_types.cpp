/*
 * Tells what type of content a file holds, chiefly from its name, and answers related questions:
 * whether a type is text, what other names it has, which broad kind of document it is.
 * MimeDatabase::Load fills the tables from the shared-mime-info files of each data folder, derives
 * the set of text types from them, and then adds the mime.types files. After that the tables are
 * only read, so lookups from several threads need no lock. The free functions at the end ask the
 * one database that System keeps; ContentTypeForFile also reads the start of a file whose name
 * tells nothing.
 */
#include "platform/shell/content_types.h"

#include "platform/dtengine/text_kind.h"

#include <fnmatch.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

namespace shell {

namespace {

// Changes ASCII letters only, whatever the locale, so UTF-8 bytes pass through and the length
// stays the same. TypeForName relies on that when it uses an offset found in the name on its
// lower-case copy.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view BaseName(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool HasGlobCharacters(std::string_view text) { return text.find_first_of("*?[") != std::string_view::npos; }

// Empty fields are kept, so n separators give n + 1 fields and an empty line gives one empty
// field. The results are views into line and must not outlive it.
std::vector<std::string_view> Split(std::string_view line, char separator) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  for (;;) {
    size_t end = line.find(separator, at);
    fields.push_back(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) return fields;
    at = end + 1;
  }
}

// One glob's claim: a higher weight wins, then a longer pattern (as shared-mime-info says).
struct Claim {
  int weight = 0;
  size_t length = 0;
  std::string type;
  // An empty type marks "nothing found yet", which any claim beats. The comparisons are strict, so
  // on a full tie the claim considered first stays.
  bool beats(const Claim& other) const {
    return other.type.empty() || weight > other.weight || (weight == other.weight && length > other.length);
  }
};

struct Pattern {
  Claim claim;
  std::string glob;
  bool caseSensitive = false;
};

}  // namespace

struct MimeDatabase::Tables {
  // "*.ext" globs by their suffix (lower case unless the glob is case-sensitive), literal
  // names, and the few other patterns, each keeping the first claim read for it.
  std::unordered_map<std::string, Claim> suffixes, caseSensitiveSuffixes, literals;
  std::vector<Pattern> patterns;
  // Keyed by lower-case extension without the dot; asked only when no glob matches.
  std::unordered_map<std::string, std::string> mimeTypesByExtension;  // /etc/mime.types
  std::unordered_map<std::string, std::string> canonical;             // alias -> type
  std::multimap<std::string, std::string> aliases;                    // type -> alias
  std::multimap<std::string, std::string> parents;                    // type -> what it is a kind of
  std::unordered_set<std::string> textTypes;                          // IsTextType's, but text/*

  void ReadGlobs(const std::string& file);
  void ReadAliases(const std::string& file);
  void ReadSubclasses(const std::string& file);
  void ReadMimeTypes(const std::string& file);
  void FindTextTypes();
};

void MimeDatabase::Tables::ReadGlobs(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // weight:type:glob[:flags]
    std::vector<std::string_view> fields = Split(line, ':');
    if (fields.size() < 3 || fields[2].empty() || fields[1] == "__NOGLOBS__") continue;
    // The length counts the whole glob, "*." included: at equal weight "*.tar.gz" (8) beats "*.gz"
    // (4). A weight that is not a number reads as 0.
    Claim claim{std::atoi(std::string(fields[0]).c_str()), fields[2].size(), std::string(fields[1])};
    bool caseSensitive = fields.size() > 3 && fields[3].find("cs") != std::string_view::npos;
    std::string_view glob = fields[2];
    // Plain suffixes and literal names go into hash tables, so that a lookup runs fnmatch only for
    // the remaining patterns. "*.tar.gz" is stored as "tar.gz", while "*.[ch]" has to be a
    // pattern.
    if (glob.starts_with("*.") && !HasGlobCharacters(glob.substr(2))) {
      auto& table = caseSensitive ? caseSensitiveSuffixes : suffixes;
      table.emplace(caseSensitive ? std::string(glob.substr(2)) : Lower(glob.substr(2)), claim);
    } else if (!HasGlobCharacters(glob)) {
      literals.emplace(caseSensitive ? std::string(glob) : Lower(glob), claim);
    } else {
      patterns.push_back({claim, caseSensitive ? std::string(glob) : Lower(glob), caseSensitive});
    }
  }
}

void MimeDatabase::Tables::ReadAliases(const std::string& file) {
  std::ifstream in(file);
  std::string alias, type;
  while (in >> alias >> type) {
    // The first type read for an alias stands. The reverse entry is added only along with it, so
    // both maps describe the same pairs.
    if (canonical.emplace(Lower(alias), Lower(type)).second) aliases.emplace(Lower(type), Lower(alias));
  }
}

void MimeDatabase::Tables::ReadSubclasses(const std::string& file) {
  std::ifstream in(file);
  std::string type, parent;
  while (in >> type >> parent) parents.emplace(Lower(type), Lower(parent));
}

namespace {

// HTML and XML say their own charset, which the browser reads: they keep it.
bool DeclaresItsCharset(std::string_view type) {
  // Expects a lower-case type without parameters. The "+xml" ending covers types such as
  // image/svg+xml.
  return type == "text/html" || type == "application/xhtml+xml" || type == "text/xml" ||
         type == "application/xml" || type.ends_with("+xml");
}

}  // namespace

// Every type that is a kind of text/plain, however many steps away (application/json is
// a kind of application/javascript, which is one of text/plain), under all its names.
void MimeDatabase::Tables::FindTextTypes() {
  std::unordered_map<std::string, bool> known;
  std::function<bool(const std::string&, int)> isText = [&](const std::string& type, int depth) {
    if (type == "text/plain") return true;
    // A type enters known only after its parents have been asked, so known alone would not stop a
    // cycle from recursing forever.
    if (depth > 16) return false;  // a loop in the database
    auto found = known.find(type);
    if (found != known.end()) return found->second;
    bool text = false;
    auto [begin, end] = parents.equal_range(type);
    for (auto it = begin; it != end && !text; ++it) text = isText(it->second, depth + 1);
    known[type] = text;
    return text;
  };
  // A type with several parents comes up once for each; known answers the repeats and the set
  // ignores them.
  for (const auto& entry : parents) {
    const std::string& type = entry.first;
    if (DeclaresItsCharset(type) || !isText(type, 0)) continue;
    textTypes.insert(type);
    // Storing the aliases too lets IsTextType do with a single lookup, without resolving names
    // first.
    auto [begin, end] = aliases.equal_range(type);
    for (auto it = begin; it != end; ++it) textTypes.insert(it->second);
  }
}

void MimeDatabase::Tables::ReadMimeTypes(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string type, extension;
    // Skips lines whose first word is no type. For an extension listed twice, the first type read
    // is kept.
    if (!(words >> type) || type.find('/') == std::string::npos) continue;
    while (words >> extension) mimeTypesByExtension.emplace(Lower(extension), type);
  }
}

MimeDatabase::MimeDatabase() : tables_(std::make_unique<Tables>()) {}
MimeDatabase::~MimeDatabase() = default;

// A file that cannot be opened adds nothing and is not an error, so the result may have empty
// tables but is never null. Folder order matters: for the same suffix or literal name, the earlier
// folder's claim is kept.
std::unique_ptr<MimeDatabase> MimeDatabase::Load(const std::vector<std::string>& dataFolders,
                                                 const std::vector<std::string>& mimeTypesFiles) {
  std::unique_ptr<MimeDatabase> database(new MimeDatabase);
  for (const std::string& folder : dataFolders) {
    database->tables_->ReadGlobs(folder + "/mime/globs2");
    database->tables_->ReadAliases(folder + "/mime/aliases");
    database->tables_->ReadSubclasses(folder + "/mime/subclasses");
  }
  // Must follow the loop: a type in one folder may have its parent or its aliases listed in
  // another.
  database->tables_->FindTextTypes();
  for (const std::string& file : mimeTypesFiles) database->tables_->ReadMimeTypes(file);
  return database;
}

const MimeDatabase& MimeDatabase::System() {
  // Loaded once and kept for the process: requests look types up from many threads.
  static const MimeDatabase* const system = [] {
    // Read on the first call only; later changes of the variable have no effect. An empty value
    // counts as unset.
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs != nullptr && *dirs != '\0' ? dirs : "/usr/local/share:/usr/share";
    std::vector<std::string> folders;
    for (std::string_view folder : Split(list, ':'))
      if (!folder.empty()) folders.emplace_back(folder);
    // The database is released and never deleted, so no destructor runs at exit while another
    // thread may still be using it.
    return Load(folders, {"/etc/mime.types"}).release();
  }();
  return *system;
}

std::string MimeDatabase::TypeForName(std::string_view path) const {
  const std::string name(BaseName(path));
  const std::string lower = Lower(name);
  const Tables& t = *tables_;
  Claim best;
  auto consider = [&](const std::unordered_map<std::string, Claim>& table, const std::string& key) {
    auto found = table.find(key);
    if (found != table.end() && found->second.beats(best)) best = found->second;
  };
  // A case-sensitive match goes first, so that it wins a tie.
  consider(t.literals, name);
  consider(t.literals, lower);
  // Tries the text after every dot, longest first: "a.tar.gz" looks up "tar.gz" and then "gz".
  // Going on after a match is needed because a shorter suffix may have the higher weight.
  for (size_t dot = name.find('.'); dot != std::string::npos; dot = name.find('.', dot + 1)) {
    consider(t.caseSensitiveSuffixes, name.substr(dot + 1));
    consider(t.suffixes, lower.substr(dot + 1));
  }
  // The claim is compared first, which spares fnmatch for patterns that could not win anyway.
  for (const Pattern& pattern : t.patterns)
    if (pattern.claim.beats(best) && fnmatch(pattern.glob.c_str(), (pattern.caseSensitive ? name : lower).c_str(), 0) == 0)
      best = pattern.claim;
  if (!best.type.empty()) return best.type;
  // Only the last extension counts here, so "a.tar.gz" is looked up as "gz".
  size_t dot = lower.rfind('.');
  if (dot != std::string::npos) {
    auto found = t.mimeTypesByExtension.find(lower.substr(dot + 1));
    if (found != t.mimeTypesByExtension.end()) return found->second;
  }
  return std::string(kUnknownContentType);
}

bool MimeDatabase::IsTextType(std::string_view type) const {
  // Drops parameters and the spaces before them: "Text/CSV ; charset=x" becomes "text/csv".
  std::string lower = Lower(type.substr(0, type.find(';')));
  while (!lower.empty() && lower.back() == ' ') lower.pop_back();
  // Types under text/ are decided without the tables, so even unlisted ones count as text, except
  // those that declare their own charset.
  if (lower.starts_with("text/")) return !DeclaresItsCharset(lower);
  return tables_->textTypes.contains(lower);
}

// The main name comes first, then its aliases, and asking by an alias gives the same list. An
// unknown type gives just itself in lower case.
std::vector<std::string> MimeDatabase::Names(std::string_view type) const {
  std::string lower = Lower(type);
  auto found = tables_->canonical.find(lower);
  if (found != tables_->canonical.end()) lower = found->second;
  std::vector<std::string> names{lower};
  auto [begin, end] = tables_->aliases.equal_range(lower);
  for (auto it = begin; it != end; ++it) names.push_back(it->second);
  return names;
}

bool LooksLikeText(std::string_view head) { return dtengine::looksLikeText(head); }

// TextCharset compares the head with the engine's size, so the constant on this side has to be
// equal to it.
static_assert(kTextCharsetHeadBytes == dtengine::kTextHeadBytes);

std::string_view TextCharset(std::string_view head) {
  // The second argument is true when the head fills the engine's size, in which case the text may
  // go on beyond it.
  return dtengine::charsetName(dtengine::textCharset(head, head.size() >= dtengine::kTextHeadBytes));
}

// Either the type or the extension is enough, and the first match wins: "application/pdf" with
// extension "html" is kHtml. The extension comes without its dot.
DocumentKind DocumentKindOf(std::string_view contentType, std::string_view extension) {
  const std::string type = Lower(contentType);
  const std::string ext = Lower(extension);
  if (type == "text/html" || type == "application/xhtml+xml" || ext == "htm" || ext == "html")
    return DocumentKind::kHtml;
  if (type == "application/pdf" || ext == "pdf") return DocumentKind::kPdf;
  if (type == "application/msword" || type.find("wordprocessingml") != std::string::npos || ext == "doc" ||
      ext == "docx" || ext == "dot")
    return DocumentKind::kWord;
  if (type == "application/vnd.ms-powerpoint" || type.find("presentationml") != std::string::npos ||
      ext == "ppt" || ext == "pptx" || ext == "pps")
    return DocumentKind::kPowerPoint;
  // Has to come after the HTML test, since "text/html" starts with "text/" as well.
  if (type.starts_with("text/") || ext == "txt") return DocumentKind::kText;
  return DocumentKind::kOther;
}

std::string ContentTypeForName(std::string_view name) { return MimeDatabase::System().TypeForName(name); }

std::string ContentTypeForFile(const std::string& path) {
  std::string type = ContentTypeForName(path);
  // A type known from the name is final; the content is read only without one.
  if (type != kUnknownContentType) return type;
  std::ifstream in(path, std::ios::binary);
  if (!in) return type;
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // A file shorter than the buffer sets the stream's fail bit although its bytes were read. The
  // head is therefore cut to gcount, and only bad() is taken as a read error below.
  head.resize(static_cast<size_t>(in.gcount()));
  return in.bad() || !LooksLikeText(head) ? type : "text/plain";
}

std::vector<std::string> ContentTypeNames(std::string_view type) { return MimeDatabase::System().Names(type); }

bool IsTextType(std::string_view type) { return MimeDatabase::System().IsTextType(type); }

}  // namespace shell
