#include "platform/shell/content_types.h"

#include <fnmatch.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_map>

namespace shell {

namespace {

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
  std::unordered_map<std::string, std::string> mimeTypesByExtension;  // /etc/mime.types
  std::unordered_map<std::string, std::string> canonical;             // alias -> type
  std::multimap<std::string, std::string> aliases;                    // type -> alias

  void ReadGlobs(const std::string& file);
  void ReadAliases(const std::string& file);
  void ReadMimeTypes(const std::string& file);
};

void MimeDatabase::Tables::ReadGlobs(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // weight:type:glob[:flags]
    std::vector<std::string_view> fields = Split(line, ':');
    if (fields.size() < 3 || fields[2].empty() || fields[1] == "__NOGLOBS__") continue;
    Claim claim{std::atoi(std::string(fields[0]).c_str()), fields[2].size(), std::string(fields[1])};
    bool caseSensitive = fields.size() > 3 && fields[3].find("cs") != std::string_view::npos;
    std::string_view glob = fields[2];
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
    if (canonical.emplace(Lower(alias), Lower(type)).second) aliases.emplace(Lower(type), Lower(alias));
  }
}

void MimeDatabase::Tables::ReadMimeTypes(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string type, extension;
    if (!(words >> type) || type.find('/') == std::string::npos) continue;
    while (words >> extension) mimeTypesByExtension.emplace(Lower(extension), type);
  }
}

MimeDatabase::MimeDatabase() : tables_(std::make_unique<Tables>()) {}
MimeDatabase::~MimeDatabase() = default;

std::unique_ptr<MimeDatabase> MimeDatabase::Load(const std::vector<std::string>& dataFolders,
                                                 const std::vector<std::string>& mimeTypesFiles) {
  std::unique_ptr<MimeDatabase> database(new MimeDatabase);
  for (const std::string& folder : dataFolders) {
    database->tables_->ReadGlobs(folder + "/mime/globs2");
    database->tables_->ReadAliases(folder + "/mime/aliases");
  }
  for (const std::string& file : mimeTypesFiles) database->tables_->ReadMimeTypes(file);
  return database;
}

const MimeDatabase& MimeDatabase::System() {
  // Loaded once and kept for the process: requests look types up from many threads.
  static const MimeDatabase* const system = [] {
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs != nullptr && *dirs != '\0' ? dirs : "/usr/local/share:/usr/share";
    std::vector<std::string> folders;
    for (std::string_view folder : Split(list, ':'))
      if (!folder.empty()) folders.emplace_back(folder);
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
  for (size_t dot = name.find('.'); dot != std::string::npos; dot = name.find('.', dot + 1)) {
    consider(t.caseSensitiveSuffixes, name.substr(dot + 1));
    consider(t.suffixes, lower.substr(dot + 1));
  }
  for (const Pattern& pattern : t.patterns)
    if (pattern.claim.beats(best) && fnmatch(pattern.glob.c_str(), (pattern.caseSensitive ? name : lower).c_str(), 0) == 0)
      best = pattern.claim;
  if (!best.type.empty()) return best.type;
  size_t dot = lower.rfind('.');
  if (dot != std::string::npos) {
    auto found = t.mimeTypesByExtension.find(lower.substr(dot + 1));
    if (found != t.mimeTypesByExtension.end()) return found->second;
  }
  return std::string(kUnknownContentType);
}

std::vector<std::string> MimeDatabase::Names(std::string_view type) const {
  std::string lower = Lower(type);
  auto found = tables_->canonical.find(lower);
  if (found != tables_->canonical.end()) lower = found->second;
  std::vector<std::string> names{lower};
  auto [begin, end] = tables_->aliases.equal_range(lower);
  for (auto it = begin; it != end; ++it) names.push_back(it->second);
  return names;
}

namespace {

// Valid UTF-8, except that the last character may be cut where the bytes were cut.
bool IsUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (length == 0) return false;
    for (size_t k = 1; k < length; ++k) {
      if (i + k >= bytes.size()) return true;
      unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      // The second byte also rules out overlong forms, surrogates and values past U+10FFFF.
      unsigned char low = k > 1 ? 0x80 : c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
      unsigned char high = k > 1 ? 0xBF : c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
      if (next < low || next > high) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

bool LooksLikeText(std::string_view head) {
  if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) return true;  // UTF-16
  size_t controls = 0;
  bool windows1252 = true;
  for (char byte : head) {
    unsigned char c = static_cast<unsigned char>(byte);
    if (c == 0) return false;
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') ++controls;
    // The five bytes Windows-1252 leaves undefined.
    if (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D) windows1252 = false;
  }
  // A few stray control characters happen in real text files; more is binary.
  return controls * 100 <= head.size() * 2 && (windows1252 || IsUtf8(head));
}

std::string ContentTypeForName(std::string_view name) { return MimeDatabase::System().TypeForName(name); }

std::string ContentTypeForFile(const std::string& path) {
  std::string type = ContentTypeForName(path);
  if (type != kUnknownContentType) return type;
  std::ifstream in(path, std::ios::binary);
  if (!in) return type;
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  return in.bad() || !LooksLikeText(head) ? type : "text/plain";
}

std::vector<std::string> ContentTypeNames(std::string_view type) { return MimeDatabase::System().Names(type); }

}  // namespace shell
