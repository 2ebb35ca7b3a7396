// Under a low limit on open files, clients that keep connections open and send nothing
// cannot lock others out: the server ends the idlest of them to serve new ones.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/viewer/viewer_test_support.h"

namespace viewer_test {
namespace {

constexpr long kViewerOpenFiles = 1024;
constexpr int kIdleClients = 1100;

TEST(DescriptorLimit, IdleConnectionsMakeRoomForNewClientsIdlestFirst) {
  // This test holds a descriptor per idle client.
  rlimit mine{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &mine), 0);
  const rlim_t needed = kIdleClients + 200;
  if (mine.rlim_cur < needed) {
    if (mine.rlim_max < needed) GTEST_SKIP() << "this test needs " << needed << " open files; the limit is " << mine.rlim_max;
    mine.rlim_cur = needed;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &mine), 0);
  }

  std::string site = MakeFixtureSite(TempFolder() + "/descriptors");
  std::string error;
  auto viewer = ViewerProcess::Start({site, "--port", "0", "--extension", TestExtension(), "--no-filter"},
                                     &error, ProcessLimits{kViewerOpenFiles});
  ASSERT_NE(viewer, nullptr) << error;
  const int port = viewer->port();

  std::vector<std::unique_ptr<HttpConnection>> idle;
  for (int i = 0; i < kIdleClients; ++i) {
    idle.push_back(std::make_unique<HttpConnection>(port));
    ASSERT_TRUE(idle.back()->connected()) << "connection " << i;
  }

  // A new client is served at once, files and searches alike.
  for (const char* target : {"/page.htm", "/search.dll?echo"}) {
    SCOPED_TRACE(target);
    HttpConnection client(port);
    ASSERT_TRUE(client.Send(RequestText("GET", target)));
    auto response = client.Read(5000);
    ASSERT_TRUE(response) << "a new client was not served";
    EXPECT_EQ(response->status, 200);
  }
  // The idlest went first; the latest idle client is still served.
  EXPECT_TRUE(idle.front()->WaitForClose(5000));
  ASSERT_TRUE(idle.back()->Send(RequestText("GET", "/page.htm")));
  auto latest = idle.back()->Read(5000);
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->status, 200);
  EXPECT_TRUE(viewer->Running());
}

}  // namespace
}  // namespace viewer_test
