// kavra-peer-bench: our engine beside its peers, each figure next to the peer's from the same
// run, interleaved query by query so that the machine's changing speed falls on both alike.
//
//   kavra-peer-bench time OUTPUT COMMAND...
//       runs COMMAND, writes "SECONDS PEAK_RSS_KIB" to OUTPUT
//   kavra-peer-bench index INDEX LIST
//       creates INDEX from the files that LIST names, one a line, on every core
//   kavra-peer-bench search LABEL INDEX XAPIAN_DB QUERIES ROUNDS
//       in process: our EngineSearch on INDEX and python3-xapian (xapian_peer.py beside
//       QUERIES) on XAPIAN_DB, every query ROUNDS times; the fuzzy expansions of every
//       fuzzy query word
//   kavra-peer-bench http OUR_PORT OMEGA_PORT QUERIES ROUNDS
//       result pages over HTTP, a connection each: kavra-viewer's search.dll and Omega's CGI
//   kavra-peer-bench firstfuzzy INDEX WORD
//       in a fresh process: opens INDEX with a plain search, then prints the milliseconds of
//       the first fuzzy expansion of WORD (what the first fuzzy query of a process pays)
//   kavra-peer-bench dump INDEX QUERIES
//       every query's answer: the total, then each document's path, score and hit
//       positions (to compare two builds of the engine answer for answer)
//   kavra-peer-bench repeat INDEX FLAGS QUERY COUNT [DOCUMENTS]
//       our search of one query COUNT times in one process (to profile it), retrieving
//       DOCUMENTS (100): the median and the fastest time, and the total found
//
// QUERIES is queries.tsv (kind, flags, our query, Xapian's query or "-").
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dtengine/dtengine.h"
#include "platform/dtengine/engine_core.h"
#include "platform/dtengine/query_parser.h"

namespace fs = std::filesystem;
using namespace dtengine;
using Clock = std::chrono::steady_clock;

namespace {

// steady_clock does not move when the system time is set, so a difference between two readings
// stays a true duration.
double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// One line of the query file. kind groups the printed figures; flags goes unchanged into
// EngineSearchJob::searchFlags and is tested against the ENGINE_SEARCH_ bits.
struct Query {
  std::string kind;
  int flags = 0;
  std::string ours, xapian;  // xapian empty: no equivalent
};

// Splits each line at tabs and stops the whole program on a malformed one, so a bad file never
// yields a partial benchmark. Empty lines and lines starting with # are skipped.
std::vector<Query> readQueries(const std::string& path) {
  std::vector<Query> queries;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream split(line);
    std::string field;
    while (std::getline(split, field, '\t')) fields.push_back(field);
    // getline yields no field after a trailing tab, so a line whose last column is empty has three
    // fields and is refused. That is why a query without an equivalent carries "-" there.
    if (fields.size() != 4) {
      std::cerr << "bad query line: " << line << "\n";
      std::exit(2);
    }
    // "-" becomes an empty string here, which is what comparable and httpBench test for.
    queries.push_back({fields[0], std::atoi(fields[1].c_str()), fields[2], fields[3] == "-" ? "" : fields[3]});
  }
  return queries;
}

// Takes its vector by value because it sorts it; callers keep their own order. p runs from 0 (the
// smallest) to 1 (the largest).
double percentile(std::vector<double> values, double p) {
  // Without this, size() - 1 would wrap around for an empty vector. Callers rely on the 0, for
  // example for a kind with no peer times.
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Nearest rank, no interpolation. Twenty values at p 0.95: 0.95 * 19 + 0.5 = 18.55, so index 18,
  // the second largest. Four values at 0.5: 1.5 + 0.5 = 2, the upper of the two middle ones.
  size_t index = static_cast<size_t>(p * (values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

const char* selfPath() {
  // Read once and kept in a static, so the returned pointer stays valid. The link names the
  // running binary whatever the working directory or argv[0], which lets searchBench start this
  // same program again.
  static std::string path = fs::read_symlink("/proc/self/exe").string();
  return path.c_str();
}

// ---- time ----------------------------------------------------------------------------

int timeCommand(const std::string& output, char** argv) {
  // The clock starts before fork, so the seconds include starting the process and loading the
  // command.
  auto start = Clock::now();
  pid_t child = fork();
  if (child == 0) {
    // argv is the tail of main's own array, which ends in a null pointer as execvp requires.
    // execvp returns only on failure.
    execvp(argv[0], argv);
    std::perror(argv[0]);
    // _exit skips the exit handlers and stdio buffers that the child copied from the parent; 127
    // is the shell's code for a command that could not be run.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 rather than waitpid, because it also fills in the resource usage of this one child. On
  // Linux ru_maxrss is in KiB.
  wait4(child, &status, 0, &usage);
  double seconds = msSince(start) / 1000;
  std::ofstream(output) << seconds << " " << usage.ru_maxrss << "\n";
  // Passes the command's exit code on, so a calling script sees its failure; a command ended by a
  // signal counts as 1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// ---- index -------------------------------------------------------------------------------

bool startEngine() {
  EngineStartInfo start{};
  start.structSize = sizeof start;
  std::snprintf(start.privateDir, sizeof start.privateDir, "%s", fs::temp_directory_path().c_str());
  // Starts at -1 so that only a 0 written by the engine reads as success. The other engine calls
  // here do the same.
  int16_t status = -1;
  EngineStart(&start, &status);
  return status == 0;
}

// Creating and adding are asked for in one job, so a single EngineIndex call does the whole run.
// The engine is started and stopped inside, which puts both within the time that timeCommand
// measures around this command.
int indexFiles(const std::string& index, const std::string& list) {
  if (!startEngine()) return 1;
  EngineIndexJob job{};
  job.structSize = sizeof job;
  std::snprintf(job.indexName, sizeof job.indexName, "bench");
  std::snprintf(job.indexFolder, sizeof job.indexFolder, "%s", index.c_str());
  job.actionCreate = 1;
  job.actionAdd = 1;
  job.replaceExisting = 1;
  job.createCaseFolding = 1;
  std::snprintf(job.documents.listFile, sizeof job.documents.listFile, "%s", list.c_str());
  // The job holds only a pointer to this text, so the string must outlive the EngineIndex call.
  std::string work = fs::temp_directory_path().string();
  job.workFolder = work.c_str();
  int16_t status = -1;
  EngineIndex(&job, &status);
  EngineStop(&status);
  return status == 0 ? 0 : 1;
}

// ---- in process ------------------------------------------------------------------------

// python3-xapian in a child process, one query a line.
class XapianPeer {
 public:
  // Two one-way pipes: toChild carries queries to the script's standard input, fromChild carries
  // its answers back from standard output. Standard error stays shared, so the script's own
  // messages still appear.
  XapianPeer(const std::string& script, const std::string& database) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      // The child must drop its copy of the write end, or its standard input would never reach end
      // of file, even after the parent closes in_.
      close(toChild[1]);
      close(fromChild[0]);
      execl("/usr/bin/python3", "python3", script.c_str(), database.c_str(), nullptr);
      std::perror("python3");
      _exit(127);
    }
    close(toChild[0]);
    // With the parent's copy of this end closed, fgets in search sees end of file if the peer
    // dies, instead of blocking for ever.
    close(fromChild[1]);
    // From here the streams own the descriptors; the fclose calls in the destructor close them.
    in_ = fdopen(toChild[1], "w");
    out_ = fdopen(fromChild[0], "r");
  }
  ~XapianPeer() {
    // Closing in_ first gives the peer its end of input. Waiting before that would block on a
    // script that is itself waiting for the next query.
    fclose(in_);
    fclose(out_);
    waitpid(pid_, nullptr, 0);
  }
  // The peer's milliseconds, or a negative value when it failed.
  double search(const Query& q, long* matches) {
    // Strictly one line out, then one line back. A query containing a line break would put the two
    // sides out of step.
    std::fprintf(in_, "%d\t%s\n", q.flags, q.xapian.c_str());
    // A stream on a pipe is fully buffered, so without the flush the query would stay here while
    // both processes wait for each other.
    std::fflush(in_);
    char line[256];
    if (!std::fgets(line, sizeof line, out_)) return -1;
    double ms = -1;
    // The time is the peer's own measurement, sent as "MS MATCHES", so the trip through the pipes
    // is not charged to Xapian. An answer without both numbers counts as a failure.
    if (std::sscanf(line, "%lf %ld", &ms, matches) != 2) return -1;
    return ms;
  }

 private:
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

// Runs one query and returns the milliseconds of the engine call, or -1 when the status is not 0;
// *matches is then -1 too.
double ourSearch(const std::string& index, const Query& q, long* matches, int documents = 100) {
  // The result array, the list's capacity and maxFiles must all agree on documents, which also has
  // to fit an int16_t.
  std::vector<EngineResultItem> items(static_cast<size_t>(documents));
  EngineResultList list{items.data(), nullptr, documents, 0};
  EngineSearchJob job{};
  job.structSize = sizeof job;
  job.requestText = q.ours.c_str();
  job.searchDepth = 16;
  job.searchIndexes = 1;
  job.indexFolder = index.c_str();
  job.textBufferSize = 4096;
  job.results = &list;
  job.maxFiles = static_cast<int16_t>(documents);
  job.searchFlags = static_cast<int16_t>(q.flags);
  job.fuzziness = 2;
  int16_t status = -1;
  // Only the engine call is timed; allocating the items and filling in the job happen before.
  auto start = Clock::now();
  EngineSearch(&job, &status);
  double ms = msSince(start);
  *matches = status == 0 ? job.totalFound : -1;
  return status == 0 ? ms : -1;
}

// Whether the in-process comparison takes q: Xapian has the same query (no fuzzy in 1.4).
bool comparable(const Query& q) { return !q.xapian.empty() && !(q.flags & ENGINE_SEARCH_FUZZY); }

// Runs in three stages: the interleaved rounds that collect times, the figures and targets drawn
// from them, then the fuzzy expansions, warm and in fresh processes. Any failed query ends the run
// with 1, as figures over fewer queries would not compare.
int searchBench(const std::string& label, const std::string& index, const std::string& database,
                const std::string& queriesPath, int rounds) {
  std::vector<Query> queries = readQueries(queriesPath);
  int16_t status = 0;
  if (!startEngine()) {
    std::cerr << "the engine does not start\n";
    return 1;
  }
  XapianPeer peer((fs::path(queriesPath).parent_path() / "xapian_peer.py").string(), database);
  const size_t n = queries.size();
  // One list of times per query, in step with queries by index, so each query can be reduced to
  // its own median later.
  std::vector<std::vector<double>> ours(n), theirs(n);
  std::vector<long> ourMatches(n), theirMatches(n);
  // A first round warms both (the word list, the page cache) and is not counted.
  for (int round = 0; round <= rounds; ++round) {
    for (size_t i = 0; i < n; ++i) {
      const Query& q = queries[i];
      // Each goes first in turn.
      for (int side = 0; side < 2; ++side) {
        // In round 0 side 0 is ours and side 1 the peer; in round 1 side 0 gives true == false, so
        // the peer goes first. Neither side always finds the machine as the other left it.
        bool oursNow = (side == 0) == (round % 2 == 0);
        if (oursNow) {
          double ms = ourSearch(index, q, &ourMatches[i]);
          if (ms < 0) {
            std::cerr << "our search failed: " << q.ours << "\n";
            return 1;
          }
          // Round 0 is the warming round, so ROUNDS counted rounds take ROUNDS + 1 passes.
          if (round) ours[i].push_back(ms);
        } else if (comparable(q)) {
          double ms = peer.search(q, &theirMatches[i]);
          if (ms < 0) {
            std::cerr << "the Xapian peer failed: " << q.xapian << "\n";
            return 1;
          }
          if (round) theirs[i].push_back(ms);
        }
      }
    }
  }
  const bool verbose = std::getenv("KAVRA_BENCH_VERBOSE") != nullptr;
  std::vector<double> ourAll, ourSet, theirSet, ourPositional, theirPositional;
  std::map<std::string, std::pair<std::vector<double>, std::vector<double>>> byKind;
  // The map sorts by name; this list keeps the kinds in the order of the query file for printing.
  std::vector<std::string> kinds;
  for (size_t i = 0; i < n; ++i) {
    const Query& q = queries[i];
    double mine = median(ours[i]);
    ourAll.push_back(mine);
    // Must come before byKind[q.kind] below, which inserts the kind and would make count return 1
    // for every query.
    if (!byKind.count(q.kind)) kinds.push_back(q.kind);
    auto& kind = byKind[q.kind];
    kind.first.push_back(mine);
    if (!comparable(q)) {
      if (verbose) std::printf("  %-8s %8.3f ms %6ld  %s\n", q.kind.c_str(), mine, ourMatches[i], q.ours.c_str());
      continue;
    }
    double peerMs = median(theirs[i]);
    kind.second.push_back(peerMs);
    // ourSet and theirSet grow together and only for comparable queries, so the targets weigh the
    // same queries on both sides. ourAll also has those the peer cannot run.
    ourSet.push_back(mine);
    theirSet.push_back(peerMs);
    // Phrase and near queries are collected again on their own, as they have a separate target.
    if (q.kind == "phrase" || q.kind == "near") {
      ourPositional.push_back(mine);
      theirPositional.push_back(peerMs);
    }
    if (verbose)
      std::printf("  %-8s %8.3f ms %6ld | Xapian %8.3f ms %6ld  %s\n", q.kind.c_str(), mine, ourMatches[i], peerMs,
                  theirMatches[i], q.ours.c_str());
  }
  std::printf("in process %s: %zu queries, %d rounds; per query the median of its rounds\n", label.c_str(), n, rounds);
  for (const auto& kind : kinds) {
    const auto& [mine, peers] = byKind[kind];
    if (peers.empty())
      std::printf("  %-8s ours median %.3f ms, p95 %.3f ms (Xapian: none)\n", kind.c_str(), median(mine),
                  percentile(mine, 0.95));
    else
      std::printf("  %-8s ours median %.3f ms, p95 %.3f ms | Xapian median %.3f ms, p95 %.3f ms\n", kind.c_str(),
                  median(mine), percentile(mine, 0.95), median(peers), percentile(peers, 0.95));
  }
  // These are percentiles over per-query medians, so one slow round of one query hardly moves
  // them.
  double m = median(ourSet), pm = median(theirSet), p = percentile(ourSet, 0.95), pp = percentile(theirSet, 0.95);
  std::printf("TARGET in process %s median (%zu queries both run): ours %.3f ms, Xapian %.3f ms (no worse): %s\n",
              label.c_str(), ourSet.size(), m, pm, verdict(m <= pm));
  std::printf("TARGET in process %s p95: ours %.3f ms, Xapian %.3f ms (no worse): %s\n", label.c_str(), p, pp,
              verdict(p <= pp));
  double qm = median(ourPositional), qpm = median(theirPositional);
  double qp = percentile(ourPositional, 0.95), qpp = percentile(theirPositional, 0.95);
  std::printf("TARGET in process %s phrases and w/N median: ours %.3f ms, Xapian %.3f ms, %.2fx (at most 1.5x): %s\n",
              label.c_str(), qm, qpm, qm / qpm, verdict(qm <= 1.5 * qpm));
  std::printf("TARGET in process %s phrases and w/N p95: ours %.3f ms, Xapian %.3f ms, %.2fx (at most 1.5x): %s\n",
              label.c_str(), qp, qpp, qp / qpp, verdict(qp <= 1.5 * qpp));
  std::printf("in process %s, all %zu queries (fuzzy too): ours median %.3f ms, p95 %.3f ms\n", label.c_str(), n,
              median(ourAll), percentile(ourAll, 0.95));

  // The expansion of each fuzzy query word at the default fuzziness, as the search does it.
  std::vector<std::string> words;
  for (const Query& q : queries) {
    if (!(q.flags & ENGINE_SEARCH_FUZZY)) continue;
    ParsedQuery parsed = parseQuery(q.ours, (q.flags & ENGINE_SEARCH_NATURAL) != 0);
    // A depth-first walk with an explicit stack. The pointers are borrowed from parsed, which
    // outlives the loop, while the words are copied out.
    std::vector<const QueryNode*> pending{parsed.root.get()};
    while (!pending.empty()) {
      const QueryNode* node = pending.back();
      pending.pop_back();
      // Children are pushed without a check, so the missing ones of a leaf arrive here as null, as
      // does an empty root.
      if (!node) continue;
      // Only plain words are taken, not the other kinds of query word. A word in several queries
      // is listed, and measured, each time.
      for (const QueryWord& w : node->words)
        if (w.kind == QueryWord::Kind::word) words.push_back(w.text);
      pending.push_back(node->left.get());
      pending.push_back(node->right.get());
    }
  }
  std::vector<double> expansion;
  size_t expanded = 0;
  for (const std::string& word : words) {
    std::vector<double> times;
    for (int round = 0; round <= rounds; ++round) {
      auto begin = Clock::now();
      // Fuzziness 2, the same as ourSearch sets in its job.
      size_t count = countFuzzyExpansions(index, word, 2);
      if (round) times.push_back(msSince(begin));
      expanded = std::max(expanded, count);
    }
    expansion.push_back(median(times));
    if (verbose) std::printf("  fuzzy expansion %-16s %.4f ms\n", word.c_str(), expansion.back());
  }
  // percentile at 1.0 is the maximum: five values give 4 + 0.5, so index 4. The target is
  // therefore judged on the slowest word.
  double em = median(expansion), ep = percentile(expansion, 1.0);
  std::printf("TARGET fuzzy expansion %s (%zu words of the fuzzy queries, fuzziness 2): median %.4f ms, slowest %.4f ms "
              "(under 0.3 ms): %s\n",
              label.c_str(), words.size(), em, ep, verdict(ep < 0.3));
  // The same words, each the first fuzzy expansion of a fresh process: per word the median
  // of three processes, as a single start on a busy machine says more of the machine.
  std::vector<double> first;
  for (const std::string& word : words) {
    std::vector<double> starts;
    for (int run = 0; run < 3; ++run) {
      std::string command = "'" + std::string(selfPath()) + "' firstfuzzy '" + index + "' '" + word + "'";
      FILE* child = ::popen(command.c_str(), "r");
      double ms = -1;
      // firstFuzzy prints a single number on standard output. A child that failed prints none, so
      // its run is left out.
      if (child && std::fscanf(child, "%lf", &ms) == 1 && ms >= 0) starts.push_back(ms);
      if (child) ::pclose(child);
    }
    // A word counts only with all three runs. One that is dropped leaves first shorter than words,
    // and the verdict below then reads MISSED, however fast the rest were.
    if (starts.size() == 3) first.push_back(median(starts));
  }
  double fm = median(first), fp = percentile(first, 1.0);
  std::printf("TARGET fuzzy expansion %s, the first of a fresh process (%zu words): median %.4f ms, slowest %.4f ms "
              "(under 0.3 ms): %s\n",
              label.c_str(), first.size(), fm, fp, verdict(first.size() == words.size() && fp < 0.3));
  EngineStop(&status);
  return 0;
}

// ---- over HTTP -------------------------------------------------------------------------

std::string urlEncode(const std::string& text) {
  // Encodes for a query string: "thr?ad w/5" becomes "thr%3Fad+w%2F5".
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // unsigned char matters: isalnum is undefined for negative values, and c >> 4 must stay within 0
  // to 15 for bytes above 127.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '*') out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// One GET on a fresh connection, read to its end; the milliseconds, or negative on failure.
// *body gets the answer's body.
double httpGet(int port, const std::string& target, std::string* body) {
  // Started before the socket exists, so the cost of connecting is part of the figure, equally for
  // both servers.
  auto start = Clock::now();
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
  // "Connection: close" makes the server's closing mark the end of the answer, so the loop below
  // can read until recv returns 0 without parsing a length.
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  // MSG_NOSIGNAL turns a connection closed by the server into an error return instead of a SIGPIPE
  // that would end the benchmark.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return -1;
  }
  std::string answer;
  char chunk[65536];
  for (;;) {
    pollfd waiting{fd, POLLIN, 0};
    // The 30 seconds limit each wait for data, not the whole answer.
    if (::poll(&waiting, 1, 30000) <= 0) break;
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    answer.append(chunk, static_cast<size_t>(got));
  }
  ::close(fd);
  double ms = msSince(start);
  // Twelve characters cover the version and the status code. An empty or shorter answer differs as
  // well, so it is a failure.
  if (answer.compare(0, 12, "HTTP/1.1 200") != 0 && answer.compare(0, 12, "HTTP/1.0 200") != 0) return -1;
  size_t head = answer.find("\r\n\r\n");
  *body = head == std::string::npos ? std::string() : answer.substr(head + 4);
  return ms;
}

int httpBench(int ourPort, int omegaPort, const std::string& queriesPath, int rounds) {
  std::vector<Query> queries = readQueries(queriesPath);
  // Unlike searchBench, all requests of all counted rounds go into one pool, so the p95 here
  // includes single slow requests.
  std::vector<double> ours, theirs, ourFuzzy;
  std::map<std::string, std::pair<std::vector<double>, std::vector<double>>> byKind;
  std::vector<std::string> kinds;
  for (int round = 0; round <= rounds; ++round) {
    for (const Query& q : queries) {
      std::string ourTarget = "/search.dll?SearchEx?q=" + urlEncode(q.ours) +
                              "&natural=" + ((q.flags & ENGINE_SEARCH_NATURAL) ? "1" : "0");
      // Omega has no fuzzy search: it gets the words as typed.
      std::string omegaQuery = q.xapian.empty() ? q.ours : q.xapian;
      std::string omegaTarget = "/cgi-bin/omega?DB=corpus&P=" + urlEncode(omegaQuery) +
                                "&DEFAULTOP=" + ((q.flags & ENGINE_SEARCH_NATURAL) ? "or" : "and");
      for (int side = 0; side < 2; ++side) {
        bool oursNow = (side == 0) == (round % 2 == 0);
        std::string body;
        double ms = oursNow ? httpGet(ourPort, ourTarget, &body) : httpGet(omegaPort, omegaTarget, &body);
        // A 200 is not enough for our page: it must also hold the heading text, so a quickly
        // served error page cannot pass as a result. Omega's page is judged by its status alone.
        if (ms < 0 || (oursNow && body.find("The search for") == std::string::npos)) {
          std::cerr << (oursNow ? "our result page failed: " : "Omega's result page failed: ")
                    << (oursNow ? ourTarget : omegaTarget) << "\n";
          return 1;
        }
        if (!round) continue;
        if (!byKind.count(q.kind)) kinds.push_back(q.kind);
        (oursNow ? byKind[q.kind].first : byKind[q.kind].second).push_back(ms);
        (oursNow ? ours : theirs).push_back(ms);
      }
    }
  }
  std::printf("result pages over HTTP: %zu queries, %d rounds, a connection each; every request counted\n",
              queries.size(), rounds);
  for (const auto& kind : kinds) {
    const auto& [mine, peers] = byKind[kind];
    std::printf("  %-8s ours p50 %.2f ms, p95 %.2f ms | Omega p50 %.2f ms, p95 %.2f ms\n", kind.c_str(), median(mine),
                percentile(mine, 0.95), median(peers), percentile(peers, 0.95));
  }
  // The target compares p with a third of Omega's p95: ours 4 ms against 15 ms is met, as 4 <= 5,
  // and prints as 0.27.
  double p = percentile(ours, 0.95), pp = percentile(theirs, 0.95);
  std::printf("result pages over HTTP p50: ours %.2f ms, Omega %.2f ms\n", median(ours), median(theirs));
  std::printf("TARGET default site (fuzzy level 2) result page p95 over HTTP: ours %.2f ms, Omega %.2f ms, %.2f of "
              "Omega's (at most 0.33): %s\n",
              p, pp, p / pp, verdict(p <= pp / 3));
  return 0;
}

int firstFuzzy(const std::string& index, const std::string& word) {
  if (!startEngine()) return 1;
  long matches = 0;
  // A plain query, flags 0, so opening the index is paid for here and the fuzzy expansion below is
  // still the first of the process.
  if (ourSearch(index, Query{"word", 0, "the", ""}, &matches) < 0) return 1;  // the index is open
  auto begin = Clock::now();
  countFuzzyExpansions(index, word, 2);
  // searchBench reads this number from the pipe with fscanf, so nothing else may be printed to
  // standard output before it.
  std::printf("%.4f\n", msSince(begin));
  int16_t status = 0;
  EngineStop(&status);
  return 0;
}

// Fills the same job as ourSearch but also asks for scores, and prints no times, so that two
// outputs can be compared as text.
int dumpAnswers(const std::string& index, const std::string& queriesPath) {
  if (!startEngine()) return 1;
  for (const Query& q : readQueries(queriesPath)) {
    std::vector<EngineResultItem> items(100);
    std::vector<int32_t> scores(100);
    EngineResultList list{items.data(), scores.data(), 100, 0};
    EngineSearchJob job{};
    job.structSize = sizeof job;
    job.requestText = q.ours.c_str();
    job.searchDepth = 16;
    job.searchIndexes = 1;
    job.indexFolder = index.c_str();
    job.textBufferSize = 4096;
    job.results = &list;
    job.maxFiles = 100;
    job.searchFlags = static_cast<int16_t>(q.flags);
    job.fuzziness = 2;
    int16_t status = -1;
    EngineSearch(&job, &status);
    // A failed query is printed with its status and the dump goes on, so a difference in failures
    // shows up as well.
    std::printf("== %s (flags %d): status %d, total %ld\n", q.ours.c_str(), q.flags, status, static_cast<long>(job.totalFound));
    for (int32_t i = 0; i < list.count; ++i) {
      std::printf("%s %d", items[i].path ? items[i].path : "?", scores[i]);
      // The hits are printed before the next search, since the engine keeps them valid only until
      // then.
      for (int32_t h = 0; h < items[i].hitCount; ++h) std::printf(" %d", items[i].hits[h]);
      std::printf("\n");
    }
  }
  int16_t status = 0;
  EngineStop(&status);
  return 0;
}

int repeatSearch(const std::string& index, int flags, const std::string& text, int count, int documents) {
  if (!startEngine()) return 1;
  Query q{"repeat", flags, text, ""};
  std::vector<double> times;
  long matches = 0;
  // One search more than COUNT: the first warms the caches and is not timed into the figures.
  for (int i = 0; i <= count; ++i) {
    double ms = ourSearch(index, q, &matches, documents);
    if (ms < 0) {
      std::cerr << "our search failed: " << text << "\n";
      return 1;
    }
    if (i) times.push_back(ms);
  }
  // percentile at 0 gives index 0 after sorting, the fastest run.
  std::printf("%s: median %.3f ms, fastest %.3f ms, %ld found\n", text.c_str(), median(times), percentile(times, 0),
              matches);
  int16_t status = 0;
  EngineStop(&status);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // argc counts the program and the command name too, so "index INDEX LIST" is 4. A wrong number
  // of arguments matches no branch and falls through to the usage text with exit code 2.
  std::string command = argc > 1 ? argv[1] : "";
  // Takes 4 or more, since COMMAND may have arguments of its own; argv + 3 is where it starts.
  if (command == "time" && argc >= 4) return timeCommand(argv[2], argv + 3);
  if (command == "index" && argc == 4) return indexFiles(argv[2], argv[3]);
  if (command == "search" && argc == 7) return searchBench(argv[2], argv[3], argv[4], argv[5], std::atoi(argv[6]));
  if (command == "firstfuzzy" && argc == 4) return firstFuzzy(argv[2], argv[3]);
  if (command == "dump" && argc == 4) return dumpAnswers(argv[2], argv[3]);
  if (command == "repeat" && (argc == 6 || argc == 7))
    return repeatSearch(argv[2], std::atoi(argv[3]), argv[4], std::atoi(argv[5]), argc == 7 ? std::atoi(argv[6]) : 100);
  if (command == "http" && argc == 6) return httpBench(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], std::atoi(argv[5]));
  std::cerr << "usage: kavra-peer-bench time OUTPUT COMMAND... | index INDEX LIST | search LABEL INDEX XAPIAN_DB QUERIES ROUNDS |"
               " http OUR_PORT OMEGA_PORT QUERIES ROUNDS | repeat INDEX FLAGS QUERY COUNT\n";
  return 2;
}
