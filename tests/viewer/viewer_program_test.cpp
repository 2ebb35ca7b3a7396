// The kavra-viewer program: what it prints, what it refuses, how it stops.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/viewer/viewer_test_support.h"

namespace viewer_test {
namespace {

TEST(ViewerProgram, AnnouncesTheAddressAndStopsCleanlyOnSignals) {
  std::string site = MakeFixtureSite(TempFolder() + "/signals");
  std::string marker = TempFolder() + "/shut-down";
  setenv("KAVRA_TEST_SHUTDOWN_FILE", marker.c_str(), 1);
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    ::unlink(marker.c_str());
    std::string error;
    auto viewer = ViewerProcess::Start(
        {site, "--port", "0", "--extension", TestExtension(), "--filter", TestFilter()}, &error);
    ASSERT_NE(viewer, nullptr) << error;
    EXPECT_EQ(viewer->serving_line(),
              "Serving " + site + " at http://127.0.0.1:" + std::to_string(viewer->port()) + "/");
    // An open, idle connection does not hold the stop up.
    HttpConnection idle(viewer->port());
    ASSERT_TRUE(idle.Send(RequestText("GET", "/page.htm")));
    ASSERT_TRUE(idle.Read());
    EXPECT_EQ(viewer->Stop(signal_number, 5000), 0);
    // The extension heard of the end before it was unloaded.
    EXPECT_EQ(ReadFile(marker), "shut down\n");
    EXPECT_EQ(viewer->Stderr(), "");
  }
}

TEST(ViewerProgram, StopsCleanlyWithRequestsStillWaitingForTheExtension) {
  std::string site = MakeFixtureSite(TempFolder() + "/busy");
  std::string error;
  auto viewer = ViewerProcess::Start({site, "--port", "0", "--extension", TestExtension(), "--no-filter"}, &error);
  ASSERT_NE(viewer, nullptr) << error;
  std::vector<std::unique_ptr<HttpConnection>> waiting;
  // More waiting than the stop grants them: it ends the queue rather than wait it out.
  for (int i = 0; i < 16; ++i) {
    waiting.push_back(std::make_unique<HttpConnection>(viewer->port()));
    ASSERT_TRUE(waiting.back()->Send(RequestText("GET", "/search.dll?sleep=300")));
  }
  // One call is running, the others are queued behind it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(viewer->Stop(SIGTERM, 6000), 0);
  EXPECT_EQ(viewer->Stderr(), "");
}

TEST(ViewerProgram, RefusesWhatItCannotServe) {
  std::string site = MakeFixtureSite(TempFolder() + "/refusals");
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string message;
  };
  const Case kCases[] = {
      {{site, "--bind", "0.0.0.0"}, 2, "--allow-remote"},
      {{site, "--bind", "192.0.2.1", "--port", "0"}, 2, "--allow-remote"},
      {{site, "--bind", "localhost"}, 2, "IP address"},
      {{TempFolder() + "/no-such-site", "--port", "0"}, 1, "does not exist"},
      {{site + "/index.htm", "--port", "0"}, 1, "not a folder"},
      // A folder that no publish made: refused, with what to run.
      {{site + "/docs", "--port", "0"}, 1, "is not a published Kavra site (it has no kavra-site.json); "
                                          "publish one there with: kavra-publish SOURCE " + site + "/docs"},
      {{site, "--port", "0", "--extension", TempFolder() + "/none.so"}, 1, "cannot load the extension"},
      {{site, "--port", "0", "--no-extension", "--filter", TestExtension()}, 1, "not a server filter"},
      {{site, "--port", "70000"}, 2, "see kavra-viewer --help"},
      {{}, 2, "see kavra-viewer --help"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    auto [status, text] = RunToExit(c.arguments);
    EXPECT_EQ(status, c.status) << text;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
  // A port already taken: a clear message, not a crash.
  std::string error;
  auto first = ViewerProcess::Start({site, "--port", "0", "--no-extension", "--no-filter"}, &error);
  ASSERT_NE(first, nullptr) << error;
  auto [status, text] = RunToExit({site, "--port", std::to_string(first->port()), "--no-extension", "--no-filter"});
  EXPECT_EQ(status, 1);
  EXPECT_NE(text.find("cannot listen"), std::string::npos) << text;
}

TEST(ViewerProgram, ServesTheFilesOfASiteWithADamagedTable) {
  std::string site = MakeFixtureSite(TempFolder() + "/damaged");
  WriteFile(site + "/kavra-site.json", "{\"documents\": [ broken");
  std::string error;
  auto viewer = ViewerProcess::Start({site, "--port", "0", "--extension", TestExtension(), "--no-filter"}, &error);
  ASSERT_NE(viewer, nullptr) << error;
  std::string warning = viewer->Stderr();
  EXPECT_NE(warning.find("warning"), std::string::npos) << warning;
  EXPECT_EQ(warning.find('\n'), warning.size() - 1) << "one line: " << warning;

  auto page = Get(viewer->port(), "/page.htm");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  auto documents = Get(viewer->port(), "/search.dll?docinfo=1");
  ASSERT_TRUE(documents);
  EXPECT_NE(documents->body.find("count=0 "), std::string::npos) << documents->body;
  EXPECT_NE(documents->body.find("selected=0\n"), std::string::npos);
}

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
  unsetenv("KAVRA_TEST_FILTER_LOG");
}

}  // namespace
}  // namespace viewer_test
