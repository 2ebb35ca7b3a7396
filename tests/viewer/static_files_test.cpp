// The site's static files through a running kavra-viewer, with no extension and no filter.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "hosts/viewer/http_text.h"
#include "platform/shell/content_types.h"
#include "tests/viewer/viewer_test_support.h"

namespace viewer_test {
namespace {

class StaticFilesTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = MakeFixtureSite(TempFolder() + "/static");
    std::string error;
    viewer_ = ViewerProcess::Start({site_, "--port", "0", "--no-extension", "--no-filter"}, &error);
    ASSERT_NE(viewer_, nullptr) << error;
  }
  // Ends the server with the suite; left to the static pointer, it would last until the program
  // exits.
  static void TearDownTestSuite() { viewer_.reset(); }

  // Port 0 lets the system choose, so the number is known only from the running process.
  static int port() { return viewer_->port(); }

  static std::string site_;
  static std::unique_ptr<ViewerProcess> viewer_;
};

std::string StaticFilesTest::site_;
std::unique_ptr<ViewerProcess> StaticFilesTest::viewer_;

TEST_F(StaticFilesTest, ServesEachTypeWithItsContentType) {
  struct Case {
    const char* name;
    const char* type;
  };
  // The whole header is compared, charset included. UPPER.HTM shows that the case of the ending
  // does not matter; a.bin and blob.bin share an ending and differ only by their bytes.
  const Case kCases[] = {
      {"a.html", "text/html"},
      {"UPPER.HTM", "text/html"},
      {"a.txt", "text/plain; charset=utf-8"},
      {"a.pdf", "application/pdf"},
      {"a.doc", "application/msword"},
      {"a.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"a.ppt", "application/vnd.ms-powerpoint"},
      {"a.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"a.jpg", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.gif", "image/gif"},
      {"a.png", "image/png"},
      {"a.svg", "image/svg+xml"},
      {"a.css", "text/css; charset=utf-8"},
      {"a.json", "application/json; charset=utf-8"},
      {"a.odt", "application/vnd.oasis.opendocument.text"},
      {"a.py", "text/x-python; charset=utf-8"},
      // Names the database does not know: text by their bytes, else unknown.
      {"a.bin", "text/plain; charset=utf-8"},
      {"noextension", "text/plain; charset=utf-8"},
      {"blob.bin", "application/octet-stream"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto response = Get(port(), std::string("/types/") + c.name);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->Header("Content-Type"), c.type);
    EXPECT_EQ(response->body, ReadFile(site_ + "/types/" + c.name));
  }
  // JavaScript under the name the system's database gives it (text/javascript on newer ones).
  auto script = Get(port(), "/types/a.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->Header("Content-Type"), shell::ContentTypeNames("text/javascript")[0] + "; charset=utf-8");
  // A file larger than one piece arrives whole.
  auto large = Get(port(), "/large.bin");
  ASSERT_TRUE(large);
  EXPECT_EQ(large->body, ReadFile(site_ + "/large.bin"));
}

// Text goes out in the charset the engine reads it in: the browser would take a UTF-8 file
// without one for Windows-1252 ("MÃ¼ller"). HTML and XML name their own.
TEST_F(StaticFilesTest, TextNamesTheCharsetOfItsBytes) {
  // Puts the first byte beyond ASCII of late.csv at offset 10003, after 10000 letters and "caf".
  const std::string ascii(10000, 'a');
  // Some literals are split after a \x escape because the letters that follow, as in "caf", are
  // hex digits and would be read as part of it. wide.txt gives its length, 10, since it holds zero
  // bytes and would otherwise end at the first one. The \xFC and \xE9 of the windows-1252 cases
  // are not valid UTF-8 where they stand.
  struct Case {
    const char* name;
    std::string bytes;
    const char* type;
  } const kCases[] = {
      {"notes.md", "Jonas M\xC3\xBCller\xE2\x80\x99s na\xC3\xAFve caf\xC3\xA9\n", "text/markdown; charset=utf-8"},
      {"legacy.txt", "Z\xFCrich \x93quoted\x94\r\n", "text/plain; charset=windows-1252"},
      {"LICENCE-kiwi", "Caf\xE9 Orchard\n", "text/plain; charset=windows-1252"},
      {"tool.py", "# plain ASCII\n", "text/x-python; charset=utf-8"},
      {"data.json", "{\"name\": \"M\xC3\xBCller\"}\n", "application/json; charset=utf-8"},
      // The whole head counts, not its first block.
      {"late.csv", ascii + "caf\xE9\n", "text/csv; charset=windows-1252"},
      {"marked.txt", "\xEF\xBB\xBF" "caf\xC3\xA9", "text/plain; charset=utf-8"},
      {"wide.txt", std::string("\xFF\xFE" "c\0a\0f\0\xE9\0", 10), "text/plain; charset=utf-16le"},
      {"page.htm", "<p>caf\xC3\xA9</p>\n", "text/html"},
      {"drawing.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n", "image/svg+xml"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile(site_ + "/charset/" + c.name, c.bytes);
    auto response = Get(port(), std::string("/charset/") + c.name);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->Header("Content-Type"), c.type);
    // The charset is only named: the bytes go out unconverted, with any byte order mark still in
    // front.
    EXPECT_EQ(response->body, c.bytes);
  }
}

TEST_F(StaticFilesTest, FoldersServeTheirIndex) {
  auto root = Get(port(), "/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, 200);
  EXPECT_EQ(root->Header("Content-Type"), "text/html");
  EXPECT_EQ(root->body, ReadFile(site_ + "/index.htm"));

  auto docs = Get(port(), "/docs/");
  ASSERT_TRUE(docs);
  EXPECT_EQ(docs->body, ReadFile(site_ + "/docs/index.htm"));

  // Without its '/', relative links inside would go wrong: redirect to add it.
  auto bare = Get(port(), "/docs?x=1");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 301);
  // The query must survive the redirect, behind the added '/'.
  EXPECT_EQ(bare->Header("Location"), "/docs/?x=1");

  // A folder without an index answers as a missing page does, not with a list of its files.
  auto no_index = Get(port(), "/types/");
  ASSERT_TRUE(no_index);
  EXPECT_EQ(no_index->status, 404);
}

TEST_F(StaticFilesTest, DecodesNamesAndFollowsLinksInside) {
  struct Case {
    const char* target;
    const char* file;
  };
  // %25 decodes to '%', while the '%' in "/100%.htm" starts no valid escape and stays as it is, so
  // both name one file. An encoded '/' separates folders like a plain one, and "." and empty parts
  // drop out.
  const Case kCases[] = {
      {"/with%20space.htm", "with space.htm"},
      {"/100%25.htm", "100%.htm"},
      {"/100%.htm", "100%.htm"},
      {"/inside.htm", "page.htm"},
      {"/page.htm?query=ignored", "page.htm"},
      {"/./docs//kvr00000/kvr00001.htm", "docs/kvr00000/kvr00001.htm"},
      {"/docs%2fkvr00000%2Fkvr00001.htm", "docs/kvr00000/kvr00001.htm"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    auto response = Get(port(), c.target);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, ReadFile(site_ + "/" + c.file));
  }
}

TEST_F(StaticFilesTest, NothingOutsideTheSiteIsServed) {
  // Decoding happens once: %252e becomes the text %2e, not a dot, and so names a file that does
  // not exist. %5c is a backslash and %00 a zero byte.
  const char* kTargets[] = {
      "/../outside/secret.txt",
      "/%2e%2e/outside/secret.txt",
      "/%2E%2E%2Foutside%2Fsecret.txt",
      "/docs/%2e%2e/%2e%2e/outside/secret.txt",
      "/docs/../index.htm",  // '..' is refused even where it would stay inside
      "/..%5coutside%5csecret.txt",
      "/..\\outside\\secret.txt",
      "/out.htm",            // a relative link out
      "/absolute.htm",       // an absolute link out
      "/outdir/secret.txt",  // a linked folder out
      "/%2Fetc%2Fpasswd",
      "//etc/passwd",
      "/index.htm%00.txt",
      "/%00",
      "etc/passwd",
      "/fifo.htm",           // not a regular file: must neither hang nor be served
      "/missing.htm",
      "/%252e%252e/outside/secret.txt",
  };
  for (const char* target : kTargets) {
    SCOPED_TRACE(target);
    auto response = Get(port(), target);
    ASSERT_TRUE(response);
    // The same status as for /missing.htm, so the answer does not tell that something exists
    // there. The body is searched as well, since a 404 could still carry the file's text.
    EXPECT_EQ(response->status, 404);
    EXPECT_EQ(response->body.find("SECRET"), std::string::npos);
    EXPECT_EQ(response->body.find("root:"), std::string::npos);
  }
}

TEST_F(StaticFilesTest, HeadSendsTheHeadOnly) {
  HttpConnection connection(port());
  ASSERT_TRUE(connection.Send(RequestText("HEAD", "/page.htm")));
  // Content-Length announces a body that never comes, so the reader must be told not to wait for
  // it.
  auto head = connection.Read(10000, /*head_only=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Header("Content-Length"), std::to_string(ReadFile(site_ + "/page.htm").size()));
  // Had a body followed, it would be read as this response.
  ASSERT_TRUE(connection.Send(RequestText("GET", "/types/a.txt")));
  // This works only on the same connection, where stray bytes of a body would stand before the
  // status line.
  auto next = connection.Read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(next->body, ReadFile(site_ + "/types/a.txt"));
}

// A re-publish puts new copies in place, which may carry an older time than the pages they
// replace: the browser's copy is judged by the file's tag, and it must ask again each time.
TEST_F(StaticFilesTest, AReplacedPageIsNeverAnsweredNotModified) {
  auto first = Get(port(), "/page.htm");
  ASSERT_TRUE(first);
  // no-cache lets the browser keep its copy but makes it ask before each use.
  EXPECT_EQ(first->Header("Cache-Control").value_or(""), "no-cache");
  const std::string tag = first->Header("ETag").value_or("");
  const std::string modified = first->Header("Last-Modified").value_or("");
  // With an empty tag the requests below would test nothing.
  ASSERT_NE(tag, "");

  auto current = Get(port(), "/page.htm", "If-None-Match: " + tag + "\r\n");
  ASSERT_TRUE(current);
  EXPECT_EQ(current->status, 304);

  const std::string path = site_ + "/page.htm";
  const std::string replacement = "<html><body>the page of the next publish</body></html>";
  {
    // The inner block closes the stream before the time is set. Bytes still buffered would
    // otherwise be written later, and give the file a new time.
    std::ofstream out(path + ".next", std::ios::binary);
    out << replacement;
  }
  // The time is taken from the old page, so this must come before the rename. The new page is then
  // a day older than the one it replaces.
  std::filesystem::last_write_time(path + ".next", std::filesystem::last_write_time(path) - std::chrono::hours(24));
  // A rename within one folder swaps the page in one step: a request finds the old file or the new
  // one, never half of it.
  std::filesystem::rename(path + ".next", path);

  // By date alone this would be a 304, as the new file is older than the date sent. The tag no
  // longer matches, and it must outweigh the date.
  auto after = Get(port(), "/page.htm", "If-None-Match: " + tag + "\r\nIf-Modified-Since: " + modified + "\r\n");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
  EXPECT_EQ(after->body, replacement);
  EXPECT_NE(after->Header("ETag").value_or(""), tag);
}

TEST_F(StaticFilesTest, AnswersNotModifiedToACurrentCopy) {
  auto first = Get(port(), "/page.htm");
  ASSERT_TRUE(first);
  // The server's own text is sent back, so the first case checks that an equal time counts as
  // current.
  std::string modified = first->Header("Last-Modified").value_or("");
  ASSERT_NE(modified, "");

  struct Case {
    std::string since;
    int status;
  };
  // No tag is sent here, so the date alone decides. A date at or after the file's time gives 304,
  // an earlier one 200; text that is no date is ignored and the page sent whole.
  const Case kCases[] = {
      {modified, 304},
      {"Fri, 01 Jan 2100 00:00:00 GMT", 304},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 200},
      {"", 200},  // empty: ignored
      {"not a date", 200},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.since);
    auto response = Get(port(), "/page.htm", "If-Modified-Since: " + c.since + "\r\n");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    // A 304 has no body: the client is to use the copy it holds.
    EXPECT_EQ(response->body, c.status == 304 ? "" : first->body);
  }
}

TEST_F(StaticFilesTest, KeepsConnectionsAsTheClientAsks) {
  // Two requests in one write: two answers, in order.
  HttpConnection pipelined(port());
  ASSERT_TRUE(pipelined.Send(RequestText("GET", "/types/a.txt") + RequestText("GET", "/page.htm")));
  auto first = pipelined.Read();
  auto second = pipelined.Read();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body, ReadFile(site_ + "/types/a.txt"));
  EXPECT_EQ(second->body, ReadFile(site_ + "/page.htm"));
  // HTTP/1.1 keeps the connection unless told otherwise. A short wait that sees no close stands
  // for that, here and at the end.
  EXPECT_FALSE(pipelined.WaitForClose(300));

  HttpConnection closing(port());
  ASSERT_TRUE(closing.Send(RequestText("GET", "/page.htm", "Connection: close\r\n")));
  auto closed = closing.Read();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->Header("Connection"), "close");
  EXPECT_TRUE(closing.WaitForClose());

  // HTTP/1.0 is the other way round: without a Connection header the server closes after the
  // answer.
  HttpConnection old(port());
  ASSERT_TRUE(old.Send("GET /page.htm HTTP/1.0\r\n\r\n"));
  ASSERT_TRUE(old.Read());
  EXPECT_TRUE(old.WaitForClose());

  HttpConnection old_kept(port());
  ASSERT_TRUE(old_kept.Send("GET /page.htm HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  auto kept = old_kept.Read();
  ASSERT_TRUE(kept);
  // A 1.0 client expects a close by default, so the server must say that it keeps the connection.
  EXPECT_EQ(kept->Header("Connection"), "keep-alive");
  EXPECT_FALSE(old_kept.WaitForClose(300));
}

TEST_F(StaticFilesTest, RefusesOtherMethodsAndSearchWithoutTheExtension) {
  auto post = Exchange(port(), RequestText("POST", "/page.htm", "", "a=1"));
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  // A 405 has to name the methods that are allowed.
  EXPECT_EQ(post->Header("Allow"), "GET, HEAD");

  // With --no-extension this address is just a file that the site does not have.
  auto search = Get(port(), "/search.dll?SearchEx?q=fox");
  ASSERT_TRUE(search);
  EXPECT_EQ(search->status, 404);
}

}  // namespace
}  // namespace viewer_test
