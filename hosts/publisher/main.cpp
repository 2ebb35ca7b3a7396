// kavra-publish SOURCE SITE [options]: publishes the documents of SOURCE as a searchable site.
// kavra-publish options SITE: the site's search options in the plug-in's dialog.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <climits>
#include <filesystem>

#include "hosts/publisher/options_command.h"
#include "hosts/publisher/publish.h"
#include "platform/dtengine/dtengine.h"
#include "platform/program/program.h"

namespace {

// The first Ctrl-C cancels the publish cleanly; a second one ends the program at once (the
// site's previous index stays as it was either way).
void OnInterrupt(int) {
  // The handler does no more than store to an atomic and call signal, both of which a signal
  // handler may do. The publish notices the flag when it next polls it.
  publisher::g_interrupted = true;
  // Both signals go back to their defaults whichever one came, so a Ctrl-C followed by a SIGTERM
  // ends the process too.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
}

// Finds the folder through the kernel's link to the running executable, which also works when the
// shell found the program through PATH and argv[0] is a bare name. When the link cannot be read,
// argv[0] is taken against the current directory.
std::string ProgramFolder(const char* argv0) {
  char path[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length; a failure
  // gives -1 and leads to the argv[0] branch.
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  std::filesystem::path program = length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string(argv0);
  return std::filesystem::absolute(program).parent_path().string();
}

}  // namespace

int main(int argc, char** argv) {
  // This test comes before the parser, which would otherwise take "options" as SOURCE. A source
  // folder of that name therefore has to be given as ./options.
  if (publisher::IsOptionsCommand(argc, argv)) return publisher::RunOptionsCommand(argc, argv);
  publisher::PublishOptions options;
  CLI::App app{"Publishes the documents of SOURCE as a searchable site in SITE: numbered copies, the "
               "document table, the catalogue, the search pages and the index.\n"
               "kavra-publish options SITE shows the site's search options in a dialog; the next "
               "publish of SITE uses them unless an option below sets one."};
  app.add_option("SOURCE", options.source, "the folder of documents to publish")->required();
  app.add_option("SITE", options.site, "the site folder to write (made when missing)")->required();
  app.add_option("--name", options.name, "the index name (default: the SOURCE folder's name)");
  // The search options: each one not given keeps what the site has (kavra-publish options).
  bool highlight = false, noHighlight = false, noFuzzy = false, indexNumbers = false, noIndexNumbers = false;
  // Zero stands for "not given": the range check below refuses it on the command line, so it
  // cannot come from the user.
  int fuzziness = 0;
  auto* highlightFlag = app.add_flag("--highlight", highlight,
                                     "mark the hits in documents opened from results (default: as the site has it, "
                                     "else off)");
  app.add_flag("--no-highlight", noHighlight, "do not mark hits")->excludes(highlightFlag);
  auto* fuzzy = app.add_option("--fuzzy", fuzziness,
                               "fuzzy searching with this fuzziness (default: as the site has it, else on with 2)")
                    ->check(CLI::Range(1, 10));
  app.add_flag("--no-fuzzy", noFuzzy, "no fuzzy searching")->excludes(fuzzy);
  auto* numbers = app.add_flag("--index-numbers", indexNumbers,
                               "index words made only of digits (default: as the site has it, else on)");
  app.add_flag("--no-index-numbers", noIndexNumbers, "do not index words made only of digits")->excludes(numbers);
  bool noPdf = false;
  app.add_flag("--no-pdf", noPdf, "leave PDF files out of the index in this run");
  app.add_option("--dtswin", options.dtswin, "the PDF indexing program for this run");
  auto* quiet = app.add_flag("--quiet", options.quiet, "print nothing but errors");
  app.add_flag("-v,--verbose", options.verbose,
               "list every file with what was done: indexed, copied only, skipped or left out, and why")
      ->excludes(quiet);
  // Without allow_extra_args(false) a vector option swallows the words after it. With it,
  // --exclude '*.bak' docs site takes one pattern and leaves docs and site as SOURCE and SITE.
  app.add_option("--exclude", options.exclude,
                 "leave out the files and folders this pattern matches (repeatable): a name such as "
                 "'*.bak' or 'drafts' at any depth, or a path from SOURCE's top such as 'notes/old/*'")
      ->type_name("GLOB")
      ->allow_extra_args(false);
  app.add_flag("--follow-links", options.followLinks,
               "publish what symbolic links lead to outside SOURCE (by default only links within "
               "SOURCE are followed)");
  app.add_flag("--force", options.force,
               "publish into a folder that holds other files: those in the site's way are moved "
               "into SITE/kavra-set-aside, the others stay");
  app.set_version_flag("--version", [] { return program::VersionText("kavra-publish", EngineVersion()); });
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version also arrive here as exceptions, with exit code 0; app.exit prints their
    // text. The rest are real usage errors.
    return e.get_exit_code() == 0 ? app.exit(e) : program::UsageError("kavra-publish", e.what());
  }
  // The optional is set when either flag of the pair was given, and then highlight alone holds the
  // answer: --no-highlight leaves it false. With neither flag it stays unset and the site's own
  // setting is kept.
  if (highlight || noHighlight) options.highlight = highlight;
  // --fuzzy 5 sets fuzzy to true and fuzziness to 5, while --no-fuzzy sets fuzzy to false and
  // leaves the level unset.
  if (fuzziness > 0) {
    options.fuzzy = true;
    options.fuzziness = fuzziness;
  } else if (noFuzzy) {
    options.fuzzy = false;
  }
  if (indexNumbers || noIndexNumbers) options.indexNumbers = indexNumbers;
  options.pdf = !noPdf;
  options.programFolder = ProgramFolder(argv[0]);

  // The handlers are installed after parsing, so until here Ctrl-C ends the program in the default
  // way. The zeroed sa_flags leave out SA_RESTART: a blocking call that a signal interrupts can
  // return with EINTR.
  struct sigaction action{};
  action.sa_handler = OnInterrupt;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A file size limit is a write that fails with a message, not the end of the program.
  signal(SIGXFSZ, SIG_IGN);
  return publisher::Publish(options);
}
