// dtengine: index, search, mark and extract from the command line.
//
//   dtengine index INDEX [FILE...] [--files0-from LIST]
//   dtengine search INDEX QUERY [--natural] [--flags N] [--fuzziness N] [--max N] [--time-limit S]
//   dtengine highlight FILE QUERY [--prefix TEXT] [--suffix TEXT] [--flags N] [--fuzziness N]
//   dtengine pdfhits PDF QUERY OUT.pdf [--flags N] [--fuzziness N]
//   dtengine text FILE
//   dtengine title FILE
//
// Errors are one line on standard error and exit status 1; a mistake on the command line
// exits with 2.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/dtengine/dtengine.h"
#include "platform/dtengine/engine_core.h"
#include "platform/dtengine/pdf_highlight.h"
#include "platform/program/program.h"

namespace fs = std::filesystem;

namespace {

// The highlighting filter's default mark-up: an anchor at every hit, and arrows to the hits
// before and after it.
constexpr const char* kDefaultBefore =
    "<A NAME=\"hit%%ThisHit%%\"></A> <A HREF=\"#hit%%PrevHit%%\"><IMG SRC=\"" KAVRA_HIT_IMAGE_HOST
    "/program/search/win32/hit1.gif\"></A><STRONG>";
// Closes the STRONG element that kDefaultBefore opens, so the two have to change together. Each
// has its own option: giving only --suffix replaces this text and leaves the default one before
// the hit, STRONG tag included.
constexpr const char* kDefaultAfter =
    "</STRONG><A HREF=\"#hit%%NextHit%%\"><IMG SRC=\"" KAVRA_HIT_IMAGE_HOST
    "/program/search/win32/hit2.gif\"></A>";

// The result is the exit status, so a command can end with "return fail(...)". fileHits calls it
// for the message alone and drops the value.
int fail(const std::string& message) {
  std::cerr << "dtengine: " << message << "\n";
  return 1;
}

// Fills a fixed char array of a job record. Text longer than N - 1 bytes is cut without notice:
// with N = 8, ten characters keep their first seven.
template <size_t N>
void copyField(char (&field)[N], const std::string& text) {
  // Zeroing the whole field first supplies the closing NUL, since the copy below never touches the
  // last byte.
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// A scratch folder of our own, removed on exit.
struct ScratchFolder {
  // Stays empty when the folder could not be made. Whoever creates a ScratchFolder tests this
  // before using it, and the destructor then has nothing to remove.
  fs::path path;
  ScratchFolder() {
    // mkdtemp writes the final name over the X's in place, so it needs a writable string of our
    // own and not a literal.
    std::string pattern = (fs::temp_directory_path() / "dtengine-XXXXXX").string();
    if (char* made = mkdtemp(pattern.data())) path = made;
  }
  ~ScratchFolder() {
    // With an error_code, remove_all reports a failed removal there instead of throwing out of a
    // destructor. The error is dropped, so a folder that cannot be removed does not change the
    // exit status.
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// Filled by onIndexReport while EngineIndex runs, and read by runIndex once that call is over.
struct IndexCounts {
  int indexed = 0;
  std::vector<std::string> skipped;
};

// Callback for EngineIndex. It reaches the counts through callbackContext, which runIndex points
// at its own IndexCounts; any other type there would break the cast. Reports with other codes are
// passed over, and the answer is 0 for all of them.
int32_t onIndexReport(EngineReport* report) {
  auto* counts = static_cast<IndexCounts*>(report->callbackContext);
  if (report->code == ENGINE_REPORT_DOC_DONE) ++counts->indexed;
  if (report->code == ENGINE_REPORT_DOC_SKIPPED && report->progress)
    counts->skipped.push_back(std::string(report->progress->path ? report->progress->path : "") + ": " +
                              (report->progress->reason ? report->progress->reason : "skipped"));
  return 0;
}

// The paths of a NUL-separated list (as find -print0 writes it); "-" reads standard input.
bool readNulList(const std::string& name, std::vector<std::string>& files) {
  // Left unopened when the name is "-"; the reference below then binds to std::cin instead, so one
  // loop serves both sources.
  std::ifstream file;
  if (name != "-") {
    file.open(name, std::ios::binary);
    if (!file) return false;
  }
  std::istream& in = name == "-" ? std::cin : file;
  std::string path;
  while (std::getline(in, path, '\0'))
    if (!path.empty()) files.push_back(path);
  // Running into the end of the input sets the eof and fail bits, so only bad() tells a real read
  // error from a list that simply ended. A last path without its closing NUL is still taken, and
  // empty entries are dropped: "a", NUL, NUL, "b" gives a and b.
  return !in.bad();
}

// Paths from the command line come first, then those of the list. The scratch folder holds both
// the list handed to the engine and its work folder, so it has to live until EngineIndex returns.
int runIndex(const std::string& index, std::vector<std::string> files, const std::string& files0From) {
  if (!files0From.empty() && !readNulList(files0From, files)) return fail("cannot read " + files0From);
  if (files.empty()) return fail("no file to index");
  ScratchFolder scratch;
  if (scratch.path.empty()) return fail("cannot make a temporary folder");
  // The engine's list, NUL-separated: a path that holds a line break stays one path.
  fs::path list = scratch.path / "files.lst";
  {
    // The inner block closes this stream, which writes out what is still buffered before the
    // engine is given the file's name.
    std::ofstream out(list, std::ios::binary);
    // Absolute paths keep their meaning whatever the current folder is when they are read back.
    for (const auto& file : files) out << fs::absolute(file).string() << '\0';
    if (!out) return fail("cannot write the file list");
  }
  IndexCounts counts;
  // The empty braces zero every field not set below. structSize tells the size of the record, the
  // value that recordFits compares with the struct's own size.
  EngineIndexJob job{};
  job.structSize = sizeof job;
  job.reportCallback = onIndexReport;
  job.callbackContext = &counts;
  // The name is the last component of the path: "data/books" gives "books", while indexFolder
  // receives the path as typed.
  copyField(job.indexName, fs::path(index).filename().string());
  copyField(job.indexFolder, index);
  // Add to the index that is there; create one only where there is none (a damaged one
  // makes the run fail rather than be replaced).
  job.actionCreate = !dtengine::indexExists(index);
  job.actionAdd = 1;
  job.replaceExisting = 1;
  job.createCaseFolding = 1;
  copyField(job.documents.listFile, list.string());
  // workFolder is only a pointer into this string, so the string must stay alive and unchanged
  // until EngineIndex returns.
  std::string work = scratch.path.string();
  job.workFolder = work.c_str();
  // Starting from -1 makes a call that never writes its status count as a failure.
  int16_t status = -1;
  EngineIndex(&job, &status);
  // Printed before the status is looked at, so the skipped files are named even when the run
  // fails. Skipped files alone leave the exit status at 0.
  for (const auto& skipped : counts.skipped) std::cerr << "skipped " << skipped << "\n";
  if (status != 0) return fail("cannot index into " + index);
  std::cout << "indexed " << counts.indexed << "\n";
  return 0;
}

int runSearch(const std::string& index, const std::string& query, int flags, int fuzziness, int maxDocuments,
              double seconds) {
  // These slots belong to us and results only points at them, so the vector must not be resized or
  // destroyed while results is in use. A negative --max becomes 0 slots.
  std::vector<EngineResultItem> items(static_cast<size_t>(std::max(maxDocuments, 0)));
  EngineResultList results{items.data(), nullptr, static_cast<int32_t>(items.size()), 0};
  EngineSearchJob job{};
  job.structSize = sizeof job;
  job.requestText = query.c_str();
  job.searchDepth = 16;
  job.searchIndexes = 1;
  job.indexFolder = index.c_str();
  job.textBufferSize = 4096;
  job.results = &results;
  // The field has 16 bits, so the value is clamped before the cast: --max 40000 allocates 40000
  // items but asks for 32767 files.
  job.maxFiles = static_cast<int16_t>(std::clamp(maxDocuments, 0, 32767));
  // The upper clamp keeps the product inside 32 bits: 2e6 seconds make 2,000,000,000 ms, below the
  // limit of 2,147,483,647. A limit of 1.5 becomes 1500, and a negative one becomes 0.
  job.timeLimitMs = static_cast<int32_t>(std::clamp(seconds, 0.0, 2e6) * 1000);
  job.searchFlags = static_cast<int16_t>(flags);
  job.fuzziness = static_cast<int16_t>(fuzziness);
  int16_t status = -1;
  EngineSearch(&job, &status);
  if (status != 0) return fail("cannot search " + index);
  // A search cut short is not an error: the notice goes to standard error, the partial results are
  // still listed and the exit status stays 0.
  if (job.cutShort) std::cerr << "dtengine: the time limit stopped the search: what it found by then\n";
  // This total is the job's own figure; the rows below follow results.count, which cannot be taken
  // to equal it.
  std::cout << "total " << job.totalFound << "\n";
  for (int32_t i = 0; i < results.count; ++i) {
    const EngineResultItem& item = items[i];
    // One line per document with four tab-separated fields: score, path, title and hit positions.
    // Hits 4 and 9 print as "4,9"; without hits the line ends in the tab.
    std::cout << item.score << '\t' << item.path << '\t' << item.title << '\t';
    for (int32_t h = 0; h < item.hitCount; ++h) std::cout << (h ? "," : "") << item.hits[h];
    std::cout << "\n";
  }
  return 0;
}

// The hits of QUERY in one file, found as the highlighting filter finds them: a search of
// the file's folder narrowed to its name. Empty when the file has no hit; nullopt (with the
// reason printed) when it cannot be searched. The positions are the search's own (valid until
// the next search), as the filter hands them on: the highlighter learns from them which hits
// are one.
std::optional<std::span<const int32_t>> fileHits(const fs::path& absolute, const std::string& query,
                                             int flags, int fuzziness) {
  // A single slot is enough, because the search is narrowed to one file name and maxFiles is 1.
  EngineResultItem item{};
  EngineResultList results{&item, nullptr, 1, 0};
  EngineSearchJob job{};
  job.structSize = sizeof job;
  job.requestText = query.c_str();
  // For a file named a.htm the condition reads xfilter(name "a.htm").
  copyField(job.fileConditions, "xfilter(name \"" + absolute.filename().string() + "\")");
  job.searchFiles = 1;
  // The caller passes an absolute path, so there is a parent folder to search; a bare file name
  // would give an empty one.
  copyField(job.folders.path, absolute.parent_path().string());
  job.textBufferSize = 4096;
  job.results = &results;
  job.maxFiles = 1;
  job.searchFlags = static_cast<int16_t>(flags);
  job.fuzziness = static_cast<int16_t>(fuzziness);
  int16_t status = -1;
  EngineSearch(&job, &status);
  if (status != 0) {
    fail("cannot search " + absolute.string());
    return std::nullopt;
  }
  // An empty span inside a filled optional means "searched, no hit", which callers must keep apart
  // from nullopt, the failure.
  if (results.count == 0 || item.hitCount <= 0) return std::span<const int32_t>();
  return std::span<const int32_t>(item.hits, static_cast<size_t>(item.hitCount));
}

// A null before or after selects the default mark-up, while an empty string means no mark-up at
// all. A file without hits is still run through the highlighter and printed.
int runHighlight(const std::string& file, const std::string& query, const std::string* before,
                 const std::string* after, int flags, int fuzziness) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return fail("no such file: " + file);
  fs::path absolute = fs::absolute(file);
  std::optional<std::span<const int32_t>> hits = fileHits(absolute, query, flags, fuzziness);
  if (!hits) return 1;

  ScratchFolder scratch;
  if (scratch.path.empty()) return fail("cannot make a temporary folder");
  // The output spec and the job keep bare pointers to this string, to input and to the mark-up, so
  // all of them must outlive EngineHighlightFile.
  std::string output = (scratch.path / "marked.htm").string();
  EngineOutputSpec outputSpec{};
  outputSpec.structSize = sizeof outputSpec;
  outputSpec.outputPath = output.c_str();
  outputSpec.outputFormat = ENGINE_OUTPUT_HTML;
  outputSpec.beforeHit = before ? before->c_str() : kDefaultBefore;
  outputSpec.afterHit = after ? after->c_str() : kDefaultAfter;
  EngineHighlightJob highlight{};
  highlight.structSize = sizeof highlight;
  highlight.output = &outputSpec;
  std::string input = absolute.string();
  highlight.inputPath = input.c_str();
  highlight.hitCount = static_cast<int32_t>(hits->size());
  highlight.hits = hits->empty() ? nullptr : hits->data();
  highlight.inputFormat = ENGINE_INPUT_HTML;
  int16_t status = -1;
  EngineHighlightFile(&highlight, &status);
  if (status != 0) return fail("cannot mark " + file);
  std::ifstream in(output, std::ios::binary);
  std::cout << in.rdbuf();
  // Flushing first brings a late write error, such as a full disk, into the stream's state before
  // it is tested.
  std::cout.flush();
  return std::cout ? 0 : fail("cannot write the marked copy");
}

// The hits of QUERY in one PDF, written as a copy with a highlight over every hit word.
int runPdfHits(const std::string& file, const std::string& query, const std::string& out, int flags,
               int fuzziness) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return fail("no such file: " + file);
  fs::path absolute = fs::absolute(file);
  std::optional<std::span<const int32_t>> hits = fileHits(absolute, query, flags, fuzziness);
  if (!hits) return 1;
  // The positions still belong to the search made in fileHits, so no other search may run before
  // this call has used them.
  dtengine::PdfHighlightResult written = dtengine::writePdfHighlights(absolute.string(), *hits, out);
  if (!written.ok) return fail("cannot write " + out + ": " + written.error);
  std::cout << "highlighted " << written.highlighted << " of " << hits->size() << " hits\n";
  return 0;
}

int runText(const std::string& file, bool title) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return fail("no such file: " + file);
  dtengine::ExtractedText extracted = dtengine::extractPlainText(file, title ? 0 : SIZE_MAX / 2);
  if (!extracted.ok) return fail("cannot read " + file + (extracted.reason.empty() ? "" : ": " + extracted.reason));
  const std::string& shown = title ? extracted.title : extracted.text;
  std::cout << shown;
  // Ends the output with a line break without doubling one already there; an empty text or title
  // prints as a blank line.
  if (shown.empty() || shown.back() != '\n') std::cout << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"dtengine: the text engine's command line"};
  // Exactly one subcommand is accepted, which is why the commands can share the variables below:
  // file, for instance, is bound by highlight, pdfhits, text and title.
  app.require_subcommand(1);

  std::string index, file, query, prefix, suffix;
  std::vector<std::string> files;
  int flags = 0, fuzziness = 0, maxDocuments = 100;
  bool natural = false;

  auto* indexCommand = app.add_subcommand("index", "create INDEX when missing and add the files");
  indexCommand->add_option("INDEX", index)->required();
  std::string files0From;
  indexCommand->add_option("FILE", files, "files to add");
  indexCommand->add_option("--files0-from", files0From, "also add the files of LIST, NUL-separated (- for standard input)");

  auto* searchCommand = app.add_subcommand("search", "search INDEX");
  searchCommand->add_option("INDEX", index)->required();
  searchCommand->add_option("QUERY", query)->required();
  searchCommand->add_flag("--natural", natural, "natural-language query");
  searchCommand->add_option("--flags", flags, "1 fuzzy, 2 sound-alike, 4 stemming, 8 natural");
  searchCommand->add_option("--fuzziness", fuzziness, "1..10");
  searchCommand->add_option("--max", maxDocuments, "documents to list");
  double seconds = 0;
  searchCommand->add_option("--time-limit", seconds, "seconds the search may take (0: no limit)");

  auto* highlightCommand = app.add_subcommand("highlight", "write FILE with its hits marked");
  highlightCommand->add_option("FILE", file)->required();
  highlightCommand->add_option("QUERY", query)->required();
  // The option objects are kept because their count() tells an option given as an empty string
  // from one not given, which the string alone cannot.
  auto* prefixOption = highlightCommand->add_option("--prefix", prefix, "mark-up before each hit");
  auto* suffixOption = highlightCommand->add_option("--suffix", suffix, "mark-up after each hit");
  highlightCommand->add_option("--flags", flags);
  highlightCommand->add_option("--fuzziness", fuzziness);

  std::string out;
  auto* pdfHitsCommand = app.add_subcommand("pdfhits", "write a copy of PDF with the hits of QUERY highlighted");
  pdfHitsCommand->add_option("PDF", file)->required();
  pdfHitsCommand->add_option("QUERY", query)->required();
  pdfHitsCommand->add_option("OUT", out)->required();
  pdfHitsCommand->add_option("--flags", flags);
  pdfHitsCommand->add_option("--fuzziness", fuzziness);

  auto* textCommand = app.add_subcommand("text", "print the text of FILE");
  textCommand->add_option("FILE", file)->required();
  auto* titleCommand = app.add_subcommand("title", "print the title of FILE");
  titleCommand->add_option("FILE", file)->required();

  // The callback runs during parsing, so EngineVersion is called before EngineStart.
  app.set_version_flag("--version", [] { return program::VersionText("dtengine", EngineVersion()); });
  // CLI11 would only say that a command is required.
  if (argc > 1 && argv[1][0] != '-' &&
      app.get_subcommands([&](CLI::App* command) { return command->check_name(argv[1]); }).empty())
    return program::UsageError("dtengine", "no command " + std::string(argv[1]) +
                                               "; the commands are index, search, highlight, pdfhits, text, title");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 also throws for --help and --version, with exit code 0; app.exit prints their text and
    // returns that code. Real mistakes go to UsageError.
    return e.get_exit_code() == 0 ? app.exit(e) : program::UsageError("dtengine", e.what());
  }

  // The engine is started only after parsing has succeeded, so the early returns above have
  // nothing to stop.
  EngineStartInfo start{};
  start.structSize = sizeof start;
  int16_t status = 0;
  EngineStart(&start, &status);
  int result = 1;
  // Exceptions, such as those from the filesystem calls, are caught here so that control still
  // reaches EngineStop.
  try {
    // A subcommand converts to true when it was the one parsed. For search, --natural is just
    // another way to set its bit: by the values in the --flags help, --flags 4 with --natural
    // gives 12.
    if (*indexCommand) result = runIndex(index, files, files0From);
    else if (*searchCommand) result = runSearch(index, query, flags | (natural ? ENGINE_SEARCH_NATURAL : 0), fuzziness, maxDocuments, seconds);
    else if (*highlightCommand)
      result = runHighlight(file, query, prefixOption->count() ? &prefix : nullptr,
                            suffixOption->count() ? &suffix : nullptr, flags, fuzziness);
    else if (*pdfHitsCommand) result = runPdfHits(file, query, out, flags, fuzziness);
    else if (*textCommand) result = runText(file, false);
    else if (*titleCommand) result = runText(file, true);
  } catch (const std::exception& e) {
    result = fail(e.what());
  }
  // By now the command has returned, so no span of hit positions held by it is still in use when
  // the engine stops. The status written here does not affect the exit status.
  EngineStop(&status);
  return result;
}
