// A bounded load over loopback: 10,000 requests from 32 clients, a mix of static files and
// extension requests. No request may fail, the extension must never see two requests at once
// nor the filter two responses, and the server's memory must stay flat.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/viewer/viewer_test_support.h"

namespace viewer_test {
namespace {

// Each client is a thread with its own connection, so up to 32 requests are open at the server at
// once.
constexpr int kClients = 32;
// Part of kRequests, not on top of it: 1000 to warm up leave 9000 for the measured run.
constexpr int kWarmUpRequests = 1000;
constexpr int kRequests = 10000;
// Resident memory may grow this much between the warm-up and the end.
constexpr long kMemoryMarginKb = 8 * 1024;

// A body_bytes of 0 means the length is not fixed here, and any body that is not empty passes.
// Where closes is set, the answer is read raw, head included, so body_bytes is only a lower limit.
struct Kind {
  std::string request;
  size_t body_bytes;  // what a correct answer carries
  bool closes;        // the server ends the connection after it
};

// The parameter chooses the server: true loads the test filter, false passes --no-filter. SetUp
// starts a new process for each, so neither memory figures nor counters carry over.
class LoadTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    site_ = MakeFixtureSite(TempFolder() + (GetParam() ? "/load-filtered" : "/load"));
    std::vector<std::string> arguments = {site_, "--port", "0", "--extension", TestExtension()};
    if (GetParam()) {
      arguments.insert(arguments.end(), {"--filter", TestFilter()});
    } else {
      arguments.push_back("--no-filter");
    }
    std::string error;
    viewer_ = ViewerProcess::Start(arguments, &error);
    ASSERT_NE(viewer_, nullptr) << error;

    std::string form = "q=brown+fox&pos=0";
    kinds_ = {
        {RequestText("GET", "/"), ReadFile(site_ + "/index.htm").size(), false},
        {RequestText("GET", "/page.htm"), ReadFile(site_ + "/page.htm").size(), false},
        {RequestText("GET", "/docs/kvr00000/kvr00001.htm"),
         ReadFile(site_ + "/docs/kvr00000/kvr00001.htm").size(), false},
        {RequestText("GET", "/types/a.json"), ReadFile(site_ + "/types/a.json").size(), false},
        {RequestText("GET", "/large.bin"), ReadFile(site_ + "/large.bin").size(), false},
        {RequestText("GET", "/search.dll?large=20000"), 20000, false},
        {RequestText("POST", "/search.dll?SearchEx", "Content-Type: application/x-www-form-urlencoded\r\n", form), 0, false},
        {RequestText("GET", "/search.dll?echo&q=fox"), 0, false},
    };
    // Only the filter answers tf=capture, so this kind joins the round only when it is loaded: 8
    // kinds without it, 9 with it.
    if (GetParam()) {
      std::string page = ReadFile(site_ + "/page.htm");
      kinds_.push_back({RequestText("GET", "/page.htm?tf=capture"),
                        std::string("captured HTTP/1.1 200 OK|").size() + page.size(), true});
    }
  }

  // Runs `count` requests spread over the clients; returns the failures' descriptions.
  std::vector<std::string> Run(int count, int offset) {
    // Shared by all clients: each number below count is taken once, by whichever client is free.
    // Each client stops at its first number that is not below count.
    std::atomic<int> next{0};
    std::mutex failures_lock;
    std::vector<std::string> failures;
    std::vector<std::thread> clients;
    for (int client = 0; client < kClients; ++client) {
      clients.emplace_back([&, client] {
        std::unique_ptr<HttpConnection> connection;
        int on_connection = 0;
        for (int i; (i = next++) < count;) {
          // With offset 1000, request 20 of client 3 gives 1023: kind 7 of 8, or kind 6 of 9. The
          // threads only read kinds_, so it needs no lock.
          const Kind& kind = kinds_[static_cast<size_t>(i + offset + client) % kinds_.size()];
          // True at the start, after 50 requests on one connection, and after the reset at the end
          // of the loop.
          if (!connection || on_connection == 50) {
            connection = std::make_unique<HttpConnection>(viewer_->port());
            on_connection = 0;
          }
          ++on_connection;
          std::optional<HttpResponse> response;
          std::optional<std::string> closed_answer;
          if (connection->Send(kind.request)) {
            if (kind.closes)
              closed_answer = connection->ReadToClose();
            else
              response = connection->Read();
          }
          // The raw answer must be longer than its body, since the head counts too, and must start
          // with the HTTP/1.0 status line.
          bool ok = kind.closes ? closed_answer && closed_answer->size() > kind.body_bytes &&
                                      closed_answer->rfind("HTTP/1.0 200 OK", 0) == 0
                                : response && response->status == 200 &&
                                      (kind.body_bytes == 0 ? !response->body.empty()
                                                            : response->body.size() == kind.body_bytes);
          if (!ok) {
            std::lock_guard<std::mutex> hold(failures_lock);
            failures.push_back(kind.request.substr(0, kind.request.find("\r\n")) + " -> " +
                               (response ? response->status_line : std::string("no answer")));
          }
          // A failed exchange may leave part of an answer unread, which the next request would
          // take for its own; a new connection rules that out.
          if (kind.closes || !ok || (response && response->Header("Connection") == "close"))
            connection.reset();
        }
      });
    }
    // The threads hold references to the locals above, so all must end before the return; after
    // that failures needs no lock.
    for (std::thread& thread : clients) thread.join();
    return failures;
  }

  std::string site_;
  std::unique_ptr<ViewerProcess> viewer_;
  std::vector<Kind> kinds_;
};

TEST_P(LoadTest, ServesEveryRequestWithFlatMemory) {
  std::vector<std::string> warm_up = Run(kWarmUpRequests, 0);
  // The text after << is evaluated only on failure, so front() is never called on an empty vector.
  ASSERT_TRUE(warm_up.empty()) << warm_up.size() << " failed, first: " << warm_up.front();
  long warm_kb = viewer_->ResidentKb();

  // The offset carries the round of kinds on from where the warm-up's numbers ended.
  std::vector<std::string> failures = Run(kRequests - kWarmUpRequests, kWarmUpRequests);
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures.front();
  long end_kb = viewer_->ResidentKb();
// Sanitizers hold freed memory on purpose (quarantine, shadow): no measure of leaks there.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LE(end_kb, warm_kb + kMemoryMarginKb) << "after warm-up " << warm_kb << " KB, at the end " << end_kb << " KB";
#endif

  // The extension never ran two calls at once; the filter never saw two responses interleave.
  auto stats = Get(viewer_->port(), "/search.dll?stats");
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->body.substr(0, stats->body.find(' ')), "max_in_flight=1") << stats->body;
  if (GetParam()) {
    // The filter's counters come back raw up to the close, head included, hence a search in the
    // text and not a comparison.
    HttpConnection connection(viewer_->port());
    ASSERT_TRUE(connection.Send(RequestText("GET", "/?tf=stats")));
    auto filter_stats = connection.ReadToClose();
    ASSERT_TRUE(filter_stats);
    EXPECT_NE(filter_stats->find("interleaved=0 overlapped=0"), std::string::npos) << *filter_stats;
  }
  std::printf("resident memory: %ld KB after warm-up, %ld KB after %d requests\n", warm_kb, end_kb, kRequests);
  // Stop comes before the look at Stderr, so that complaints made while shutting down count too.
  EXPECT_EQ(viewer_->Stop(SIGTERM), 0);
  EXPECT_EQ(viewer_->Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutFilter, LoadTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           // Ends the test's name in /Filtered or /Unfiltered instead of an index.
                           return info.param ? "Filtered" : "Unfiltered";
                         });

}  // namespace
}  // namespace viewer_test
