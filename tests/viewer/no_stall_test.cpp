// Nobody waits behind one client or one search: clients that stop reading large answers
// (a file, a marked page, a long answer of the extension) and a slow call of the extension,
// beside a client that keeps asking for pages, plain and marked. The highlighting filter is
// the real one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/viewer/viewer_test_support.h"

namespace viewer_test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSmallReceiveBuffer = 4096;
// Answers that waited behind the slow call (3 s) or a stalled client (30 s) would miss this
// by far; real figures come from ./run bench.
constexpr long kGenerousBoundMs = 1500;

std::string MarkedUrl(const std::string& path, const std::string& terms) {
  return path + "?lmfilter_terms=" + terms + "&lmfilter_flags=0&lmfilter_fuzzy=0";
}

TEST(NoStall, SlowReadersAndASlowSearchHoldNobodyElse) {
  std::string site = MakeFixtureSite(TempFolder() + "/no-stall");
  std::string big(24 * 1024 * 1024, 'b');
  WriteFile(site + "/big.bin", big);
  std::string page = "<html><head><title>Long page</title></head><body>\n";
  for (int i = 0; page.size() < 3 * 1024 * 1024; ++i)
    page += "<p>Paragraph " + std::to_string(i) + " of a long page, with a fox in it.</p>\n";
  page += "</body></html>\n";
  WriteFile(site + "/docs/kvr00000/kvr00003.htm", page);

  std::string error;
  auto viewer = ViewerProcess::Start({site, "--port", "0", "--extension", TestExtension(),
                                      "--filter", HighlightingFilter()},
                                     &error);
  ASSERT_NE(viewer, nullptr) << error;
  const int port = viewer->port();

  // Clients that ask and then do not read, and one call of the extension that takes long.
  HttpConnection file_reader(port, kSmallReceiveBuffer);
  HttpConnection marked_reader(port, kSmallReceiveBuffer);
  HttpConnection extension_reader(port, kSmallReceiveBuffer);
  HttpConnection slow_search(port);
  ASSERT_TRUE(file_reader.Send(RequestText("GET", "/big.bin")));
  ASSERT_TRUE(marked_reader.Send(RequestText("GET", MarkedUrl("/docs/kvr00000/kvr00003.htm", "fox"))));
  ASSERT_TRUE(extension_reader.Send(RequestText("GET", "/search.dll?large=6000000")));
  ASSERT_TRUE(slow_search.Send(RequestText("GET", "/search.dll?sleep=3000")));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // Meanwhile another client is served as usual: a file and a marked page, in turn.
  std::vector<long> times_ms;
  for (int i = 0; i < 40; ++i) {
    auto start = Clock::now();
    auto plain = Get(port, "/page.htm");
    auto marked = Get(port, MarkedUrl("/docs/kvr00000/kvr00001.htm", "first"));
    times_ms.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    ASSERT_TRUE(plain && marked);
    EXPECT_EQ(plain->status, 200);
    EXPECT_EQ(plain->body, ReadFile(site + "/page.htm"));
    EXPECT_NE(marked->body.find("NAME=\"hit1\""), std::string::npos) << marked->body;
  }
  std::sort(times_ms.begin(), times_ms.end());
  std::printf("a plain and a marked page beside the stalled clients: median %ld ms, slowest %ld ms\n",
              times_ms[times_ms.size() / 2], times_ms.back());
  EXPECT_LT(times_ms.back(), kGenerousBoundMs);

  // Each stalled client still gets its whole answer once it reads: it alone waited.
  auto file = file_reader.Read(20000);
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->body == big) << file->body.size() << " bytes of " << big.size();
  auto marked = marked_reader.Read(20000);
  ASSERT_TRUE(marked);
  EXPECT_GT(marked->body.size(), page.size());
  EXPECT_NE(marked->body.find("NAME=\"hit1000\""), std::string::npos);
  auto streamed = extension_reader.Read(20000);
  ASSERT_TRUE(streamed);
  EXPECT_EQ(streamed->body.size(), 6000000u);
  auto slept = slow_search.Read(20000);
  ASSERT_TRUE(slept);
  EXPECT_EQ(slept->body, "slept");
}

}  // namespace
}  // namespace viewer_test
