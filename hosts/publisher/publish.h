// kavra-publish: turns a folder of documents into a searchable published site.
//
//   SITE/docs/kvrXXXXX/kvrYYYYY.ext   every file of SOURCE, numbered, links between them rewritten
//   SITE/kavra-site.json              the viewer's document table
//   SITE/index/                       the index, its options (qfind.opt) and the catalogue
//   SITE/kavra/                       the search runtime: libraries, page templates, form.msc
//   SITE/search.htm advanced.htm hint.htm index.htm, and the images the pages use
//
// All of it is written into a folder of its own, SITE/kavra-generations/N, while the
// previous publish goes on being served; one rename then makes the new one current (the
// names above are links through SITE/kavra-current, search/engine/site_generation.h). A
// publish that fails, is cancelled or is killed leaves the previous site whole.
//
// SITE must be missing, empty, or a site published here before (it holds the marker file
// kavra-published.txt). Any other folder is refused, unless --force: then the files of
// others that stand where the site's own files go are moved into SITE/kavra-set-aside and
// the rest is left where it is. A publish never deletes a file it did not write.
#ifndef KAVRA_HOSTS_PUBLISHER_PUBLISH_H
#define KAVRA_HOSTS_PUBLISHER_PUBLISH_H

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace publisher {

struct PublishOptions {
  std::string source;
  std::string site;
  std::string name;                 // the index name; empty: SOURCE's folder name
  // The search options the site keeps in SITE/index/qfind.opt. Each one left unset keeps
  // what the site has (kavra-publish options SITE edits them), else the default in brackets.
  std::optional<bool> highlight;    // hit highlighting in the documents results open (off)
  std::optional<bool> fuzzy;        // fuzzy searching (on)
  std::optional<int> fuzziness;     // 1 to 10 (2)
  std::optional<bool> indexNumbers; // words made only of digits are indexed (on)
  bool pdf = true;                  // false: no PDF step in this run, whatever the profile says
  std::string dtswin;               // the PDF indexing program for this run; empty: the profile's,
                                    // else the one beside kavra-publish
  bool quiet = false;
  bool verbose = false;             // the summary lists every file with what was done with it
  bool force = false;               // publish into a folder that holds files of others
  std::vector<std::string> exclude; // glob patterns of paths to leave out (site_plan.h)
  bool followLinks = false;         // follow symbolic links that lead outside SOURCE
  std::string programFolder;        // the folder of kavra-publish: lib/, share/ and dtswin around it
};

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitRefused = 2;     // SITE holds files kavra-publish did not write
inline constexpr int kExitCancelled = 130;

// Set from the SIGINT handler: the publish stops at its next check, the index build through
// the plug-in's CancelIndex.
extern std::atomic<bool> g_interrupted;

// Publishes; failures are told on stderr in one line. Returns an exit code above.
int Publish(const PublishOptions& options);

}  // namespace publisher

#endif  // KAVRA_HOSTS_PUBLISHER_PUBLISH_H
