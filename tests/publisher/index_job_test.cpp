// Index builds through the plug-in and its jobs, on real files and the real engine: progress
// notifications, the list file, cancelling, replaced jobs and the PDF step with the engine's
// desktop program.
#include "search/publisher/index_job.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/dtengine/dtengine.h"
#include "search/publisher/index_opt.h"
#include "search/publisher/search_support.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kMessage = 0x8123;

// A progress window: records every notification as "event:value", with the texts and the
// three values of a finished document spelled out.
class ProgressWindow {
 public:
  ProgressWindow() {
    handle_ = shell::RegisterReceiver([this](uint32_t message, uintptr_t event, intptr_t value) -> intptr_t {
      if (message != kMessage) {
        log.push_back("wrong message");
        return 0;
      }
      std::string entry = std::to_string(event) + ":";
      if (event == 1 || event == 7) {
        entry += reinterpret_cast<const char*>(value);
      } else if (event == 10) {
        const int32_t* values = reinterpret_cast<const int32_t*>(value);
        entry += std::to_string(values[0]) + "," + std::to_string(values[1]) + "," + std::to_string(values[2]);
      } else {
        entry += std::to_string(value);
      }
      log.push_back(entry);
      if (onNotify) onNotify(event);
      return 0;
    });
  }
  ~ProgressWindow() { shell::UnregisterReceiver(handle_); }
  WindowHandle handle() const { return handle_; }

  // Entries whose event is one of these, in order.
  std::vector<std::string> Only(std::initializer_list<int> events) const {
    std::vector<std::string> out;
    for (const std::string& entry : log)
      for (int event : events)
        if (entry.starts_with(std::to_string(event) + ":")) out.push_back(entry);
    return out;
  }

  std::vector<std::string> log;
  std::function<void(uintptr_t)> onNotify;

 private:
  WindowHandle handle_;
};

// A published site in a fresh temporary folder (also TMPDIR and the profile's home), with
// its documents under docs/ and its index folder index/.
class IndexJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The profile's location is fixed at its first use in this process, and each test runs
    // in a process of its own.
    setenv("XDG_CONFIG_HOME", dir_.File("config").c_str(), 1);
    fs::create_directories(dir_.File("site/index"));
  }

  std::string Document(const std::string& name, const std::string& text) {
    return dir_.Write("site/docs/kvr00000/" + name, text);
  }
  std::string IndexFolder() const { return dir_.File("site/index"); }

  // The file names that a search of the index finds, best first.
  std::vector<std::string> Search(const std::string& query) {
    EngineSearchJob job{};
    job.structSize = sizeof job;
    std::string folder = IndexFolder();
    job.indexFolder = folder.c_str();
    job.requestText = query.c_str();
    job.searchIndexes = 1;
    job.maxFiles = 100;
    std::vector<EngineResultItem> items(100);
    EngineResultList results{items.data(), nullptr, 100, 0};
    job.results = &results;
    int16_t status = -1;
    EngineSearch(&job, &status);
    std::vector<std::string> names;
    if (status != 0) return {"search failed"};
    for (int i = 0; i < results.count; ++i) names.push_back(fs::path(items[i].path).filename().string());
    return names;
  }

  testhost::TempDir dir_;
  CSearchSupport plugin_;
  ProgressWindow window_;
};

TEST_F(IndexJobTest, BuildsTheIndexWithProgressInOrder) {
  std::vector<std::string> paths = {
      Document("kvr00001.txt", "kiwi vines need a male plant"),
      Document("kvr00002.txt", "banana plants under glass"),
      Document("kvr00003.txt", "kiwi and banana together"),
      Document("kvr00004.txt", "plums and cherries"),
  };
  SetIndexPdf(0);
  ASSERT_EQ(plugin_.BeginIndex("site", IndexFolder().c_str(), window_.handle(), kMessage), 1);
  for (const std::string& path : paths) ASSERT_EQ(plugin_.AddDocument("site", path.c_str(), 0, 0), 1);
  EXPECT_EQ(plugin_.AddDocument("other", paths[0].c_str(), 0, 0), 1);  // no such job
  ASSERT_EQ(plugin_.EndIndex("site"), 1);
  EXPECT_EQ(plugin_.GetJobCount(), 0u);
  EXPECT_EQ(plugin_.EndIndex("site"), 1);  // the job is gone

  std::vector<std::string> expected = {"0:0"};
  for (const std::string& path : paths) expected.push_back("1:" + path);
  expected.push_back("5:4");
  EXPECT_EQ(window_.Only({0, 1, 5}), expected);
  EXPECT_EQ(window_.Only({6}), (std::vector<std::string>{"6:0", "6:25", "6:50", "6:75"}));
  // Each finished document: documents done, 0, words indexed so far.
  std::vector<std::string> done = window_.Only({10});
  ASSERT_EQ(done.size(), 4u);
  int lastWords = 0;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(done[i]);
    ASSERT_TRUE(done[i].starts_with("10:" + std::to_string(i + 1) + ",0,"));
    int words = std::stoi(done[i].substr(done[i].rfind(',') + 1));
    EXPECT_GT(words, lastWords);
    lastWords = words;
  }
  EXPECT_EQ(window_.Only({3, 4, 9}), (std::vector<std::string>{"3:0", "4:0", "9:4"}));
  EXPECT_TRUE(window_.Only({7}).empty());  // PDF indexing is off
  // Every notification of the run came after the listing, in the order of the run.
  EXPECT_EQ(window_.log.back(), "9:4");

  std::vector<std::string> kiwi = Search("kiwi");
  std::sort(kiwi.begin(), kiwi.end());
  EXPECT_EQ(kiwi, (std::vector<std::string>{"kvr00001.txt", "kvr00003.txt"}));
}

TEST_F(IndexJobTest, RefusesPathsWithLineBreaksAndCleansUpItsFiles) {
  auto job = std::make_unique<CIndexJob>("site", IndexFolder(), window_.handle(), kMessage);
  ASSERT_FALSE(job->GetListFileName().empty());
  EXPECT_TRUE(job->GetListFileName().starts_with(job->GetWorkFolder() + "/kvr"));
  EXPECT_EQ(job->AddDocument("/site/docs/kvr00000/kvr00001.htm"), 1);
  EXPECT_EQ(job->AddDocument("/site/docs/evil\n/etc/passwd"), 0);  // would list two documents
  EXPECT_EQ(job->AddDocument("/site/docs/evil\r"), 0);
  EXPECT_EQ(window_.Only({1}), (std::vector<std::string>{"1:/site/docs/kvr00000/kvr00001.htm"}));

  const std::string list = job->GetListFileName();
  const std::string work = job->GetWorkFolder();
  EXPECT_TRUE(fs::is_regular_file(list));
  job.reset();  // never run: the list file and the folder go all the same
  EXPECT_FALSE(fs::exists(list));
  EXPECT_FALSE(fs::exists(work));
}

TEST_F(IndexJobTest, TheListFileHoldsEachPathOnItsOwnCrLfLine) {
  std::vector<std::string> paths = {Document("kvr00001.txt", "one"), Document("kvr0000a.txt", "two")};
  CIndexJob job("site", IndexFolder(), window_.handle(), kMessage);
  for (const std::string& path : paths) job.AddDocument(path);
  // The engine reads the list as the run starts: capture it then.
  std::string listed;
  window_.onNotify = [&](uintptr_t event) {
    if (event == 5) listed = testhost::ReadFile(job.GetListFileName());
  };
  SetIndexPdf(0);
  EXPECT_EQ(job.Run(), 1);
  EXPECT_EQ(listed, paths[0] + "\r\n" + paths[1] + "\r\n");
  EXPECT_FALSE(fs::exists(job.GetListFileName()));  // deleted after the run
}

TEST_F(IndexJobTest, DocumentsFolderLiesBesideTheIndexFolder) {
  const struct {
    std::string given, index, docs;
  } kCases[] = {
      {dir_.File("site/index/"), dir_.File("site/index"), dir_.File("site/docs")},
      {dir_.File("site/index"), dir_.File("site/index"), dir_.File("site/docs")},
      {dir_.File("site/.next-index/"), dir_.File("site/.next-index"), dir_.File("site/docs")},
  };
  for (const auto& c : kCases) {
    CIndexJob job("site", c.given, nullptr, 0);
    EXPECT_EQ(job.GetIndexFolder(), c.index);
    EXPECT_EQ(job.GetDocumentsFolder(), c.docs);
  }
}

TEST_F(IndexJobTest, PercentagesNeedListedDocuments) {
  CIndexJob job("site", IndexFolder(), window_.handle(), kMessage);
  EngineProgress progress{sizeof progress, nullptr, nullptr, 1, 7};
  EngineReport report{};
  report.structSize = sizeof report;
  report.progress = &progress;
  report.code = ENGINE_REPORT_DOC_DONE;
  job.HandleReport(report);
  job.HandleReport(report);
  EXPECT_EQ(window_.Only({6, 10}), (std::vector<std::string>{"10:1,0,7", "10:1,0,7"}));

  // Listed documents: the percentage counts the reports before this one.
  job.AddDocument("/x/a.txt");
  job.AddDocument("/x/b.txt");
  job.AddDocument("/x/c.txt");
  window_.log.clear();
  job.HandleReport(report);
  EXPECT_EQ(window_.Only({6}), (std::vector<std::string>{"6:66"}));

  report.code = 9999;  // unknown reports are let through
  EXPECT_EQ(job.HandleReport(report), 0);
}

TEST_F(IndexJobTest, CancelStopsTheRunAtTheNextPollAndSkipsThePdfStep) {
  std::vector<std::string> paths;
  for (int i = 1; i <= 40; ++i)
    paths.push_back(Document("kvr000" + std::to_string(10 + i) + ".txt", "orchard note " + std::to_string(i)));
  dir_.Write("site/docs/kvr00001/kvr00100.pdf", testhost::ReadFile(std::string(KAVRA_SOURCE_DIR) +
                                                                   "/examples/site/documents/greenhouse-report.pdf"));
  SetIndexPdf(1);
  SetPdfProgramPath(KAVRA_DTSWIN);

  // The pump runs the publisher's window; its cancel command arrives there.
  int pumped = 0;
  shell::SetEventPump([&] {
    if (++pumped == 1) plugin_.CancelIndex("site");
    return true;
  });
  ASSERT_EQ(plugin_.BeginIndex("site", IndexFolder().c_str(), window_.handle(), kMessage), 1);
  for (const std::string& path : paths) plugin_.AddDocument("site", path.c_str(), 0, 0);
  EXPECT_EQ(plugin_.EndIndex("site"), 0);
  shell::SetEventPump(nullptr);

  EXPECT_GE(pumped, 1);
  EXPECT_TRUE(window_.Only({7}).empty());  // no PDF step
  EXPECT_TRUE(window_.Only({9}).empty());  // the run did not end normally
  EXPECT_TRUE(Search("orchard").empty());  // nothing committed
  EXPECT_EQ(plugin_.GetJobCount(), 0u);
}

TEST_F(IndexJobTest, BeginIndexAgainReplacesTheJobAndItsFiles) {
  ASSERT_EQ(plugin_.BeginIndex("site", IndexFolder().c_str(), window_.handle(), kMessage), 1);
  ASSERT_EQ(plugin_.BeginIndex("Site", IndexFolder().c_str(), window_.handle(), kMessage), 1);
  EXPECT_EQ(plugin_.GetJobCount(), 2u);  // names match exactly, letter case included
  // The plug-in's own folder is kvrsrch0; the two jobs made kvrsrch1 and kvrsrch2.
  ASSERT_TRUE(fs::is_directory(dir_.File("kvrsrch2")));
  const std::string marker = dir_.Write("kvrsrch1/left by the first job", "x");

  ASSERT_EQ(plugin_.BeginIndex("site", IndexFolder().c_str(), window_.handle(), kMessage), 1);
  EXPECT_EQ(plugin_.GetJobCount(), 2u);
  EXPECT_FALSE(fs::exists(marker));  // the first job and its folder are gone
  EXPECT_TRUE(fs::is_directory(dir_.File("kvrsrch1")));  // the new job took the free name
  EXPECT_FALSE(fs::exists(dir_.File("kvrsrch3")));
}

// The engine's desktop program at a path with blanks, as on the desktop this comes from.
std::string InstallProgram(const testhost::TempDir& dir) {
  std::string folder = dir.File("Program Files/dt Search");
  fs::create_directories(folder);
  std::string program = folder + "/dtswin";
  fs::create_symlink(KAVRA_DTSWIN, program);
  return program;
}

TEST_F(IndexJobTest, PdfStepAddsAPdfThreeLevelsDownThroughTheDesktopProgram) {
  std::string text = Document("kvr00001.txt", "notes on kiwi fruit");
  dir_.Write("site/docs/a/b/c/kvr00002.pdf",
             testhost::ReadFile(std::string(KAVRA_SOURCE_DIR) + "/examples/site/documents/greenhouse-report.pdf"));
  SetIndexPdf(1);
  SetPdfProgramPath(InstallProgram(dir_));
  int pumped = 0;
  shell::SetEventPump([&] { return ++pumped > 0; });

  ASSERT_EQ(plugin_.BeginIndex("site", (IndexFolder() + "/").c_str(), window_.handle(), kMessage), 1);
  plugin_.AddDocument("site", text.c_str(), 0, 0);
  EXPECT_EQ(plugin_.EndIndex("site"), 1);
  shell::SetEventPump(nullptr);

  EXPECT_EQ(window_.Only({7}), (std::vector<std::string>{"7:Locating PDF files ...",
                                                         "7:PDF files are added to the Advanced Search index."}));
  EXPECT_EQ(Search("greenhouse"), (std::vector<std::string>{"kvr00002.pdf"}));
  EXPECT_EQ(Search("kiwi"), (std::vector<std::string>{"kvr00001.txt"}));
  EXPECT_GT(pumped, 0);
}

TEST_F(IndexJobTest, PdfStepTellsWhenTheProgramCannotBeStarted) {
  dir_.Write("site/docs/kvr00000/kvr00001.pdf", "%PDF-1.4 not much");
  std::string program = dir_.Write("Program Files/not a program", "just text");
  SetIndexPdf(1);
  SetPdfProgramPath(program);
  CIndexJob job("site", IndexFolder(), window_.handle(), kMessage);
  std::string script = dir_.File("kvrpdf.job");
  ASSERT_TRUE(job.WritePdfScript(script));
  job.RunPdfStep(script);
  EXPECT_EQ(window_.Only({7}),
            (std::vector<std::string>{"7:Locating PDF files ...",
                                      "7:Cannot launch \"" + program + "\" /script \"" + script + "\"."}));
}

TEST_F(IndexJobTest, PdfStepIsSkippedSilentlyWithoutProgramOrPdfFiles) {
  const std::string script = dir_.File("kvrpdf.job");
  const std::string program = InstallProgram(dir_);
  const struct {
    const char* name;
    int pdf;
    std::string program;
    bool withPdfFile;
    std::vector<std::string> notes;
  } kCases[] = {
      {"indexing off", 0, program, true, {}},
      {"no program", 1, "", true, {}},
      {"missing program", 1, dir_.File("nowhere/dtswin"), true, {}},
      {"program is a folder", 1, dir_.path(), true, {}},
      {"no PDF file", 1, program, false, {"7:Locating PDF files ..."}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.File("site/docs"));
    if (c.withPdfFile) dir_.Write("site/docs/kvr00000/kvr00001.PDF", "%PDF");
    dir_.Write("site/docs/.hidden/kvr00002.pdf", "%PDF");  // never looked at
    SetIndexPdf(c.pdf);
    SetPdfProgramPath(c.program);
    window_.log.clear();
    CIndexJob job("site", IndexFolder(), window_.handle(), kMessage);
    window_.log.clear();
    job.RunPdfStep(script);
    EXPECT_EQ(window_.Only({7}), c.notes);
  }
}

TEST_F(IndexJobTest, ScriptNamesTheFoldersOnCrLfLines) {
  CIndexJob job("any name", dir_.File("site/index/"), nullptr, 0);
  std::string script = dir_.File("kvrpdf.job");
  dir_.Write("kvrpdf.job", std::string(5000, 'z'));  // an older script is replaced
  ASSERT_TRUE(job.WritePdfScript(script));
  EXPECT_EQ(testhost::ReadFile(script),
            "dtSearch Script\r\nSet IndexPath = \"" + dir_.File("site/index") +
                "\"\r\nSet IndexName = \"kavra\"\r\nSet Filter= *.PDF\r\nSet Exclude =\r\nSet DocPath = \"" +
                dir_.File("site/docs") + "<+>\"\r\nAdd\r\nCompress\r\nQuit\r\n");

  // A folder name that would end the quoted value and start a command of its own.
  CIndexJob evil("site", dir_.File("site\"\r\nSet IndexPath = \"/elsewhere/index"), nullptr, 0);
  EXPECT_FALSE(evil.WritePdfScript(dir_.File("evil.job")));
  EXPECT_FALSE(fs::exists(dir_.File("evil.job")));
  EXPECT_FALSE(job.WritePdfScript(dir_.File("no/such/folder/kvrpdf.job")));
}

TEST(HasPdfFilesTest, FindsPdfFilesAtAnyDepthIgnoringCase) {
  testhost::TempDir dir;
  const struct {
    std::vector<const char*> files;
    bool found;
  } kCases[] = {
      {{"docs/a.pdf"}, true},
      {{"docs/A.PDF"}, true},
      {{"docs/x/y/z/deep.Pdf"}, true},
      {{"docs/report.pdf.txt", "docs/pdf", "docs/x/notes.htm"}, false},
      {{"docs/.cache/hidden.pdf"}, false},
      {{}, false},
  };
  int n = 0;
  for (const auto& c : kCases) {
    std::string root = dir.File("case" + std::to_string(n++));
    fs::create_directories(root + "/docs");
    for (const char* file : c.files) dir.Write(fs::relative(root, dir.path()).string() + "/" + file, "x");
    EXPECT_EQ(CIndexJob::HasPdfFiles(root + "/docs") != 0, c.found) << (c.files.empty() ? "empty" : c.files[0]);
  }
  EXPECT_EQ(CIndexJob::HasPdfFiles(dir.File("missing")), 0);
  // A link back up the tree is not followed.
  fs::create_directories(dir.File("loop/docs"));
  fs::create_directory_symlink(dir.File("loop"), dir.File("loop/docs/up"));
  EXPECT_EQ(CIndexJob::HasPdfFiles(dir.File("loop/docs")), 0);
}

TEST(RunAndWaitTest, StartsTheProgramWithoutAShellAndPumpsWhileItRuns) {
  testhost::TempDir dir;
  std::string marker = dir.File("it ran; rm -rf x");
  std::string pumped;
  int rounds = 0;
  shell::SetEventPump([&] {
    ++rounds;
    return false;  // a quit request: the wait still lasts until the program ends
  });
  // touch receives the whole quoted path as one argument: no shell splits or interprets it.
  EXPECT_EQ(CIndexJob::RunAndWait("/usr/bin/touch \"" + marker + "\""), 1);
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_EQ(CIndexJob::RunAndWait("/bin/sleep 0.3"), 1);
  EXPECT_GE(rounds, 5);
  shell::SetEventPump(nullptr);

  EXPECT_EQ(CIndexJob::RunAndWait("\"" + dir.File("no such program") + "\" /script x"), 0);
  EXPECT_EQ(CIndexJob::RunAndWait(""), 0);
  EXPECT_EQ(CIndexJob::RunAndWait("/bin/false"), 1);  // started; the exit code is not looked at
}

}  // namespace
