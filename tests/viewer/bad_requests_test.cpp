// Malformed, oversized and slow requests: each gets its error status or a close, and the
// server goes on serving everyone else.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "tests/viewer/viewer_test_support.h"

namespace viewer_test {
namespace {

using Clock = std::chrono::steady_clock;

// One viewer serves the whole suite. GoogleTest builds a new fixture object for each test, so the
// viewer and its folder are static, and a request that brought the server down would also fail the
// tests after it.
class BadRequestsTest : public testing::Test {
 protected:
  // Short, so that the timeout tests finish quickly, yet longer than the one-second gaps of the
  // slow client below.
  static constexpr int kReadTimeoutSeconds = 2;

  static void SetUpTestSuite() {
    site_ = MakeFixtureSite(TempFolder() + "/bad");
    std::string error;
    viewer_ = ViewerProcess::Start({site_, "--port", "0", "--extension", TestExtension(),
                                    "--no-filter", "--read-timeout",
                                    std::to_string(kReadTimeoutSeconds)},
                                   &error);
    ASSERT_NE(viewer_, nullptr) << error;
  }
  static void TearDownTestSuite() { viewer_.reset(); }
  static int port() { return viewer_->port(); }

  // Asks over a new connection, so it shows that the server still accepts clients. A failed ASSERT
  // here leaves only this helper; the calling test goes on.
  static void ExpectStillServing() {
    auto response = Get(port(), "/page.htm");
    ASSERT_TRUE(response) << "the server stopped answering";
    EXPECT_EQ(response->status, 200);
    EXPECT_TRUE(viewer_->Running());
  }

  static std::string site_;
  static std::unique_ptr<ViewerProcess> viewer_;
};

std::string BadRequestsTest::site_;
std::unique_ptr<ViewerProcess> BadRequestsTest::viewer_;

// Each case gets a connection of its own, because the error answer must also end it. The size
// cases sit just past a limit or far beyond it: 1048577 is one byte over 1024 * 1024, and the
// chunk size 100001 is the same number in hexadecimal. The first is refused on its declared length
// alone, as no body is sent.
TEST_F(BadRequestsTest, MalformedAndOversizedRequestsAreRefused) {
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const Case kCases[] = {
      {"bad request line", "GARBAGE\r\n\r\n", 400},
      {"request line without version", "GET /\r\n\r\n", 400},
      {"header without colon", "GET / HTTP/1.1\r\nHost: x\r\nNoColonHere\r\n\r\n", 400},
      {"unreadable length", "POST /search.dll HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n", 400},
      {"bad chunk", "POST /search.dll HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"100 KB url", "GET /" + std::string(100 * 1024, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
      {"9 KB url", "GET /" + std::string(9 * 1024, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
      {"20 KB of headers", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20 * 1024, 'b') + "\r\n\r\n", 431},
      {"body over 1 MB", "POST /search.dll HTTP/1.1\r\nHost: x\r\nContent-Length: 1048577\r\n\r\n", 413},
      {"chunked body over 1 MB",
       "POST /search.dll HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n100001\r\n" +
           std::string(0x100001, 'c') + "\r\n0\r\n\r\n",
       413},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    HttpConnection connection(port());
    ASSERT_TRUE(connection.connected());
    connection.Send(c.request);  // the server may stop reading part-way: that is fine
    auto response = connection.Read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->Header("Connection"), "close");
    EXPECT_TRUE(connection.WaitForClose());
    ExpectStillServing();
  }
  // A body of exactly the limit is fine.
  auto largest = Exchange(port(), RequestText("POST", "/search.dll?echo", "", std::string(1024 * 1024, 'x')));
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->status, 200);
  // The extension reports the length it was given, so this shows that the full 1048576 bytes got
  // through, not just that the status was 200.
  EXPECT_NE(largest->body.find("total=1048576"), std::string::npos);
}

// The Host header must name a loopback host the server answers for, in any letter case, with its
// own port or none. Another name or port gives 421, also when the other name stands in an absolute
// target beside a good Host. A missing Host is accepted from HTTP/1.0 and is a 400 from HTTP/1.1.
TEST_F(BadRequestsTest, AnswersOnlyRequestsThatNameThisServer) {
  // The port is known only at run time, since the viewer was started with port 0.
  const std::string own = ":" + std::to_string(port());
  struct Case {
    std::string host_line;  // with its CR LF, or nothing
    std::string target;
    std::string version;
    int status;
  };
  const Case kCases[] = {
      {"Host: 127.0.0.1" + own + "\r\n", "/search.dll?echo", "HTTP/1.1", 200},
      {"Host: localhost" + own + "\r\n", "/search.dll?echo", "HTTP/1.1", 200},
      {"Host: LocalHost" + own + "\r\n", "/page.htm", "HTTP/1.1", 200},
      {"Host: 127.0.0.1\r\n", "/page.htm", "HTTP/1.1", 200},  // no port: only a program's request
      {"", "/page.htm", "HTTP/1.0", 200},
      // Names of other sites, as DNS rebinding brings them, and other ports.
      {"Host: rebound.example" + own + "\r\n", "/search.dll?echo", "HTTP/1.1", 421},
      {"Host: 127.0.0.1.rebound.example" + own + "\r\n", "/page.htm", "HTTP/1.1", 421},
      {"Host: localhost.\r\n", "/page.htm", "HTTP/1.1", 421},
      {"Host: 127.0.0.1:1\r\n", "/page.htm", "HTTP/1.1", 421},
      {"Host: [::1]" + own + "\r\n", "/page.htm", "HTTP/1.1", 421},  // not bound there
      {"Host: 127.0.0.1" + own + "\r\n", "http://rebound.example" + own + "/page.htm", "HTTP/1.1", 421},
      {"", "/page.htm", "HTTP/1.1", 400},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.host_line + c.target + " " + c.version);
    auto response = Exchange(port(), "GET " + c.target + " " + c.version + "\r\n" + c.host_line + "\r\n");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    if (c.status != 200) {
      // A refused request never reaches the extension.
      EXPECT_EQ(response->body.find("method=GET"), std::string::npos);
    }
  }
  ExpectStillServing();
}

TEST_F(BadRequestsTest, ABodyShorterThanItsLengthTimesOut) {
  HttpConnection connection(port());
  // Ten bytes of the promised 100, and the connection stays open, so only the timeout can end the
  // wait.
  ASSERT_TRUE(connection.Send("POST /search.dll?echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nonly ten.."));
  auto start = Clock::now();
  // Waits up to 6000 ms, three times the timeout, so a late answer shows up as a wrong time and
  // not as no answer.
  auto response = connection.Read(3 * kReadTimeoutSeconds * 1000);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 408);
  // The clock starts after Send, when the server may already be counting; 200 ms of slack allows
  // for that, so 1.8 seconds is enough.
  EXPECT_GE(Clock::now() - start, std::chrono::seconds(kReadTimeoutSeconds) - std::chrono::milliseconds(200));
  EXPECT_TRUE(connection.WaitForClose());
  ExpectStillServing();
}

// The gaps between bytes stay below the two-second timeout, so a limit that began again with each
// byte would not fire. The 408 shows that the time is counted over the whole request.
TEST_F(BadRequestsTest, ASlowClientTimesOutWhileOthersAreServed) {
  HttpConnection slow(port());
  const std::string request = RequestText("GET", "/page.htm");
  std::optional<HttpResponse> answer;
  std::thread trickle([&] {
    // One byte a second, until the server answers.
    for (char byte : request) {
      if (!slow.Send(std::string_view(&byte, 1))) break;
      answer = slow.Read(1000);
      if (answer) break;
    }
  });
  // Meanwhile everyone else is served at once.
  for (int i = 0; i < 5; ++i) {
    ExpectStillServing();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // The thread writes answer through a reference, so it may be read only after the join. Nothing
  // above may leave the test early either: destroying a thread that was not joined ends the
  // process.
  trickle.join();
  ASSERT_TRUE(answer) << "no answer before the whole request had been sent";
  EXPECT_EQ(answer->status, 408);
  EXPECT_TRUE(slow.WaitForClose());
  ExpectStillServing();
}

// The three parts break off inside the request line, inside a header name and inside the body,
// with 2 of 50 bytes sent.
TEST_F(BadRequestsTest, ClientsThatGoAwayHalfWayDoNotHurt) {
  for (const std::string& part : {std::string("GET /page"), std::string("GET /page.htm HTTP/1.1\r\nHo"),
                                  std::string("POST /search.dll HTTP/1.1\r\nContent-Length: 50\r\n\r\nab")}) {
    HttpConnection connection(port());
    connection.Send(part);
    connection.Close();
  }
  // A client that asks for a large answer and never reads it.
  HttpConnection greedy(port());
  greedy.Send(RequestText("GET", "/search.dll?large=3000000"));
  // Gives the server time to start on the 3,000,000 bytes, so that the close meets an answer under
  // way.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  greedy.Close();
  ExpectStillServing();
}

}  // namespace
}  // namespace viewer_test
