// Unit tests of the viewer's text helpers, its output queue and its document table.
#include "hosts/viewer/http_text.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>

#include "hosts/viewer/connection_output.h"
#include "hosts/viewer/request_info.h"
#include "hosts/viewer/request_log.h"
#include "hosts/viewer/site_documents.h"
#include "tests/viewer/viewer_test_support.h"

namespace viewer {
namespace {

TEST(HttpText, DecodesUrlPaths) {
  struct Case {
    const char* input;
    std::string expected;
  };
  const Case kCases[] = {
      {"/a%20b.htm", "/a b.htm"},
      {"/a+b", "/a+b"},                 // '+' is a space only in queries
      {"/%2e%2E/x", "/../x"},           // decoded, so the caller's ".." test sees it
      {"/100%.htm", "/100%.htm"},       // a lone '%' stays
      {"/x%4", "/x%4"},                 // an escape cut short stays
      {"/x%4G", "/x%4G"},
      {"/x%41", "/xA"},                 // an escape at the very end is decoded
      {"/%2541", "/%41"},               // one pass only
      {"/%00", std::string("/\0", 2)},  // kept for the caller to refuse
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(DecodeUrlPath(c.input), c.expected);
  }
}

TEST(HttpText, SplitsTargets) {
  struct Case {
    const char* target;
    const char* path;
    const char* query;
  };
  const Case kCases[] = {
      {"/search.dll?SearchEx?q=a", "/search.dll", "SearchEx?q=a"},
      {"/a.htm", "/a.htm", ""},
      {"/a.htm?", "/a.htm", ""},
      {"http://127.0.0.1:8080/x/y?z=1", "/x/y", "z=1"},
      {"http://host?q", "/", "q"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    std::string path, query;
    SplitTarget(c.target, &path, &query);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(query, c.query);
  }
}

TEST(HttpText, ReadsTheThreeDateForms) {
  const std::time_t expected = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  EXPECT_EQ(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), expected);
  EXPECT_EQ(ParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), expected);
  EXPECT_EQ(ParseHttpDate("Sun Nov  6 08:49:37 1994"), expected);
  EXPECT_EQ(FormatHttpDate(expected), "Sun, 06 Nov 1994 08:49:37 GMT");
  for (const char* bad : {"", "yesterday", "Sun, 06 Nov 1994 08:49:37 GMT trailing", "0"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseHttpDate(bad).has_value());
  }
}

TEST(HttpText, NormalizesHeaderLines) {
  EXPECT_EQ(NormalizeHeaderLines("A: 1\r\nB: 2\nno colon\r\n\r\nC:3"), "A: 1\r\nB: 2\r\nC:3\r\n");
  EXPECT_EQ(NormalizeHeaderLines(""), "");
}

TEST(RequestInfo, NamesThisServerByItsAddressOrLocalhost) {
  struct Case {
    const char* local_address;
    const char* host;  // nullptr: no Host header
    bool ours;
    bool named = false;  // the connection knows the computer's names
  };
  const Case kCases[] = {
      {"127.0.0.1", "127.0.0.1:8080", true},
      {"127.0.0.1", "localhost:8080", true},
      {"127.0.0.1", "localhost", true},
      {"127.0.0.1", "localhost:8081", false},
      {"127.0.0.1", "[::1]:8080", false},
      {"::1", "[::1]:8080", true},
      {"::1", "[::1]", true},
      {"::1", "localhost:8080", true},
      {"::1", "127.0.0.1:8080", false},
      {"::1", "::1:8080", false},
      {"::ffff:127.0.0.1", "127.0.0.1:8080", true},
      {"192.0.2.7", "192.0.2.7:8080", true},
      {"192.0.2.7", "localhost:8080", false},  // not a loopback address: localhost is not it
      {"127.0.0.1", "example.com:8080", false},
      {"127.0.0.1", "", false},
      {"127.0.0.1", nullptr, false},
      // A remote viewer's names (--allow-remote): its own, nothing that merely holds one.
      {"192.0.2.7", "kiwi-box:8080", true, true},
      {"192.0.2.7", "KIWI-BOX.example.org.", true, true},
      {"192.0.2.7", "kiwi-box:8081", false, true},
      {"192.0.2.7", "kiwi-box.evil.example", false, true},
      {"192.0.2.7", "evil.example:8080", false, true},
      {"192.0.2.7", "kiwi-box:8080", false},  // names not given: the address only
  };
  const std::vector<std::string> names = {"kiwi-box", "kiwi-box.example.org"};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.local_address) + " " + (c.host ? c.host : "(none)"));
    ConnectionInfo connection;
    connection.local_address = c.local_address;
    connection.local_port = 8080;
    if (c.named) connection.host_names = &names;
    RequestInfo request;
    request.url = "/";
    request.version = "HTTP/1.1";
    if (c.host) request.headers.emplace_back("Host", c.host);
    EXPECT_EQ(NamesThisServer(request, connection), c.ours);
  }
}

// A viewer on loopback knows no names but its own address and localhost; one others reach
// knows this computer's names.
TEST(RequestInfo, HostNamesAreAcceptedOnlyWhereOthersReachTheViewer) {
  EXPECT_TRUE(HostNamesToAccept(false).empty());
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  if (std::string_view(host) == "localhost") GTEST_SKIP() << "this computer has no name of its own";
  std::vector<std::string> names = HostNamesToAccept(true);
  std::string first = std::string(host).substr(0, std::string(host).find('.'));
  for (const std::string& expected : {std::string(host), first, first + ".local"})
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  EXPECT_EQ(std::find(names.begin(), names.end(), "localhost"), names.end());
}

// Everything the socket holds now, without waiting.
std::string ReadAvailable(int fd) {
  std::string got;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n <= 0) return got;
    got.append(chunk, static_cast<size_t>(n));
  }
}

TEST(ConnectionOutput, SendsWhatTheSocketTakesAndKeepsTheRestWithoutWaiting) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  int small = 16 * 1024;
  ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string bytes;
  for (int i = 0; bytes.size() < 512 * 1024; ++i) bytes += std::to_string(i) + ",";

  // A reader that does not read: the socket takes part, the rest stays queued in order,
  // and nothing waits for the reader.
  ConnectionOutput output(fds[0], 1024 * 1024);
  output.BeginResponse(false);
  output.Write(bytes.substr(0, 4096));
  output.Write(bytes.substr(4096));
  output.SendAvailable();
  EXPECT_FALSE(output.broken());
  std::string rest = output.pending();
  EXPECT_GT(rest.size(), 0u);
  EXPECT_LT(rest.size(), bytes.size());
  std::string received = ReadAvailable(fds[1]);
  EXPECT_TRUE(received + rest == bytes) << received.size() << " + " << rest.size();
  EXPECT_EQ(output.meter().bytes(), bytes.size());

  // Past the cap the connection breaks rather than hold more for a client that does not
  // read.
  output.BeginResponse(false);
  for (int i = 0; i < 3; ++i) output.Write(bytes);
  EXPECT_TRUE(output.broken());
  EXPECT_TRUE(output.pending().empty());

  // Once the reader has gone, the bytes are dropped and the output says so.
  ::close(fds[1]);
  output.BeginResponse(false);
  output.Write("after the end");
  output.SendAvailable();
  EXPECT_TRUE(output.broken());
  EXPECT_TRUE(output.pending().empty());
  ::close(fds[0]);
}

TEST(ResponseMeter, KnowsWhenAResponseLeavesTheConnectionUsable) {
  struct Case {
    const char* what;
    std::string bytes;
    bool head_request;
    bool http10_client;
    bool whole;
    int status;
  };
  const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\n";
  const Case kCases[] = {
      {"length met", kHead + "hello", false, false, true, 200},
      {"length short", kHead + "hell", false, false, false, 200},
      {"length exceeded", kHead + "hello!", false, false, false, 200},
      {"no length", "HTTP/1.1 200 OK\r\n\r\nhello", false, false, false, 200},
      {"closes", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false, false, false, 404},
      {"error kept", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false, false, true, 404},
      {"HTTP/1.0 head", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, false, false, 200},
      {"bare LF", "HTTP/1.1 200 OK\nContent-Length: 5\n\nhello", false, false, false, 0},
      {"no content", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", false, false, true, 204},
      {"HEAD, no body", kHead, true, false, true, 200},
      {"HEAD with a body", kHead + "hello", true, false, false, 200},
      {"HTTP/1.0 client", kHead + "hello", false, true, false, 200},
      {"HTTP/1.0 client, kept", "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n", false, true, true, 200},
      {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello", false, false, false, 200},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false, false, false, 200},
      {"no head", "hello", false, false, false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Split at every byte, as the pieces of a response may come.
    for (size_t split = 0; split <= c.bytes.size(); ++split) {
      ResponseMeter meter;
      meter.Reset(c.head_request);
      meter.Feed(std::string_view(c.bytes).substr(0, split));
      meter.Feed(std::string_view(c.bytes).substr(split));
      EXPECT_EQ(meter.WholeResponse(c.http10_client), c.whole) << "split at " << split;
      EXPECT_EQ(meter.status(), c.status) << "split at " << split;
      EXPECT_EQ(meter.bytes(), c.bytes.size());
    }
  }
}

class SiteDocumentsTest : public testing::Test {
 protected:
  std::string Load(const std::string& json) {
    std::string path = viewer_test::TempFolder() + "/kavra-site.json";
    viewer_test::WriteFile(path, json);
    return documents_.Load(path);
  }
  SiteDocuments documents_{"/site/"};
};

TEST_F(SiteDocumentsTest, AnswersForTheSelectedDocument) {
  EXPECT_EQ(Load(R"({"home": 7, "documents": [
      {"number": 3, "url": "/docs/kvr00000/kvr00003.htm", "ext": "htm", "type": "text/html",
       "title": "Three", "abstract": "About three."},
      {"number": 7, "url": "/docs/kvr00000/kvr00007.pdf"}]})"),
            "");
  EXPECT_EQ(documents_.GetDocumentCount(), 2);
  EXPECT_EQ(documents_.GetHomeNumber(), 7);
  EXPECT_EQ(documents_.GetNumber(), -1);  // nothing selected yet
  EXPECT_STREQ(documents_.GetUrl(), "");

  ASSERT_TRUE(documents_.SelectDocument(3));
  EXPECT_EQ(documents_.GetNumber(), 3);
  EXPECT_STREQ(documents_.GetTitle(), "Three");
  EXPECT_STREQ(documents_.GetAbstract(), "About three.");
  EXPECT_STREQ(documents_.GetPath(), "/site/docs/kvr00000/kvr00003.htm");

  // Missing fields are filled from the url; title and abstract may stay empty.
  ASSERT_TRUE(documents_.SelectByUrl("/docs/kvr00000/kvr00007.pdf?lmfilter_terms=x"));
  EXPECT_EQ(documents_.GetNumber(), 7);
  EXPECT_STREQ(documents_.GetFileExtension(), "pdf");
  EXPECT_STREQ(documents_.GetContentType(), "application/pdf");
  EXPECT_STREQ(documents_.GetTitle(), "");

  // A failed selection keeps the current document.
  EXPECT_FALSE(documents_.SelectDocument(4));
  EXPECT_FALSE(documents_.SelectByUrl("/nowhere.htm"));
  EXPECT_EQ(documents_.GetNumber(), 7);
}

TEST_F(SiteDocumentsTest, DamagedTablesLeaveItEmptyWithAWarning) {
  const char* kDamaged[] = {
      "", "{", "[]", "{\"documents\": 5}", "{\"home\": 1}", "\xff\xfe{}",
  };
  for (const char* json : kDamaged) {
    SCOPED_TRACE(json);
    std::string warning = Load(json);
    EXPECT_NE(warning, "");
    EXPECT_EQ(warning.find('\n'), std::string::npos);
    EXPECT_EQ(documents_.GetDocumentCount(), 0);
    EXPECT_FALSE(documents_.SelectDocument(0));
  }
  EXPECT_NE(documents_.Load(viewer_test::TempFolder() + "/no-such.json"), "");
}

TEST_F(SiteDocumentsTest, SkipsDamagedEntries) {
  std::string warning = Load(R"({"home": 99, "documents": [
      {"number": 1, "url": "/a.htm"},
      {"number": 1, "url": "/duplicate.htm"},
      {"number": -2, "url": "/negative.htm"},
      {"number": "3", "url": "/text-number.htm"},
      {"number": 4},
      {"number": 5, "url": "relative.htm"},
      {"number": 6, "url": "/../outside.htm"},
      {"number": 7, "url": "/docs/%2e%2e/%2e%2e/outside.htm"},
      {"number": 8, "url": "/b.htm", "title": 12},
      "not an object"]})");
  EXPECT_NE(warning.find("8 damaged"), std::string::npos) << warning;
  EXPECT_EQ(documents_.GetDocumentCount(), 2);
  EXPECT_EQ(documents_.GetHomeNumber(), 1);  // 99 is not in the table: the first one
  ASSERT_TRUE(documents_.SelectDocument(8));
  EXPECT_STREQ(documents_.GetTitle(), "");
  EXPECT_STREQ(documents_.GetUrl(), "/b.htm");
}

// A re-published site: the new table is read at the next Follow; one that cannot be read
// leaves the table in use, and says so once.
TEST(SiteDocumentsFollow, ReadsANewTableAndKeepsTheOldOneWhenTheNewOneIsDamaged) {
  const std::string root = viewer_test::TempFolder() + "/followed/";
  const std::string table = root + "kavra-site.json";
  auto publish = [&](const std::string& json) {
    viewer_test::WriteFile(table + ".new", json);
    std::filesystem::rename(table + ".new", table);
  };
  publish(R"({"documents": [{"number": 1, "url": "/a.htm", "title": "First"}]})");
  SiteDocuments documents(root);
  ASSERT_EQ(documents.Load(table), "");
  EXPECT_EQ(documents.Follow(), "");  // nothing new
  ASSERT_TRUE(documents.SelectDocument(1));

  publish(R"({"documents": [{"number": 1, "url": "/a.htm", "title": "Second"}, {"number": 2, "url": "/b.htm"}]})");
  EXPECT_EQ(documents.Follow(), "");
  EXPECT_EQ(documents.GetDocumentCount(), 2);
  EXPECT_EQ(documents.GetNumber(), -1);  // a new table: nothing selected
  ASSERT_TRUE(documents.SelectDocument(1));
  EXPECT_STREQ(documents.GetTitle(), "Second");

  publish("{ damaged");
  EXPECT_NE(documents.Follow(), "");
  EXPECT_EQ(documents.Follow(), "");  // told once
  EXPECT_EQ(documents.GetDocumentCount(), 2);
  EXPECT_STREQ(documents.GetTitle(), "Second");

  publish(R"({"documents": [{"number": 3, "url": "/c.htm", "title": "Third"}]})");
  EXPECT_EQ(documents.Follow(), "");
  ASSERT_TRUE(documents.SelectDocument(3));
  EXPECT_STREQ(documents.GetTitle(), "Third");
}

}  // namespace
}  // namespace viewer

namespace viewer {
namespace {

TEST(RequestLog, WritesOneEscapedLineWithTheQueryCut) {
  const std::string query200(200, 'q');
  struct Case {
    std::string method, target;
    std::string expected;  // the line after its time
  };
  const Case kCases[] = {
      {"GET", "/search.htm", " GET /search.htm 404 237 0.1ms"},
      {"POST", "/search.dll?" + query200, " POST /search.dll?" + query200 + " 404 237 0.1ms"},
      {"GET", "/search.dll?" + query200 + "rest", " GET /search.dll?" + query200 + "... 404 237 0.1ms"},
      // Control codes and blanks cannot forge a line or reach a terminal.
      {"GET", "/a\r\n2026 GET /b\x1b[31m?q=x y", " GET /a%0D%0A2026%20GET%20/b%1B[31m?q=x%20y 404 237 0.1ms"},
      {"", "", " - - 404 237 0.1ms"},  // a request that could not be read
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    std::string line = RequestLogLine({std::chrono::system_clock::now(), c.method, c.target, 404, 237,
                                       std::chrono::microseconds(120)});
    ASSERT_GE(line.size(), 28u);
    EXPECT_TRUE(std::regex_match(line.substr(0, 28), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d{4})")))
        << line;
    EXPECT_EQ(line.substr(28), c.expected);
  }
}

}  // namespace
}  // namespace viewer
