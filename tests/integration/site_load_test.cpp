// A published site under load and bad input, with the real search extension and filter
// loaded: 10,000 requests from 32 clients over loopback (searches, paging, static files and
// marked documents) with none failing, no capture file left behind and memory flat; then
// malformed, oversized and slow requests, each refused while everyone else is served.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/published_site.h"

namespace integration {
namespace {

using viewer_test::HttpConnection;
using viewer_test::HttpResponse;
using viewer_test::ReadFile;
using viewer_test::RequestText;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 32;
constexpr int kWarmUpRequests = 1000;
constexpr int kRequests = 10000;
// Resident memory may grow this much between the warm-up and the end.
constexpr long kMemoryMarginKb = 8 * 1024;
constexpr int kReadTimeoutSeconds = 2;

// The site, built once for the program.
const std::string& Site() {
  static const std::string site = BuildPublishedSite(viewer_test::TempFolder() + "/published");
  return site;
}

std::string FormPost(const std::string& query, const FormFields& changes = {}) {
  FormFields fields = SubmittedFields(ReadFile(Site() + "/search.htm"), query);
  for (const auto& [name, value] : changes) SetField(fields, name, value);
  return RequestText("POST", "/search.dll?SearchEx", "Content-Type: application/x-www-form-urlencoded\r\n",
                     FormEncode(fields));
}

// One kind of request of the mix and what a right answer to it holds.
struct Kind {
  const char* what;
  std::string request;
  bool marked;           // a marked document: the filter answers and ends the connection
  size_t body_bytes;     // the exact body length, or 0 when `holds` decides
  std::string holds;
};

class SiteUnderLoad : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = viewer_test::TempFolder() + "/" + testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string error;
    viewer_ = SiteViewer::Start(Site(), folder_, &error,
                                {"--read-timeout", std::to_string(kReadTimeoutSeconds)});
    ASSERT_NE(viewer_, nullptr) << error;
  }
  void TearDown() override {
    if (!viewer_) return;
    EXPECT_EQ(viewer_->CaptureFiles(), std::vector<std::string>{});
    EXPECT_EQ(viewer_->process().Stop(SIGTERM), 0);
    EXPECT_EQ(viewer_->process().Stderr(), "");
  }
  int port() const { return viewer_->port(); }

  // The result page the form gives for kiwi, read once.
  const std::string& KiwiPage() {
    if (kiwi_page_.empty()) {
      auto response = viewer_test::Exchange(port(), FormPost("kiwi"));
      if (response) kiwi_page_ = response->body;
    }
    return kiwi_page_;
  }

  std::vector<Kind> Mix() {
    auto file = [&](const char* what, const std::string& url) {
      return Kind{what, RequestText("GET", url), false, ReadFile(Site() + url).size(), ""};
    };
    auto marked = [&](const char* what, int number) {
      return Kind{what, RequestText("GET", LinkTo(KiwiPage(), number)), true, 0, "<a name=\"hit1\">"};
    };
    auto paged = viewer_test::Exchange(port(), FormPost("kiwi", {{"num", "5"}}));
    std::string next = paged ? PagingLink(paged->body, "Next Results") : "";
    return {
        {"form search", FormPost("kiwi"), false, 0, "found <B>15</B> matches."},
        {"natural search", FormPost("pruning tax", {{"natural", "1"}}), false, 0, "The search for <B>pruning tax </B>"},
        {"paging link", RequestText("GET", "/" + next), false, 0, "Matches <B>6</B> to <B>10</B>"},
        file("search page", "/search.htm"),
        file("banner", "/sbanner.jpg"),
        file("plain document", DocumentUrl(3, "htm")),
        file("Word document", DocumentUrl(kWordDocument, "doc")),
        marked("marked document", 1),
        marked("another marked document", 8),
        marked("marked page with accents", kAccentDocument),
    };
  }

  // Sends one request of the kind on the connection (made anew when null) and checks the
  // answer; false with *why when it is wrong. The connection is dropped when it ends.
  static bool Exchange(const Kind& kind, int port, std::unique_ptr<HttpConnection>& connection,
                       std::string* why) {
    if (!connection) connection = std::make_unique<HttpConnection>(port);
    std::optional<HttpResponse> response;
    if (connection->Send(kind.request)) {
      response = connection->Read(30000);
    }
    bool ok = response && response->status == 200 &&
              (kind.body_bytes == 0 || response->body.size() == kind.body_bytes) &&
              response->body.find(kind.holds) != std::string::npos &&
              (!kind.marked || response->status_line == "HTTP/1.1 200 OK");
    if (!ok) *why = std::string(kind.what) + ": " + (response ? response->status_line : "no answer");
    if (!ok || (response && response->Header("Connection") == "close")) connection.reset();
    return ok;
  }

  // Runs `count` requests of the mix over the clients; the failures' descriptions.
  std::vector<std::string> Run(const std::vector<Kind>& mix, int count, int offset) {
    std::atomic<int> next{0};
    std::mutex failures_lock;
    std::vector<std::string> failures;
    std::vector<std::thread> clients;
    for (int client = 0; client < kClients; ++client) {
      clients.emplace_back([&, client] {
        std::unique_ptr<HttpConnection> connection;
        int on_connection = 0;
        for (int i; (i = next++) < count;) {
          if (on_connection++ == 50) {
            connection.reset();
            on_connection = 0;
          }
          const Kind& kind = mix[static_cast<size_t>(i + offset + client) % mix.size()];
          std::string why;
          if (!Exchange(kind, port(), connection, &why)) {
            std::lock_guard<std::mutex> hold(failures_lock);
            failures.push_back(why);
          }
        }
      });
    }
    for (std::thread& thread : clients) thread.join();
    return failures;
  }

  // A search, a static file and a marked document are all still answered.
  void ExpectStillServing() {
    std::vector<Kind> mix = Mix();
    for (const Kind& kind : mix) {
      std::unique_ptr<HttpConnection> connection;
      std::string why;
      EXPECT_TRUE(Exchange(kind, port(), connection, &why)) << why;
    }
    EXPECT_TRUE(viewer_->process().Running());
  }

  std::string folder_;
  std::unique_ptr<SiteViewer> viewer_;
  std::string kiwi_page_;
};

TEST_F(SiteUnderLoad, ServesEveryRequestWithFlatMemoryAndNoFilesLeft) {
  const std::vector<Kind> mix = Mix();
  for (const Kind& kind : mix) ASSERT_FALSE(kind.request.empty()) << kind.what;

  std::vector<std::string> warm_up = Run(mix, kWarmUpRequests, 0);
  ASSERT_TRUE(warm_up.empty()) << warm_up.size() << " failed, first: " << warm_up.front();
  const long warm_kb = viewer_->process().ResidentKb();

  auto start = Clock::now();
  std::vector<std::string> failures = Run(mix, kRequests - kWarmUpRequests, kWarmUpRequests);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures.front();
  const long end_kb = viewer_->process().ResidentKb();
// Sanitizers hold freed memory on purpose (quarantine, shadow): no measure of leaks there.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LE(end_kb, warm_kb + kMemoryMarginKb) << "after warm-up " << warm_kb << " KB, at the end " << end_kb << " KB";
#endif
  // Nothing of the marked documents stays in the viewer's temporary folder.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(viewer_->temp_folder()))
    left.push_back(std::filesystem::relative(entry.path(), viewer_->temp_folder()).string());
  EXPECT_EQ(left, std::vector<std::string>{"dtsearch"});
  std::printf("%d requests after the warm-up in %.1f s; resident memory %ld KB after warm-up, %ld KB at the end\n",
              kRequests - kWarmUpRequests, seconds, warm_kb, end_kb);
}

TEST_F(SiteUnderLoad, RefusesMalformedRequestsAndGoesOnServing) {
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const Case kCases[] = {
      {"bad request line", "GARBAGE\r\n\r\n", 400},
      {"request line without version", "GET /search.dll\r\n\r\n", 400},
      {"header without colon", "GET /search.htm HTTP/1.1\r\nHost: x\r\nNoColonHere\r\n\r\n", 400},
      {"100 KB URL", "GET /search.dll?SearchEx?q=" + std::string(100 * 1024, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
      {"100 KB marked URL",
       "GET " + DocumentUrl(1, "htm") + "?lmfilter_terms=" + std::string(100 * 1024, 'k') + " HTTP/1.1\r\nHost: x\r\n\r\n",
       414},
      {"search body over 1 MB",
       "POST /search.dll?SearchEx HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\nq=kiwi", 413},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    HttpConnection connection(port());
    ASSERT_TRUE(connection.connected());
    connection.Send(c.request);  // the server may stop reading part-way
    auto response = connection.Read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    EXPECT_TRUE(connection.WaitForClose());
    ExpectStillServing();
  }
}

TEST_F(SiteUnderLoad, AnswersOddButWellFormedRequestsWithoutHarm) {
  struct Case {
    const char* what;
    std::string request;
    int status;
    std::string holds;
  };
  const std::string html = DocumentUrl(1, "htm");
  const Case kCases[] = {
      {"broken escapes and numbers", RequestText("GET", "/search.dll?SearchEx?q=%&pos=-5&num=99999999999"), 200,
       "The search for"},
      {"unbalanced query", RequestText("GET", "/search.dll?SearchEx?q=((kiwi+and+&natural=0"), 200, "The search for"},
      {"unknown command", RequestText("GET", "/search.dll?NoSuchCommand?q=kiwi"), 501, ""},
      {"1 MB form", RequestText("POST", "/search.dll?SearchEx", "", "q=" + std::string(1024 * 1024 - 2, 'k')), 200,
       "found 0 matches."},
      {"bytes that are no text", RequestText("GET", html + "?lmfilter_terms=%ff%fe%01&lmfilter_prefix=%25ff"), 200,
       "Kiwi vines"},
      {"script as mark-up",
       RequestText("GET", html + "?lmfilter_terms=kiwi&lmfilter_prefix=%253cscript%253ealert(1)%253c%252fscript%253e"),
       200, "Kiwi vines"},
      // Marked: the filter answers with the server's error page, and its status.
      {"path out of the site", RequestText("GET", "/docs/%2e%2e/%2e%2e/%2e%2e/etc/passwd?lmfilter_terms=root"), 404,
       "404 Not Found"},
      {"path out of the site, unmarked", RequestText("GET", "/docs/%2e%2e/%2e%2e/%2e%2e/etc/passwd"), 404, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // The end of the connection asked for, so that every answer reads the same way.
    std::string closing = c.request;
    closing.insert(closing.find("\r\n") + 2, "Connection: close\r\n");
    std::optional<HttpResponse> response = FetchToClose(port(), closing);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    EXPECT_NE(response->body.find(c.holds), std::string::npos) << response->body.substr(0, 2000);
    EXPECT_EQ(response->body.find("<script>"), std::string::npos);
    EXPECT_EQ(response->body.find("root:"), std::string::npos);
    ExpectStillServing();
  }
}

TEST_F(SiteUnderLoad, TimesOutSlowAndShortRequestsWhileOthersAreServed) {
  // A body shorter than its length.
  HttpConnection short_body(port());
  ASSERT_TRUE(short_body.Send("POST /search.dll?SearchEx HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nq=kiwi"));
  // A client that sends one byte a second.
  HttpConnection slow(port());
  const std::string request = FormPost("kiwi");
  std::optional<HttpResponse> slow_answer;
  std::thread trickle([&] {
    for (char byte : request) {
      if (!slow.Send(std::string_view(&byte, 1))) break;
      slow_answer = slow.Read(1000);
      if (slow_answer) break;
    }
  });
  auto start = Clock::now();
  ExpectStillServing();
  auto short_answer = short_body.Read(3 * kReadTimeoutSeconds * 1000);
  ASSERT_TRUE(short_answer);
  EXPECT_EQ(short_answer->status, 408);
  EXPECT_GE(Clock::now() - start, std::chrono::seconds(kReadTimeoutSeconds) - std::chrono::milliseconds(500));
  EXPECT_TRUE(short_body.WaitForClose());
  trickle.join();
  ASSERT_TRUE(slow_answer) << "no answer before the whole request had been sent";
  EXPECT_EQ(slow_answer->status, 408);
  EXPECT_TRUE(slow.WaitForClose());
  ExpectStillServing();
}

}  // namespace
}  // namespace integration
