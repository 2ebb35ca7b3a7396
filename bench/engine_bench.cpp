// The engine benchmark: index runs over a real corpus on several core counts, index size,
// the indexer's peak memory, query latency over a fixed mix, the HTML reader's throughput,
// highlighting time, and the highlighting filter's two engine calls for a 100 KB page.
//
//   dtengine_bench CORPUS_FOLDER WORK_FOLDER
//   dtengine_bench --pages CORPUS_FOLDER WORK_FOLDER   (the figures of single pages only)
//
// Prints one line per figure, "name: value unit". Index runs happen in child processes, so
// that each one's peak RSS and core count are its own.
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/dtengine/document_words.h"
#include "platform/dtengine/dtengine.h"
#include "platform/dtengine/engine_core.h"
#include "platform/dtengine/html/html.h"
#include "platform/dtengine/html/page_words.h"
#include "platform/dtengine/tokenizer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

template <size_t N>
void copyField(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Corpus {
  std::vector<fs::path> files;
  uint64_t bytes = 0;
  fs::path largest;
};

Corpus findCorpus(const fs::path& folder) {
  Corpus corpus;
  uint64_t largest = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    auto ext = entry.path().extension();
    if (ext != ".html" && ext != ".htm") continue;
    corpus.files.push_back(entry.path());
    uint64_t size = entry.file_size();
    corpus.bytes += size;
    if (size > largest) {
      largest = size;
      corpus.largest = entry.path();
    }
  }
  std::sort(corpus.files.begin(), corpus.files.end());
  return corpus;
}

uint64_t folderBytes(const fs::path& folder) {
  uint64_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) total += entry.file_size();
  return total;
}

int startEngine(const fs::path& work) {
  EngineStartInfo start{};
  start.structSize = sizeof start;
  copyField(start.privateDir, work.string());
  int16_t status = -1;
  EngineStart(&start, &status);
  return status;
}

// Creates the index and adds every file in one run; returns the status.
int indexCorpus(const fs::path& index, const fs::path& list, const fs::path& work) {
  EngineIndexJob job{};
  job.structSize = sizeof job;
  copyField(job.indexName, "bench");
  copyField(job.indexFolder, index.string());
  job.actionCreate = 1;
  job.actionAdd = 1;
  job.replaceExisting = 1;
  job.createCaseFolding = 1;
  copyField(job.documents.listFile, list.string());
  std::string folder = work.string();
  job.workFolder = folder.c_str();
  int16_t status = -1;
  EngineIndex(&job, &status);
  return status;
}

struct RunFigures {
  bool ok = false;
  double seconds = 0;
  long peakRssKiB = 0;
};

// One index run in a child process limited to `cores` cores.
RunFigures timedIndexRun(const fs::path& index, const fs::path& list, const fs::path& work, int cores) {
  RunFigures figures;
  fs::remove_all(index);
  std::fflush(stdout);
  auto start = Clock::now();
  pid_t child = fork();
  if (child == 0) {
    cpu_set_t all, chosen;
    CPU_ZERO(&chosen);
    sched_getaffinity(0, sizeof all, &all);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu)
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &chosen);
        ++taken;
      }
    sched_setaffinity(0, sizeof chosen, &chosen);
    if (startEngine(work) != 0) _exit(2);
    _exit(indexCorpus(index, list, work) == 0 ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  figures.seconds = secondsSince(start);
  figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  figures.peakRssKiB = usage.ru_maxrss;
  return figures;
}

struct Query {
  std::string text;
  int flags;
};

// A fixed mix: words, and, or, phrases, w/N, wildcards, fuzzy, natural language.
std::vector<Query> queryMix() {
  const char* words[] = {"python", "module", "function", "class", "string", "list", "dictionary", "import",
                         "exception", "thread", "socket", "file", "path", "object", "method", "return",
                         "value", "type", "error", "iterator", "generator", "decorator", "argument", "keyword",
                         "buffer", "encoding", "unicode", "bytes", "integer", "float", "tuple", "set",
                         "loop", "async", "await", "context", "manager", "logging", "test", "parser"};
  const char* phrases[] = {"standard library", "keyword argument", "return value", "default value",
                           "regular expression", "file object", "event loop", "context manager",
                           "built in function", "type hints", "command line", "unit test",
                           "abstract base class", "data model", "garbage collection"};
  const char* wildcards[] = {"pars*", "*tion", "thr?ad", "en*ing", "deco*", "sock*", "itera*", "by?es",
                             "*able", "gen*"};
  const char* typos[] = {"pyhton", "moduel", "fucntion", "exeption", "iteratr", "dictonary", "genrator",
                         "argumnet", "unicod", "threding"};
  const char* sentences[] = {"how do I read a file line by line", "convert a string to bytes",
                             "what is the difference between a list and a tuple",
                             "handle an exception raised in a thread", "sort a dictionary by value",
                             "open a socket connection to a server", "format a float with two decimals",
                             "iterate over the keys of a mapping", "run a function asynchronously",
                             "parse command line arguments"};
  std::vector<Query> mix;
  const size_t n = std::size(words);
  for (size_t i = 0; i < n; ++i) mix.push_back({words[i], 0});
  for (size_t i = 0; i < n; ++i) mix.push_back({std::string(words[i]) + " and " + words[(i + 7) % n], 0});
  for (size_t i = 0; i < n; ++i) mix.push_back({std::string(words[i]) + " or " + words[(i + 11) % n], 0});
  for (const char* p : phrases) mix.push_back({std::string("\"") + p + "\"", 0});
  for (const char* p : phrases) mix.push_back({p, 0});
  for (size_t i = 0; i < 20; ++i) mix.push_back({std::string(words[i]) + " w/5 " + words[(i + 3) % n], 0});
  for (const char* w : wildcards) mix.push_back({w, 0});
  for (size_t i = 0; i < 10; ++i) mix.push_back({std::string(wildcards[i]) + " and " + words[i], 0});
  for (const char* t : typos) mix.push_back({t, 1});
  for (const char* t : typos) mix.push_back({t, 1 | 4});
  for (size_t i = 0; i < 10; ++i) mix.push_back({words[i], 2 | 4});
  for (const char* s : sentences) mix.push_back({s, 8});
  for (const char* s : sentences) mix.push_back({s, 8 | 1 | 4});
  return mix;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(p * (values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

double searchMs(const std::string& index, const Query& q, int32_t* total) {
  std::vector<EngineResultItem> items(100);
  EngineResultList list{items.data(), nullptr, 100, 0};
  EngineSearchJob job{};
  job.structSize = sizeof job;
  job.requestText = q.text.c_str();
  job.searchDepth = 16;
  job.searchIndexes = 1;
  job.indexFolder = index.c_str();
  job.textBufferSize = 4096;
  job.results = &list;
  static const int maxFiles = getenv("KAVRA_BENCH_MAX") ? std::atoi(getenv("KAVRA_BENCH_MAX")) : 100;
  job.maxFiles = static_cast<int16_t>(maxFiles);
  job.searchFlags = static_cast<int16_t>(q.flags);
  job.fuzziness = 2;
  int16_t status = -1;
  auto start = Clock::now();
  EngineSearch(&job, &status);
  double ms = secondsSince(start) * 1000;
  if (total) *total = status == 0 ? job.totalFound : -1;
  return ms;
}

// The filter's search: `query` over the folder of `page`, with an xfilter on its name.
// Returns the milliseconds, or a negative value when the page is not found; *item gets the
// page's hits (valid until the next search on this thread).
double pageSearchMs(const fs::path& page, const std::string& query, EngineResultItem* item) {
  EngineResultList list{item, nullptr, 1, 0};
  EngineSearchJob job{};
  job.structSize = sizeof job;
  job.requestText = query.c_str();
  copyField(job.fileConditions, "xfilter(name \"" + page.filename().string() + "\")");
  job.searchFiles = 1;
  copyField(job.folders.path, page.parent_path().string());
  job.textBufferSize = 4096;
  job.results = &list;
  job.maxFiles = 1;
  int16_t status = -1;
  auto start = Clock::now();
  EngineSearch(&job, &status);
  double ms = secondsSince(start) * 1000;
  return status == 0 && list.count == 1 ? ms : -1;
}

// Marks the hits of item in page with the filter's default mark-up; the milliseconds, or a
// negative value when it fails.
double pageHighlightMs(const fs::path& page, const EngineResultItem& item, const fs::path& work) {
  std::string output = (work / "marked.html").string(), input = page.string();
  EngineOutputSpec outputSpec{};
  outputSpec.structSize = sizeof outputSpec;
  outputSpec.outputPath = output.c_str();
  outputSpec.outputFormat = ENGINE_OUTPUT_HTML;
  outputSpec.beforeHit = "<A NAME=\"hit%%ThisHit%%\"></A><A HREF=\"#hit%%PrevHit%%\"><STRONG></A>";
  outputSpec.afterHit = "<A HREF=\"#hit%%NextHit%%\"></STRONG></A>";
  EngineHighlightJob highlight{};
  highlight.structSize = sizeof highlight;
  highlight.output = &outputSpec;
  highlight.inputPath = input.c_str();
  highlight.hitCount = item.hitCount;
  highlight.hits = item.hits;
  highlight.inputFormat = ENGINE_INPUT_HTML;
  int16_t status = -1;
  auto start = Clock::now();
  EngineHighlightFile(&highlight, &status);
  double ms = secondsSince(start) * 1000;
  // The filter deletes its marked copy once sent. Truncating it instead, on the next run,
  // would have ext4 write back the old copy at close(), which is not the engine's work.
  fs::remove(output);
  return status == 0 ? ms : -1;
}

// Marks every hit of `query` in `page` and returns the milliseconds of the highlight call
// (median of `runs`), or a negative value when it fails. `walk`: the highlighter finds the
// words itself, as for a page no search read just before on this thread; otherwise it
// follows the search of the page, as in the filter.
double highlightMs(const fs::path& page, const std::string& query, const fs::path& work, int32_t* hits, bool walk,
                   int runs = 21) {
  EngineResultItem item{};
  if (pageSearchMs(page, query, &item) < 0) return -1;
  *hits = item.hitCount;
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    if (walk) dtengine::html::forgetPlacedPage();
    times.push_back(pageHighlightMs(page, item, work));
    if (times.back() < 0) return -1;
  }
  return percentile(times, 0.5);
}

// The bytes of the index file's snippet text section (its header's fifth field).
uint64_t snippetSectionBytes(const fs::path& index) {
  std::ifstream file(index / "kavra.idx", std::ios::binary);
  unsigned char header[8 + 8 * 5] = {};
  file.read(reinterpret_cast<char*>(header), sizeof header);
  uint64_t bytes = 0;
  for (int i = 0; i < 8; ++i) bytes |= uint64_t{header[8 + 8 * 4 + i]} << (8 * i);
  return file ? bytes : 0;
}

// A result page's snippets beside its search: each query of the mix asks for the 30 best
// documents, as the form's default page does, and then their 30 snippets.
void snippetFigures(const std::string& index, const std::vector<Query>& mix) {
  std::vector<double> searches, snippets;
  size_t quoted = 0, asked = 0, chars = 0;
  for (int round = 0; round < 2; ++round) {  // the first round warms the caches
    searches.clear();
    snippets.clear();
    for (const auto& q : mix) {
      std::vector<EngineResultItem> items(30);
      EngineResultList list{items.data(), nullptr, 30, 0};
      EngineSearchJob job{};
      job.structSize = sizeof job;
      job.requestText = q.text.c_str();
      job.searchIndexes = 1;
      job.indexFolder = index.c_str();
      job.results = &list;
      job.maxFiles = 30;
      job.searchFlags = static_cast<int16_t>(q.flags);
      job.fuzziness = 2;
      int16_t status = -1;
      auto start = Clock::now();
      EngineSearch(&job, &status);
      searches.push_back(secondsSince(start) * 1000);
      auto snippetsOfPage = [&] {
        std::vector<char> buffer(30 * 1024);
        std::vector<int32_t> lengths(30);
        EngineSnippetJob snippet{};
        snippet.structSize = sizeof snippet;
        snippet.indexFolder = index.c_str();
        snippet.itemCount = list.count;
        snippet.items = items.data();
        snippet.buffer = buffer.data();
        snippet.bufferSize = static_cast<int32_t>(buffer.size());
        snippet.lengths = lengths.data();
        auto begin = Clock::now();
        EngineSnippet(&snippet, &status);
        const double ms = secondsSince(begin) * 1000;
        if (round == 1)
          for (int32_t i = 0; i < list.count; ++i) {
            ++asked;
            quoted += lengths[i] > 0;
            chars += static_cast<size_t>(std::max(lengths[i], 0));
          }
        return ms;
      };
      snippets.push_back(snippetsOfPage());
      // KAVRA_BENCH_SNIPPET_REPEAT: the same snippets again, warm: their cost without misses.
      if (getenv("KAVRA_BENCH_SNIPPET_REPEAT")) snippets.back() = snippetsOfPage();
    }
  }
  std::printf("snippets: %zu of %zu results quoted, %.0f bytes of mark-up each\n", quoted, asked,
              quoted ? double(chars) / quoted : 0.0);
  std::printf("search of a 30-result page: median %.3f ms, p95 %.3f ms\n", percentile(searches, 0.5),
              percentile(searches, 0.95));
  std::printf("snippets of a 30-result page: median %.3f ms, p95 %.3f ms (%.0f%% of the search's median)\n",
              percentile(snippets, 0.5), percentile(snippets, 0.95),
              100 * percentile(snippets, 0.5) / percentile(searches, 0.5));
}

struct FilterPathFigures {
  bool ok = false;
  int32_t hits = 0;
  double searchMs = 0, highlightMs = 0, totalMs = 0;  // medians
};

// What the highlighting filter asks of the engine for one captured page: the search of its
// folder with an xfilter on its name, then the marked copy of its hits.
FilterPathFigures filterPath(const fs::path& page, const std::string& query, const fs::path& work, int runs) {
  FilterPathFigures figures;
  std::vector<double> search, highlight, total;
  for (int i = 0; i < runs; ++i) {
    EngineResultItem item{};
    double s = pageSearchMs(page, query, &item);
    if (s < 0) return figures;
    double h = pageHighlightMs(page, item, work);
    if (h < 0) return figures;
    figures.hits = item.hitCount;
    search.push_back(s);
    highlight.push_back(h);
    total.push_back(s + h);
  }
  figures.ok = true;
  figures.searchMs = percentile(search, 0.5);
  figures.highlightMs = percentile(highlight, 0.5);
  figures.totalMs = percentile(total, 0.5);
  return figures;
}

// The page the filter benchmark marks: about 100 KB, the query word in every paragraph.
void writeFilterPage(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  std::string page = "<html><head><title>Orchard handbook</title></head><body>\n";
  const char* paragraph =
      "<p>The <b>kiwi</b> vine wants a sheltered wall, rich soil and water in dry weeks; "
      "prune it in winter, thin the fruit in June and pick before the first frost.</p>\n";
  while (page.size() < 100 * 1024) page += paragraph;
  out << page << "</body></html>\n";
}

// A 1 MB page built from the corpus's own words, dense with hits.
void writeDensePage(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  out << "<html><head><title>A long page</title></head><body>\n";
  std::string paragraph = "<p>The <b>python</b> module reads a file, returns a value &amp; raises an error.</p>\n";
  while (out.tellp() < 1000 * 1000) out << paragraph;
  out << "</body></html>\n";
}

// Reads every page of the corpus on this thread, twice: through the HTML reader into the
// tokenizer (the words and their places, as the highlighter walks a page), and into the
// words a search or an index run takes (terms and positions). Megabytes of source per second.
void readerThroughput(const Corpus& corpus) {
  struct CountingSink final : dtengine::ExtractSink {
    dtengine::Tokenizer tokenizer{[this](const dtengine::Word&) { ++words; }};
    uint64_t words = 0;
    void title(std::string_view) override {}
    void property(std::string_view, std::string_view) override {}
    void piece(const dtengine::TextPiece& piece) override { tokenizer.feed(piece); }
  };
  const double megabytes = corpus.bytes / 1e6;
  uint64_t words = 0;
  auto start = Clock::now();
  for (const auto& file : corpus.files) {
    CountingSink sink;
    dtengine::htmlReader().extract(file.string(), sink);
    sink.tokenizer.finish();
    words += sink.words;
  }
  double seconds = secondsSince(start);
  std::printf("HTML reader + tokenizer, 1 core: %.1f MB/s (%.1f M words)\n", megabytes / seconds, words / 1e6);
  start = Clock::now();
  for (const auto& file : corpus.files) dtengine::readDocumentWords(file.string(), true, nullptr);
  seconds = secondsSince(start);
  std::printf("document words (reader, tokenizer, terms and positions), 1 core: %.1f MB/s\n", megabytes / seconds);
}

// The figures of single pages: reading, highlighting and the filter's path.
void pageFigures(const Corpus& corpus, const fs::path& work) {
  readerThroughput(corpus);
  int32_t hits = 0;
  double ms = highlightMs(corpus.largest, "python or the", work, &hits, true);
  if (ms < 0) std::printf("highlight largest page: not available\n");
  else
    std::printf("highlight largest page (%s, %.1f MB, %d hits): %.2f ms\n", corpus.largest.filename().c_str(),
                fs::file_size(corpus.largest) / 1e6, hits, ms);
  fs::path dense = work / "page1mb.html";
  writeDensePage(dense);
  ms = highlightMs(dense, "python or value", work, &hits, true);
  if (ms >= 0) std::printf("highlight 1 MB page (%d hits): %.2f ms\n", hits, ms);
  ms = highlightMs(dense, "python or value", work, &hits, false);
  if (ms >= 0) std::printf("highlight 1 MB page after its search (%d hits): %.2f ms\n", hits, ms);
  fs::path capture = work / "capture" / "kvr00001.htm";
  fs::create_directories(capture.parent_path());
  writeFilterPage(capture);
  FilterPathFigures filter = filterPath(capture, "kiwi", work, 200);
  if (!filter.ok) std::printf("filter path 100 KB page: not available\n");
  else
    std::printf("filter path 100 KB page (%d hits): search %.2f ms + highlight %.2f ms, together %.2f ms\n",
                filter.hits, filter.searchMs, filter.highlightMs, filter.totalMs);
}

}  // namespace

int main(int argc, char** argv) {
  // dtengine_bench --repeat INDEX QUERY FLAGS N: one query N times, for a profiler.
  if (argc == 6 && std::string(argv[1]) == "--repeat") {
    fs::path work = fs::temp_directory_path();
    if (startEngine(work) != 0) return 1;
    Query q{argv[3], std::atoi(argv[4])};
    std::vector<double> times;
    for (int i = 0; i < std::atoi(argv[5]); ++i) times.push_back(searchMs(argv[2], q, nullptr));
    std::printf("median %.2f ms\n", percentile(times, 0.5));
    return 0;
  }
  // dtengine_bench --pages CORPUS_FOLDER WORK_FOLDER: only the figures of single pages.
  const bool pagesOnly = argc == 4 && std::string(argv[1]) == "--pages";
  if (pagesOnly) ++argv;
  else if (argc != 3) {
    std::cerr << "usage: dtengine_bench [--pages] CORPUS_FOLDER WORK_FOLDER\n";
    return 2;
  }
  fs::path corpusFolder = argv[1], work = fs::absolute(argv[2]);
  fs::create_directories(work);
  Corpus corpus = findCorpus(corpusFolder);
  if (corpus.files.empty()) {
    std::cerr << "no documents in " << corpusFolder << "\n";
    return 1;
  }
  fs::path list = work / "corpus.lst";
  {
    std::ofstream out(list, std::ios::binary);
    for (const auto& f : corpus.files) out << f.string() << "\r\n";
  }
  const double megabytes = corpus.bytes / 1e6;
  std::printf("corpus: %zu documents, %.1f MB\n", corpus.files.size(), megabytes);
  if (pagesOnly) {
    if (startEngine(work) != 0) return 1;
    pageFigures(corpus, work);
    int16_t status = 0;
    EngineStop(&status);
    return 0;
  }
  // KAVRA_BENCH_SNIPPETS_ONLY=1: an index of the existing WORK/index (made when missing) and
  // the snippet figures only, for quick turns on the snippets' speed.
  if (getenv("KAVRA_BENCH_SNIPPETS_ONLY")) {
    fs::path index = work / "index";
    if (startEngine(work) != 0) return 1;
    if (!fs::exists(index / "kavra.idx") && indexCorpus(index, list, work) != 0) return 1;
    snippetFigures(index.string(), queryMix());
    int16_t status = 0;
    EngineStop(&status);
    return 0;
  }

  cpu_set_t set;
  sched_getaffinity(0, sizeof set, &set);
  int available = CPU_COUNT(&set);
  fs::path index = work / "index";
  RunFigures one = timedIndexRun(index, list, work, 1);
  if (!one.ok) {
    std::cerr << "index run failed\n";
    return 1;
  }
  std::printf("index 1 core: %.1f documents/s, %.1f MB/s, peak RSS %.0f MiB\n", corpus.files.size() / one.seconds,
              megabytes / one.seconds, one.peakRssKiB / 1024.0);
  for (int cores : {2, 4, 8}) {
    if (cores > available) break;
    RunFigures run = timedIndexRun(index, list, work, cores);
    double speedup = one.seconds / run.seconds;
    std::printf("index %d cores: %.1f documents/s, %.1f MB/s, speed-up %.2f (%.2f of linear), peak RSS %.0f MiB\n",
                cores, corpus.files.size() / run.seconds, megabytes / run.seconds, speedup, speedup / cores,
                run.peakRssKiB / 1024.0);
  }
  RunFigures all = timedIndexRun(index, list, work, available);
  std::printf("index all %d cores: %.1f documents/s, %.1f MB/s, peak RSS %.0f MiB\n", available,
              corpus.files.size() / all.seconds, megabytes / all.seconds, all.peakRssKiB / 1024.0);
  std::printf("indexer peak RSS: %.0f MiB\n", std::max(all.peakRssKiB, one.peakRssKiB) / 1024.0);
  uint64_t indexBytes = folderBytes(index), textBytes = 0;
  for (const auto& file : corpus.files) textBytes += dtengine::extractPlainText(file.string(), SIZE_MAX / 2).text.size();
  std::printf("index size: %.1f MB, %.2f of the text size (%.1f MB), %.2f of the source size\n", indexBytes / 1e6,
              double(indexBytes) / textBytes, textBytes / 1e6, double(indexBytes) / corpus.bytes);
  const uint64_t snippetBytes = snippetSectionBytes(index);
  std::printf("index size without the snippet text: %.1f MB; the snippet text %.1f MB, %.2f of the text size\n",
              (indexBytes - snippetBytes) / 1e6, snippetBytes / 1e6, double(snippetBytes) / textBytes);

  if (startEngine(work) != 0) return 1;
  std::vector<Query> mix = queryMix();
  std::string indexText = index.string();
  for (const auto& q : mix) searchMs(indexText, q, nullptr);  // warm the caches once
  std::vector<double> times;
  int64_t found = 0;
  const bool verbose = getenv("KAVRA_BENCH_VERBOSE") != nullptr;
  for (const auto& q : mix) {
    int32_t total = 0;
    times.push_back(searchMs(indexText, q, &total));
    if (verbose) std::printf("  %8.2f ms  %6d  [%d] %s\n", times.back(), total, q.flags, q.text.c_str());
    if (total < 0) {
      std::cerr << "query failed: " << q.text << "\n";
      return 1;
    }
    found += total;
  }
  std::printf("queries: %zu in the mix, %lld matches in all, up to 100 documents each with their hits\n", mix.size(),
              static_cast<long long>(found));
  std::printf("query latency median: %.2f ms\n", percentile(times, 0.5));
  std::printf("query latency p99: %.2f ms\n", percentile(times, 0.99));
  snippetFigures(indexText, mix);
  {
    // The first fuzzy query of a freshly opened index loads its word list.
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
      startEngine(work);
      auto start = Clock::now();
      searchMs(indexText, {"pyhton", 1}, nullptr);
      std::printf("first fuzzy query on a fresh process: %.2f ms\n", secondsSince(start) * 1000);
      std::fflush(stdout);
      _exit(0);
    }
    waitpid(child, nullptr, 0);
  }

  pageFigures(corpus, work);
  int16_t status = 0;
  EngineStop(&status);
  return 0;
}
