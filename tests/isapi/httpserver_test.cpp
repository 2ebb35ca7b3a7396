/*
 * Checks an ISAPI-style command server at three levels: the parse map that resolves command names,
 * CallFunction that turns a query into a typed handler call, and HttpExtensionProc that turns the
 * outcome into an HTTP response. Home, Search and Find log their converted arguments as text in a
 * shared vector, so a test can compare which handler ran and what it received. Dispatch goes
 * straight to CallFunction, while Serve goes through an in-process host that supplies the control
 * block and collects status, headers and body.
 */
#include "platform/isapi/httpserver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/isapi_host.h"

namespace {

// A base with a default command and a derived server whose map chains to it, the way the
// search extension's servers are stacked.
class BaseServer : public CHttpServer {
 public:
  // Virtual, so a call through the base class reaches the map of the object's real class;
  // TestServer overrides it again to make its own commands reachable.
  const CHttpParseMap* GetParseMap() const override { return &ParseMap(); }
  static const CHttpParseMap& ParseMap() {
    // Built on first use, and the parent's map is fetched through its own accessor, so the order
    // of static initialisation does not matter. The last argument names the command to run when a
    // request names none.
    static const CHttpParseMap map(&CHttpServer::ParseMap(),
                                   {ParseCommand<ITS_EMPTY>("Home", &BaseServer::Home)}, "Home");
    return map;
  }
  void Home(CHttpServerContext* ctx) {
    calls.push_back("Home()");
    // Adds the text/html Content-Type header that the response test later expects.
    StartContent(ctx);
    *ctx << "home page";
  }
  // Grows over the server's lifetime, so tests that reuse one server see the earlier calls too.
  std::vector<std::string> calls;
};

class TestServer : public BaseServer {
 public:
  const CHttpParseMap* GetParseMap() const override { return &ParseMap(); }
  static const CHttpParseMap& ParseMap() {
    // The parameter string lists names in the order of the ITS_ types and the handler's arguments,
    // so the three must change together. "num=30" supplies a default: Find?q=a arrives as
    // Find(a,30). No default command is given here, which leaves the base's "Home" in force.
    static const CHttpParseMap map(
        &BaseServer::ParseMap(),
        {
            ParseCommand<ITS_PSTR, ITS_I4, ITS_I4, ITS_I4>("Search", &TestServer::Search,
                                                           "q pos natural num"),
            ParseCommand<ITS_PSTR, ITS_I4>("Find", &TestServer::Find, "q num=30"),
            ParseCommand<ITS_EMPTY>("Fail", &TestServer::Fail),
        });
    return map;
  }
  void Search(CHttpServerContext* ctx, const char* q, int32_t pos, int32_t natural,
              int32_t num) {
    calls.push_back("Search(" + std::string(q) + "," + std::to_string(pos) + "," +
                    std::to_string(natural) + "," + std::to_string(num) + ")");
    *ctx << "results";
  }
  void Find(CHttpServerContext*, const char* q, int32_t num) {
    calls.push_back("Find(" + std::string(q) + "," + std::to_string(num) + ")");
  }
  // Writes before it throws, so the test can tell that output already produced is discarded.
  void Fail(CHttpServerContext* ctx) {
    *ctx << "partial";
    throw std::runtime_error("handler failed");
  }
};

// CallFunction takes mutable char pointers, so the literals are copied into strings first. A null
// argument stays null instead of becoming "", which keeps both cases testable.
int Dispatch(TestServer& server, const char* query, const char* command) {
  CHttpServerContext ctx;
  std::string q = query ? query : "", c = command ? command : "";
  return server.CallFunction(&ctx, query ? q.data() : nullptr, command ? c.data() : nullptr);
}

TEST(ParseMapTest, FindsCommandsThroughTheChainIgnoringCase) {
  const CHttpParseMap& map = TestServer::ParseMap();
  ASSERT_NE(map.Find("search"), nullptr);
  EXPECT_EQ(map.Find("search")->command, "Search");
  ASSERT_NE(map.Find("HOME"), nullptr);  // from the base map
  EXPECT_EQ(map.Find("Missing"), nullptr);
  // Inherited through the chain: TestServer's map sets no default, BaseServer's does, and the root
  // map has none.
  EXPECT_STREQ(map.DefaultCommand(), "Home");
  EXPECT_EQ(CHttpServer::ParseMap().DefaultCommand(), nullptr);
}

// Each row gives the query, the separately passed command, the expected code and the logged call.
// Named arguments are placed first and bare ones fill the gaps in declared order: in
// Search?num=7&x&2&natural=1, x and 2 become q and pos, giving Search(x,2,1,7). A command that
// needs arguments but gets none at all yields callMissingParams; one that gets some but lacks a
// required one yields callParamRequired.
TEST(CallFunctionTest, ConvertsArgumentsOrFailsWithTheRightCode) {
  struct Case {
    const char* query;
    const char* command;
    int result;
    const char* call;  // what the handler saw, "" when none ran
  } const kCases[] = {
      // The command: none (default), by name, before '?' or '&', via MfcISAPICommand.
      {"", nullptr, CHttpServer::callOK, "Home()"},
      {nullptr, nullptr, CHttpServer::callOK, "Home()"},
      {"home", nullptr, CHttpServer::callOK, "Home()"},
      {"Search?q=kiwi&pos=10&natural=1&num=25", nullptr, CHttpServer::callOK,
       "Search(kiwi,10,1,25)"},
      {"Search&q=kiwi&pos=10&natural=1&num=25", nullptr, CHttpServer::callOK,
       "Search(kiwi,10,1,25)"},
      {"MfcISAPICommand=Search&q=a&pos=0&natural=0&num=5", nullptr, CHttpServer::callOK,
       "Search(a,0,0,5)"},
      {"mfcisapicommand=Find&q=a", nullptr, CHttpServer::callOK, "Find(a,30)"},
      // POST: the command comes separately, the query holds only arguments.
      {"q=a&pos=0&natural=0&num=5", "Search", CHttpServer::callOK, "Search(a,0,0,5)"},
      {"q=a", "MfcISAPICommand=Find", CHttpServer::callOK, "Find(a,30)"},
      // Arguments: by position, by name in any order and case, decoded, mixed, defaults.
      {"Search?kiwi%20pie&0&1&30", nullptr, CHttpServer::callOK, "Search(kiwi pie,0,1,30)"},
      {"Search?NUM=7&natural=0&Pos=-3&q=a+b%26c", nullptr, CHttpServer::callOK,
       "Search(a b&c,-3,0,7)"},
      {"Search?num=7&x&2&natural=1", nullptr, CHttpServer::callOK, "Search(x,2,1,7)"},
      {"Find?q=%22quoted%22&num=+4", nullptr, CHttpServer::callOK, "Find(\"quoted\",4)"},
      {"Find?q=\"a&b\"", nullptr, CHttpServer::callOK, "Find(a&b,30)"},
      {"Find?q=x&&num=2&", nullptr, CHttpServer::callOK, "Find(x,2)"},
      // Failures.
      {"Nope?q=1", nullptr, CHttpServer::callBadCommand, ""},
      {"q=a", "Nope", CHttpServer::callBadCommand, ""},
      {"Search?q=a&pos=0&natural=0", nullptr, CHttpServer::callParamRequired, ""},
      {"Search", nullptr, CHttpServer::callMissingParams, ""},
      {"Find?num=3", nullptr, CHttpServer::callParamRequired, ""},
      {"Find?a&3&extra", nullptr, CHttpServer::callBadParamCount, ""},
      {"Home?x=1", nullptr, CHttpServer::callBadParamCount, ""},
      {"Find?q=a&color=red", nullptr, CHttpServer::callBadParam, ""},
      {"Find?q=a&q=b", nullptr, CHttpServer::callBadParam, ""},
      {"Find?q=a&num=3x", nullptr, CHttpServer::callBadParam, ""},
      {"Find?q=a&num=", nullptr, CHttpServer::callBadParam, ""},
      {"Find?q=a&num=2147483648", nullptr, CHttpServer::callBadParam, ""},
      {"Find?q=\"open", nullptr, CHttpServer::callMissingQuote, ""},
      // Arguments with no command name run the default command, which takes none.
      {"q=a&pos=1", nullptr, CHttpServer::callBadParamCount, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.query ? c.query : "(null)") + " / " +
                 (c.command ? c.command : "(null)"));
    // A fresh server for each row, so its log holds that row's calls alone.
    TestServer server;
    EXPECT_EQ(Dispatch(server, c.query, c.command), c.result);
    // Calling front() on an empty vector is undefined, so "no handler ran" is mapped to "" first.
    std::string call = server.calls.empty() ? "" : server.calls.front();
    EXPECT_EQ(call, c.call);
    EXPECT_LE(server.calls.size(), 1u);
  }
}

// Both ends of int32_t must convert exactly, while a number too long even for 64 bits must be
// rejected, not wrapped. The rejected query must not reach Find, hence two logged calls for three
// dispatches.
TEST(CallFunctionTest, NumbersAtTheEdgesOf32Bits) {
  TestServer server;
  EXPECT_EQ(Dispatch(server, "Find?q=a&num=2147483647", nullptr), CHttpServer::callOK);
  EXPECT_EQ(Dispatch(server, "Find?q=a&num=-2147483648", nullptr), CHttpServer::callOK);
  EXPECT_EQ(Dispatch(server, "Find?q=a&num=99999999999999999999999", nullptr),
            CHttpServer::callBadParam);
  ASSERT_EQ(server.calls.size(), 2u);
  EXPECT_EQ(server.calls[0], "Find(a,2147483647)");
  EXPECT_EQ(server.calls[1], "Find(a,-2147483648)");
}

TEST(CallFunctionTest, CreatesTheStreamBeforeLookingUpTheCommand) {
  TestServer server;
  CHttpServerContext ctx;
  std::string query = "Nope";
  EXPECT_EQ(server.CallFunction(&ctx, query.data(), nullptr), CHttpServer::callBadCommand);
  // The stream exists although the command was unknown, and with no context at all the missing
  // stream is reported ahead of the bad command.
  EXPECT_NE(ctx.m_pStream, nullptr);
  EXPECT_EQ(server.CallFunction(nullptr, query.data(), nullptr), CHttpServer::callNoStream);
}

TEST(ContextTest, WritesGoToTheStreamOrNowhere) {
  CHttpServerContext ctx;
  ctx << "lost";  // no stream yet
  CHtmlStream* stream = ctx.CreateStream();
  // A second request returns the same stream, so creating it again cannot discard text already
  // written.
  EXPECT_EQ(ctx.CreateStream(), stream);
  // Covers the text, view and number overloads; a null C string adds nothing, which leaves "ab42".
  ctx << "a" << std::string_view("b") << 42L << static_cast<const char*>(nullptr);
  EXPECT_EQ(stream->str(), "ab42");

  CHttpServer server;
  server.StartContent(&ctx);
  // The header is passed without a line end, and AddHeader supplies the CRLF.
  server.AddHeader(&ctx, "X-One: 1");
  EXPECT_EQ(ctx.GetHeaders(), "Content-Type: text/html\r\nX-One: 1\r\n");
}

// ---- HttpExtensionProc through the in-process host --------------------------------------

testhost::Response Serve(CHttpServer& server, const testhost::Request& request) {
  return testhost::Call([&](EXTENSION_CONTROL_BLOCK* ecb) { return server.HttpExtensionProc(ecb); },
                        request);
}

TEST(ExtensionProcTest, SendsStatusHeadersAndBodyOfTheHandler) {
  TestServer server;
  testhost::Request request;
  request.query = "Home";
  testhost::Response response = Serve(server, request);
  EXPECT_EQ(response.result, DWORD{HSE_STATUS_SUCCESS});
  EXPECT_EQ(response.heads, 1);
  EXPECT_EQ(response.statusText, "200 OK");
  EXPECT_EQ(response.Header("Content-Type"), "text/html");
  EXPECT_EQ(response.Header("Content-Length"), "9");
  EXPECT_EQ(response.body, "home page");

  // HEAD must report the length a GET would have, the 9 characters of "home page", while sending
  // no body.
  request.method = "HEAD";
  response = Serve(server, request);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.Header("Content-Length"), "9");
  EXPECT_EQ(response.body, "");
}

TEST(ExtensionProcTest, GetPassesTheQueryAndPostTheBodyWithTrailingBlanksCut) {
  TestServer server;
  testhost::Request get;
  get.query = "Find?q=kiwi \r\n";
  EXPECT_EQ(Serve(server, get).status, 200);

  testhost::Request post;
  post.method = "POST";
  // For POST the query carries only the command name, and the body carries the arguments.
  post.query = "Find";
  post.body = "q=apple&num=5\t \r\n";
  EXPECT_EQ(Serve(server, post).status, 200);

  // A body with a NUL ends there, never past the bytes the block holds.
  post.body = std::string("q=pear\0&num=x", 13);
  // The explicit length 13 keeps the bytes after the NUL, where a plain literal would stop. If
  // they were read, num=x would fail to convert; cut at the NUL, q is pear and num takes its
  // default 30.
  EXPECT_EQ(Serve(server, post).status, 200);

  EXPECT_EQ(server.calls, (std::vector<std::string>{"Find(kiwi,30)", "Find(apple,5)", "Find(pear,30)"}));
}

// Skips parsing and returns a chosen code, so the mapping from result to status can be tested
// without finding a query that provokes each one.
class FixedResultServer : public CHttpServer {
 public:
  explicit FixedResultServer(int result) : result_(result) {}
  int CallFunction(CHttpServerContext* ctx, char*, char*) override {
    // This override replaces the CallFunction that would have created the stream; without this
    // line the text below would go nowhere and the 200 case would fail.
    ctx->CreateStream();
    *ctx << "handler text";
    return result_;
  }

 private:
  int result_;
};

TEST(ExtensionProcTest, MapsEveryResultToItsStatus) {
  // Plain numbers pin the values of the result codes themselves. 42 lies outside the listed codes
  // and must fall back to 500.
  const struct {
    int result;
    int status;
  } kCases[] = {{0, 200}, {1, 400}, {2, 400}, {3, 501}, {4, 500},
                {5, 204}, {6, 500}, {7, 500}, {8, 400}, {42, 500}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.result);
    FixedResultServer server(c.result);
    testhost::Response response = Serve(server, {});
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.heads, 1);
    // On an error the handler's text is dropped.
    EXPECT_EQ(response.body.find("handler text") != std::string::npos, c.status == 200);
    if (c.status == 204) {
      EXPECT_EQ(response.body, "");
    }
  }
}

TEST(ExtensionProcTest, UnknownMethodsAndFailingHandlersGetAnErrorStatus) {
  TestServer server;
  testhost::Request request;
  request.method = "DELETE";
  EXPECT_EQ(Serve(server, request).status, 501);
  // The method is refused before any handler runs.
  EXPECT_TRUE(server.calls.empty());

  request.method = "GET";
  request.query = "Fail";
  testhost::Response response = Serve(server, request);
  // The exception must be caught inside HttpExtensionProc and become a 500, with the "partial"
  // text dropped.
  EXPECT_EQ(response.result, DWORD{HSE_STATUS_ERROR});
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "");

  EXPECT_EQ(server.HttpExtensionProc(nullptr), DWORD{HSE_STATUS_ERROR});
}

TEST(ExtensionProcTest, ToleratesABlockWithoutTexts) {
  TestServer server;
  testhost::Response response = testhost::Call(
      [&](EXTENSION_CONTROL_BLOCK* ecb) {
        // The pointers are cleared after the host has filled the block, just before the call. A
        // null query then counts as no command, so the default Home runs.
        ecb->lpszMethod = nullptr;
        ecb->lpszQueryString = nullptr;
        ecb->lpbData = nullptr;
        return server.HttpExtensionProc(ecb);
      },
      {});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "home page");
}

TEST(ExtensionVersionTest, ReportsTheInterfaceVersion) {
  CHttpServer server;
  HSE_VERSION_INFO info;
  // Filled with a non-zero byte so that the checks below pass only if the fields were really
  // written; an untouched description would not read as "".
  std::memset(&info, 'x', sizeof info);
  EXPECT_TRUE(server.GetExtensionVersion(&info));
  EXPECT_EQ(info.dwExtensionVersion, DWORD{HSE_VERSION});
  EXPECT_STREQ(info.lpszExtensionDesc, "");
  EXPECT_FALSE(server.GetExtensionVersion(nullptr));
}

}  // namespace
