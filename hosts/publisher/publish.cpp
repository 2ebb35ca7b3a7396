#include "hosts/publisher/publish.h"

#include <fcntl.h>
#include <sys/file.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <QSettings>
#include <QString>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <vector>

#include "hosts/publisher/catalog_writer.h"
#include "hosts/publisher/document_facts.h"
#include "hosts/publisher/link_rewriter.h"
#include "hosts/publisher/plugin_host.h"
#include "hosts/publisher/progress.h"
#include "hosts/publisher/site_fields.h"
#include "hosts/publisher/site_plan.h"
#include "search/engine/file_util.h"
#include "search/engine/text_util.h"
#include "search/publisher/index_opt.h"

namespace publisher {

std::atomic<bool> g_interrupted{false};

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kProgressMessage = 0x0400 + 0x4B;  // a user message number of the publisher
constexpr const char* kNextIndexFolder = ".index-next";
constexpr const char* kOldIndexFolder = ".index-old";
constexpr const char* kDocumentBackupFolder = ".docs-old";
constexpr const char* kProbeFile = ".kavra-publish-probe";
// The marker of a site published here: SITE holds nothing else of ours without it.
constexpr const char* kMarkerFile = "kavra-published.txt";
constexpr const char* kMarkerText =
    "This folder is a site that kavra-publish published. Publishing here again replaces what\n"
    "kavra-publish wrote, and leaves every other file alone.\n";
// Where --force moves the files of others that stand in the site's way.
constexpr const char* kSetAsideFolder = "kavra-set-aside";
constexpr size_t kAbstractCharacters = 260;
constexpr int kExtractBufferBytes = 4096;

// Ends the publish with a one-line reason; thrown inside, told once by Publish.
struct Failure {
  std::string reason;
  int code = kExitFailed;
};

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::string SystemError() { return std::strerror(errno); }

// Files are replaced by renaming a complete new copy over them: a viewer serving the site
// meanwhile, or a library it has loaded from kavra/, never sees a half-written file.
void WriteAtomically(const fs::path& path, std::string_view bytes) {
  const fs::path temporary = path.string() + ".kavra-new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::string why = SystemError();
      std::error_code ignored;
      fs::remove(temporary, ignored);
      throw Failure{"cannot write " + path.string() + ": " + why};
    }
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec) {
    fs::remove(temporary, ec);
    throw Failure{"cannot write " + path.string() + ": " + ec.message()};
  }
}

void CopyAtomically(const fs::path& from, const fs::path& to) {
  const fs::path temporary = to.string() + ".kavra-new";
  std::error_code ec;
  fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(temporary, to, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw Failure{"cannot copy " + from.string() + " to " + to.string() + ": " + ec.message()};
  }
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure{"cannot read " + path.string() + ": " + SystemError()};
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw Failure{"cannot read " + path.string()};
  return bytes.str();
}

// The first characters of UTF-8 text (a character is a lead byte and its continuations).
std::string Utf8Prefix(std::string_view text, size_t characters) {
  size_t end = 0, count = 0;
  while (end < text.size()) {
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) {
      if (count == characters) break;
      ++count;
    }
    ++end;
  }
  return std::string(text.substr(0, end));
}

// Switches on the hit mark-up of a form page: the comment lines between the two marker lines
// go, the marker comments stay.
std::string EnableHighlighting(std::string_view html) {
  std::string out;
  bool inside = false;
  size_t start = 0;
  while (start < html.size()) {
    size_t end = html.find('\n', start);
    end = end == std::string_view::npos ? html.size() : end + 1;
    std::string_view line = html.substr(start, end - start);
    std::string bare = TidyBlanks(std::string(line));
    if (bare == "<!-- lmfilter begin -->") inside = true;
    if (bare == "<!-- lmfilter end -->") inside = false;
    if (!(inside && (bare == "<!--" || bare == "-->"))) out += line;
    start = end;
  }
  return out;
}

std::string FormatSize(uint64_t bytes) {
  char text[32];
  if (bytes >= 1024 * 1024)
    std::snprintf(text, sizeof text, "%.1f MB", bytes / (1024.0 * 1024.0));
  else
    std::snprintf(text, sizeof text, "%.1f KB", bytes / 1024.0);
  return text;
}

std::string FormatSeconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

// The PDF settings of this run. The plug-in reads them from the user's profile; this run gets
// a private copy of the profile with its own values, so that --no-pdf and --dtswin leave the
// user's profile as it was.
class ProfileOverride {
 public:
  ProfileOverride(bool pdf, const std::string& program) {
    std::string pattern = (fs::temp_directory_path() / "kavra-publish-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw Failure{"cannot make a folder in " + fs::temp_directory_path().string()};
    folder_ = pattern;
    {
      QSettings copy(QString::fromStdString(folder_ + "/Brindlecove/Kavra Publisher.conf"), QSettings::IniFormat);
      copy.setValue("search/pdf", pdf ? 1 : 0);
      copy.setValue("search/exe", QString::fromStdString(program));
      copy.sync();
    }
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(folder_));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(folder_));
  }
  ~ProfileOverride() { DeleteFolderTree(folder_); }
  ProfileOverride(const ProfileOverride&) = delete;
  ProfileOverride& operator=(const ProfileOverride&) = delete;

 private:
  std::string folder_;
};

// Sends standard output to /dev/null for its lifetime, when asked to.
class StdoutSilencer {
 public:
  explicit StdoutSilencer(bool silence) {
    if (!silence) return;
    std::fflush(stdout);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    saved_ = null >= 0 ? dup(STDOUT_FILENO) : -1;
    if (saved_ >= 0) dup2(null, STDOUT_FILENO);
    if (null >= 0) close(null);
  }
  ~StdoutSilencer() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  StdoutSilencer(const StdoutSilencer&) = delete;
  StdoutSilencer& operator=(const StdoutSilencer&) = delete;

 private:
  int saved_ = -1;
};

struct UserPdfSettings {
  int pdf = 1;
  std::string program;
};

UserPdfSettings ReadUserPdfSettings() {
  QSettings profile("Brindlecove", "Kavra Publisher");
  UserPdfSettings settings;
  bool ok = false;
  int pdf = profile.value("search/pdf", 1).toInt(&ok);
  settings.pdf = ok ? pdf : 1;
  settings.program = profile.value("search/exe", QString()).toString().toStdString();
  return settings;
}

// The documents an unfinished publish replaced, kept until the new index is in place: a
// cancelled or failed publish puts them back, so the previous index finds the files it
// indexed. A publish that was killed leaves the folder behind; the next one starts by
// putting its files back, since the index they belong to is still the site's.
class DocumentBackup {
 public:
  explicit DocumentBackup(fs::path site) : site_(std::move(site)), folder_(site_ / kDocumentBackupFolder) {
    PutBack();
  }
  ~DocumentBackup() {
    if (!done_) Restore();
  }
  DocumentBackup(const DocumentBackup&) = delete;
  DocumentBackup& operator=(const DocumentBackup&) = delete;

  // Before path is replaced: a second name for the old file, or the file itself moved away.
  // Called for several documents at once.
  void Keep(const fs::path& path) {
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

  // The new index is in place: the old files are not needed any more.
  void Discard() {
    done_ = true;
    DeleteFolderTree(folder_.string());
  }

  void Restore() {
    done_ = true;
    for (const fs::path& path : created_) {
      std::error_code ec;
      fs::remove(path, ec);
    }
    PutBack();
  }

 private:
  void PutBack() {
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

  fs::path site_;
  fs::path folder_;
  std::mutex mutex_;
  std::vector<fs::path> created_;  // documents that did not exist before this publish
  bool done_ = false;
};

struct Document {
  PlannedDocument plan;
  std::string sitePath;  // the copy's absolute path, as the index and the viewer name it
  std::string title;
  std::string abstract;
  DocumentFacts facts;
  bool read = false;     // the engine was asked for its title, fields and text
  bool indexed = false;  // listed for the main index run
  bool listRefused = false;
  bool isPdf = false;
};

class Publisher {
 public:
  explicit Publisher(const PublishOptions& options)
      : options_(options),
        display_(options.quiet ? ProgressDisplay::Mode::kQuiet
                 : isatty(fileno(stdout)) ? ProgressDisplay::Mode::kBar
                                          : ProgressDisplay::Mode::kLines,
                 stdout),
        libraryFolder_((fs::path(options.programFolder) / ".." / "lib").lexically_normal()),
        shareFolder_((fs::path(options.programFolder) / ".." / "share" / "kavra").lexically_normal()) {}

  ~Publisher() {
    if (lock_ >= 0) close(lock_);
  }
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  void Run() {
    const Clock::time_point started = Clock::now();
    // A damaged fields file ends the publish before anything is written.
    CheckSource();
    ReadFields();
    CheckSite();
    PlanDocuments();
    PreparePlugin();

    Clock::time_point step = Clock::now();
    CopyDocuments();
    copySeconds_ = Seconds(step);
    step = Clock::now();
    ReadDocuments();
    readSeconds_ = Seconds(step);
    step = Clock::now();
    BuildIndex();
    indexSeconds_ = Seconds(step);

    WriteCatalogue();
    WriteRuntime();
    WritePages();
    WriteDocumentTable();
    SwapIndex();
    backup_->Discard();
    RemoveStaleDocuments();
    totalSeconds_ = Seconds(started);
    PrintSummary();
  }

 private:
  void CheckInterrupted() {
    if (!g_interrupted) return;
    DeleteFolderTree(nextIndex_.string());
    throw Failure{hadIndex_ ? "cancelled; the site's previous index is unchanged" : "cancelled", kExitCancelled};
  }

  void CheckSource() {
    std::error_code ec;
    if (!fs::exists(options_.source, ec)) throw Failure{"SOURCE does not exist: " + options_.source};
    if (!fs::is_directory(options_.source, ec)) throw Failure{"SOURCE is not a folder: " + options_.source};
    source_ = fs::canonical(options_.source, ec);
    if (ec) throw Failure{"cannot read SOURCE " + options_.source + ": " + ec.message()};
  }

  void CheckSite() {
    std::error_code ec;
    // Where SITE is, before anything is made there: it must not end up among the documents.
    const fs::path wantedSite = fs::weakly_canonical(fs::absolute(options_.site, ec), ec);
    auto inside = [](const fs::path& inner, const fs::path& outer) {
      auto rel = inner.lexically_relative(outer);
      return !rel.empty() && *rel.begin() != "..";
    };
    if (!ec && inside(wantedSite, source_)) throw Failure{"SITE must not lie inside SOURCE: " + wantedSite.string()};
    // Decided before anything is written: a refused folder is left exactly as it was.
    const std::vector<std::string> inTheWay = ClaimSite();

    fs::create_directories(options_.site, ec);
    if (ec || !fs::is_directory(options_.site))
      throw Failure{"SITE is not writable: " + options_.site + (ec ? ": " + ec.message() : ": not a folder")};
    site_ = fs::canonical(options_.site, ec);
    if (ec) throw Failure{"SITE is not writable: " + options_.site + ": " + ec.message()};
    const fs::path probe = site_ / kProbeFile;
    {
      std::ofstream out(probe, std::ios::binary | std::ios::trunc);
      out << "probe";
      out.close();
      if (!out) throw Failure{"SITE is not writable: " + site_.string() + ": " + SystemError()};
    }
    fs::remove(probe, ec);
    // One publish at a time per site: a second would take the first one's new index away.
    lock_ = open(site_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock_ < 0 || flock(lock_, LOCK_EX | LOCK_NB) != 0)
      throw Failure{"another kavra-publish is writing " + site_.string()};
    if (inside(site_, source_)) throw Failure{"SITE must not lie inside SOURCE: " + site_.string()};
    if (inside(source_, site_)) throw Failure{"SOURCE must not lie inside SITE: " + source_.string()};
    SetAside(inTheWay);
    if (!IsMarkedSite(site_)) WriteAtomically(site_ / kMarkerFile, kMarkerText);

    index_ = site_ / "index";
    nextIndex_ = site_ / kNextIndexFolder;
    hadIndex_ = fs::is_directory(index_, ec);
    name_ = options_.name.empty() ? source_.filename().string() : options_.name;
  }

  // The names the site's own files take at the top of SITE.
  std::set<std::string> OwnNames() const {
    std::set<std::string> names = {"docs",          "index",          "kavra",       "kavra-site.json",
                                   "index.htm",     "search.htm",     "advanced.htm", kMarkerFile,
                                   kNextIndexFolder, kOldIndexFolder, kDocumentBackupFolder, kProbeFile};
    std::error_code ec;
    for (fs::directory_iterator it(shareFolder_ / "site", ec), end; !ec && it != end; it.increment(ec))
      names.insert(it->path().filename().string());
    return names;
  }

  static bool IsMarkedSite(const fs::path& site) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(site / kMarkerFile, ec))) return false;
    std::ifstream in(site / kMarkerFile, std::ios::binary);
    std::string text(std::strlen(kMarkerText), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    return in && text == kMarkerText;
  }

  // Whether SITE may be written: missing, empty, or published here before. Otherwise the
  // publish is refused, unless --force; the names of others in the site's way are returned,
  // to be set aside once SITE is locked.
  std::vector<std::string> ClaimSite() const {
    const fs::path site(options_.site);
    std::error_code ec;
    const fs::file_status status = fs::status(site, ec);
    if (!fs::exists(status)) return {};
    if (!fs::is_directory(status)) throw Failure{"SITE is not a folder: " + options_.site};
    std::vector<std::string> entries;
    for (fs::directory_iterator it(site, ec), end; !ec && it != end; it.increment(ec))
      entries.push_back(it->path().filename().string());
    if (ec) throw Failure{"cannot read SITE " + options_.site + ": " + ec.message()};
    if (entries.empty() || IsMarkedSite(site)) return {};
    std::sort(entries.begin(), entries.end());
    if (!options_.force) {
      std::string named;
      for (size_t i = 0; i < entries.size() && i < 3; ++i) named += (i ? ", " : "") + entries[i];
      if (entries.size() > 3) named += ", ...";
      throw Failure{"SITE holds files that kavra-publish did not write (" + named + "): " + options_.site +
                        "; publish into an empty or new folder, or pass --force to publish beside them "
                        "(those in the site's way are then moved into " + kSetAsideFolder + ")",
                    kExitRefused};
    }
    const std::set<std::string> own = OwnNames();
    std::vector<std::string> inTheWay;
    for (const std::string& name : entries)
      if (own.count(name) || name.ends_with(".kavra-new")) inTheWay.push_back(name);
    return inTheWay;
  }

  // --force: the files of others where the site's own go are moved, never deleted.
  void SetAside(const std::vector<std::string>& names) {
    if (names.empty()) return;
    fs::path folder = site_ / kSetAsideFolder;
    std::error_code ec;
    for (int n = 2; fs::exists(fs::symlink_status(folder, ec)); ++n)
      folder = site_ / (std::string(kSetAsideFolder) + "-" + std::to_string(n));
    fs::create_directory(folder, ec);
    if (ec) throw Failure{"cannot make " + folder.string() + ": " + ec.message()};
    std::string moved;
    for (const std::string& name : names) {
      fs::rename(site_ / name, folder / name, ec);
      if (ec) throw Failure{"cannot move " + (site_ / name).string() + " out of the site's way: " + ec.message()};
      moved += (moved.empty() ? "" : ", ") + name;
    }
    warnings_.push_back("moved what stood in the site's way into " + folder.string() + ": " + moved);
  }

  void ReadFields() {
    std::string error;
    std::optional<std::vector<SiteField>> fields = ReadSiteFields((source_ / kFieldsFileName).string(), error);
    if (!fields) throw Failure{error};
    fields_ = std::move(*fields);
  }

  void PlanDocuments() {
    std::string error;
    std::optional<SitePlan> plan = PlanSite(source_.string(), error);
    if (!plan) throw Failure{error};
    plan_ = std::move(*plan);
    for (const PlannedDocument& planned : plan_.documents) {
      Document doc;
      doc.plan = planned;
      doc.sitePath = (site_ / planned.siteRelative).string();
      doc.isPdf = planned.contentType == "application/pdf";
      documents_.push_back(std::move(doc));
    }
  }

  void PreparePlugin() {
    const fs::path programs(options_.programFolder);

    UserPdfSettings user = ReadUserPdfSettings();
    pdfOn_ = options_.pdf && user.pdf != 0;
    if (!options_.dtswin.empty())
      pdfProgram_ = fs::absolute(options_.dtswin).string();
    else if (!user.program.empty())
      pdfProgram_ = user.program;
    else
      pdfProgram_ = (programs / "dtswin").string();
    profile_ = std::make_unique<ProfileOverride>(pdfOn_, pdfProgram_);

    std::string error;
    loaded_ = LoadedPlugin::Load((libraryFolder_ / "libsearch.so").string(), error);
    if (!loaded_) throw Failure{error};
    plugin_ = loaded_->plugin();
  }

  void CopyDocuments() {
    display_.Line("Copying " + std::to_string(documents_.size()) + " files of " + source_.string());
    auto target = [this](const std::string& relative) -> std::optional<std::string> {
      const PlannedDocument* doc = plan_.FindBySourceRelative(relative);
      if (!doc) doc = plan_.FindBySourceRelativeNoCase(relative);
      if (!doc) return std::nullopt;
      return doc->siteRelative;
    };
    backup_ = std::make_unique<DocumentBackup>(site_);
    std::set<fs::path> folders;
    for (const Document& doc : documents_) folders.insert(fs::path(doc.sitePath).parent_path());
    for (const fs::path& folder : folders) {
      std::error_code ec;
      fs::create_directories(folder, ec);
      if (ec) throw Failure{"cannot write " + folder.string() + ": " + ec.message()};
    }
    std::atomic<int> links{0};
    ForEachDocument([&](Document& doc) {
      const fs::path to(doc.sitePath);
      backup_->Keep(to);
      if (doc.plan.contentType == "text/html") {
        int count = 0;
        WriteAtomically(to, RewriteLinks(ReadWhole(doc.plan.sourcePath), doc.plan.sourceRelative,
                                         doc.plan.siteRelative, target, &count));
        links += count;
      } else {
        CopyAtomically(doc.plan.sourcePath, to);
      }
    });
    linksRewritten_ = links;
  }

  // Runs work for every document on all cores; the first failure is rethrown here, and a
  // Ctrl-C stops the remaining documents.
  void ForEachDocument(const std::function<void(Document&)>& work) {
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto run = [&] {
      for (size_t i; !failed && !g_interrupted && (i = next++) < documents_.size();) {
        try {
          work(documents_[i]);
        } catch (...) {
          std::lock_guard lock(failureMutex);
          if (!failure) failure = std::current_exception();
          failed = true;
        }
      }
    };
    const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 16);
    std::vector<std::thread> workers;
    for (size_t t = 1; t < std::min(threads, documents_.size()); ++t) workers.emplace_back(run);
    run();
    for (std::thread& worker : workers) worker.join();
    if (failure) std::rethrow_exception(failure);
    CheckInterrupted();
  }

  void ReadDocuments() {
    display_.Line("Reading titles, fields and abstracts");
    // The engine's readers run on all cores; the plug-in, as its publisher's, on this thread.
    for (Document& doc : documents_) {
      doc.title = fs::path(doc.plan.sourceRelative).filename().string();
      doc.read = doc.isPdf || plugin_->IsIndexable(doc.plan.contentType.c_str());
    }
    ForEachDocument([](Document& doc) {
      if (!doc.read) return;
      doc.facts = ReadDocumentFacts(doc.sitePath);
      if (!doc.facts.title.empty()) doc.title = doc.facts.title;
    });
    std::vector<char> buffer(kExtractBufferBytes);
    for (Document& doc : documents_) {
      CheckInterrupted();
      if (!doc.read) continue;
      if (plugin_->ExtractText(0, doc.sitePath.c_str(), buffer.data(), static_cast<int>(buffer.size()))) {
        std::string abstract = Utf8Prefix(buffer.data(), kAbstractCharacters);
        while (!abstract.empty() && abstract.back() == ' ') abstract.pop_back();
        doc.abstract = std::move(abstract);
      }
    }
  }

  void WriteOptions() {
    CIndexOpt options;
    options.SetDefaults();
    options.indexNumbers = options_.indexNumbers ? 1 : 0;
    options.fuzzySearch = options_.fuzzy ? 1 : 0;
    options.fuzziness = options_.fuzziness;
    options.highlightHits = options_.highlight ? 1 : 0;
    if (!options.Save((nextIndex_ / "qfind.opt").string()))
      throw Failure{"cannot write " + (nextIndex_ / "qfind.opt").string()};
  }

  intptr_t OnProgress(uintptr_t event, intptr_t value) {
    switch (event) {
      case 5:
        display_.Start("Indexing", static_cast<int>(value));
        break;
      case 10:
        indexedCount_ = reinterpret_cast<const int32_t*>(value)[0];
        display_.Update(indexedCount_ + static_cast<int>(engineSkipped_.size()));
        break;
      case 8:
        if (value >= 1 && static_cast<size_t>(value) <= listed_.size()) engineSkipped_.push_back(listed_[value - 1]);
        display_.Update(indexedCount_ + static_cast<int>(engineSkipped_.size()));
        break;
      case 9:
        display_.Finish();
        break;
      case 7:
        pdfStatus_ = reinterpret_cast<const char*>(value);
        display_.Line(pdfStatus_);
        break;
      default:
        break;
    }
    return 0;
  }

  void BuildIndex() {
    DeleteFolderTree(nextIndex_.string());
    std::error_code ec;
    fs::create_directories(nextIndex_, ec);
    if (ec) throw Failure{"cannot make " + nextIndex_.string() + ": " + ec.message()};
    WriteOptions();

    ProgressReceiver window([this](uint32_t message, uintptr_t event, intptr_t value) -> intptr_t {
      return message == kProgressMessage ? OnProgress(event, value) : 0;
    });
    // The plug-in runs this between documents and while the PDF program works: Ctrl-C
    // reaches the index build here.
    bool cancelSent = false;
    shell::SetEventPump([&] {
      if (g_interrupted && !cancelSent) {
        cancelSent = true;
        plugin_->CancelIndex(name_.c_str());
      }
      return true;
    });
    struct PumpReset {
      ~PumpReset() { shell::SetEventPump(nullptr); }
    } pumpReset;

    if (!plugin_->BeginIndex(name_.c_str(), nextIndex_.string().c_str(), window.handle(), kProgressMessage))
      throw Failure{"the search engine does not start"};
    for (size_t i = 0; i < documents_.size(); ++i) {
      Document& doc = documents_[i];
      if (!plugin_->IsIndexable(doc.plan.contentType.c_str())) continue;
      if (plugin_->AddDocument(name_.c_str(), doc.sitePath.c_str(), 0, 0)) {
        doc.indexed = true;
        listed_.push_back(i);
      } else {
        doc.listRefused = true;
      }
    }
    int built;
    {
      // The PDF indexing program writes to the publisher's output: quiet means quiet.
      StdoutSilencer silence(options_.quiet);
      built = plugin_->EndIndex(name_.c_str());
    }
    display_.Finish();
    CheckInterrupted();
    if (!built) {
      DeleteFolderTree(nextIndex_.string());
      throw Failure{std::string("the engine could not build the index") +
                    (hadIndex_ ? "; the site's previous index is unchanged" : "")};
    }
  }

  void WriteCatalogue() {
    CCatalogWriter catalogue;
    for (SiteField& field : fields_) {
      if (CatalogStatus s = catalogue.AddField(field.name, field.choice ? "Choice" : "Text"); !s)
        throw Failure{"field \"" + field.name + "\": " + s.error};
      std::map<std::string, std::string> found;  // lower case -> as first written
      for (const Document& doc : documents_) {
        for (const std::string& value : doc.facts.Values(field.name)) {
          if (CatalogStatus s = catalogue.AddValue(field.name, value, static_cast<uint32_t>(doc.plan.number)); !s) {
            warnings_.push_back(doc.plan.sourceRelative + ": " + field.name + " left out: " + s.error);
            continue;
          }
          found.emplace(ToLowerAscii(value), value);
          ++fieldValues_;
        }
      }
      // A Choice field that lists no values offers those its documents have.
      if (field.choice && field.values.empty())
        for (const auto& [lower, value] : found)
          if (value.size() <= 127 && value.find_first_of("\r\n") == std::string::npos) field.values.push_back(value);
    }
    if (CatalogStatus s = catalogue.Write(nextIndex_.string()); !s) throw Failure{"the catalogue: " + s.error};
  }

  void WriteRuntime() {
    const fs::path runtime = site_ / "kavra";
    std::error_code ec;
    fs::create_directories(runtime, ec);
    if (ec) throw Failure{"cannot make " + runtime.string() + ": " + ec.message()};
    for (const char* name : {"libsearch.so", "libdtengine.so", "libdtengine-readers.so", "libkavra-shell.so",
                             "liblumark.so", "form.htm", "result1.htm", "result2.htm"}) {
      const fs::path from = libraryFolder_ / name;
      if (!fs::exists(from, ec)) {
        warnings_.push_back(std::string(name) + " is not built: the site goes without it");
        continue;
      }
      // The result page's own search box marks hits as the form pages do.
      if (std::string_view(name) == "result1.htm" && plugin_->IsHighlightingEnabled(nextIndex_.string().c_str()))
        WriteAtomically(runtime / name, WithHitMarkupFields(ReadWhole(from)));
      else
        CopyAtomically(from, runtime / name);
    }
    WriteAtomically(runtime / "form.msc", FormFileBytes(fields_));
  }

  // A result page template with the form page's hit mark-up fields in place of its marker
  // line, so that a search refined from the result page keeps its hits marked.
  std::string WithHitMarkupFields(const std::string& page) {
    MemoryFile form;
    if (!plugin_->WriteFormPage(&form)) return page;
    const std::string enabled = EnableHighlighting(form.text);
    const size_t begin = enabled.find("<!-- lmfilter begin -->");
    const size_t end = enabled.find("<!-- lmfilter end -->");
    const size_t marker = page.find("<!-- hit mark-up fields -->");
    if (begin == std::string::npos || end == std::string::npos || marker == std::string::npos) return page;
    const size_t lineEnd = page.find('\n', marker);
    return page.substr(0, marker) + enabled.substr(begin, end - begin) + "<!-- lmfilter end -->" +
           page.substr(lineEnd == std::string::npos ? page.size() : lineEnd);
  }

  void WritePages() {
    const bool highlight = plugin_->IsHighlightingEnabled(nextIndex_.string().c_str());
    auto page = [&](int (IPublisherPlugin::*write)(CFile*), const char* what) {
      MemoryFile file;
      if (!(plugin_->*write)(&file)) throw Failure{std::string("the search library has no ") + what};
      return highlight ? EnableHighlighting(file.text) : file.text;
    };
    WriteAtomically(site_ / "search.htm", page(&IPublisherPlugin::WriteFormPage, "search page"));
    WriteAtomically(site_ / "advanced.htm", page(&IPublisherPlugin::WriteFormHead, "structured search page") +
                                                FieldControlsHtml(fields_) +
                                                page(&IPublisherPlugin::WriteFormTail, "structured search page"));

    // The help page and the images of the form and result pages.
    const fs::path pages = shareFolder_ / "site";
    std::error_code ec;
    if (!fs::is_directory(pages, ec)) throw Failure{"the site's pages are missing: " + pages.string()};
    for (fs::recursive_directory_iterator it(pages, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path to = site_ / it->path().lexically_relative(pages);
      if (it->is_directory()) {
        fs::create_directories(to);
      } else if (it->is_regular_file()) {
        CopyAtomically(it->path(), to);
      }
    }

    const std::string home = plan_.home ? documents_[plan_.home - 1].plan.siteRelative : std::string("search.htm");
    const std::string title = plan_.home ? HtmlEscape(documents_[plan_.home - 1].title) : std::string("Search");
    WriteAtomically(site_ / "index.htm",
                    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                    "<meta http-equiv=\"refresh\" content=\"0; url=" + home + "\">\n<title>" + title +
                        "</title>\n</head>\n<body>\n<p><a href=\"" + home + "\">" + title +
                        "</a></p>\n</body>\n</html>\n");
  }

  void WriteDocumentTable() {
    nlohmann::ordered_json table;
    table["home"] = plan_.home;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Document& doc : documents_) {
      list.push_back({{"number", doc.plan.number},
                      {"url", doc.plan.url()},
                      {"ext", doc.plan.ext},
                      {"type", doc.plan.contentType},
                      {"title", doc.title},
                      {"abstract", doc.abstract}});
    }
    table["documents"] = std::move(list);
    // Names that are not UTF-8 are written with replacement characters, not refused.
    WriteAtomically(site_ / "kavra-site.json", table.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
  }

  void SwapIndex() {
    std::error_code ec;
    if (!hadIndex_) {
      fs::rename(nextIndex_, index_, ec);
      if (ec) throw Failure{"cannot put the new index in place: " + ec.message()};
      return;
    }
    // Both folders trade places in one step where the file system allows it.
    if (renameat2(AT_FDCWD, nextIndex_.c_str(), AT_FDCWD, index_.c_str(), RENAME_EXCHANGE) == 0) {
      DeleteFolderTree(nextIndex_.string());
      return;
    }
    const fs::path old = site_ / kOldIndexFolder;
    DeleteFolderTree(old.string());
    fs::rename(index_, old, ec);
    if (!ec) fs::rename(nextIndex_, index_, ec);
    if (ec) throw Failure{"cannot put the new index in place: " + ec.message()};
    DeleteFolderTree(old.string());
  }

  // What an earlier publish left in docs/ that this one does not have. Only now: the index
  // that was replaced may have named them.
  void RemoveStaleDocuments() {
    std::set<fs::path> wanted;
    for (const Document& doc : documents_) wanted.insert(fs::path(doc.sitePath));
    const fs::path docs = site_ / "docs";
    std::vector<fs::path> stale;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(docs, ec), end; !ec && it != end; it.increment(ec))
      if (!it->is_directory() && !wanted.count(it->path())) stale.push_back(it->path());
    for (const fs::path& path : stale) fs::remove(path, ec);
    for (fs::directory_iterator it(docs, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_directory() && fs::is_empty(it->path())) fs::remove(it->path(), ec);
  }

  void PrintSummary() {
    std::fflush(stdout);
    for (const std::string& warning : warnings_) std::fprintf(stderr, "kavra-publish: warning: %s\n", warning.c_str());
    if (options_.quiet) return;

    // Why documents are not in the main index run, with a few of their names.
    std::map<std::string, std::vector<std::string>> skipped;
    std::set<size_t> engineSkipped(engineSkipped_.begin(), engineSkipped_.end());
    int pdfFiles = 0;
    for (size_t i = 0; i < documents_.size(); ++i) {
      const Document& doc = documents_[i];
      if (doc.isPdf) {
        ++pdfFiles;
        continue;
      }
      std::string reason;
      if (doc.listRefused) {
        reason = "the plug-in did not take its path";
      } else if (!doc.indexed) {
        reason = "not indexed: " + doc.plan.contentType;
      } else if (engineSkipped.count(i)) {
        reason = doc.facts.readable || doc.facts.reason.empty() ? "the engine could not read it" : doc.facts.reason;
      }
      if (!reason.empty()) skipped[reason].push_back(doc.plan.sourceRelative);
    }
    int skippedCount = 0;
    for (const auto& [reason, names] : skipped) skippedCount += static_cast<int>(names.size());

    std::printf("Published %s as %s\n", source_.c_str(), site_.c_str());
    std::printf("  documents   %zu\n", documents_.size());
    std::printf("  indexed     %d\n", indexedCount_);
    std::printf("  skipped     %d\n", skippedCount);
    for (const auto& [reason, names] : skipped) {
      std::string examples;
      for (size_t i = 0; i < names.size() && i < 3; ++i) examples += (i ? ", " : "") + names[i];
      if (names.size() > 3) examples += ", ...";
      std::printf("    %4zu  %s (%s)\n", names.size(), reason.c_str(), examples.c_str());
    }
    std::string pdfNote;
    if (pdfFiles > 0) {
      if (!pdfOn_)
        pdfNote = ", not indexed: PDF indexing is off";
      else if (!FileExists(pdfProgram_))
        pdfNote = ", not indexed: no PDF indexing program at " + pdfProgram_;
      else if (!pdfStatus_.empty())
        pdfNote = ": " + pdfStatus_;
    }
    std::printf("  PDF files   %d%s\n", pdfFiles, pdfNote.c_str());
    std::string fieldNames;
    for (const SiteField& field : fields_) fieldNames += (fieldNames.empty() ? "" : ", ") + field.name;
    std::printf("  fields      %zu%s\n", fields_.size(), fields_.empty() ? "" : (" (" + fieldNames + "; " +
                                                                                   std::to_string(fieldValues_) + " values)").c_str());
    std::printf("  links       %d rewritten\n", linksRewritten_);
    std::printf("  index size  %s\n", FormatSize(GetFolderSize(index_.string())).c_str());
    std::printf("  time        %s (copying %s, extracting %s, indexing %s)\n", FormatSeconds(totalSeconds_).c_str(),
                FormatSeconds(copySeconds_).c_str(), FormatSeconds(readSeconds_).c_str(),
                FormatSeconds(indexSeconds_).c_str());
  }

  const PublishOptions& options_;
  ProgressDisplay display_;
  int lock_ = -1;  // SITE itself, locked for the whole publish
  const fs::path libraryFolder_, shareFolder_;
  fs::path source_, site_, index_, nextIndex_;
  bool hadIndex_ = false;
  std::string name_;
  std::vector<SiteField> fields_;
  SitePlan plan_;
  std::vector<Document> documents_;
  bool pdfOn_ = false;
  std::string pdfProgram_;
  std::unique_ptr<ProfileOverride> profile_;
  std::unique_ptr<LoadedPlugin> loaded_;
  std::unique_ptr<DocumentBackup> backup_;  // restores the old documents unless discarded
  IPublisherPlugin* plugin_ = nullptr;
  std::vector<size_t> listed_;         // documents in the order they were listed
  std::vector<size_t> engineSkipped_;  // documents the engine skipped
  int indexedCount_ = 0;
  int linksRewritten_ = 0;
  int fieldValues_ = 0;
  std::string pdfStatus_;
  std::vector<std::string> warnings_;
  double copySeconds_ = 0, readSeconds_ = 0, indexSeconds_ = 0, totalSeconds_ = 0;
};

}  // namespace

int Publish(const PublishOptions& options) {
  try {
    Publisher publisher(options);
    publisher.Run();
    return kExitOk;
  } catch (const Failure& failure) {
    std::fflush(stdout);
    std::fprintf(stderr, "kavra-publish: %s\n", failure.reason.c_str());
    return failure.code;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "kavra-publish: %s\n", e.what());
    return kExitFailed;
  }
}

}  // namespace publisher
