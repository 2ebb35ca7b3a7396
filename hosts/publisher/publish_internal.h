// The steps of a publish and the state they share. publish.cpp runs them in this order;
// each step has a file of its own, listed here lowest layer first:
//
//   publish_files.cpp      writing the site's files, running work on every document
//   publish_site.cpp       SOURCE and SITE: checks, the marker, the lock, --force, the
//                          folder of the new publish
//   publish_plan.cpp       the fields file and the numbering of the documents
//   publish_copy.cpp       the numbered copies, with the site's own links rewritten
//   publish_repeated.cpp   text repeated across the site's pages marked in the copies
//   publish_facts.cpp      titles, properties and abstracts of the documents
//   publish_index.cpp      the plug-in and the index run
//   publish_catalogue.cpp  the catalogue of the field values
//   publish_pages.cpp      the search runtime, the form pages and the document table
//   publish_swap.cpp       the new publish made current in one step, the old one removed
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
#include "search/engine/file_util.h"

namespace publisher {

namespace fs = std::filesystem;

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
  bool read = false;       // the engine was asked for its title, fields and text
  bool indexable = false;  // for the main index run: the plug-in takes its type, the engine reads it
  bool indexed = false;    // listed for the main index run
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
  CTempFolder folder_;  // TEMP/kavra-publish-XXXXXX, removed with the object
};

// Everything one publish knows, filled in step by step.
struct PublishRun {
  explicit PublishRun(const PublishOptions& options);
  ~PublishRun();
  PublishRun(const PublishRun&) = delete;
  PublishRun& operator=(const PublishRun&) = delete;

  // A Ctrl-C ends the publish here.
  void CheckInterrupted();

  // SITE itself, locked for the whole publish; released last, after every clean-up.
  struct Lock {
    ~Lock();
    int fd = -1;
  } lock;
  const PublishOptions& options;
  ProgressDisplay display;
  const fs::path libraryFolder;     // the libraries this program loads (the plug-in)
  const fs::path runtimeFolder;     // a site's runtime: the libraries stripped, page templates
  const fs::path shareFolder;       // the help page and images of the form pages
  fs::path source, site;            // both canonical
  // Where this publish writes: SITE/kavra-generations/N, and its index folder. Removed again
  // unless the publish becomes current.
  fs::path generation, index;
  fs::path previous;                // the publish that was current before; empty for none
  bool hadIndex = false;            // SITE had a searchable site before this publish
  bool legacy = false;              // SITE is ours, laid out before generations
  bool switched = false;            // this publish is the site's current one
  std::string name;                 // the index name
  std::vector<SiteField> fields;
  SitePlan plan;
  std::vector<Document> documents;  // in number order

  bool pdfOn = false;
  std::string pdfProgram;
  // Destroyed in reverse order: the plug-in unloads before the profile copy goes.
  std::unique_ptr<ProfileOverride> profile;
  std::unique_ptr<LoadedPlugin> loaded;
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
// The copy (and a link made the same way) stands beside its place as NAME + kNewSuffix; one
// that a killed publish left there is the publish's own.
inline constexpr std::string_view kNewSuffix = ".kavra-new";
void WriteAtomically(const fs::path& path, std::string_view bytes);
void CopyAtomically(const fs::path& from, const fs::path& to);
std::string ReadWhole(const fs::path& path);
std::string SystemError();  // strerror(errno)
// Why a write failed, for the user: a full disc and a file size limit said plainly.
std::string WriteError(const std::error_code& ec);

// Ends the process at once, as kill -9 would, when KAVRA_PUBLISH_KILL_AT names this point
// ("copy", "index", "table", "swap", "tidy"): the tests of a killed publish stop it exactly
// there.
void KillPoint(const char* point);

// Runs work for every document on all cores; the first failure is rethrown here, and a
// Ctrl-C stops the remaining documents.
void ForEachDocument(PublishRun& run, const std::function<void(Document&)>& work);

// ---- publish_site.cpp -----------------------------------------------------------------------

// SOURCE exists and is a folder; run.source is its canonical path.
void CheckSource(PublishRun& run);
// SITE is new, empty or a site of ours (else refused, unless --force), writable, outside
// SOURCE and locked; the marker is written, what earlier publishes left unfinished is
// removed, and the new publish has its folder.
void CheckSite(PublishRun& run);

// The names at the top of SITE that a publish owns in any site of ours, besides those of its
// generations' top folders.
inline constexpr const char* kMarkerFile = "kavra-published.txt";
// The files a publish did not index, when they are too many for the terminal.
inline constexpr const char* kSkippedListFile = "kavra-skipped.txt";
// In each publish's folder: the numbers its documents were given, by source path, for the
// next publish to keep.
inline constexpr const char* kNumbersFile = "kavra-numbers.json";
// What a site published before generations kept at its top while a publish worked.
inline constexpr const char* kLegacyWorkFolders[] = {".index-next", ".index-old", ".docs-old"};

// ---- publish_plan.cpp -----------------------------------------------------------------------

// The fields file of SOURCE; a damaged one ends the publish before anything is written.
void ReadFields(PublishRun& run);
// Every document numbered, with its place in SITE.
void PlanDocuments(PublishRun& run);

// ---- publish_copy.cpp -----------------------------------------------------------------------

void CopyDocuments(PublishRun& run);

// ---- publish_repeated.cpp -------------------------------------------------------------------

// Marks, in the copied HTML pages, the blocks of text that stand on many of them.
void MarkRepeatedBlocks(PublishRun& run);

// ---- publish_facts.cpp ----------------------------------------------------------------------

// Titles and properties through the engine's readers, abstracts through the plug-in.
void ReadDocuments(PublishRun& run);

// ---- publish_index.cpp ----------------------------------------------------------------------

// The PDF settings of this run and the loaded plug-in.
void PreparePlugin(PublishRun& run);
// The new index in run.index, with its options.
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

// Makes the new publish current in one rename, then removes the publishes before it.
void SwitchGeneration(PublishRun& run);

// ---- publish_report.cpp ---------------------------------------------------------------------

void PrintSummary(PublishRun& run);

}  // namespace publisher

#endif  // KAVRA_HOSTS_PUBLISHER_PUBLISH_INTERNAL_H
