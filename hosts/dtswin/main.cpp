// dtswin: runs an indexing script (script.h) through the engine. Started as
//   dtswin /script "FILE"
// it prints a line per step and exits 0, or 1 with a one-line reason on stderr (2 for a
// command line it does not take).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "hosts/dtswin/script.h"
#include "platform/dtengine/dtengine.h"
#include "platform/program/program.h"

namespace dtswin {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWithSubfolders = "<+>";

// Set by the signal handler and never cleared. report reads it at the engine's polls, and runJob
// reads it to word a failure.
std::atomic<bool> interrupted{false};

// A failure that ends the run: its message is the one line dtswin prints.
struct Failure {
  std::string reason;
};

// What the Set commands have gathered so far. With no filters each file qualifies; with no
// excludes none is dropped.
struct Settings {
  std::string indexPath, indexName, docPath;
  std::vector<std::string> filters, excludes;
};

// N includes the closing NUL, so a field of 10 takes at most 9 characters. A longer value throws,
// since a cut path would name another place.
template <size_t N>
void copyField(char (&field)[N], const std::string& value) {
  if (value.size() >= N) throw Failure{"too long for the engine: " + value};
  std::memcpy(field, value.c_str(), value.size() + 1);
}

// False for an empty list, which is why selectFiles tests the filters for emptiness first but not
// the excludes.
bool matchesAny(const std::vector<std::string>& patterns, const std::string& name) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return wildcardMatch(p, name); });
}

// The files of the DocPath folder (and below, with "<+>") that the filters take, sorted.
// Hidden folders are not entered.
std::vector<std::string> selectFiles(const Settings& settings) {
  std::string folder = settings.docPath;
  bool recursive = folder.size() >= kWithSubfolders.size() && folder.ends_with(kWithSubfolders);
  // "/site/docs<+>" has 13 characters and becomes the 10 of "/site/docs". A bare "<+>" leaves
  // nothing and is reported as not set.
  if (recursive) folder.resize(folder.size() - kWithSubfolders.size());
  if (folder.empty()) throw Failure{"DocPath is not set"};
  std::error_code error;
  if (!fs::is_directory(folder, error)) throw Failure{"missing folder: " + folder};

  std::vector<std::string> files;
  auto consider = [&](const fs::directory_entry& entry) {
    std::string name = entry.path().filename().string();
    if (!entry.is_regular_file(error)) return;
    if (!settings.filters.empty() && !matchesAny(settings.filters, name)) return;
    if (matchesAny(settings.excludes, name)) return;
    std::string path = entry.path().string();
    // The list file that add writes holds one path per line, so a break inside a name would split
    // it into two wrong entries.
    if (path.find_first_of("\r\n") != std::string::npos) {
      std::cout << "Skipped (line break in its name): " << path << "\n";
      return;
    }
    files.push_back(path);
  };
  if (recursive) {
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
    for (; !error && it != end; it.increment(error)) {
      if (it->is_directory(error) && it->path().filename().string().starts_with(".")) {
        // Must come before the next increment, which is what would descend. Only folders found
        // during the walk are tested: DocPath itself may start with a dot, and hidden files still
        // go to the filters.
        it.disable_recursion_pending();
        continue;
      }
      consider(*it);
    }
  } else {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) consider(entry);
  }
  if (error) throw Failure{"cannot read " + folder + ": " + error.message()};
  // Directory iteration has no defined order; sorting makes the list the same for the same set of
  // files.
  std::sort(files.begin(), files.end());
  return files;
}

// Handed to the engine as the job's callback. A poll is answered 1 once a signal has come, both in
// reply and as the return value; the other reports print a line and return 0. progress and its
// strings may be null, hence the fallbacks.
int32_t report(EngineReport* report) {
  const EngineProgress* p = report->progress;
  switch (report->code) {
    case ENGINE_REPORT_POLL:
    case ENGINE_REPORT_POLL_INDEX:
      report->reply = interrupted ? 1 : 0;
      return report->reply;
    case ENGINE_REPORT_RUN_START:
      std::cout << "Adding " << (p ? p->valueA : 0) << " documents\n";
      break;
    case ENGINE_REPORT_DOC_DONE:
      std::cout << "  " << (p ? p->valueA : 0) << " done, " << (p ? p->valueB : 0) << " words"
                << (p && p->path ? std::string(": ") + p->path : std::string()) << "\n";
      break;
    case ENGINE_REPORT_DOC_SKIPPED:
      std::cout << "  skipped " << (p && p->path ? p->path : "?") << ": "
                << (p && p->reason ? p->reason : "not readable") << "\n";
      break;
    case ENGINE_REPORT_COMMITTING:
      std::cout << "Committing\n";
      break;
    case ENGINE_REPORT_RUN_END:
      std::cout << "The index holds " << (p ? p->valueA : 0) << " documents\n";
      break;
    default:
      break;
  }
  // Into a pipe or file the output is block-buffered; flushing here shows each step as it happens.
  std::cout.flush();
  return 0;
}

// True when another process holds the index open for writing. The engine's index keeps an
// exclusive lock on its "flintlock" file while a writer has it; asked only to word a
// failure, never to decide what to do.
bool indexLocked(const std::string& folder) {
  int fd = open((fs::path(folder) / "flintlock").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Zero start and length cover the whole file, and F_OFD_GETLK requires l_pid to be 0.
  struct flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // Only asks, takes no lock: the kernel sets l_type to F_UNLCK if a write lock could be had, else
  // describes the lock in the way.
  bool locked = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  close(fd);
  return locked;
}

// Carries out the parsed commands one after another. A Failure thrown by a step leaves the rest of
// the script unrun.
class Runner {
 public:
  explicit Runner(std::string workFolder) : workFolder_(std::move(workFolder)) {}

  // Runs the commands in order; Quit ends the script.
  void run(const ParsedScript& script) {
    for (const Command& command : script.commands) {
      switch (command.kind) {
        case Command::Kind::set: set(command); break;
        case Command::Kind::add: add(); break;
        case Command::Kind::compress: compress(); break;
        case Command::Kind::quit: return;
      }
    }
  }

 private:
  // Exact comparison is enough because parseScript stores the spelling of its own table. A setting
  // added there needs a branch here, or it is accepted and has no effect.
  void set(const Command& command) {
    if (command.name == "IndexPath") settings_.indexPath = command.value;
    else if (command.name == "IndexName") settings_.indexName = command.value;
    else if (command.name == "DocPath") settings_.docPath = command.value;
    else if (command.name == "Filter") settings_.filters = splitPatterns(command.value);
    else if (command.name == "Exclude") settings_.excludes = splitPatterns(command.value);
  }

  // The part that add and compress share, starting from a zeroed struct so that no action is on
  // until the caller sets it.
  EngineIndexJob newJob() {
    if (settings_.indexPath.empty()) throw Failure{"IndexPath is not set"};
    EngineIndexJob job{};
    job.structSize = sizeof job;
    job.reportCallback = report;
    copyField(job.indexName, settings_.indexName);
    copyField(job.indexFolder, settings_.indexPath);
    job.replaceExisting = 1;
    job.createCaseFolding = 1;
    // Points into this Runner's string, which must outlive the job and stay unchanged meanwhile.
    job.workFolder = workFolder_.c_str();
    return job;
  }

  // Status starts at -1 so that a call which leaves it alone counts as failed. The reasons are
  // tried from the most specific: a signal, then a lock, then the general message.
  void runJob(EngineIndexJob& job, const char* what) {
    int16_t status = -1;
    EngineIndex(&job, &status);
    if (status == 0) return;
    if (interrupted) throw Failure{"cancelled; the index is as it was"};
    if (indexLocked(settings_.indexPath)) throw Failure{"index locked: " + settings_.indexPath};
    throw Failure{std::string("the engine could not ") + what + " the index " + settings_.indexPath};
  }

  // Picks the files, writes their paths to a list and passes that list to the engine. Finding no
  // file is not a failure: no index folder is made and the script goes on.
  void add() {
    EngineIndexJob job = newJob();
    std::vector<std::string> files = selectFiles(settings_);
    if (files.empty()) {
      std::cout << "No file matches in " << settings_.docPath << "\n";
      return;
    }
    fs::path list = fs::path(workFolder_) / "files.lst";
    {
      // The inner block closes the stream, and so writes out its buffer, before the engine is
      // given the list. Each Add overwrites the list of the one before.
      std::ofstream out(list, std::ios::binary | std::ios::trunc);
      for (const std::string& file : files) out << file << "\r\n";
      if (!out) throw Failure{"cannot write the file list in " + workFolder_};
    }
    // An index folder that does not exist yet, or holds nothing, gets a new index; a folder
    // with files is never emptied: it may hold the publisher's own files beside the index.
    std::error_code error;
    bool fresh = !fs::exists(settings_.indexPath, error) || fs::is_empty(settings_.indexPath, error);
    if (fresh) fs::create_directories(settings_.indexPath, error);
    // A new index is created and filled in one job.
    job.actionCreate = fresh ? 1 : 0;
    job.actionAdd = 1;
    copyField(job.documents.listFile, list.string());
    std::cout << "Adding the files of " << settings_.docPath << " to " << settings_.indexPath << "\n";
    runJob(job, "add to");
  }

  // Needs only the index settings; DocPath and the patterns play no part.
  void compress() {
    EngineIndexJob job = newJob();
    job.actionCompress = 1;
    std::cout << "Compressing " << settings_.indexPath << "\n";
    runJob(job, "compress");
    std::cout << "Compressed\n";
  }

  std::string workFolder_;
  // Lasts from command to command, so a second Add reuses whatever was not set again.
  Settings settings_;
};

std::string lowerCase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A private work folder under the temporary folder, removed at the end.
class WorkFolder {
 public:
  // mkdtemp replaces the six X in place, so it needs a writable string, and makes the folder open
  // to its owner alone.
  WorkFolder() {
    std::string pattern = (fs::temp_directory_path() / "dtswin-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw Failure{"cannot make a work folder in the temporary folder"};
    path_ = pattern;
  }
  // The error_code form is used because a destructor must not throw.
  ~WorkFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

constexpr const char* kHelp =
    "Runs an indexing script through the text engine: adds the files it names to an index and\n"
    "compacts it. The search library's PDF step writes such scripts.\n"
    "Usage: dtswin /script FILE\n"
    "\n"
    "Options:\n"
    "  /script FILE   run the script FILE (also -script, --script)\n"
    "  -h, --help     print this help and exit\n"
    "  --version      print the version and exit\n"
    "\n"
    "It prints a line per step and exits 0; 1 with a one-line reason when the script fails,\n"
    "2 when the command line is wrong.\n";

bool isScriptOption(const std::string& argument) {
  const std::string option = lowerCase(argument);
  return option == "/script" || option == "-script" || option == "--script";
}

// The whole script is read and parsed before the engine starts, so a bad line near the end stops
// the run before any earlier command has touched the index.
int run(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (argc == 2 && (first == "-h" || first == "--help" || first == "/?")) {
    std::cout << kHelp;
    return 0;
  }
  if (argc == 2 && first == "--version") {
    std::cout << program::VersionText("dtswin", EngineVersion()) << "\n";
    return 0;
  }
  if (argc != 3 || !isScriptOption(first))
    return program::UsageError("dtswin", argc == 1 ? "no script given" : "expected /script FILE");
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) throw Failure{std::string("cannot read the script ") + argv[2]};
  std::stringstream text;
  // An empty file sets the fail bit on text, but str() still gives "", which parseScript reports
  // as an empty script.
  text << in.rdbuf();
  ParsedScript script = parseScript(text.str());
  if (!script.error.empty()) throw Failure{"bad script " + std::string(argv[2]) + ": " + script.error};

  // Declared before stop and so destroyed after it: the engine is stopped before its private
  // folder is removed.
  WorkFolder work;
  EngineStartInfo start{};
  start.structSize = sizeof start;
  copyField(start.privateDir, work.path());
  int16_t status = -1;
  EngineStart(&start, &status);
  if (status != 0) throw Failure{"the engine does not start"};
  // Created only after a successful start. It runs on a Failure too, as main catches that and the
  // stack unwinds.
  struct Stop {
    ~Stop() {
      int16_t ignored;
      EngineStop(&ignored);
    }
  } stop;
  Runner(work.path()).run(script);
  return 0;
}

}  // namespace
}  // namespace dtswin

int main(int argc, char** argv) {
  struct sigaction action{};
  // The handler only stores a flag, so a signal does not end the process itself; the run stops
  // when the engine next polls.
  action.sa_handler = [](int) { dtswin::interrupted = true; };
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  try {
    return dtswin::run(argc, argv);
  } catch (const dtswin::Failure& failure) {
    // Puts the step lines ahead of the reason when both streams go to the same place.
    std::cout.flush();
    std::cerr << "dtswin: " << failure.reason << "\n";
  } catch (const std::exception& error) {
    std::cerr << "dtswin: " << error.what() << "\n";
  }
  return 1;
}
