// The server as a host of a server extension and a filter: our test libraries loaded into a
// running kavra-viewer and driven over loopback.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/viewer/viewer_test_support.h"

namespace viewer_test {
namespace {

// The pattern the test extension writes for large=N.
std::string Pattern(size_t size) {
  std::string text;
  // The letters repeat every 26 bytes, so Pattern(28) ends in "ab". A lost or doubled piece shifts
  // the letters, unless its length is a multiple of 26, and then the size differs.
  for (size_t i = 0; i < size; ++i) text.push_back(static_cast<char>('a' + i % 26));
  return text;
}

std::string Upper(std::string text) {
  // The cast matters: toupper is undefined for negative values, which a plain char may hold when
  // the text is not ASCII.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// ---- The extension alone --------------------------------------------------------------

class ExtensionTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = MakeFixtureSite(TempFolder() + "/extension");
    std::string error;
    viewer_ = ViewerProcess::Start(
        {site_, "--port", "0", "--extension", TestExtension(), "--no-filter"}, &error);
    ASSERT_NE(viewer_, nullptr) << error;
    // Resolved after the site exists, because canonical fails on a missing path. The server
    // reports the folder with links resolved and a slash at the end, and the tests compare that
    // text exactly.
    root_ = std::filesystem::canonical(site_).string() + "/";
  }
  static void TearDownTestSuite() { viewer_.reset(); }
  static int port() { return viewer_->port(); }

  static std::string site_;
  static std::string root_;
  static std::unique_ptr<ViewerProcess> viewer_;
};

std::string ExtensionTest::site_;
std::string ExtensionTest::root_;
std::unique_ptr<ViewerProcess> ExtensionTest::viewer_;

// The extension prints what it was given, one fact a line, and the test looks for each line by
// itself, so the order does not matter and further lines are allowed.
TEST_F(ExtensionTest, GetReachesTheExtensionWithItsServerVariables) {
  auto response = Get(port(), "/search.dll?echo&q=red+fox%21", "X-Custom-Header: hi\r\n");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->Header("X-Echo"), "yes");
  // The extension named no type: text/html, without a character set.
  EXPECT_EQ(response->Header("Content-Type"), "text/html");
  EXPECT_EQ(response->Header("Content-Length"), std::to_string(response->body.size()));
  const std::string& body = response->body;
  for (const std::string& line : {
           std::string("method=GET\n"),
           std::string("query=echo&q=red+fox%21\n"),  // still encoded
           std::string("path_info=/search.dll\n"),
           std::string("total=0 available=0\n"),
           std::string("body_nul=yes\n"),
           std::string("var REQUEST_METHOD=GET\n"),
           std::string("var QUERY_STRING=echo&q=red+fox%21\n"),
           std::string("var PATH_INFO=/search.dll\n"),
           std::string("var CONTENT_LENGTH=0\n"),
           std::string("var SERVER_NAME=127.0.0.1\n"),
           "var SERVER_PORT=" + std::to_string(port()) + "\n",
           std::string("var HTTP_HOST=127.0.0.1\n"),
           std::string("var HTTP_X_CUSTOM_HEADER=hi\n"),
           std::string("var REMOTE_ADDR=127.0.0.1\n"),
           "var APPL_PHYSICAL_PATH=" + root_ + "\n",
           std::string("var NO_SUCH_VARIABLE=<none>\n"),
           std::string("small_buffer=FALSE needed=4\n"),
       }) {
    // The newline at the end of each expected line makes the match cover the whole value: a port
    // of 80 would not be found in 8080.
    EXPECT_TRUE(Contains(body, line)) << line << " not in:\n" << body;
  }
}

TEST_F(ExtensionTest, PostHandsTheBodyOver) {
  std::string form = "q=a&pos=0";
  auto response = Exchange(port(), RequestText("POST", "/search.dll?SearchEx",
                                               "Content-Type: application/x-www-form-urlencoded\r\n",
                                               form));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  const std::string& body = response->body;
  EXPECT_TRUE(Contains(body, "method=POST\n")) << body;
  EXPECT_TRUE(Contains(body, "query=SearchEx\n"));
  EXPECT_TRUE(Contains(body, "content_type=application/x-www-form-urlencoded\n"));
  // The form is 9 bytes long, and available equals total: the extension has the whole body from
  // the start and need not read more.
  EXPECT_TRUE(Contains(body, "total=9 available=9\n"));
  EXPECT_TRUE(Contains(body, "body=q=a&pos=0\n"));
  EXPECT_TRUE(Contains(body, "body_nul=yes\n"));
  EXPECT_TRUE(Contains(body, "var CONTENT_LENGTH=9\n"));
  EXPECT_TRUE(Contains(body, "var CONTENT_TYPE=application/x-www-form-urlencoded\n"));

  // A client that waits for 100 Continue gets it before it sends the body.
  HttpConnection waiting(port());
  // Only the head is sent here. A server that waited for the 3 body bytes without answering would
  // leave both sides waiting.
  ASSERT_TRUE(waiting.Send("POST /search.dll?SearchEx HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Expect: 100-continue\r\nContent-Length: 3\r\n\r\n"));
  auto proceed = waiting.Read();
  ASSERT_TRUE(proceed);
  EXPECT_EQ(proceed->status, 100);
  ASSERT_TRUE(waiting.Send("x=1"));
  // The interim 100 is a response of its own, so the final answer takes a second Read.
  auto answer = waiting.Read();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(Contains(answer->body, "body=x=1\n"));
}

// The match ignores letter case, but the extension still sees the path as the client spelled it.
// The name must end the path: with .htm behind it the request is an ordinary missing file.
TEST_F(ExtensionTest, AnyPathEndingInSearchDllIsTheExtension) {
  auto response = Get(port(), "/program/Search.DLL?echo");
  ASSERT_TRUE(response);
  EXPECT_TRUE(Contains(response->body, "path_info=/program/Search.DLL\n")) << response->body;
  auto other = Get(port(), "/search.dll.htm");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);
}

// Each query picks one way for the extension to answer. What it leaves out is filled in: without a
// head the status is 200, and without a type it is text/html. The redirect has an empty body, so
// its target is checked separately below.
TEST_F(ExtensionTest, AnswersTakeTheFormTheExtensionGives) {
  struct Case {
    const char* query;
    int status;
    const char* content_type;
    const char* body;
  };
  const Case kCases[] = {
      {"typed", 200, "text/plain; charset=utf-8", "typed text"},
      {"status", 404, "text/html", "missing"},
      {"nohead", 200, "text/html", "<p>no head</p>"},
      {"redirect", 302, "text/html", ""},
      {"unknown", 400, "text/html", "unknown command unknown"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.query);
    auto response = Get(port(), std::string("/search.dll?") + c.query);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->Header("Content-Type"), c.content_type);
    EXPECT_EQ(response->body, c.body);
  }
  // No content: neither a body nor a length, and the connection goes on.
  HttpConnection connection(port());
  ASSERT_TRUE(connection.Send(RequestText("GET", "/search.dll?nocontent")));
  auto empty = connection.Read();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 204);
  EXPECT_FALSE(empty->Header("Content-Length").has_value());
  // Reusing the connection is the real check: stray body bytes after the 204 would be read as the
  // start of this answer.
  ASSERT_TRUE(connection.Send(RequestText("GET", "/types/a.txt")));
  auto next = connection.Read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "content of a.txt\n");

  auto redirect = Get(port(), "/search.dll?redirect");
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->Header("Location"), "/index.htm");

  // An extension that fails without answering: a plain 500, and the server goes on.
  auto failed = Get(port(), "/search.dll?error");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  // The method is refused although the path and query would work with GET.
  auto refused = Exchange(port(), RequestText("PUT", "/search.dll?echo", "", "x"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 405);
}

// Two ways of sending are covered. An answer of 500000 bytes is held back until its length is
// known, so the connection can be used again; one of 3000000 bytes goes out as it is produced,
// without a length, and must end by closing.
TEST_F(ExtensionTest, LargeBodiesArriveWhole) {
  // Up to the hold limit the answer has a length and the connection stays open.
  HttpConnection connection(port());
  ASSERT_TRUE(connection.Send(RequestText("GET", "/search.dll?large=500000")));
  auto held = connection.Read();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->Header("Content-Length"), "500000");
  EXPECT_EQ(held->body, Pattern(500000));
  ASSERT_TRUE(connection.Send(RequestText("HEAD", "/search.dll?large=1000")));
  // A HEAD answer states the length of a body that does not follow, so Read has to be told not to
  // wait for those 1000 bytes.
  auto head = connection.Read(10000, /*head_only=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->Header("Content-Length"), "1000");
  // If body bytes had followed the HEAD answer, this response would be misread.
  ASSERT_TRUE(connection.Send(RequestText("GET", "/types/a.txt")));
  auto after = connection.Read();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "content of a.txt\n");

  // Beyond it the body streams out and its end is the end of the connection.
  auto streamed = Get(port(), "/search.dll?large=3000000");
  ASSERT_TRUE(streamed);
  EXPECT_FALSE(streamed->Header("Content-Length").has_value());
  EXPECT_EQ(streamed->Header("Connection"), "close");
  EXPECT_EQ(streamed->body.size(), 3000000u);
  EXPECT_EQ(streamed->body, Pattern(3000000));
}

// Looks documents up by number and by url. The fixture site has two, so number 5 selects nothing
// and still gets an answer.
TEST_F(ExtensionTest, DocumentInterfaceAnswersFromTheSiteTable) {
  auto response = Get(port(), "/search.dll?docinfo=1");
  ASSERT_TRUE(response);
  // Built from the canonical root, since the extension reports the full path of the file on disk.
  std::string document = root_ + "docs/kvr00000/kvr00001.htm";
  std::string expected =
      "support_calls=1\n"
      "root=" + root_ + "\n"
      "window=null\n"
      "count=2 provider_count=2\n"
      "home=1\n"
      "selected=1\n"
      "number=1\n"
      "url=/docs/kvr00000/kvr00001.htm\n"
      "ext=htm\n"
      "type=text/html\n"
      "title=First document\n"
      "abstract=The first one.\n"
      "path=" + document + "\n"
      "size=" + std::to_string(ReadFile(document).size()) + "\n";
  // The whole body is compared, so the order of the lines counts and an extra line fails the test.
  // The size is taken from the file itself, so the fixture text may change freely.
  EXPECT_EQ(response->body, expected);

  auto by_url = Get(port(), "/search.dll?docurl=/docs/kvr00000/kvr00002.pdf");
  ASSERT_TRUE(by_url);
  EXPECT_TRUE(Contains(by_url->body, "number=2\n")) << by_url->body;
  EXPECT_TRUE(Contains(by_url->body, "type=application/pdf\n"));

  auto missing = Get(port(), "/search.dll?docinfo=5");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(Contains(missing->body, "selected=0\n")) << missing->body;
}

// ---- The filter, with the extension ---------------------------------------------------

class FilterTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = MakeFixtureSite(TempFolder() + "/filter");
    log_ = TempFolder() + "/filter.log";
    // Must come before Start: a process takes its environment when it is created, and the filter
    // in it writes to this file.
    setenv("KAVRA_TEST_FILTER_LOG", log_.c_str(), 1);
    std::string error;
    viewer_ = ViewerProcess::Start(
        {site_, "--port", "0", "--extension", TestExtension(), "--filter", TestFilter()}, &error);
    ASSERT_NE(viewer_, nullptr) << error;
    root_ = std::filesystem::canonical(site_).string() + "/";
  }
  static void TearDownTestSuite() { viewer_.reset(); }
  static int port() { return viewer_->port(); }

  // The log lines of the connection whose request carried marker, without their "conn=N"
  // word; waits (briefly) until the line `last` is among them.
  static std::vector<std::string> ConnectionLog(const std::string& marker, const std::string& last) {
    std::vector<std::string> lines;
    // Up to 200 tries, 25 ms apart, about 5 seconds in all. The log is written by another process,
    // so a line may appear a little after the client has its answer.
    for (int attempt = 0; attempt < 200; ++attempt) {
      // Each line: the event, "conn=N", then the details.
      std::vector<std::array<std::string, 3>> entries;
      // Each try reads the whole file again, since the lines wanted may have been added since the
      // last one.
      std::istringstream log(ReadFile(log_));
      std::string line, connection;
      while (std::getline(log, line)) {
        std::istringstream words(line);
        std::array<std::string, 3> entry;
        // Skipping the blanks here lets getline take the rest of the line as one string, with the
        // spaces inside it. An event without details leaves the third part empty.
        words >> entry[0] >> entry[1] >> std::ws;
        std::getline(words, entry[2]);
        // Only the first event of a request carries its url. If several match, the last one wins,
        // so a marker should occur in one connection only.
        if (entry[0] == "preproc" && Contains(entry[2], marker)) connection = entry[1];
        entries.push_back(entry);
      }
      lines.clear();
      // A second pass, because the connection is known only once its marker has been found, while
      // lines of other connections may stand in between.
      for (const auto& entry : entries)
        if (entry[1] == connection) lines.push_back(entry[2].empty() ? entry[0] : entry[0] + " " + entry[2]);
      if (std::find(lines.begin(), lines.end(), last) != lines.end()) return lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // Out of time: the caller gets what was there at the last try, and its own checks then fail on
    // it.
    return lines;
  }

  static std::string site_;
  static std::string root_;
  static std::string log_;
  static std::unique_ptr<ViewerProcess> viewer_;
};

std::string FilterTest::site_;
std::string FilterTest::root_;
std::string FilterTest::log_;
std::unique_ptr<ViewerProcess> FilterTest::viewer_;

// Follows one large file through the filter: the request, the head, the body pieces, the end of
// the request and the end of the connection.
TEST_F(FilterTest, NotifiesEachStageOfARequestInOrder) {
  HttpConnection connection(port());
  ASSERT_TRUE(connection.Send(RequestText("GET", "/large.bin?order=1")));
  auto response = connection.Read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, ReadFile(site_ + "/large.bin"));
  // The session ends with the connection, so without this close the line waited for next would not
  // be written yet.
  connection.Close();

  std::vector<std::string> log = ConnectionLog("order=1", "end-of-net-session");
  // Guards the fixed indexes below; the exact count is checked once the body pieces are known.
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0], "preproc request=1 url=/large.bin?order=1 method=GET version=HTTP/1.1 "
                    "host=127.0.0.1 site=" + root_);
  EXPECT_TRUE(log[1].rfind("raw bytes=", 0) == 0 && Contains(log[1], "first=HTTP/1.1 200 OK")) << log[1];
  // The body follows in pieces: 300 KB in pieces of 64 KB.
  std::vector<std::string> expected_body = {"raw bytes=65536 first=body", "raw bytes=65536 first=body",
                                            "raw bytes=65536 first=body", "raw bytes=65536 first=body",
                                            "raw bytes=45056 first=body"};
  // Nine lines: request and head, five pieces, two endings. The pieces add up to 4 * 65536 + 45056
  // = 307200 bytes, which is 300 KB.
  ASSERT_EQ(log.size(), 2 + expected_body.size() + 2);
  for (size_t i = 0; i < expected_body.size(); ++i) EXPECT_EQ(log[2 + i], expected_body[i]);
  EXPECT_EQ(log[log.size() - 2], "end-of-request");
  EXPECT_EQ(log.back(), "end-of-net-session");
}

// Two connections are open at once and the filter counts requests on each. The count reaches 2 on
// the first, while the second starts again at 1, so the counter belongs to the connection and not
// to the filter as a whole.
TEST_F(FilterTest, KeepsTheFilterContextPerConnection) {
  HttpConnection first(port());
  ASSERT_TRUE(first.Send(RequestText("GET", "/page.htm?context=a")));
  ASSERT_TRUE(first.Read());
  ASSERT_TRUE(first.Send(RequestText("GET", "/search.dll?echo&context=b")));
  auto echo = first.Read();
  ASSERT_TRUE(echo);
  EXPECT_TRUE(Contains(echo->body, "method=GET\n"));
  HttpConnection second(port());
  ASSERT_TRUE(second.Send(RequestText("GET", "/page.htm?context=c")));
  ASSERT_TRUE(second.Read());
  // Both must be closed before the log is read, as the search below waits for the end of each
  // session.
  first.Close();
  second.Close();

  std::vector<std::string> a = ConnectionLog("context=a", "end-of-net-session");
  std::vector<std::string> c = ConnectionLog("context=c", "end-of-net-session");
  // One connection, two requests: the second is request 2 of the same context.
  ASSERT_EQ(a.size(), 9u) << testing::PrintToString(a);
  EXPECT_TRUE(Contains(a[0], "request=1 url=/page.htm?context=a"));
  EXPECT_EQ(a[3], "end-of-request");
  EXPECT_TRUE(Contains(a[4], "request=2 url=/search.dll?echo&context=b")) << a[4];
  EXPECT_EQ(a[7], "end-of-request");
  EXPECT_EQ(a[8], "end-of-net-session");
  ASSERT_EQ(c.size(), 5u);
  EXPECT_TRUE(Contains(c[0], "request=1 url=/page.htm?context=c"));
}

// The client asks for a path that does not exist, so a 200 can come only from the url the filter
// put in its place. That url passes the same checks as one from a client: climbing out of the site
// gives 404.
TEST_F(FilterTest, ServesTheUrlTheFilterGivesBack) {
  struct Case {
    const char* target;
    int status;
    std::string body;
  };
  const Case kCases[] = {
      {"/nothing?tf=rewrite&to=/types/a.txt", 200, "content of a.txt\n"},
      // The url given back is decoded as a path.
      {"/nothing?tf=rewrite&to=/with%20space.htm", 200, "<p>a name with a space</p>\n"},
      {"/nothing?tf=rewrite&to=/../outside/secret.txt", 404, ""},
      {"/nothing?tf=rewrite&to=/out.htm", 404, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    auto response = Get(port(), c.target);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(response->body, c.body);
    }
    // Checked for each case, whatever its status, so an error page that quoted the outside file
    // would fail too.
    EXPECT_FALSE(Contains(response->body, "SECRET"));
  }
  // Also to the extension, with the query of the new url.
  auto search = Get(port(), "/page.htm?tf=rewrite&to=/search.dll?echo&x=1");
  ASSERT_TRUE(search);
  EXPECT_TRUE(Contains(search->body, "query=echo&x=1\n")) << search->body;
}

TEST_F(FilterTest, AWithheldResponseIsTheFiltersOwnAnswer) {
  // The filter empties If-Modified-Since, so the whole document is captured, not a 304.
  HttpConnection connection(port());
  // The date lies far ahead, so if the header were still in force the page would count as
  // unchanged and there would be no body to capture.
  ASSERT_TRUE(connection.Send(RequestText("GET", "/page.htm?tf=capture",
                                          "If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n")));
  // The answer is HTTP/1.0 without a length, so only the close marks its end; the raw bytes are
  // read to compare the head as well.
  auto answer = connection.ReadToClose();
  ASSERT_TRUE(answer) << "the connection must end with the filter's answer";
  // The filter puts the first line of the withheld response before the bar and the body in
  // capitals after it. Exact equality shows that nothing of the server's own response slipped out.
  EXPECT_EQ(*answer, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\ncaptured HTTP/1.1 200 OK|" +
                         Upper(ReadFile(site_ + "/page.htm")));

  // The filter's capture of the connection ends with it, right after the request.
  std::vector<std::string> log = ConnectionLog("url=/page.htm?tf=capture", "end-of-net-session");
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "end-of-request");
  EXPECT_EQ(log.back(), "end-of-net-session");

  // Every piece of a large document and of an error page reaches the filter.
  HttpConnection large(port());
  ASSERT_TRUE(large.Send(RequestText("GET", "/large.bin?tf=capture")));
  auto large_answer = large.ReadToClose();
  ASSERT_TRUE(large_answer);
  // Only the end is compared: the bar followed by the complete file, in capitals, shows that no
  // piece was dropped or reordered.
  EXPECT_TRUE(large_answer->ends_with("|" + Upper(ReadFile(site_ + "/large.bin"))));

  HttpConnection missing(port());
  ASSERT_TRUE(missing.Send(RequestText("GET", "/missing.htm?tf=capture")));
  auto missing_answer = missing.ReadToClose();
  ASSERT_TRUE(missing_answer);
  EXPECT_TRUE(Contains(*missing_answer, "captured HTTP/1.1 404 Not Found|<!DOCTYPE HTML>")) << *missing_answer;

  // And the server goes on serving.
  auto after = Get(port(), "/types/a.txt");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "content of a.txt\n");
}

TEST_F(FilterTest, AHeldResponseArrivesWholeFromTheFiltersBlocks) {
  // The shape of a marked document: everything withheld, then the filter's own head and
  // the body in blocks of 4 KB from the end of the request. Large enough that the socket
  // may not take it at once. One whole HTTP/1.1 response with its length: the connection
  // goes on, and a request sent right behind it is answered.
  for (const char* name : {"/page.htm", "/large.bin"}) {
    SCOPED_TRACE(name);
    std::string expected = ReadFile(site_ + name);
    HttpConnection connection(port());
    // Both requests go out in one Send, so the second is already waiting while the first is held,
    // and must be neither lost nor answered early.
    ASSERT_TRUE(connection.Send(RequestText("GET", std::string(name) + "?tf=hold") +
                                RequestText("GET", "/types/a.txt")));
    auto answer = connection.Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(answer->Header("Content-Length"), std::to_string(expected.size()));
    // Compared inside EXPECT_TRUE so that a failure prints two sizes and not 300 KB of content.
    EXPECT_TRUE(answer->body == expected) << answer->body.size() << " bytes of " << expected.size();
    auto next = connection.Read();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "content of a.txt\n");
  }
}

// Capitals keep the number of bytes, so the announced length stays true. A replacement of another
// length makes it false, and then only closing can mark the end.
TEST_F(FilterTest, ChangedPiecesReachTheClient) {
  // Changed in place, same length: the framing holds and the connection stays.
  HttpConnection connection(port());
  ASSERT_TRUE(connection.Send(RequestText("GET", "/page.htm?tf=upper")));
  auto upper = connection.Read();
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->body, Upper(ReadFile(site_ + "/page.htm")));
  ASSERT_TRUE(connection.Send(RequestText("GET", "/types/a.txt")));
  auto next = connection.Read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "content of a.txt\n");

  // Replaced by bytes of another length: sent as they are, and the connection ends.
  HttpConnection swapped(port());
  ASSERT_TRUE(swapped.Send(RequestText("GET", "/large.bin?tf=swap")));
  auto all = swapped.ReadToClose();
  ASSERT_TRUE(all);
  // The file passes the filter in five pieces, as in the test of the stages above, and each is
  // replaced by its number. A change of the piece size would alter both tests.
  EXPECT_TRUE(all->ends_with("\r\n\r\n<piece 1><piece 2><piece 3><piece 4><piece 5>")) << *all;
}

TEST_F(FilterTest, AFilterMayAnswerFromTheHeaders) {
  HttpConnection connection(port());
  ASSERT_TRUE(connection.Send(RequestText("GET", "/page.htm?tf=finish")));
  auto all = connection.ReadToClose();
  ASSERT_TRUE(all);
  // Compared whole: neither the server's head nor any of the page may come before or after the
  // filter's refusal.
  EXPECT_EQ(*all, "HTTP/1.0 403 Forbidden\r\nContent-Type: text/plain\r\n\r\nrefused by filter");

  // The added header must appear on both kinds of answer, a file from disk and one from the
  // extension.
  auto added = Get(port(), "/page.htm?tf=addheader");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->Header("X-Filter"), "added");
  auto added_search = Get(port(), "/search.dll?tf=addheader");
  ASSERT_TRUE(added_search);
  EXPECT_EQ(added_search->Header("X-Filter"), "added");
}

}  // namespace
}  // namespace viewer_test
