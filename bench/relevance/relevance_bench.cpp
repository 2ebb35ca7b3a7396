// The relevance benchmark of one corpus: the judged queries run through our engine in both
// modes, through SQLite FTS5 (bm25) and through Recoll on the same pages, scored by MRR@5
// (the first page graded 2 among the first five) and nDCG@10 (gains 2^grade - 1); and the
// query time of our engine in process and over HTTP (median and p95).
//
//   relevance_bench --name NAME --source SOURCE --site SITE --judgments FILE
//                   [--recoll-conf DIR] [--port N] [--runs N] [--detail]
//
// SOURCE is the folder that was published into SITE (kavra-publish SOURCE SITE); its pages are
// named by their paths below SOURCE in the judgments. With --port, a kavra-viewer serves SITE
// there. --detail prints every query's first results.
//
// Structured mode counts the suggestion links of a result page that found nothing: the same
// words joined by "and", then the natural-language search; the first that finds something is
// taken as the user's click.
#include <sqlite3.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hosts/publisher/site_plan.h"
#include "platform/dtengine/dtengine.h"
#include "platform/dtengine/engine_core.h"
#include "search/publisher/index_opt.h"

// Turns each judged query into ranked lists of page paths, one list per engine, and compares them
// with the same grades, so engines with different result formats can be scored alike. Our engine's
// hits are mapped back from document numbers, FTS5 returns the path stored with each row, and
// Recoll's output has its source prefix cut off. The main function first plans the site, starts
// the engine and builds the FTS5 table, then makes one scoring pass and prints the averages. Only
// after that do the timing loops repeat the searches, whose results are thrown away. The engine
// must stay started from the first search to the last.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// One line of the judgments file. A page missing from the map is unjudged and earns nothing in
// either score.
struct Judged {
  std::string query;
  std::map<std::string, int> grades;  // page -> grade
};

// Expects a query, a tab, then page=grade items separated by white space, so a page path can't
// contain a space. Comment lines, empty lines and lines without a tab are skipped, and a file that
// can't be opened gives an empty list.
std::vector<Judged> readJudgments(const std::string& path) {
  std::vector<Judged> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    Judged j;
    j.query = line.substr(0, tab);
    std::istringstream pages(line.substr(tab + 1));
    std::string item;
    while (pages >> item) {
      // The last equals sign separates the grade, so a path may contain one itself: "a=b.html=2"
      // gives page "a=b.html" with grade 2. If a page is repeated on a line, the later grade wins.
      // The grade must begin with a number, since std::stoi throws otherwise.
      size_t eq = item.rfind('=');
      if (eq == std::string::npos) continue;
      j.grades[item.substr(0, eq)] = std::stoi(item.substr(eq + 1));
    }
    out.push_back(std::move(j));
  }
  return out;
}

// Grades above 2 count as well as 2. If the first such page is third in the list, the result is
// 1/3; if it is sixth or absent, the result is 0.
double mrrAt5(const std::vector<std::string>& ranked, const Judged& j) {
  for (size_t i = 0; i < ranked.size() && i < 5; ++i) {
    auto it = j.grades.find(ranked[i]);
    if (it != j.grades.end() && it->second >= 2) return 1.0 / double(i + 1);
  }
  return 0;
}

// Divides the gain of the actual order by that of the best possible order. With grades A=2 and B=1
// and the ranking B, A, the gain is 1 + 3/log2(3) = 2.893, the ideal is 3 + 1/log2(3) = 3.631, and
// the score is 0.797.
double ndcgAt10(const std::vector<std::string>& ranked, const Judged& j) {
  double dcg = 0, ideal = 0;
  for (size_t i = 0; i < ranked.size() && i < 10; ++i) {
    auto it = j.grades.find(ranked[i]);
    if (it != j.grades.end()) dcg += (std::pow(2.0, it->second) - 1) / std::log2(double(i) + 2);
  }
  std::vector<int> grades;
  for (const auto& [page, grade] : j.grades) grades.push_back(grade);
  // Sorting through reverse iterators puts the highest grades first. The ideal uses all judged
  // pages, found or not, so relevant pages an engine missed lower its score.
  std::sort(grades.rbegin(), grades.rend());
  for (size_t i = 0; i < grades.size() && i < 10; ++i) ideal += (std::pow(2.0, grades[i]) - 1) / std::log2(double(i) + 2);
  // A query with no page graded above 0 has an ideal of 0; it scores 0 here instead of dividing by
  // zero.
  return ideal > 0 ? dcg / ideal : 0;
}

// Nearest-rank percentile: it returns a measured value and never interpolates. For ten values, p =
// 0.5 takes the fifth smallest and p = 0.95 takes rank ceil(9.5) = 10, the largest. The vector is
// passed by value, so sorting leaves the caller's samples in order.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t at = static_cast<size_t>(std::ceil(p * double(values.size()))) - 1;
  return values[std::min(at, values.size() - 1)];
}

// ---- Our engine, in process ------------------------------------------------------------

struct OurEngine {
  std::string index;
  int flags = 0;
  int fuzziness = 2;
  // Filled by main from the site plan; search uses it to turn the numbers in result paths into the
  // page names the judgments use.
  std::map<int32_t, std::string> pageOfNumber;
  // Grows only in searches that ask for snippets, and adds up over all of them; main divides it by
  // the number of such searches.
  size_t quoted = 0;  // snippets made

  // The site's document number of an indexed path (docs/kvrXXXXX/kvrYYYYY.ext).
  static int32_t numberOf(const std::string& path) {
    // Only the file name counts, not the folder. For "docs/kvr0001a/kvr0002b.html" the stem is
    // "kvr0002b", and "0002b" read as hexadecimal is 43. A name without the prefix, or with
    // nothing after it, gives 0.
    std::string name = fs::path(path).stem().string();
    if (name.size() < 4 || name.compare(0, 3, "kvr") != 0) return 0;
    return static_cast<int32_t>(std::strtol(name.c_str() + 3, nullptr, 16));
  }

  // The pages found, best first (at most `wanted`), and the total.
  std::vector<std::string> search(const std::string& query, bool natural, int wanted, int32_t* total = nullptr,
                                  bool withSnippets = false) {
    // The result list points into these two vectors, which therefore have to live until the
    // snippets are made and the paths are read.
    std::vector<EngineResultItem> items(static_cast<size_t>(wanted));
    std::vector<int32_t> scores(static_cast<size_t>(wanted));
    EngineResultList results{items.data(), scores.data(), wanted, 0};
    EngineSearchJob job{};
    job.structSize = sizeof job;
    job.requestText = query.c_str();
    job.searchDepth = 16;
    job.searchIndexes = 1;
    job.indexFolder = index.c_str();
    job.textBufferSize = 4096;
    job.results = &results;
    job.maxFiles = static_cast<int16_t>(wanted);
    // The site's own flags hold for both modes; the natural-language flag is added for this search
    // alone, so the two modes differ in nothing else.
    job.searchFlags = static_cast<int16_t>(flags | (natural ? ENGINE_SEARCH_NATURAL : 0));
    job.fuzziness = static_cast<int16_t>(fuzziness);
    int16_t status = -1;
    EngineSearch(&job, &status);
    std::vector<std::string> pages;
    // A failed search returns an empty list, which callers can't tell from one that found nothing;
    // the total is then left untouched.
    if (status != 0) return pages;
    if (total) *total = job.totalFound;
    if (withSnippets && results.count > 0) {
      // The snippets of the page, as the result page asks for them right after its search.
      std::vector<char> buffer(static_cast<size_t>(results.count) * 1024);
      std::vector<int32_t> lengths(static_cast<size_t>(results.count));
      EngineSnippetJob snippets{};
      snippets.structSize = sizeof snippets;
      snippets.indexFolder = index.c_str();
      snippets.itemCount = results.count;
      snippets.items = items.data();
      snippets.buffer = buffer.data();
      snippets.bufferSize = static_cast<int32_t>(buffer.size());
      snippets.lengths = lengths.data();
      // Works on the items the search just filled, so it has to follow a successful search. The
      // buffer has 1024 bytes for each result, 10240 for ten.
      EngineSnippet(&snippets, &status);
      for (int32_t length : lengths) quoted += status == 0 && length > 0;
    }
    for (int32_t i = 0; i < results.count; ++i) {
      auto it = pageOfNumber.find(numberOf(items[static_cast<size_t>(i)].path));
      // A hit whose number isn't in the plan keeps its place as "?", so the pages behind it don't
      // move up and gain score.
      pages.push_back(it == pageOfNumber.end() ? std::string("?") : it->second);
    }
    return pages;
  }
};

// The words of a query joined by "and", as a result page that found nothing offers them.
std::string joinedByAnd(const std::string& query) {
  std::istringstream words(query);
  std::string word, out;
  while (words >> word) {
    std::string lower = word;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Operator words in the query are dropped in any letter case, while the other words keep their
    // spelling: "Cats OR dogs" becomes "Cats and dogs". A query made up only of such words gives
    // an empty string.
    if (lower == "and" || lower == "or" || lower == "not") continue;
    if (!out.empty()) out += " and ";
    out += word;
  }
  return out;
}

// ---- SQLite FTS5 -----------------------------------------------------------------------

class Fts5 {
 public:
  // Loads every page whose text can be extracted into an in-memory table, inside one transaction.
  // The path column is unindexed, so words in a path can't match a query, and the porter tokenizer
  // stems both the pages and the queries.
  explicit Fts5(const std::vector<std::pair<std::string, fs::path>>& pages) {
    sqlite3_open(":memory:", &db_);
    exec("CREATE VIRTUAL TABLE docs USING fts5(page UNINDEXED, title, body, tokenize='porter unicode61')");
    exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO docs(page, title, body) VALUES (?, ?, ?)", -1, &insert, nullptr);
    for (const auto& [page, path] : pages) {
      dtengine::ExtractedText text = dtengine::extractPlainText(path.string(), 64 << 20);
      if (!text.ok) continue;
      sqlite3_bind_text(insert, 1, page.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, text.title.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, text.text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      // A stepped statement must be reset before new values can be bound to it for the next page.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec("COMMIT");
    // FTS5's bm25 gives better matches smaller values, so the ascending order puts the best page
    // first. Prepared after the table exists, then reused by every search.
    sqlite3_prepare_v2(db_, "SELECT page FROM docs WHERE docs MATCH ? ORDER BY bm25(docs) LIMIT 10", -1, &select_, nullptr);
  }
  ~Fts5() {
    // The statement goes first, because sqlite3_close refuses to close a connection that still has
    // unfinalized statements.
    sqlite3_finalize(select_);
    sqlite3_close(db_);
  }

  // The query's words, any of them (FTS5's own syntax would AND them, and most questions
  // would find nothing).
  std::vector<std::string> search(const std::string& query) {
    std::string match;
    std::string word;
    auto flush = [&] {
      if (word.empty()) return;
      if (!match.empty()) match += " OR ";
      // The quotes make each word a plain string, so "or" or "not" in a question isn't read as an
      // operator. A word holds only letters, digits and bytes from 0x80 up, so it can't contain a
      // quote that would need escaping.
      match += "\"" + word + "\"";
      word.clear();
    };
    for (unsigned char c : query) {
      // Bytes from 0x80 up belong to multi-byte UTF-8 characters and are kept, so accented words
      // stay whole. Everything else ends a word: "what's new" becomes "what" OR "s" OR "new", each
      // in quotes.
      if (std::isalnum(c) || c >= 0x80) word += static_cast<char>(c);
      else flush();
    }
    flush();
    std::vector<std::string> pages;
    if (match.empty()) return pages;
    sqlite3_bind_text(select_, 1, match.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(select_) == SQLITE_ROW) pages.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select_, 0)));
    sqlite3_reset(select_);
    return pages;
  }

 private:
  void exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
};

// ---- Recoll ------------------------------------------------------------------------------

// recollq's first ten results for the query; anyWord: its "any term" mode, else its default
// query language (all the words, with stem expansion).
std::vector<std::string> recollSearch(const std::string& conf, const std::string& source, const std::string& query, bool anyWord) {
  std::vector<std::string> args = {"recollq", "-c", conf, "-b", "-n", "10"};
  if (anyWord) args.push_back("-o");
  args.push_back(query);
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args must be complete before this loop and
  // stay unchanged until the spawn. The query is a single argument and passes through no shell.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, "recollq", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end has to be closed before reading, or the read loop would
  // never see the end of the output. If the spawn failed, this also makes the loop end at once
  // with no text.
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  // Waits only after the output has been drained; waiting first could block forever if the child
  // filled the pipe.
  if (spawned == 0) waitpid(pid, nullptr, 0);
  std::vector<std::string> pages;
  const std::string prefix = "file://" + fs::weakly_canonical(source).string() + "/";
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line))
    if (line.compare(0, prefix.size(), prefix) == 0) pages.push_back(line.substr(prefix.size()));
  return pages;
}

// ---- Over HTTP ---------------------------------------------------------------------------

std::string urlEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Going through unsigned char keeps both hex digits within 0 to 15 for bytes above 0x7F. For
  // example, "a+b é" in UTF-8 becomes "a%2Bb+%C3%A9".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// One GET on a new connection, read to the end; the seconds it took, or -1.
double timeGet(int port, const std::string& target) {
  // The clock starts before the socket is made, so the time includes connecting as well as the
  // whole answer.
  Clock::time_point start = Clock::now();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Asking the server to close the connection is what ends the receive loop below, which doesn't
  // look at a content length.
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  // MSG_NOSIGNAL turns a connection closed by the server into an error return instead of a signal
  // that would end the benchmark.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return -1;
  }
  char buffer[16384];
  size_t got = 0;
  bool ok = false;
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    // The status is judged from the first block received only; any status other than 200 makes the
    // whole request count as failed.
    if (got == 0) ok = std::strncmp(buffer, "HTTP/1.1 200", 12) == 0 || std::strncmp(buffer, "HTTP/1.0 200", 12) == 0;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return ok ? std::chrono::duration<double>(Clock::now() - start).count() : -1;
}

// Holds sums over the queries, not averages; main divides them by the number of queries when it
// prints a row.
struct Scores {
  double mrr = 0, ndcg = 0;
  void add(const std::vector<std::string>& ranked, const Judged& j) {
    mrr += mrrAt5(ranked, j);
    ndcg += ndcgAt10(ranked, j);
  }
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("relevance benchmark of one corpus");
  std::string name, source, site, judgmentsFile, recollConf;
  int port = 0, runs = 5;
  bool detail = false;
  app.add_option("--name", name)->required();
  app.add_option("--source", source)->required();
  app.add_option("--site", site)->required();
  app.add_option("--judgments", judgmentsFile)->required();
  app.add_option("--recoll-conf", recollConf);
  app.add_option("--port", port);
  app.add_option("--runs", runs);
  app.add_flag("--detail", detail);
  CLI11_PARSE(app, argc, argv);

  std::vector<Judged> judged = readJudgments(judgmentsFile);
  std::string error;
  // Planning the source again yields the document numbers that link index paths to source pages,
  // so the folder must still match what was published. This happens before the engine starts, so
  // the early return has nothing to stop.
  auto plan = publisher::PlanSite(source, error);
  if (!plan) {
    std::fprintf(stderr, "relevance_bench: %s\n", error.c_str());
    return 1;
  }

  EngineStartInfo start{};
  start.structSize = sizeof start;
  int16_t status = 0;
  EngineStart(&start, &status);

  OurEngine ours;
  ours.index = (fs::path(site) / "index").string();
  CIndexOpt options((fs::path(ours.index) / "qfind.opt").string());
  // The search options come from the site's own option file, so the benchmark searches with the
  // settings stored beside the index.
  ours.flags = (options.fuzzySearch ? ENGINE_SEARCH_FUZZY : 0) | (options.searchOption2 ? ENGINE_SEARCH_SOUNDEX : 0) |
               (options.searchOption4 ? ENGINE_SEARCH_STEMMING : 0);
  ours.fuzziness = options.fuzziness;
  std::vector<std::pair<std::string, fs::path>> pages;
  for (const auto& doc : plan->documents) {
    ours.pageOfNumber[doc.number] = doc.sourceRelative;
    // Every planned document can be named in our results, but only HTML pages go into FTS5 and
    // into the printed page count. Their text is read from the published copy, while they are
    // named by the source path.
    if (doc.ext == "html" || doc.ext == "htm") pages.emplace_back(doc.sourceRelative, fs::path(site) / doc.siteRelative);
  }

  Scores natural, structured, fts, recollAll, recollAny;
  int structuredClicks = 0;
  Fts5 fts5(pages);
  auto show = [&](const char* label, const std::vector<std::string>& ranked, const Judged& j) {
    if (!detail) return;
    std::printf("    %-10s", label);
    for (size_t i = 0; i < ranked.size() && i < 5; ++i) {
      auto it = j.grades.find(ranked[i]);
      // Two stars mark a page graded 2 or more, one star a judged page with a lower grade, and no
      // star an unjudged page.
      std::printf(" %s%s", ranked[i].c_str(), it == j.grades.end() ? "" : it->second >= 2 ? "**" : "*");
    }
    std::printf("\n");
  };
  for (const Judged& j : judged) {
    if (detail) std::printf("  %s\n", j.query.c_str());
    auto n = ours.search(j.query, true, 10);
    natural.add(n, j);
    show("natural", n, j);
    auto s = ours.search(j.query, false, 10);
    if (s.empty()) {
      // Counts the searches whose first try came back empty, whether or not a suggestion link then
      // helps.
      ++structuredClicks;
      s = ours.search(joinedByAnd(j.query), false, 10);
      // Reuses the natural-language result already found for this query, since the second link
      // would run that same search.
      if (s.empty()) s = n;
    }
    structured.add(s, j);
    show("structured", s, j);
    auto f = fts5.search(j.query);
    fts.add(f, j);
    show("fts5", f, j);
    if (!recollConf.empty()) {
      auto r = recollSearch(recollConf, source, j.query, false);
      recollAll.add(r, j);
      show("recoll", r, j);
      auto ro = recollSearch(recollConf, source, j.query, true);
      recollAny.add(ro, j);
      show("recoll-any", ro, j);
    }
  }
  const double q = static_cast<double>(judged.size());
  auto row = [&](const char* engine, const Scores& s) {
    std::printf("relevance %s %-28s MRR@5 %.3f  nDCG@10 %.3f\n", name.c_str(), engine, s.mrr / q, s.ndcg / q);
  };
  std::printf("relevance %s: %zu queries, %zu pages\n", name.c_str(), judged.size(), pages.size());
  row("ours, natural language", natural);
  row("ours, structured (+links)", structured);
  if (!recollConf.empty()) {
    row("recoll, all words (default)", recollAll);
    row("recoll, any word", recollAny);
  }
  row("sqlite fts5 bm25, any word", fts);
  std::printf("relevance %s structured searches that found nothing: %d\n", name.c_str(), structuredClicks);

  // Query time: every query in both modes, a result page's ten documents, `runs` times; each
  // search alone and with its page's snippets (over HTTP: the default page, and one with
  // snippet=0) in turn, so that both see the machine alike.
  std::vector<double> inProcess, withSnippets;
  // Each query adds two samples per run to each list, one for each mode: 5 runs of 20 queries give
  // 200 values. The percentiles therefore cover both modes together.
  for (int run = 0; run < runs; ++run)
    for (const Judged& j : judged)
      for (bool mode : {true, false})
        for (bool snippets : {false, true}) {
          Clock::time_point t = Clock::now();
          ours.search(j.query, mode, 10, nullptr, snippets);
          (snippets ? withSnippets : inProcess).push_back(std::chrono::duration<double>(Clock::now() - t).count());
        }
  std::printf("query time %s in process: median %.3f ms, p95 %.3f ms\n", name.c_str(), percentile(inProcess, 0.5) * 1e3,
              percentile(inProcess, 0.95) * 1e3);
  // The percentage compares the two medians: 12 ms with snippets against 10 ms without is +20%.
  // The scoring pass made no snippets, so the count divided by the samples here is the average per
  // page.
  std::printf("query time %s in process with the page's snippets: median %.3f ms, p95 %.3f ms (+%.0f%% at the median, "
              "%.1f snippets a page)\n",
              name.c_str(), percentile(withSnippets, 0.5) * 1e3, percentile(withSnippets, 0.95) * 1e3,
              100 * (percentile(withSnippets, 0.5) / percentile(inProcess, 0.5) - 1),
              withSnippets.empty() ? 0.0 : double(ours.quoted) / double(withSnippets.size()));
  if (port > 0) {
    std::vector<double> http, plain;
    for (int run = 0; run < runs; ++run)
      for (const Judged& j : judged)
        for (bool mode : {true, false})
          for (bool snippets : {true, false}) {
            double seconds = timeGet(port, "/search.dll?SearchEx?q=" + urlEncode(j.query) + "&natural=" + (mode ? "1" : "0") +
                                               (snippets ? "" : "&snippet=0"));
            // Failed requests leave no sample, so the printed number of answers shows how many
            // default-page requests succeeded.
            if (seconds >= 0) (snippets ? http : plain).push_back(seconds);
          }
    std::printf("query time %s over HTTP: median %.3f ms, p95 %.3f ms (%zu answers)\n", name.c_str(),
                percentile(http, 0.5) * 1e3, percentile(http, 0.95) * 1e3, http.size());
    std::printf("query time %s over HTTP without snippets: median %.3f ms, p95 %.3f ms (snippets +%.0f%% at the median)\n",
                name.c_str(), percentile(plain, 0.5) * 1e3, percentile(plain, 0.95) * 1e3,
                100 * (percentile(http, 0.5) / percentile(plain, 0.5) - 1));
  }
  EngineStop(&status);
  return 0;
}
