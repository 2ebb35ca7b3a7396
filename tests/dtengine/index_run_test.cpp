// Index runs through EngineIndex: reports, cancellation, replacing, creation, list files,
// folder selection, read-only copies, a killed writer, and bad input.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "tests/dtengine/engine_fixture.h"

namespace dtengine_test {
namespace {

class IndexRunTest : public EngineTest {
 protected:
  std::string indexFolder() const { return path("index").string(); }
  int32_t total(const std::string& query) { return search(indexFolder(), query).total; }
};

// In the document lines, A counts the documents indexed so far for 3007 but gives the place in the
// list for 3011: b.txt is third in the list yet has A=2, while d.bin has A=4. B is a running word
// total: "kiwi fruit" gives 2, and "war and peace" brings it to 5.
TEST_F(IndexRunTest, ReportsTheRunInOrder) {
  fs::path a = write("docs/a.txt", "kiwi fruit");
  fs::path b = write("docs/b.txt", "war and peace");
  // The length 9 keeps the NUL bytes, at which a plain C string would end. The literal is split
  // after \x7F because the E that follows is a hex digit and would be read as part of the escape.
  fs::path bin = write("docs/d.bin", std::string("\x7F" "ELF\0\0\0\x01\x02", 9) + std::string(500, '\0'));
  RunLog log;
  ASSERT_EQ(index(indexFolder(), {a, path("docs/missing.txt"), b, bin}, &log, /*create=*/true), 0);
  std::vector<std::string> expected = {
      "3010 A=4",
      "3007 A=1 B=2 a.txt",
      "3011 A=2 missing.txt: file not found",
      "3007 A=2 B=5 b.txt",
      "3011 A=4 d.bin: unknown binary file",
      "3012 A=0",
      "3013 A=0",
      "3014 A=2",
  };
  EXPECT_EQ(log.lines, expected);
  EXPECT_EQ(total("kiwi or peace"), 2);
}

// Stops a run in four ways, once adding and once creating. The eight runs share one index that is
// never rebuilt between them, so each also starts from what the stopped run before it left behind.
TEST_F(IndexRunTest, AStoppedRunLeavesTheIndexAsItWas) {
  ASSERT_EQ(index(indexFolder(), {write("docs/a.txt", "kiwi")}, nullptr, true), 0);
  // This also rewrites a.txt on disk from "kiwi" to "mango". A later hit for "kiwi" can therefore
  // come only from the index, and a hit for "mango" would mean that the stopped run replaced the
  // document.
  std::vector<fs::path> more = {write("docs/b.txt", "tolstoy"), write("docs/c.txt", "tolstoy kiwi"),
                                write("docs/a.txt", "mango")};
  // A run can be stopped by setting `reply` during a poll while returning 0, or by a non-zero
  // return value from an ordinary report. The last case waits for valueA 3, when all three
  // documents are done but nothing is committed yet.
  struct Case {
    const char* how;
    std::function<int32_t(EngineReport&)> answer;
  } const kCases[] = {
      {"reply to the first poll", [](EngineReport& r) { if (r.code == ENGINE_REPORT_POLL) r.reply = 1; return 0; }},
      {"reply to the between-documents poll",
       [](EngineReport& r) { if (r.code == ENGINE_REPORT_POLL_INDEX) r.reply = -1; return 0; }},
      {"non-zero result after a document", [](EngineReport& r) { return r.code == ENGINE_REPORT_DOC_DONE ? 1 : 0; }},
      {"stop before committing", [](EngineReport& r) { return r.code == ENGINE_REPORT_DOC_DONE && r.progress->valueA == 3 ? 1 : 0; }},
  };
  // A run that also creates the index replaces the old one only when it commits.
  for (bool create : {false, true}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.how) + (create ? ", creating" : ""));
      RunLog log;
      log.answer = c.answer;
      EXPECT_EQ(index(indexFolder(), more, &log, create), -1);
      // The data checks below could pass by luck of timing; the missing commit report shows that
      // the run ended before that stage.
      EXPECT_EQ(std::count(log.codes.begin(), log.codes.end(), ENGINE_REPORT_COMMITTED), 0);
      EXPECT_EQ(total("tolstoy"), 0);
      EXPECT_EQ(total("kiwi"), 1);
      EXPECT_EQ(total("mango"), 0);
    }
  }
}

TEST_F(IndexRunTest, ReaddingAPathReplacesItsDocument) {
  fs::path a = write("docs/a.txt", "kiwi banana");
  ASSERT_EQ(index(indexFolder(), {a, write("docs/b.txt", "banana")}, nullptr, true), 0);
  // Same path, new content: the path identifies the document, so "kiwi" has to disappear with the
  // old text.
  write("docs/a.txt", "mango banana");
  RunLog log;
  ASSERT_EQ(index(indexFolder(), {a, a}, &log), 0);  // twice in one run: still one document
  EXPECT_EQ(log.lines.back(), "3014 A=2");
  EXPECT_EQ(total("kiwi"), 0);
  EXPECT_EQ(total("mango"), 1);
  // One from a.txt and one from b.txt; a second copy of a.txt would make it 3.
  EXPECT_EQ(total("banana"), 2);
}

// Regression: equal scores ranked by document id, which follows the order the worker
// threads finished in, so they ranked differently from one run to the next.
TEST_F(IndexRunTest, EqualScoresRankByPathWhateverTheThreadsDo) {
  std::vector<fs::path> files;
  std::string expected;
  for (int i = 0; i < 60; ++i) {
    // Uneven sizes make the threads finish out of order; the ranked word appears once in each.
    std::string name = "d" + std::string(1, char('a' + i / 26)) + std::string(1, char('a' + i % 26)) + ".txt";
    files.push_back(write("docs/" + name, "kiwi " + std::string(static_cast<size_t>(i % 7) * 20000, 'x')));
    // Loop order is also name order, from daa.txt (i = 0) through dbb.txt (i = 27: 27 / 26 = 1, 27
    // % 26 = 1) to dch.txt (i = 59), so appending yields the ranking by path.
    expected += (expected.empty() ? "" : " ") + name;
  }
  // Each round creates the index anew, so documents are numbered again under different thread
  // timing. The 60 files stay below the default maxFiles of 100, so the ranking holds all of them.
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(index(indexFolder(), files, nullptr, /*create=*/true), 0);
    // "kiwi" once, and the x-runs are one long word that takes no term: every score ties.
    EXPECT_EQ(search(indexFolder(), "kiwi").ranking(), expected);
  }
}

// Positions count words from 1, so "kiwi" starts at 2 in a.txt, 3 in b.txt and 4 in c.txt. The
// three values differ so that positions attached to the wrong document show up.
TEST_F(IndexRunTest, ReplacingDocumentsKeepsEveryDocumentsPositions) {
  std::vector<fs::path> files = {write("docs/a.txt", "alpha kiwi"), write("docs/b.txt", "beta gamma kiwi"),
                                 write("docs/c.txt", "delta epsilon zeta kiwi")};
  ASSERT_EQ(index(indexFolder(), files, nullptr, true), 0);
  // Replace the first and the last document: the others move to new numbers.
  write("docs/a.txt", "one two three four kiwi");
  write("docs/c.txt", "kiwi");
  // Listed in reverse, c.txt before a.txt, so the order of this run differs from that of the
  // first.
  ASSERT_EQ(index(indexFolder(), {files[2], files[0]}), 0);
  // The replaced files give their new positions, 5 and 1, while the untouched b.txt keeps its 3.
  EXPECT_EQ(search(indexFolder(), "kiwi").describe(), "a.txt:5 b.txt:3 c.txt:1");
  EXPECT_EQ(search(indexFolder(), "gamma kiwi").describe(), "b.txt:2,3");
  // Compressing keeps every answer.
  EngineIndexJob job{};
  job.structSize = sizeof job;
  copyField(job.indexFolder, indexFolder());
  job.actionCompress = 1;
  int16_t status = -1;
  EngineIndex(&job, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(search(indexFolder(), "kiwi").describe(), "a.txt:5 b.txt:3 c.txt:1");
}

// Both a search and an adding run must report -1 for a damaged file, since an empty result or a
// quietly rebuilt index would hide the loss of documents.
TEST_F(IndexRunTest, ADamagedIndexFileFailsCleanly) {
  ASSERT_EQ(index(indexFolder(), {write("docs/a.txt", "kiwi fruit")}, nullptr, true), 0);
  fs::path file = path("index/kavra.idx");
  std::string bytes;
  {
    // Read in its own block, so the stream is closed before the cases overwrite the file.
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The cuts assume an index file of more than 100 bytes. In a shorter one, size() - 100 would
  // wrap to a huge count and substr would return the whole, undamaged file.
  struct Case {
    const char* what;
    std::string content;
  } const kCases[] = {
      {"empty", ""},
      {"cut in the header", bytes.substr(0, 100)},
      {"cut in the database", bytes.substr(0, bytes.size() - 100)},
      {"not an index", std::string(8192, 'x')},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Each case is built from the bytes saved above, so the damage does not add up from case to
    // case.
    writeFile(file, c.content);
    EXPECT_EQ(search(indexFolder(), "kiwi").status, -1);
    RunLog log;
    EXPECT_EQ(index(indexFolder(), {path("docs/a.txt")}, &log), -1);  // no silent loss: the caller re-creates
  }
}

TEST_F(IndexRunTest, CreationEmptiesTheIndexButKeepsOtherFiles) {
  ASSERT_EQ(index(indexFolder(), {write("docs/a.txt", "kiwi")}, nullptr, true), 0);
  write("index/qfind.opt", "options");
  // Creates without adding: actionAdd stays 0, so the run ends with an empty index.
  EngineIndexJob job{};
  job.structSize = sizeof job;
  copyField(job.indexFolder, indexFolder());
  job.actionCreate = 1;
  int16_t status = -1;
  EngineIndex(&job, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(total("kiwi"), 0);
  EXPECT_TRUE(fs::exists(path("index/qfind.opt")));
}

TEST_F(IndexRunTest, ReadsListFilesWithEitherLineEnd) {
  fs::path a = write("docs/a.txt", "kiwi"), b = write("docs/b.txt", "mango"), c = write("docs/c.txt", "plum");
  // A UTF-8 byte order mark, a CR LF line, a blank line, an LF line and a last line with no line
  // end. Finding all three documents shows that the mark was not taken as part of the first path.
  fs::path list = write("mixed.lst", "\xEF\xBB\xBF" + a.string() + "\r\n\r\n" + b.string() + "\n" + c.string());
  EngineIndexJob job{};
  job.structSize = sizeof job;
  copyField(job.indexFolder, indexFolder());
  job.actionCreate = job.actionAdd = 1;
  copyField(job.documents.listFile, list.string());
  int16_t status = -1;
  EngineIndex(&job, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(total("kiwi or mango or plum"), 3);

  // The same job again with only the list changed. A missing list fails the whole run, whereas a
  // missing document named in a list is merely reported and skipped.
  copyField(job.documents.listFile, path("no-such.lst").string());
  EngineIndex(&job, &status);
  EXPECT_EQ(status, -1);
}

// The cases show the selection rules: an empty include filter takes every file, spaces separate
// patterns, "<+>" after the folder adds its subfolders, and case is ignored, so "*.txt" takes
// B.TXT and "b*" drops it.
TEST_F(IndexRunTest, SelectsFolderFilesByFilter) {
  write("tree/a.txt", "kiwi");
  write("tree/B.TXT", "kiwi");
  write("tree/notes.log", "kiwi");
  write("tree/sub/deeper/c.txt", "kiwi");
  struct Case {
    const char* folder;
    const char* include;
    const char* exclude;
    const char* expected;
  } const kCases[] = {
      {"tree", "", "", "B.TXT:1 a.txt:1 notes.log:1"},
      {"tree", "*.txt", "", "B.TXT:1 a.txt:1"},
      {"tree<+>", "*.txt", "", "B.TXT:1 a.txt:1 c.txt:1"},
      {"tree<+>", "*.txt *.log", "b*", "a.txt:1 c.txt:1 notes.log:1"},
      {"tree<+>", "?.txt", "", "B.TXT:1 a.txt:1 c.txt:1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.folder) + " " + c.include + " / " + c.exclude);
    EngineIndexJob job{};
    job.structSize = sizeof job;
    copyField(job.indexFolder, indexFolder());
    // Creating each time keeps files selected by an earlier case out of this case's result.
    job.actionCreate = job.actionAdd = 1;
    copyField(job.documents.folderPath, path(c.folder).string());
    copyField(job.documents.includeFilters, c.include);
    copyField(job.documents.excludeFilters, c.exclude);
    int16_t status = -1;
    EngineIndex(&job, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(search(indexFolder(), "kiwi").describe(), c.expected);
  }
}

TEST_F(IndexRunTest, OneRunAtATimePerIndex) {
  ASSERT_EQ(index(indexFolder(), {write("docs/a.txt", "kiwi")}, nullptr, true), 0);
  // A run paused in its first poll holds the index; a second run fails at once.
  RunLog inner;
  // 0 means not tried yet, 1 that the second run was refused with -1, and 2 that it ended in
  // another way.
  int16_t second = 0;
  RunLog outer;
  outer.answer = [&](EngineReport& r) {
    // The check for 0 starts the nested run only once, however many polls follow. `inner` has no
    // answer function, so the nested run cannot start another.
    if (r.code == ENGINE_REPORT_POLL && second == 0) second = index(indexFolder(), {path("docs/a.txt")}, &inner) == -1 ? 1 : 2;
    return 0;
  };
  // The nested run goes through the same fixture helper, which rewrites the list file: give
  // the outer run its own.
  fs::path list = writeList({write("docs/b.txt", "mango")}, "outer.lst");
  EngineIndexJob job{};
  job.structSize = sizeof job;
  job.reportCallback = recordReport;
  job.callbackContext = &outer;
  copyField(job.indexFolder, indexFolder());
  job.actionAdd = 1;
  copyField(job.documents.listFile, list.string());
  int16_t status = -1;
  EngineIndex(&job, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(second, 1);
  // Both documents are there, so the refused run did not disturb the one holding the index.
  EXPECT_EQ(total("kiwi or mango"), 2);
}

// Searching must work without write access to the index folder. TearDown gives the owner rights
// back, as the copy could not be deleted otherwise.
TEST_F(IndexRunTest, ACopyInAReadOnlyFolderSearches) {
  ASSERT_EQ(index(indexFolder(), {write("docs/a.txt", "kiwi fruit")}, nullptr, true), 0);
  fs::path copy = path("disc/index");
  fs::create_directories(copy);
  fs::copy(indexFolder(), copy, fs::copy_options::recursive);
  fs::remove(copy / "flintlock");  // a disc carries no lock file
  std::vector<std::string> before;
  for (const auto& e : fs::directory_iterator(copy)) before.push_back(e.path().filename().string());
  for (const auto& e : fs::directory_iterator(copy)) fs::permissions(e.path(), fs::perms::owner_read | fs::perms::group_read);
  // Read and execute let the folder be listed and its files opened; without write permission no
  // file can be created in it.
  fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_exec);
  SearchResult result = search(copy.string(), "kiwi fruit");
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(result.describe(), "a.txt:1,2");
  std::vector<std::string> after;
  for (const auto& e : fs::directory_iterator(copy)) after.push_back(e.path().filename().string());
  EXPECT_EQ(before.size(), after.size());  // searching wrote nothing there
}

// A child process is killed in the middle of a run, and the parent then searches the same folder
// on disk.
TEST_F(IndexRunTest, AKilledWriterLeavesTheLastCommittedIndex) {
  ASSERT_EQ(index(indexFolder(), {write("docs/a.txt", "kiwi")}, nullptr, true), 0);
  std::vector<fs::path> more;
  for (int i = 0; i < 50; ++i) more.push_back(write("docs/more" + std::to_string(i) + ".txt", "tolstoy " + std::to_string(i)));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RunLog log;
    log.answer = [](EngineReport& r) {
      // SIGKILL cannot be caught, so no destructor or exit handler tidies up. At 20 of 50
      // documents the run has work done but nothing committed.
      if (r.code == ENGINE_REPORT_DOC_DONE && r.progress->valueA == 20) raise(SIGKILL);
      return 0;
    };
    index(indexFolder(), more, &log);
    // Reached only if the kill did not happen. _exit keeps the child from going on into TearDown
    // and the remaining tests; the normal exit then fails the WIFSIGNALED check in the parent.
    _exit(0);
  }
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  ASSERT_TRUE(WIFSIGNALED(wstatus));
  EXPECT_EQ(total("kiwi"), 1);
  EXPECT_EQ(total("tolstoy"), 0);
  // And the index takes the next run.
  ASSERT_EQ(index(indexFolder(), more), 0);
  EXPECT_EQ(total("tolstoy"), 50);
}

TEST_F(IndexRunTest, SkipsOrCutsBadDocumentsWithoutFailingTheRun) {
  // The explicit length 8 keeps the NUL bytes of the first file. In latin1.txt the byte \xE9 is
  // followed by a space, which is not valid UTF-8, so the text has to be read as Latin-1.
  std::vector<fs::path> files = {
      write("bad/binary.txt", std::string("PK\x03\x04\0\0\x14\0", 8) + std::string(2000, '\x01')),
      write("bad/empty.txt", ""),
      write("bad/cut.txt", "kiwi caf\xC3"),  // ends inside a character
      write("bad/latin1.txt", "caf\xE9 kiwi"),
      write("bad/noext", "plain text without an extension, kiwi"),
  };
  RunLog log;
  ASSERT_EQ(index(indexFolder(), files, &log, true), 0);
  // lines[0] is the 3010 report that opens the run, so the first document's report is lines[1].
  EXPECT_EQ(log.lines[1], "3011 A=1 binary.txt: binary file");
  EXPECT_EQ(search(indexFolder(), "kiwi").describe(), "cut.txt:1 latin1.txt:2 noext:6");
  // The accented word is found without its accent. cut.txt does not match, because its last
  // character is incomplete.
  EXPECT_EQ(search(indexFolder(), "cafe").describe(), "latin1.txt:1");
  if (geteuid() != 0) {  // root reads anything
    fs::path locked = write("bad/locked.txt", "kiwi");
    fs::permissions(locked, fs::perms::none);
    RunLog lockedLog;
    ASSERT_EQ(index(indexFolder(), {locked}, &lockedLog), 0);
    EXPECT_EQ(lockedLog.lines[1], "3011 A=1 locked.txt: unreadable file");
  }
}

TEST_F(IndexRunTest, AHugeOneLineFileIndexesInBoundedMemory) {
  // 100 MB without a line break.
  fs::path huge = path("huge.txt");
  {
    // Whole chunks are written until the position reaches 104,857,600 bytes, so the file ends
    // slightly above that. The block closes the stream, so everything is on disk before the run.
    std::ofstream out(huge, std::ios::binary);
    std::string chunk;
    for (int i = 0; i < 1000; ++i) chunk += "word" + std::to_string(i % 97) + " ";
    while (out.tellp() < 100 * 1024 * 1024) out << chunk;
    out << "zebra";
  }
  // ru_maxrss is the peak of the process and never falls, so the difference shows only growth
  // beyond the peak reached before this run.
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  RunLog log;
  ASSERT_EQ(index(indexFolder(), {huge}, &log, true), 0);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 1024L * 1024);  // KiB: under a GiB more
  EXPECT_EQ(log.codes[1], ENGINE_REPORT_DOC_DONE);
  EXPECT_EQ(total("word5 word6"), 1);
}

TEST_F(IndexRunTest, RefusesBadIndexRecords) {
  EngineIndexJob job{};
  // Everything else in the job is valid, so the wrong size alone must cause the refusal.
  job.structSize = sizeof job - 8;
  copyField(job.indexFolder, indexFolder());
  job.actionCreate = 1;
  // Starts at 0, so the first -1 must have been written by the engine.
  int16_t status = 0;
  EngineIndex(&job, &status);
  EXPECT_EQ(status, -1);
  EngineIndex(nullptr, &status);
  EXPECT_EQ(status, -1);
  // The size is right again, which leaves the empty folder as the reason to refuse.
  job.structSize = sizeof job;
  copyField(job.indexFolder, "");
  EngineIndex(&job, &status);
  EXPECT_EQ(status, -1);
}

}  // namespace
}  // namespace dtengine_test
