// The steps of a publish and the state they share. publish.cpp runs them in this order;
// each step has a file of its own, listed here lowest layer first:
//
//   publish_files.cpp      writing the site's files, running work on every document
//   publish_site.cpp       SOURCE and SITE: checks, the marker, the lock, --force
//   publish_plan.cpp       the fields file and the numbering of the documents
//   publish_copy.cpp       the numbered copies, with the site's own links rewritten
//   publish_facts.cpp      titles, properties and abstracts of the documents
//   publish_index.cpp      the plug-in and the index run
//   publish_catalogue.cpp  the catalogue of the field values
//   publish_pages.cpp      the search runtime, the form pages and the document table
//   publish_swap.cpp       the new index in place, what the old site left removed
//   publish_report.cpp     the summary of the run
//
// A step that cannot go on throws Failure; Publish tells its reason once and returns its code.
#ifndef KAVRA_HOSTS_PUBLISHER_PUBLISH_INTERNAL_H
#define KAVRA_HOSTS_PUBLISHER_PUBLISH_INTERNAL_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/publisher/document_facts.h"
#include "hosts/publisher/plugin_host.h"
#include "hosts/publisher/progress.h"
#include "hosts/publisher/publish.h"
#include "hosts/publisher/site_fields.h"
#include "hosts/publisher/site_plan.h"

namespace publisher {

namespace fs = std::filesystem;

// The folders a publish keeps in SITE while it works.
inline constexpr const char* kNextIndexFolder = ".index-next";   // the new index, until the swap
inline constexpr const char* kOldIndexFolder = ".index-old";     // the old one, during the swap
inline constexpr const char* kDocumentBackupFolder = ".docs-old";  // documents replaced, until then

// Ends the publish with a one-line reason.
struct Failure {
  std::string reason;
  int code = kExitFailed;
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

// The PDF settings of this run. The plug-in reads them from the user's profile; this run gets
// a private copy of the profile with its own values, so that --no-pdf and --dtswin leave the
// user's profile as it was. (publish_index.cpp)
class ProfileOverride {
 public:
  ProfileOverride(bool pdf, const std::string& program);
  ~ProfileOverride();
  ProfileOverride(const ProfileOverride&) = delete;
  ProfileOverride& operator=(const ProfileOverride&) = delete;

 private:
  std::string folder_;
};

// The documents an unfinished publish replaced, kept until the new index is in place: a
// cancelled or failed publish puts them back, so the previous index finds the files it
// indexed. A publish that was killed leaves the folder behind; the next one starts by
// putting its files back, since the index they belong to is still the site's.
// (publish_copy.cpp)
class DocumentBackup {
 public:
  explicit DocumentBackup(fs::path site);
  ~DocumentBackup();
  DocumentBackup(const DocumentBackup&) = delete;
  DocumentBackup& operator=(const DocumentBackup&) = delete;

  // Before path is replaced: a second name for the old file, or the file itself moved away.
  // Called for several documents at once.
  void Keep(const fs::path& path);
  // The new index is in place: the old files are not needed any more.
  void Discard();
  void Restore();

 private:
  void PutBack();

  fs::path site_;
  fs::path folder_;
  std::mutex mutex_;
  std::vector<fs::path> created_;  // documents that did not exist before this publish
  bool done_ = false;
};

// Everything one publish knows, filled in step by step.
struct PublishRun {
  explicit PublishRun(const PublishOptions& options);
  ~PublishRun();
  PublishRun(const PublishRun&) = delete;
  PublishRun& operator=(const PublishRun&) = delete;

  // A Ctrl-C ends the publish here, with the new index folder gone.
  void CheckInterrupted();

  // SITE itself, locked for the whole publish; released last, after every clean-up.
  struct Lock {
    ~Lock();
    int fd = -1;
  } lock;
  const PublishOptions& options;
  ProgressDisplay display;
  const fs::path libraryFolder;     // the build's libraries and page templates
  const fs::path shareFolder;       // the help page and images of the form pages
  fs::path source, site, index, nextIndex;
  bool hadIndex = false;            // SITE had an index before this publish
  std::string name;                 // the index name
  std::vector<SiteField> fields;
  SitePlan plan;
  std::vector<Document> documents;  // in number order

  bool pdfOn = false;
  std::string pdfProgram;
  // Destroyed in reverse order: the old documents are put back before the plug-in unloads,
  // and the profile copy goes last.
  std::unique_ptr<ProfileOverride> profile;
  std::unique_ptr<LoadedPlugin> loaded;
  std::unique_ptr<DocumentBackup> backup;  // restores the old documents unless discarded
  IPublisherPlugin* plugin = nullptr;

  std::vector<size_t> listed;         // documents in the order they were listed
  std::vector<size_t> engineSkipped;  // documents the engine skipped
  int indexedCount = 0;
  int linksRewritten = 0;
  int fieldValues = 0;
  std::string pdfStatus;
  std::vector<std::string> warnings;  // told on stderr at the end
  double copySeconds = 0, readSeconds = 0, indexSeconds = 0, totalSeconds = 0;
};

// ---- publish_files.cpp ----------------------------------------------------------------------

// Files are replaced by renaming a complete new copy over them: a viewer serving the site
// meanwhile, or a library it has loaded from kavra/, never sees a half-written file.
void WriteAtomically(const fs::path& path, std::string_view bytes);
void CopyAtomically(const fs::path& from, const fs::path& to);
std::string ReadWhole(const fs::path& path);
std::string SystemError();  // strerror(errno)

// Runs work for every document on all cores; the first failure is rethrown here, and a
// Ctrl-C stops the remaining documents.
void ForEachDocument(PublishRun& run, const std::function<void(Document&)>& work);

// ---- publish_site.cpp -----------------------------------------------------------------------

// SOURCE exists and is a folder; run.source is its canonical path.
void CheckSource(PublishRun& run);
// SITE is new, empty or a site of ours (else refused, unless --force), writable, outside
// SOURCE and locked; the marker is written.
void CheckSite(PublishRun& run);

// ---- publish_plan.cpp -----------------------------------------------------------------------

// The fields file of SOURCE; a damaged one ends the publish before anything is written.
void ReadFields(PublishRun& run);
// Every document numbered, with its place in SITE.
void PlanDocuments(PublishRun& run);

// ---- publish_copy.cpp -----------------------------------------------------------------------

void CopyDocuments(PublishRun& run);

// ---- publish_facts.cpp ----------------------------------------------------------------------

// Titles and properties through the engine's readers, abstracts through the plug-in.
void ReadDocuments(PublishRun& run);

// ---- publish_index.cpp ----------------------------------------------------------------------

// The PDF settings of this run and the loaded plug-in.
void PreparePlugin(PublishRun& run);
// The new index in run.nextIndex, with its options.
void BuildIndex(PublishRun& run);

// ---- publish_catalogue.cpp ------------------------------------------------------------------

void WriteCatalogue(PublishRun& run);

// ---- publish_pages.cpp ----------------------------------------------------------------------

// SITE/kavra: the libraries, the page templates and form.msc.
void WriteRuntime(PublishRun& run);
// search.htm, advanced.htm, the help page and images, index.htm.
void WritePages(PublishRun& run);
// kavra-site.json.
void WriteDocumentTable(PublishRun& run);

// ---- publish_swap.cpp -----------------------------------------------------------------------

void SwapIndex(PublishRun& run);
// What an earlier publish left in docs/ that this one does not have.
void RemoveStaleDocuments(PublishRun& run);

// ---- publish_report.cpp ---------------------------------------------------------------------

void PrintSummary(PublishRun& run);

}  // namespace publisher

#endif  // KAVRA_HOSTS_PUBLISHER_PUBLISH_INTERNAL_H
