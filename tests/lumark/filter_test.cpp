// The filter library loaded and driven as the viewer's web server drives it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/dtengine/dtengine.h"
#include "tests/lumark/filter_host.h"

namespace fs = std::filesystem;

namespace {

// Terms that no test document contains, so the engine finds nothing to mark.
const std::string kMarkedUrl =
    "/docs/kvr00000/kvr00001.htm?lmfilter_terms=zzqx&lmfilter_prefix=%255B"
    "&lmfilter_suffix=%255D&lmfilter_flags=0&lmfilter_fuzzy=0";

// Builds the server's side of an exchange. Each header in typeLines must bring its own CR LF,
// since the pieces are joined as they are; an empty typeLines gives a response without a
// Content-Type. The status is the whole status line without its line end.
std::string Response(std::string_view body, std::string_view typeLines = "Content-Type: text/html\r\n",
                     std::string_view status = "HTTP/1.1 200 OK") {
  return std::string(status) + "\r\nServer: test\r\n" + std::string(typeLines) +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// What the filter answers for a captured document that it sends as it is.
std::string FilterReply(std::string_view body, std::string_view status = "200 OK") {
  // The filter writes a head of its own: the server's "Server: test" line is gone and
  // Content-Length comes before Content-Type. A test can therefore tell a captured reply from one
  // passed through even when the body is the same. Unlike in Response, the status here starts at
  // the code, as in "404 Not Found".
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nContent-Type: text/html\r\n\r\n" + std::string(body);
}

std::string CaptureFolder() { return FilterLibrary::TempFolder() + "dtsearch/"; }

// Lists the capture files by their "LMK" prefix, so a marked copy such as LMK00042.lumark counts
// as well. An empty result proves that both kinds were removed.
std::vector<std::string> CaptureFiles() {
  std::vector<std::string> names;
  std::error_code error;
  // With the error code a missing folder gives an empty list instead of an exception. Tests that
  // need the folder itself have to check for it separately.
  for (const auto& entry : fs::directory_iterator(CaptureFolder(), error)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("LMK", 0) == 0) names.push_back(name);
  }
  return names;
}

// A file that is missing or cannot be opened reads as an empty string. WaitFor relies on this
// while nothing has been logged yet.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, std::string_view content) {
  fs::create_directories(fs::path(path).parent_path());
  // The stream is a temporary, so the file is closed and its content written out when this
  // statement ends. Existing content is replaced.
  std::ofstream(path, std::ios::binary) << content;
}

TEST(FilterRegistration, RegistersItsNotificationsAtLowPriority) {
  HTTP_FILTER_VERSION version{};
  version.dwServerFilterVersion = HTTP_FILTER_REVISION;
  // The flags start with other priorities set, so the exact comparison below fails if the filter
  // merely adds its bits to what the server passed in.
  version.dwFlags = SF_NOTIFY_ORDER_HIGH | SF_NOTIFY_ORDER_MEDIUM;
  ASSERT_TRUE(FilterLibrary::Get().GetFilterVersion(&version));
  EXPECT_EQ(version.dwFlags, 0x2C583u);
  EXPECT_EQ(version.dwFilterVersion, DWORD(HTTP_FILTER_REVISION));
  EXPECT_STREQ(version.lpszFilterDesc, "Lumark Filter");
}

TEST(FilterRequest, CutsTheParametersAndMarksOnlyRequestsWithTerms) {
  struct Case {
    const char* url;
    const char* mapped;
    bool marked;
  };
  // Each row gives the URL as the client sends it, the URL the server must map to a file
  // afterwards, and whether the filter keeps a context for the request. Parameter names match in
  // either case, and foreign parameters such as b=1 survive with the '?' in front.
  const Case kCases[] = {
      {"/docs/page.htm?lmfilter_terms=red+fox&lmfilter_prefix=%5b&lmfilter_suffix=%5d"
       "&lmfilter_flags=1&lmfilter_fuzzy=2",
       "/docs/page.htm", true},
      {"/a.htm?lmfilter_terms=x&b=1", "/a.htm?b=1", true},
      {"/a.htm?LMFILTER_TERMS=x", "/a.htm", true},
      // Without terms the URL stays as it came, escapes and all: a search request's encoded
      // values must reach the extension unchanged.
      {"/a%20b.htm?lmfilter_prefix=x&lmfilter_flags=1",
       "/a%20b.htm?lmfilter_prefix=x&lmfilter_flags=1", false},
      {"/search.dll?SearchEx?q=AT%26T+%2B1&pos=30", "/search.dll?SearchEx?q=AT%26T+%2B1&pos=30",
       false},
      {"/plain.htm", "/plain.htm", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    FilterConnection connection;
    connection.BeginRequest(c.url);
    EXPECT_EQ(connection.Url(), c.mapped);
    EXPECT_EQ(connection.Marked(), c.marked);
    connection.EndRequest();
    // The context belongs to one request, so ending the request must release it while the
    // connection stays open.
    EXPECT_FALSE(connection.Marked());
  }
  // HEAD gets the document's own head: nothing to mark, no PDF to open.
  FilterConnection connection;
  connection.BeginRequest(kMarkedUrl, {{"method", "HEAD"}});
  EXPECT_FALSE(connection.Marked());
  connection.EndRequest();
}

TEST(FilterRequest, LeavesTheRequestBytesAlone) {
  FilterConnection connection;
  const std::string request = "GET " + kMarkedUrl + " HTTP/1.1\r\nHost: x\r\n\r\n";
  EXPECT_EQ(connection.ReadRawData(request), request);
  EXPECT_FALSE(connection.Marked());
}

TEST(FilterRequest, LeavesAUrlTooLongForItsBufferAlone) {
  FilterConnection connection;
  // 28 bytes, 8200 of padding and 3 more make 8231. The trailing "%41" would turn into 'A' if the
  // URL were decoded and written back, and would be missing if it were cut off.
  std::string url = "/a.htm?lmfilter_terms=x&pad=" + std::string(8200, 'p') + "%41";
  connection.BeginRequest(url);
  EXPECT_EQ(connection.Url(), url);
  EXPECT_FALSE(connection.Marked());
  // Not even an identical value may be written back. The connection's destructor ends the session
  // here.
  EXPECT_EQ(connection.SetHeaderCalls(), 0);
}

// With the date left in place a server may answer 304 without a body, and there would be nothing
// to mark. One connection serves both requests, so the plain one also shows that the header is
// kept when no terms are given.
TEST(FilterRequest, EmptiesIfModifiedSinceOfMarkedRequestsOnly) {
  const std::map<std::string, std::string> headers = {
      {"If-Modified-Since", "Sat, 01 Jan 2000 00:00:00 GMT"}, {"Accept", "*/*"}};
  FilterConnection connection;
  connection.BeginRequest("/a.htm?b=1", headers);
  EXPECT_TRUE(connection.Header("If-Modified-Since").has_value());
  connection.EndRequest();
  connection.BeginRequest(kMarkedUrl, headers);
  EXPECT_FALSE(connection.Header("If-Modified-Since").has_value());
  EXPECT_EQ(connection.Header("Accept"), "*/*");
  connection.EndRequest();
}

TEST(FilterCapture, ContentTypeDecidesWhetherTheResponseIsCaptured) {
  struct Case {
    const char* typeLines;
    const char* status;
    bool captured;
  };
  // When the type is given twice, the last line decides. The value must be text/html alone, in
  // either case and with or without a space after the colon; a charset parameter is enough to let
  // the response pass uncaptured.
  const Case kCases[] = {
      {"Content-Type: text/html\r\n", "HTTP/1.1 200 OK", true},
      {"content-type:TEXT/HTML\r\n", "HTTP/1.1 200 OK", true},
      // An error page keeps its status.
      {"Content-Type: text/html\r\n", "HTTP/1.1 404 Not Found", true},
      {"Content-Type: text/html\r\n", "HTTP/1.1 501 Not Implemented", true},
      {"Content-Type: text/plain\r\nContent-Type: text/html\r\n", "HTTP/1.1 200 OK", true},
      {"Content-Type: text/html\r\nContent-Type: text/plain\r\n", "HTTP/1.1 200 OK", false},
      {"Content-Type: text/html; charset=utf-8\r\n", "HTTP/1.1 200 OK", false},
      {"Content-Type: application/msword\r\n", "HTTP/1.1 200 OK", false},
      {"", "HTTP/1.1 200 OK", false},
  };
  const std::string body = "<html><body><p>Plain words.</p></body></html>";
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.status) + " " + c.typeLines);
    FilterConnection connection;
    std::string response = Response(body, c.typeLines, c.status);
    // The first cut lies inside the status line and the second inside the closing "</html>", so
    // both the head and the body arrive in more than one piece.
    std::string received = connection.Exchange(kMarkedUrl, response, {10, response.size() - 5});
    // substr(9) drops "HTTP/1.1 ", which leaves "404 Not Found" for FilterReply. A response that
    // is not captured must come out byte for byte, including the pieces held back until its type
    // was known.
    EXPECT_EQ(received, c.captured ? FilterReply(body, std::string_view(c.status).substr(9)) : response);
    EXPECT_FALSE(connection.Marked());
  }
  // A refused method keeps the methods it names.
  FilterConnection connection;
  // Of the server's own header lines, Allow is carried over into the new head after Content-Type,
  // while Server is dropped.
  std::string refused = Response(body, "Content-Type: text/html\r\nAllow: GET, HEAD\r\n",
                                 "HTTP/1.1 405 Method Not Allowed");
  EXPECT_EQ(connection.Exchange(kMarkedUrl, refused),
            "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nContent-Type: text/html\r\nAllow: GET, HEAD\r\n\r\n" + body);
  EXPECT_TRUE(CaptureFiles().empty());
}

// The end of the head is found wherever the pieces are cut, also between the two CR LF
// pairs; a blank line inside the body does not count.
TEST(FilterCapture, FindsTheEndOfTheHeadWhereverThePiecesAreCut) {
  const std::string body = "<p>first</p>\r\n\r\n<p>second</p>";
  const std::string html = Response(body);
  const std::string plain = Response(body, "Content-Type: text/plain\r\n");
  FilterConnection connection;
  // A cut at 0 is implied, so counting starts at 1 and both pieces always hold something. The
  // plain response is one byte longer than the HTML one, so every cut is valid for it too. The
  // same connection serves all rounds, so state kept from one round would spoil the next.
  for (size_t cut = 1; cut < html.size(); ++cut) {
    SCOPED_TRACE(cut);
    // ASSERT stops at the first bad cut instead of reporting the same failure for every later one.
    ASSERT_EQ(connection.Exchange(kMarkedUrl, html, {cut}), FilterReply(body));
    ASSERT_EQ(connection.Exchange(kMarkedUrl, plain, {cut}), plain);
  }
  // One byte per piece is the extreme case: the end of the head is spread over four notifications.
  std::vector<size_t> everyByte;
  for (size_t i = 1; i < html.size(); ++i) everyByte.push_back(i);
  EXPECT_EQ(connection.Exchange(kMarkedUrl, html, everyByte), FilterReply(body));
}

TEST(FilterCapture, CaptureFileStartsWithTheFirstByteAfterTheHead) {
  FilterConnection connection;
  connection.BeginRequest(kMarkedUrl);
  // The head announces a length of 0 and the first body bytes follow it in the same piece. The
  // reply must count what was captured: "<p>part one, part two</p>" gives Content-Length 25.
  connection.SendResponse(Response("") + "<p>part one");
  char name[16];
  // The name is the calling thread's id modulo 100000, padded to five digits: 1234567 gives
  // LMK34567 and 42 gives LMK00042. It matches because the filter is called on the test's own
  // thread. Eight characters and the terminator fit the 16 bytes.
  std::snprintf(name, sizeof name, "LMK%05lu", static_cast<unsigned long>(gettid()) % 100000);
  EXPECT_EQ(CaptureFiles(), std::vector<std::string>{name});
  connection.SendResponse(", part two</p>");
  // Nothing may reach the client before the request ends, because the reply's length is not known
  // until then.
  EXPECT_TRUE(connection.client.empty());
  connection.EndRequest();
  EXPECT_EQ(connection.client, FilterReply("<p>part one, part two</p>"));
  EXPECT_TRUE(CaptureFiles().empty());
}

TEST(FilterCapture, UnmarkedResponsesPassUntouched) {
  FilterConnection connection;
  std::string response = Response("<p>x</p>");
  // A prefix without terms does not mark the request. The empty writeSizes below shows that the
  // bytes took the server's own path rather than the filter's WriteClient.
  EXPECT_EQ(connection.Exchange("/a.htm?lmfilter_prefix=x", response, {3, 40}), response);
  EXPECT_TRUE(connection.writeSizes.empty());
}

// All exchanges share one connection, and their order matters: captured, unmarked, marked but not
// captured, then captured again. Each must behave as if it were the first.
TEST(FilterCapture, KeptAliveConnectionStartsEveryRequestAfresh) {
  FilterConnection connection;
  const std::string html = Response("<p>one</p>");
  const std::string plain = Response("two", "Content-Type: text/plain\r\n");
  EXPECT_EQ(connection.Exchange(kMarkedUrl, html), FilterReply("<p>one</p>"));
  EXPECT_EQ(connection.Exchange("/b.txt", plain), plain);
  EXPECT_EQ(connection.Exchange(kMarkedUrl, plain), plain);
  EXPECT_EQ(connection.Exchange(kMarkedUrl, html), FilterReply("<p>one</p>"));
  // A response whose head never ends is not answered, and leaves nothing behind.
  EXPECT_EQ(connection.Exchange(kMarkedUrl, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"), "");
  EXPECT_EQ(connection.Exchange(kMarkedUrl, html), FilterReply("<p>one</p>"));
  // A marked request the server never ended does not mark the next one.
  connection.BeginRequest(kMarkedUrl);
  connection.SendResponse(Response("<p>abandoned"));
  EXPECT_EQ(connection.Exchange("/b.txt", plain), plain);
  EXPECT_TRUE(CaptureFiles().empty());
}

TEST(FilterCapture, BytesThatNeverEndAHeadAreNotHeldWithoutLimit) {
  FilterConnection connection;
  // The response is 20 bytes of head and 102400 of filler, with no blank line anywhere. A short
  // unfinished head is swallowed, as the keep-alive test shows, but one this long must be let go
  // with every held byte in its place.
  std::string endless = "HTTP/1.1 200 OK\r\nX: " + std::string(100 * 1024, 'x');
  std::vector<size_t> cuts;
  // Cuts at 4096 up to 102400 make 25 full pieces and a last one of 20 bytes.
  for (size_t at = 4096; at < endless.size(); at += 4096) cuts.push_back(at);
  EXPECT_EQ(connection.Exchange(kMarkedUrl, endless, cuts), endless);
}

TEST(FilterCapture, ClosedConnectionLeavesNoCaptureBehind) {
  {
    FilterConnection connection;
    connection.BeginRequest(kMarkedUrl);
    connection.SendResponse(Response("<p>cut short"));
    // Without this check the empty folder below would prove nothing, since the capture might never
    // have been started.
    EXPECT_EQ(CaptureFiles().size(), 1u);
    connection.EndSession();
    EXPECT_FALSE(connection.Marked());
  }
  EXPECT_TRUE(CaptureFiles().empty());
  // The next connection runs on the same thread and so uses the same capture name; a file or state
  // left over from the closed one would show here.
  FilterConnection next;
  EXPECT_EQ(next.Exchange(kMarkedUrl, Response("<p>whole</p>")), FilterReply("<p>whole</p>"));
}

TEST(FilterCapture, PassesTheWholeResponseWhenNoCaptureFileCanBeMade) {
  fs::remove_all(CaptureFolder());
  // A regular file under the folder's name keeps the filter from creating the folder, even when
  // the tests run with full rights.
  WriteFile(FilterLibrary::TempFolder() + "dtsearch", "not a folder");
  FilterConnection connection;
  std::string response = Response("<p>body</p>");
  // The first cut lies inside the Server line, so head bytes are already held back when the
  // capture fails. They must go out ahead of the rest, under the server's own head.
  EXPECT_EQ(connection.Exchange(kMarkedUrl, response, {20, response.size() - 4}), response);
  fs::remove(FilterLibrary::TempFolder() + "dtsearch");
  // The folder is made again when it is missing.
  EXPECT_EQ(connection.Exchange(kMarkedUrl, Response("<p>b</p>")), FilterReply("<p>b</p>"));
  EXPECT_TRUE(fs::is_directory(CaptureFolder()));
}

TEST(FilterCapture, NamesPlantedInTheWorkFolderAreNeverWrittenThrough) {
  // The capture file and the marked copy have predictable names: links planted at them.
  char name[16];
  std::snprintf(name, sizeof name, "LMK%05lu", static_cast<unsigned long>(gettid()) % 100000);
  const std::string capture = CaptureFolder() + name;
  const std::string victim = FilterLibrary::TempFolder() + "victim.txt";
  // Each round plants one of the two names. A filter that opened the name and followed the link
  // would overwrite victim.txt, which is written anew each time.
  for (const std::string& planted : {capture, capture + ".lumark"}) {
    SCOPED_TRACE(planted);
    fs::create_directories(CaptureFolder());
    WriteFile(victim, "not the filter's");
    fs::create_symlink(victim, planted);
    FilterConnection connection;
    std::string marked = connection.Exchange(
        "/a.htm?lmfilter_terms=fox&lmfilter_prefix=%255B&lmfilter_suffix=%255D", Response("<p>a fox</p>"));
    // The page must still come out marked: the filter has to replace the planted name, not give
    // up. A link left behind would also be listed by CaptureFiles, as both names start with LMK.
    EXPECT_EQ(marked, FilterReply("<p>a [fox]</p>"));
    EXPECT_EQ(ReadFile(victim), "not the filter's");
    EXPECT_TRUE(CaptureFiles().empty());
  }
}

TEST(FilterCapture, AWorkFolderOthersCouldChangeIsNotUsed) {
  struct Case {
    const char* what;
    bool (*spoil)(const std::string& folder);
  };
  const Case kCases[] = {
      {"writable by everyone", [](const std::string& folder) { return ::chmod(folder.c_str(), 0777) == 0; }},
      {"another user's", [](const std::string& folder) { return ::chown(folder.c_str(), 54321, 54321) == 0; }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(CaptureFolder());
    fs::create_directories(CaptureFolder());
    // Giving a folder to another user needs privileges that a normal test run lacks, so that row
    // is skipped with a message rather than failed.
    if (!c.spoil(CaptureFolder())) {
      std::printf("skipped \"%s\": cannot make such a folder here (%s)\n", c.what, std::strerror(errno));
      continue;
    }
    // The page goes out as the server sent it, and nothing is written into the folder.
    FilterConnection connection;
    std::string response = Response("<p>a fox</p>");
    // The reply equals the server's response, Server line included, and not FilterReply. Terms
    // alone would otherwise bring the default mark-up.
    EXPECT_EQ(connection.Exchange("/a.htm?lmfilter_terms=fox", response), response);
    // This is stricter than CaptureFiles: a file of any name counts.
    EXPECT_TRUE(fs::is_empty(CaptureFolder()));
  }
  // A folder left in this state would make the later tests pass their pages through uncaptured, so
  // it is removed and the filter makes its own again.
  fs::remove_all(CaptureFolder());
}

TEST(FilterCapture, AFullDiscSendsThePageWholeAndUnmarked) {
  // Files of this process may grow to 64 KB: the capture, or the marked copy, meets a full
  // disc. The signal would end the process instead of failing the write.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit limited = before;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again at the end without special rights.
  limited.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);

  // The text grows by four bytes at a time, so a count that is a multiple of four is met exactly:
  // 20 * 1024 gives 5120 words.
  auto words = [](size_t count) {
    std::string text;
    while (text.size() < count) text += "fox ";
    return text;
  };
  const std::string url = "/a.htm?lmfilter_terms=fox&lmfilter_prefix=%255B&lmfilter_suffix=%255D";
  struct Case {
    const char* what;
    std::string body;
    std::vector<size_t> cuts;
    bool marked;  // else the server's response, as it was
  };
  // In the first row marking turns each "fox " into six bytes, so the copy holds 30727 and stays
  // below 65536. In the second the limit is passed within the piece that ends at 70000: the part
  // already in the file must be read back and sent before the remaining pieces. In the third the
  // very first write falls short.
  const Case kCases[] = {
      {"fits", "<p>" + words(20 * 1024) + "</p>", {}, true},
      {"capture full in the middle", "<p>" + words(200 * 1024) + "</p>", {4096, 70000, 150000}, false},
      {"capture full in one piece", "<p>" + words(100 * 1024) + "</p>", {}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    FilterConnection connection;
    std::string response = Response(c.body);
    std::string answer = connection.Exchange(url, response, c.cuts);
    if (c.marked) {
      EXPECT_NE(answer.find("[fox]"), std::string::npos);
    } else {
      // Comparing inside EXPECT_TRUE keeps a failure from printing both texts of up to 200 KB; the
      // sizes are enough.
      EXPECT_TRUE(answer == response) << answer.size() << " bytes of " << response.size();
    }
    EXPECT_TRUE(CaptureFiles().empty());
  }
  // The capture fits, its marked copy does not: the page as it came, whole.
  FilterConnection connection;
  // 12288 words make a capture of 49159 bytes, which fits, while the marks bring the copy to more
  // than 73728, which does not. The capture is complete by then, so the reply has the filter's
  // head and the unmarked body.
  std::string body = "<p>" + words(48 * 1024) + "</p>";
  EXPECT_EQ(connection.Exchange(url, Response(body)), FilterReply(body));
  EXPECT_TRUE(CaptureFiles().empty());

  // The limit holds for the whole process, so later tests would meet it too. The checks in the
  // loop are EXPECTs, so a failed row still gets here.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
}

TEST(FilterEmission, StreamsTheDocumentInBlocksOf4096Bytes) {
  struct Case {
    size_t size;
    std::vector<size_t> blocks;
  };
  // The blocks end with the first one shorter than 4096 bytes. A size that is an exact multiple
  // therefore ends with a write of 0 bytes, and an empty document is a single such write.
  const Case kCases[] = {
      {0, {0}}, {5000, {4096, 904}}, {8192, {4096, 4096, 0}}, {100, {100}}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.size);
    std::string body(c.size, 'w');
    FilterConnection connection;
    EXPECT_EQ(connection.Exchange(kMarkedUrl, Response(body)), FilterReply(body));
    // The head goes out first, in a write of its own. FilterReply("") is a head with the one digit
    // "0" as its length, so that digit is replaced by the digits of the real size: for 5000 that
    // is 63 - 1 + 4 = 66 bytes.
    std::vector<size_t> expected = {FilterReply("").size() - 1 + std::to_string(c.size).size()};
    expected.insert(expected.end(), c.blocks.begin(), c.blocks.end());
    EXPECT_EQ(connection.writeSizes, expected);
  }
}

// The link of a result page for the terms, with the mark-up the search form gives, as the
// search pages write it.
std::string HitLink(std::string_view terms, std::optional<std::string_view> prefix,
                    std::optional<std::string_view> suffix, std::string_view flagsAndFuzzy = "0&lmfilter_fuzzy=0") {
  // A prefix or suffix of nullopt leaves its parameter out altogether, which is not the same as
  // sending an empty one. The values are encoded once here.
  std::string url = "/docs/kvr00000/kvr00001.htm?lmfilter_terms=" + UrlEncode(terms);
  if (prefix) url += "&lmfilter_prefix=" + UrlEncode(*prefix);
  if (suffix) url += "&lmfilter_suffix=" + UrlEncode(*suffix);
  // flagsAndFuzzy goes in unencoded, so one string sets two parameters: "1&lmfilter_fuzzy=2" gives
  // lmfilter_flags=1 and lmfilter_fuzzy=2.
  return url + "&lmfilter_flags=" + std::string(flagsAndFuzzy);
}

// The anchor carries the hit's own number. The image before the word leads to the previous hit and
// the one after it to the next, and the caller works out both numbers.
std::string DefaultMark(int hit, int previous, int next, std::string_view word) {
  const std::string host = LUMARK_HIT_IMAGE_HOST;
  return "<A NAME=\"hit" + std::to_string(hit) + "\"></A> <A HREF=\"#hit" +
         std::to_string(previous) + "\"><IMG SRC=\"" + host +
         "/program/search/win32/hit1.gif\"></A><STRONG>" + std::string(word) +
         "</STRONG><A HREF=\"#hit" + std::to_string(next) + "\"><IMG SRC=\"" + host +
         "/program/search/win32/hit2.gif\"></A>";
}

TEST(FilterMarking, LinksEveryHitToThePreviousAndTheNextByDefault) {
  const std::string body = "<html><head><title>Fox</title></head><body><p>The red fox.</p>"
                           "<p class=\"red\">A Red Fox</p></body></html>";
  FilterConnection connection;
  // The links run in a circle: with two hits, the one before the first is 2 and the one after the
  // second is 1. The phrase is found regardless of case, and the page's own spelling "Red Fox" is
  // kept.
  std::string received =
      connection.Exchange(HitLink("red fox", std::nullopt, std::nullopt), Response(body));
  // Each occurrence of the phrase is one hit.
  EXPECT_EQ(received, FilterReply("<html><head><title>Fox</title></head><body><p>The " +
                                  DefaultMark(1, 2, 2, "red fox") + ".</p><p class=\"red\">A " +
                                  DefaultMark(2, 1, 1, "Red Fox") + "</p></body></html>"));
  EXPECT_TRUE(CaptureFiles().empty());
}

TEST(FilterMarking, MarksWithTheLinksMarkupAndSearch) {
  auto page = [](std::string_view text) { return "<html><body>" + std::string(text) + "</body></html>"; };
  const std::string body = page("<p>The red fox and the reed.</p>");
  struct Case {
    std::string url;
    std::string expected;
  };
  // The part of a default mark from "</STRONG>" on. A single hit is its own neighbour on both
  // sides, hence 1, 1, 1. It is expected where a link gives a prefix but no suffix, as each falls
  // back separately.
  const std::string defaultSuffix =
      DefaultMark(1, 1, 1, "").substr(DefaultMark(1, 1, 1, "").find("</STRONG>"));
  // "red or fox" gives two hits where "red fox" gives one. With flags 1 and fuzzy 2 the term
  // "reed" also finds "red". From a prefix with a script and an onclick handler only the plain <b>
  // may reach the page.
  const Case kCases[] = {
      {HitLink("RED FOX", "[", "]"), page("<p>The [red fox] and the reed.</p>")},
      {HitLink("red or fox", "[", "]"), page("<p>The [red] [fox] and the reed.</p>")},
      {HitLink("reed", "[", "]"), page("<p>The red fox and the [reed].</p>")},
      {HitLink("reed", "[", "]", "1&lmfilter_fuzzy=2"), page("<p>The [red] fox and the [reed].</p>")},
      {HitLink("fox", "<mark>", "</mark>"), page("<p>The red <mark>fox</mark> and the reed.</p>")},
      // The link's values are decoded twice: "%2525" in the link becomes '%', "%2541" 'A'.
      {HitLink("fox", "%25", "%41"), page("<p>The red %foxA and the reed.</p>")},
      {HitLink("fox", "<b onclick=\"steal()\"><script>x()</script>", "</b>"),
       page("<p>The red <b>fox</b> and the reed.</p>")},
      {HitLink("fox", "[", std::nullopt), page("<p>The red [fox" + defaultSuffix + " and the reed.</p>")},
      // Terms that come without a value leave the document as it is.
      {"/docs/kvr00000/kvr00001.htm?lmfilter_terms&lmfilter_prefix=%5B", body},
      {HitLink("wolf", "[", "]"), body},
  };
  // The connection is shared, so terms or mark-up kept from one row would show in the next.
  FilterConnection connection;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(connection.Exchange(c.url, Response(body)), FilterReply(c.expected));
  }
  EXPECT_TRUE(CaptureFiles().empty());
}

// The desktop's "open" runs this recorder, which appends the path it is given to a log.
class OpenRecorder {
 public:
  OpenRecorder()
      : script_(FilterLibrary::TempFolder() + "open-recorder.sh"),
        log_(FilterLibrary::TempFolder() + "opened.txt") {
    // The script writes its first argument and a line end. The log's path is in single quotes, so
    // spaces in the temporary folder do no harm.
    WriteFile(script_, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log_ + "'\n");
    fs::permissions(script_, fs::perms::owner_all);
    // The log of an earlier test must go, since the tests compare the whole list of opened paths.
    fs::remove(log_);
    setenv("KAVRA_OPEN_COMMAND", script_.c_str(), 1);
  }
  ~OpenRecorder() { unsetenv("KAVRA_OPEN_COMMAND"); }

  // The paths opened so far, once there are at least count of them (the command runs
  // detached); what there is after ten seconds otherwise.
  std::vector<std::string> WaitFor(size_t count) const {
    std::vector<std::string> lines;
    // 1000 tries with pauses of 10 ms make the ten seconds. The log is read from the start each
    // time. With a count that is already reached the first read returns at once, so an opening
    // that happens later is not noticed by that call.
    for (int tries = 0; tries < 1000; ++tries) {
      lines.clear();
      std::istringstream in(ReadFile(log_));
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      usleep(10 * 1000);
    }
    return lines;
  }

 private:
  std::string script_;
  std::string log_;
};

// A published site with PDF documents, and files outside it.
class FilterPdf : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string temp = FilterLibrary::TempFolder();
    site_ = temp + "site/";
    WriteFile(site_ + "docs/kvr00000/kvr00001.pdf", "%PDF-1.4 not really");
    WriteFile(site_ + "docs/kvr00000/KVR00002.PDF", "%PDF-1.4 not really");
    WriteFile(site_ + "docs/kvr00000/kvr00003.htm", "<p>x</p>");
    // WriteFile creates the parent folder, so this gives the site an index folder that exists but
    // holds no real index.
    WriteFile(site_ + "index/placeholder", "");
    WriteFile(temp + "outside/secret.pdf", "%PDF-1.4 private");
    WriteFile(temp + "outside/index/placeholder", "");
    // The link lies inside the site while its target lies outside. Creating it fails if it already
    // exists, so TearDown has to remove the site after each test.
    fs::create_symlink(temp + "outside/secret.pdf", site_ + "docs/link.pdf");
  }
  void TearDown() override {
    // remove_all deletes the link itself and does not follow it.
    fs::remove_all(site_);
    fs::remove_all(FilterLibrary::TempFolder() + "outside");
  }

  // The request a result page's PDF link makes, answered by the server with the file.
  std::string Open(const std::string& localName, const std::string* index,
                   std::string_view terms = "Tax Law", bool withSite = true,
                   const std::map<std::string, std::string>& variables = {}) {
    // The URL's path is the same for every call; what may be opened depends on the localname and
    // index parameters and on the server variables.
    std::string url = "/docs/kvr00000/kvr00001.pdf?lmfilter_terms=" + UrlEncode(terms) +
                      "&lmfilter_prefix=%255B&lmfilter_suffix=%255D&lmfilter_localname=" +
                      UrlEncode(localName);
    // A null index leaves the parameter out, while a pointer to an empty string sends it without a
    // value. The tests cover both.
    if (index) url += "&lmfilter_index=" + UrlEncode(*index);
    url += "&lmfilter_flags=0&lmfilter_fuzzy=0";
    FilterConnection connection;
    if (withSite) connection.serverVariables["APPL_PHYSICAL_PATH"] = site_;
    // These are set after the site root, so a test could replace that as well.
    for (const auto& [name, value] : variables) connection.serverVariables[name] = value;
    std::string response = Response("%PDF-1.4 body bytes", "Content-Type: application/pdf\r\n");
    // The first cut separates the CR from the LF of the Server line and the second lies in the
    // body. None of the file's bytes may reach the client.
    return connection.Exchange(url, response, {30, response.size() - 6});
  }

  const std::string kNoContent = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n";
  std::string site_;
  // Each test gets a new fixture object, so the recorder is in place, with an empty log, before
  // SetUp runs.
  OpenRecorder recorder_;
};

TEST_F(FilterPdf, AnswersNoContentAndOpensOnlyPdfFilesOfTheSite) {
  const std::string temp = FilterLibrary::TempFolder();
  const std::string siteIndex = site_ + "index";
  const std::string otherIndex = temp + "outside/index";
  const std::string noIndex;
  struct Case {
    std::string localName;
    const std::string* index;
    bool opened;
  };
  // The index must lie inside the site as well: one outside it refuses even a good document. A
  // path is judged by where it really leads, so ".." within the site is accepted and a link out of
  // it is not.
  const Case kCases[] = {
      {site_ + "docs/kvr00000/kvr00001.pdf", &siteIndex, true},
      {site_ + "docs/kvr00000/kvr00001.pdf", nullptr, true},
      {site_ + "docs/kvr00000/kvr00001.pdf", &noIndex, true},
      {site_ + "docs/kvr00000/KVR00002.PDF", &siteIndex, true},  // opened as written
      {site_ + "docs/kvr00000/../kvr00000/kvr00001.pdf", &siteIndex, true},
      {site_ + "docs/kvr00000/kvr00001.pdf", &otherIndex, false},
      {temp + "outside/secret.pdf", &siteIndex, false},
      {site_ + "docs/link.pdf", &siteIndex, false},
      {site_ + "../outside/secret.pdf", &siteIndex, false},
      {site_ + "docs/kvr00000/kvr00003.htm", &siteIndex, false},
      {site_ + "docs/kvr00000/missing.pdf", &siteIndex, false},
      {site_ + "docs/kvr00000", &siteIndex, false},
      {"", &siteIndex, false},
  };
  // The log is never cleared within a test, so the expected list grows along with it and is
  // compared in full after every row.
  std::vector<std::string> opened;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.localName + " " + (c.index ? *c.index : "(no index)"));
    // The answer is the same whether a document opened or not; only the recorder tells the two
    // apart.
    EXPECT_EQ(Open(c.localName, c.index), kNoContent);
    if (c.opened) opened.push_back(c.localName);
    EXPECT_EQ(recorder_.WaitFor(opened.size()), opened);
  }
  // Without the host's site root nothing opens. A last request that opens is then the next
  // one recorded, so no request above opened anything late.
  EXPECT_EQ(Open(site_ + "docs/kvr00000/kvr00001.pdf", nullptr, "x", false), kNoContent);
  opened.push_back(site_ + "docs/kvr00000/kvr00001.pdf");
  Open(site_ + "docs/kvr00000/kvr00001.pdf", nullptr);
  EXPECT_EQ(recorder_.WaitFor(opened.size()), opened);
}

TEST_F(FilterPdf, OpensTheCopyWithTheHitsOfTheIndexedDocument) {
  const std::string document = site_ + "docs/kvr00000/kvr00004.pdf";
  fs::copy_file(KAVRA_FIXTURES "/report.pdf", document);
  EngineIndexJob job{};
  job.structSize = sizeof job;
  std::snprintf(job.indexFolder, sizeof job.indexFolder, "%sindex", site_.c_str());
  job.actionCreate = job.actionAdd = job.replaceExisting = job.createCaseFolding = 1;
  const std::string list = FilterLibrary::TempFolder() + "documents.lst";
  WriteFile(list, document + "\n");
  std::snprintf(job.documents.listFile, sizeof job.documents.listFile, "%s", list.c_str());
  // It starts at -1 so that a call that leaves the status unset fails the check below.
  int16_t status = -1;
  EngineIndex(&job, &status);
  ASSERT_EQ(status, 0);

  const std::string index = site_ + "index";
  EXPECT_EQ(Open(document, &index, "KIWI"), kNoContent);
  std::vector<std::string> opened = recorder_.WaitFor(1);
  ASSERT_EQ(opened.size(), 1u);
  // The path must be that of a new file in the filter's work folder, leaving the published
  // document untouched. The "/Highlight" annotation in it shows that the hits were written into
  // the copy.
  EXPECT_NE(opened[0], document);
  EXPECT_EQ(fs::path(opened[0]).parent_path(), fs::path(FilterLibrary::TempFolder() + "dtsearch"));
  EXPECT_NE(ReadFile(opened[0]).find("/Highlight"), std::string::npos);
}

// Another site's page cannot start the reader: the browser tells where a request comes from.
TEST_F(FilterPdf, ARequestFromAnotherSiteOpensNothing) {
  const std::string document = site_ + "docs/kvr00000/kvr00001.pdf";
  struct Case {
    std::map<std::string, std::string> variables;
    bool opened;
  };
  // The origin must match the host including the port, so 8081 against 8080 is refused. A request
  // that brings neither header is let through. The accepted rows come last, so a refused request
  // that opened something late would upset one of their lists.
  const Case kCases[] = {
      {{{"HTTP_SEC_FETCH_SITE", "cross-site"}}, false},
      {{{"HTTP_SEC_FETCH_SITE", "same-site"}}, false},  // another port of this computer
      {{{"HTTP_HOST", "127.0.0.1:8080"}, {"HTTP_ORIGIN", "http://rebound.example"}}, false},
      {{{"HTTP_HOST", "127.0.0.1:8080"}, {"HTTP_ORIGIN", "null"}}, false},
      {{{"HTTP_HOST", "127.0.0.1:8080"}, {"HTTP_ORIGIN", "http://127.0.0.1:8081"}}, false},
      {{{"HTTP_SEC_FETCH_SITE", "same-origin"}}, true},  // a link of a result page
      {{{"HTTP_SEC_FETCH_SITE", "none"}}, true},         // typed or bookmarked
      {{{"HTTP_HOST", "127.0.0.1:8080"}, {"HTTP_ORIGIN", "http://127.0.0.1:8080"}}, true},
      {{}, true},
  };
  std::vector<std::string> opened;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.variables));
    std::string answer = Open(document, nullptr, "Tax Law", true, c.variables);
    if (c.opened) {
      EXPECT_EQ(answer, kNoContent);
      opened.push_back(document);
    } else {
      // Only the status line is compared, which leaves the rest of the refusal open.
      EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 403 Forbidden");
    }
    EXPECT_EQ(recorder_.WaitFor(opened.size()), opened);
  }
}

// A record left by an earlier search names a stale copy of this very document.
TEST_F(FilterPdf, NeverOpensACopyLeftByAnEarlierSearch) {
  const std::string document = site_ + "docs/kvr00000/kvr00001.pdf";
  const std::string stale = FilterLibrary::TempFolder() + "stale-copy.pdf";
  WriteFile(stale, "%PDF-1.4 old hits");
  // The record names the document on its first line and the copy on its second. The index folder
  // holds only a placeholder, so no new copy is expected, and the filter must open the document
  // itself rather than take the path it finds here.
  WriteFile(FilterLibrary::TempFolder() + "~dtpdf.tmp", document + "\n" + stale + "\n");
  const std::string index = site_ + "index";
  EXPECT_EQ(Open(document, &index), kNoContent);
  EXPECT_EQ(recorder_.WaitFor(1), std::vector<std::string>{document});
}

}  // namespace
