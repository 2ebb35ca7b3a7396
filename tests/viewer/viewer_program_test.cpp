// The kavra-viewer program: what it prints, what it refuses, how it stops.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/viewer/viewer_test_support.h"

namespace viewer_test {
namespace {

// Runs the whole start and stop cycle once for each signal, with a new viewer each time. The exit
// status must be 0: a process killed by the signal itself would be reported as 128 plus its
// number, so 143 for SIGTERM (15).
TEST(ViewerProgram, AnnouncesTheAddressAndStopsCleanlyOnSignals) {
  std::string site = MakeFixtureSite(TempFolder() + "/signals");
  // The fixture site has no search page of its own, and the second announced line expected below
  // names one.
  WriteFile(site + "/search.htm", "<form action=\"search.dll\"></form>\n");
  std::string marker = TempFolder() + "/shut-down";
  // Set before Start, because the child gets a copy of the environment as it is at the moment of
  // the spawn.
  setenv("KAVRA_TEST_SHUTDOWN_FILE", marker.c_str(), 1);
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    ::unlink(marker.c_str());
    std::string error;
    // Port 0 asks the system for a free port, so tests can run side by side. The real number is
    // read back from the serving line and given by port().
    auto viewer = ViewerProcess::Start(
        {site, "--port", "0", "--extension", TestExtension(), "--filter", TestFilter()}, &error);
    ASSERT_NE(viewer, nullptr) << error;
    // The search page too: a site's own home page may not lead to it.
    const std::string address = "http://127.0.0.1:" + std::to_string(viewer->port()) + "/";
    EXPECT_EQ(viewer->announced(), "Serving " + site + " at " + address + "\nSearch page: " + address + "search.htm\n");
    // An open, idle connection does not hold the stop up.
    HttpConnection idle(viewer->port());
    ASSERT_TRUE(idle.Send(RequestText("GET", "/page.htm")));
    // Reading the answer in full leaves nothing in progress, so the connection is idle but still
    // open when the signal comes.
    ASSERT_TRUE(idle.Read());
    EXPECT_EQ(viewer->Stop(signal_number, 5000), 0);
    // The extension heard of the end before it was unloaded.
    EXPECT_EQ(ReadFile(marker), "shut down\n");
    EXPECT_EQ(viewer->Stderr(), "");
  }
}

// Stops the viewer while its queue of extension calls is still long. It must exit with 0 inside
// the time given to Stop and report nothing on stderr.
TEST(ViewerProgram, StopsCleanlyWithRequestsStillWaitingForTheExtension) {
  std::string site = MakeFixtureSite(TempFolder() + "/busy");
  std::string error;
  auto viewer = ViewerProcess::Start({site, "--port", "0", "--extension", TestExtension(), "--no-filter"}, &error);
  ASSERT_NE(viewer, nullptr) << error;
  std::vector<std::unique_ptr<HttpConnection>> waiting;
  // More waiting than the stop grants them: it ends the queue rather than wait it out.
  for (int i = 0; i < 16; ++i) {
    // The connections stay in the vector until the test ends. If they were destroyed inside the
    // loop, their sockets would close and the clients would be gone before the stop.
    waiting.push_back(std::make_unique<HttpConnection>(viewer->port()));
    ASSERT_TRUE(waiting.back()->Send(RequestText("GET", "/search.dll?sleep=300")));
  }
  // One call is running, the others are queued behind it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The answers are left unread: what counts is the exit, not what the waiting clients get. A stop
  // that takes longer than 6 seconds gives -1 here.
  EXPECT_EQ(viewer->Stop(SIGTERM, 6000), 0);
  EXPECT_EQ(viewer->Stderr(), "");
}

// Each case is a command line that must end by itself. Status 2 goes with arguments that are wrong
// as written, and status 1 with a site, library, log or port that fails when it is tried.
TEST(ViewerProgram, RefusesWhatItCannotServe) {
  std::string site = MakeFixtureSite(TempFolder() + "/refusals");
  // A name with a blank and an apostrophe, to check that the suggested command can be pasted into
  // a shell. Inside single quotes the apostrophe has to be written as '\'' to survive.
  std::filesystem::create_directories(TempFolder() + "/Jo's docs");
  struct Case {
    std::vector<std::string> arguments;
    int status;
    // Only a part of the expected stderr text, so a case does not fix the wording around it.
    std::string message;
  };
  const Case kCases[] = {
      {{site, "--bind", "0.0.0.0"}, 2, "--allow-remote"},
      {{site, "--bind", "192.0.2.1", "--port", "0"}, 2, "--allow-remote"},
      {{site, "--bind", "localhost"}, 2, "IP address"},
      {{TempFolder() + "/no-such-site", "--port", "0"}, 1, "does not exist"},
      {{site + "/index.htm", "--port", "0"}, 1, "not a folder"},
      // A folder that no publish made: refused, with what to run (kavra-publish refuses a
      // site inside its documents).
      {{site + "/docs", "--port", "0"}, 1, "is not a published Kavra site (it has no kavra-site.json); to serve "
                                          "the documents in it, publish them into a new folder first: kavra-publish " +
                                          site + "/docs SITE, then kavra-viewer SITE"},
      {{TempFolder() + "/Jo's docs", "--port", "0"}, 1, "kavra-publish '" + TempFolder() + "/Jo'\\''s docs' SITE"},
      {{site, "--port", "0", "--extension", TempFolder() + "/none.so"}, 1, "cannot load the extension"},
      {{site, "--port", "0", "--no-extension", "--filter", TestExtension()}, 1, "not a server filter"},
      {{site, "--port", "0", "--log", TempFolder() + "/no-such-folder/requests.log"}, 1, "cannot write the log"},
      {{site, "--port", "70000"}, 2, "see kavra-viewer --help"},
      {{}, 2, "see kavra-viewer --help"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    // If the viewer wrongly began to serve, RunToExit would kill it at its timeout and return -1,
    // which matches no case.
    auto [status, text] = RunToExit(c.arguments);
    EXPECT_EQ(status, c.status) << text;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
  // A port already taken: a clear message, not a crash.
  std::string error;
  // This viewer holds its port until the end of the test, so the second one is given a number that
  // is certainly in use.
  auto first = ViewerProcess::Start({site, "--port", "0", "--no-extension", "--no-filter"}, &error);
  ASSERT_NE(first, nullptr) << error;
  auto [status, text] = RunToExit({site, "--port", std::to_string(first->port()), "--no-extension", "--no-filter"});
  EXPECT_EQ(status, 1);
  EXPECT_NE(text.find("cannot listen"), std::string::npos) << text;
}

// A broken document table costs the viewer its documents but not its files: it starts, warns once,
// serves pages and tells the extension of an empty table.
TEST(ViewerProgram, ServesTheFilesOfASiteWithADamagedTable) {
  std::string site = MakeFixtureSite(TempFolder() + "/damaged");
  // Replaces the good table that MakeFixtureSite has just written, so it must come after that
  // call.
  WriteFile(site + "/kavra-site.json", "{\"documents\": [ broken");
  std::string error;
  auto viewer = ViewerProcess::Start({site, "--port", "0", "--extension", TestExtension(), "--no-filter"}, &error);
  ASSERT_NE(viewer, nullptr) << error;
  // Start returns once the serving line is seen, so the warning has to be on stderr by then.
  std::string warning = viewer->Stderr();
  EXPECT_NE(warning.find("warning"), std::string::npos) << warning;
  // The first line break must be the last character, which means exactly one line. Empty text
  // would pass this test too, as both sides would be npos, but the check above fails for it.
  EXPECT_EQ(warning.find('\n'), warning.size() - 1) << "one line: " << warning;

  auto page = Get(viewer->port(), "/page.htm");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  auto documents = Get(viewer->port(), "/search.dll?docinfo=1");
  ASSERT_TRUE(documents);
  EXPECT_NE(documents->body.find("count=0 "), std::string::npos) << documents->body;
  EXPECT_NE(documents->body.find("selected=0\n"), std::string::npos);
}

// Neither --extension nor --filter is given, so the viewer has to find the copies in the site's
// kavra folder by itself. The X-Echo header shows the extension at work, and the log line shows
// the filter.
TEST(ViewerProgram, PrefersTheSitesOwnLibraries) {
  std::string site = MakeFixtureSite(TempFolder() + "/own-libraries");
  std::filesystem::create_directories(site + "/kavra");
  std::filesystem::copy_file(TestExtension(), site + "/kavra/libsearch.so");
  std::filesystem::copy_file(TestFilter(), site + "/kavra/liblumark.so");
  std::string log = TempFolder() + "/own-libraries.log";
  setenv("KAVRA_TEST_FILTER_LOG", log.c_str(), 1);
  std::string error;
  auto viewer = ViewerProcess::Start({site, "--port", "0"}, &error);
  ASSERT_NE(viewer, nullptr) << error;
  auto echo = Get(viewer->port(), "/search.dll?echo");
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->Header("X-Echo"), "yes");
  EXPECT_NE(ReadFile(log).find("preproc conn=1 request=1 url=/search.dll?echo"), std::string::npos);
  // Viewers started later in this process would otherwise inherit the variable.
  unsetenv("KAVRA_TEST_FILTER_LOG");
}

// --verbose and --log FILE: one line per request, with the bytes the client got.
TEST(ViewerProgram, LogsEachRequestOnStderrAndInTheLogFile) {
  std::string site = MakeFixtureSite(TempFolder() + "/logged");
  std::string log = TempFolder() + "/logged-requests.log";
  std::string error;
  auto viewer = ViewerProcess::Start({site, "--port", "0", "--extension", TestExtension(), "--filter", TestFilter(),
                                      "--verbose", "--log", log},
                                     &error);
  ASSERT_NE(viewer, nullptr) << error;
  // A search whose query is longer than the log keeps.
  const std::string query = "SearchEx&q=" + std::string(250, 'k');
  std::vector<std::pair<std::string, size_t>> sent;  // target, bytes the client read
  for (const std::string& target : {"/search.dll?" + query, std::string("/page.htm")}) {
    HttpConnection connection(viewer->port());
    // With the connection closed after the answer, ReadToClose gets every byte sent, head
    // included. That is the count the log line must show.
    ASSERT_TRUE(connection.Send(RequestText("GET", target, "Connection: close\r\n")));
    std::optional<std::string> answer = connection.ReadToClose();
    ASSERT_TRUE(answer);
    sent.emplace_back(target, answer->size());
  }
  // The viewer is stopped before the logs are read, so no line can still be on its way.
  EXPECT_EQ(viewer->Stop(SIGTERM, 5000), 0);

  std::string lines = viewer->Stderr();
  EXPECT_EQ(ReadFile(log), lines);
  // Requests can hold what people searched for, so the log must not be readable by the group.
  EXPECT_EQ(std::filesystem::status(log).permissions() & std::filesystem::perms::group_read,
            std::filesystem::perms::none);
  const std::string time = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d{4})";
  // These are pieces of a regular expression, so the dots and the question mark are escaped. Their
  // order is the order of the requests, as each one was read to its end before the next was sent.
  const std::string logged[] = {"/search\\.dll\\?" + query.substr(0, 200) + "\\.\\.\\.", "/page\\.htm"};
  std::istringstream in(lines);
  for (size_t i = 0; i < sent.size(); ++i) {
    std::string line;
    ASSERT_TRUE(std::getline(in, line)) << lines;
    SCOPED_TRACE(line);
    std::regex shape("^" + time + " GET " + logged[i] + " 200 " + std::to_string(sent[i].second) +
                     R"( \d+\.\dms$)");
    EXPECT_TRUE(std::regex_match(line, shape)) << logged[i];
  }
  std::string rest;
  EXPECT_FALSE(std::getline(in, rest)) << "one line per request: " << rest;
}

// --open hands the home page's address, and nothing else, to the desktop's opener.
TEST(ViewerProgram, OpensTheHomePageInTheBrowserOnceServing) {
  std::string site = MakeFixtureSite(TempFolder() + "/opened");
  std::string opened = TempFolder() + "/opened-address";
  std::string opener = TempFolder() + "/browser";
  // The script prints each argument on its own line, so a second argument would show as a second
  // line. It writes to a .part file and renames it, so the awaited file appears complete and the
  // loop below can't read half of it.
  WriteFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$KAVRA_TEST_OPENED.part\" && mv \"$KAVRA_TEST_OPENED.part\" \"$KAVRA_TEST_OPENED\"\n");
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  setenv("KAVRA_OPEN_COMMAND", opener.c_str(), 1);
  setenv("KAVRA_TEST_OPENED", opened.c_str(), 1);
  std::string error;
  auto viewer = ViewerProcess::Start({site, "--port", "0", "--no-extension", "--no-filter", "--open"}, &error);
  // The viewer already has its own copy of the environment, so the variables can go before the
  // result of Start is checked.
  unsetenv("KAVRA_OPEN_COMMAND");
  unsetenv("KAVRA_TEST_OPENED");
  ASSERT_NE(viewer, nullptr) << error;
  // No search without the extension: no search page to name.
  EXPECT_EQ(viewer->announced(), viewer->serving_line() + "\n");
  // The opener runs on its own time, so the test waits for its file, up to 500 times 10 ms, or
  // about 5 seconds.
  for (int i = 0; i < 500 && !std::filesystem::exists(opened); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ReadFile(opened), "http://127.0.0.1:" + std::to_string(viewer->port()) + "/\n");
  auto home = Get(viewer->port(), "/page.htm");
  ASSERT_TRUE(home);
  EXPECT_EQ(home->status, 200);
}

}  // namespace
}  // namespace viewer_test
