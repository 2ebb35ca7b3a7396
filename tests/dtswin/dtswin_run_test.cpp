// dtswin as the PDF index job runs it: the job's script and command line, a real index.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/dtengine_formats/engine_support.h"

// POSIX leaves it to the program to declare this; it is handed to posix_spawn so that dtswin runs
// with the test's own environment.
extern char** environ;

namespace kavra_test {
namespace {

// The script the PDF index job writes, with its two folders.
std::string jobScript(const fs::path& index, const fs::path& documents) {
  return "dtSearch Script\r\n"
         "Set IndexPath = \"" + index.string() + "\"\r\n"
         "Set IndexName = \"kavra\"\r\n"
         "Set Filter= *.PDF\r\n"
         "Set Exclude =\r\n"
         "Set DocPath = \"" + documents.string() + "<+>\"\r\n"
         "Add\r\n"
         "Compress\r\n"
         "Quit\r\n";
}

// The job's command line split into arguments the way its caller does: quoted runs are one
// argument, blanks separate the rest.
std::vector<std::string> splitCommandLine(const std::string& line) {
  std::vector<std::string> args;
  std::string current;
  // `any` records that an argument has begun, which an empty `current` cannot tell: `""` yields an
  // empty argument, while two blanks in a row yield none.
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '"') {
      // The quote itself is dropped and does not end the argument, so `a"b c"d` becomes the single
      // argument `ab cd`.
      quoted = !quoted, any = true;
    } else if (c == ' ' && !quoted) {
      if (any) args.push_back(current);
      current.clear(), any = false;
    } else {
      current += c, any = true;
    }
  }
  // The last argument has no blank after it to push it.
  if (any) args.push_back(current);
  return args;
}

struct Outcome {
  // Stays -1 when the program could not be started, and is -1 too when a signal ended it, so
  // neither passes for a real exit code.
  int exitCode = -1;
  std::string out, err;
};

// A file that cannot be opened reads as an empty string.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes the script, runs dtswin on it and waits for its end. Output goes to files rather than
// pipes, so the child cannot stall on a full pipe while the test sits in waitpid. The blank in
// "work dir" makes the quotes of the command line matter.
Outcome runDtswin(const fs::path& folder, const std::string& script) {
  fs::path scriptPath = folder / "work dir" / "kvrpdf.job";
  fs::create_directories(scriptPath.parent_path());
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before the child starts.
  std::ofstream(scriptPath, std::ios::binary) << script;
  std::string commandLine = "\"" + std::string(KAVRA_DTSWIN) + "\" /script \"" + scriptPath.string() + "\"";
  std::vector<std::string> args = splitCommandLine(commandLine);
  std::vector<char*> argv;
  // These pointers reach into the strings of `args`, which must stay unchanged until the spawn;
  // the list has to end with a null pointer.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string outPath = (folder / "dtswin.out").string(), errPath = (folder / "dtswin.err").string();
  // Opened in the child as its standard output, then the same for standard error. O_TRUNC matters
  // when a test runs dtswin several times in one folder: each outcome holds only its own run's
  // text.
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t child = 0;
  Outcome outcome;
  if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(child, &status, 0);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  outcome.out = slurp(outPath);
  outcome.err = slurp(errPath);
  return outcome;
}

// Gives one line per file, such as `deep.PDF: 34`. The set sorts the lines, so the order of the
// search results does not matter; folders are dropped, and files with equal names and hits merge
// into one line.
std::string describe(const std::vector<Found>& found) {
  std::set<std::string> lines;
  for (const Found& f : found) {
    std::string line = fs::path(f.path).filename().string() + ":";
    for (int32_t h : f.hits) line += " " + std::to_string(h);
    lines.insert(line);
  }
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

void copyFixture(const char* name, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(kFixtures + "/" + name, to, fs::copy_options::overwrite_existing);
}

// Two Office files are indexed first, then the job runs over a tree of four files. Only
// kvr00001.pdf and deep.PDF are taken: the PDF under .hidden and the .docx are not, hence 2 added
// and 2 + 2 = 4 held.
TEST(Dtswin, AddsTheFolderTreesPdfsToAnExistingIndexAndCompactsIt) {
  fs::path folder = freshFolder("dtswin");
  fs::path index = folder / "site" / "index", docs = folder / "site" / "docs";
  ASSERT_TRUE(indexFiles(index, {kFixtures + "/report.docx", kFixtures + "/slides.pptx"}, true).ok);
  std::ofstream(index / "qfind.opt") << "options";  // the publisher's own file beside the index
  const char* kEarlierQueries[] = {"kiwi", "harvest slides", "growers", "orchard", "plum or jam"};
  std::map<std::string, std::string> before;
  for (const char* query : kEarlierQueries) before[query] = describe(searchIndex(index, query));

  copyFixture("report.pdf", docs / "kvr00001" / "kvr00001.pdf");
  copyFixture("encrypted-open.pdf", docs / "a" / "b" / "c" / "deep.PDF");  // three levels down
  copyFixture("report.pdf", docs / ".hidden" / "h.pdf");
  copyFixture("report.docx", docs / "kvr00002" / "kvr00002.docx");

  Outcome run = runDtswin(folder, jobScript(index, docs));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("Adding 2 documents"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("The index holds 4 documents"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Compressed"), std::string::npos) << run.out;

  // report.docx is here from the first indexing; h.pdf must not appear.
  EXPECT_EQ(describe(searchIndex(index, "watermelon")), "deep.PDF: 34\nkvr00001.pdf: 34\nreport.docx: 34\n");
  // Every earlier answer is still given, with the same hits; the PDFs may add to it.
  for (const char* query : kEarlierQueries) {
    SCOPED_TRACE(query);
    std::string after = describe(searchIndex(index, query));
    std::istringstream lines(before[query]);
    // The newline is part of the comparison, so an earlier `x: 3` is not found in a later `x: 34`.
    for (std::string line; std::getline(lines, line);) EXPECT_NE(after.find(line + "\n"), std::string::npos) << after;
  }
  EXPECT_TRUE(fs::exists(index / "qfind.opt"));
  fs::remove_all(folder);
}

// Each script fails at a different stage: its first line, an unknown setting, and a well-formed
// job whose document folder does not exist.
TEST(Dtswin, ExitsWithOneLineWhenItCannotRun) {
  fs::path folder = freshFolder("dtswin");
  fs::path index = folder / "index", docs = folder / "docs";
  ASSERT_TRUE(indexFiles(index, {kFixtures + "/report.docx"}, true).ok);
  fs::create_directories(docs);
  copyFixture("report.pdf", docs / "one.pdf");
  struct Case {
    std::string script;
    std::string error;
  };
  const Case kCases[] = {
      {"Set IndexPath = \"" + index.string() + "\"\r\nAdd\r\n", "line 1: the script does not start with"},
      {"dtSearch Script\r\nSet Folder = x\r\n", "unknown setting Folder"},
      {jobScript(index, folder / "no such docs"), "missing folder: " + (folder / "no such docs").string()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    Outcome run = runDtswin(folder, c.script);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    // Exactly one newline means the error is a single, finished line.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  fs::remove_all(folder);
}

// Another run holds the index for writing (paused in its first poll): dtswin says so.
TEST(Dtswin, SaysWhenTheIndexIsLocked) {
  fs::path folder = freshFolder("dtswin");
  fs::path index = folder / "index", docs = folder / "docs";
  ASSERT_TRUE(indexFiles(index, {kFixtures + "/report.docx"}, true).ok);
  copyFixture("report.pdf", docs / "one.pdf");

  // `holding` tells the test that the other run has reached its poll; `release` lets that run go
  // on. Both are read and written under the mutex.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false, release = false;
  } gate;
  std::thread holder([&] {
    fs::path list = folder / "holder.lst";
    std::ofstream(list) << kFixtures + "/slides.pptx\n";
    EngineIndexJob job{};
    job.structSize = sizeof job;
    job.callbackContext = &gate;
    job.reportCallback = [](EngineReport* report) -> int32_t {
      // A lambda that becomes a plain function pointer cannot capture, so the gate arrives through
      // the callback context.
      auto* g = static_cast<Gate*>(report->callbackContext);
      if (report->code != ENGINE_REPORT_POLL) return 0;
      std::unique_lock lock(g->mutex);
      g->holding = true;
      g->changed.notify_all();
      // Waiting gives up the mutex, which the test needs to set `release`. That flag is never
      // cleared, so later polls pass straight through.
      g->changed.wait(lock, [&] { return g->release; });
      return 0;
    };
    std::strcpy(job.indexFolder, index.c_str());
    job.actionAdd = 1;
    std::strcpy(job.documents.listFile, list.c_str());
    int16_t status = -1;
    EngineIndex(&job, &status);
  });
  {
    // Without this wait dtswin could start before the other run holds the index, and would then
    // find no lock.
    std::unique_lock lock(gate.mutex);
    gate.changed.wait(lock, [&] { return gate.holding; });
  }
  // Returns only after dtswin has exited, so the other run stays paused for the whole of it.
  Outcome run = runDtswin(folder, jobScript(index, docs));
  {
    std::lock_guard lock(gate.mutex);
    gate.release = true;
    gate.changed.notify_all();
  }
  // The thread refers to `gate`, `folder` and `index` on this stack and works in the folder, so it
  // must end before any of them goes.
  holder.join();
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "dtswin: index locked: " + index.string() + "\n");
  fs::remove_all(folder);
}

}  // namespace
}  // namespace kavra_test
