#include "search/server/form_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "search/engine/file_util.h"
#include "tests/support/isapi_host.h"
#include "tests/support/temp_dir.h"

namespace {

// Records what reaches the second dispatch path, while the request's list is alive.
class RecordingServer : public CFormServer {
 public:
  int OnUnknownCommand(CHttpServerContext* ctx, const char* command, CParamList* params) override {
    std::string call = std::string(command) + "[";
    for (CParam* p = params->First(); p; p = params->Next()) {
      if (call.back() != '[') call += ',';
      call += p->GetName() + "=" + p->GetValue();
    }
    calls.push_back(call + "]");
    *ctx << "served";
    return result;
  }
  std::vector<std::string> calls;
  int result = callOK;
};

testhost::Response Serve(CHttpServer& server, const testhost::Request& request) {
  return testhost::Call([&](EXTENSION_CONTROL_BLOCK* ecb) { return server.HttpExtensionProc(ecb); },
                        request);
}

testhost::Request Get(const std::string& query) {
  testhost::Request request;
  request.query = query;
  return request;
}

testhost::Request Post(const std::string& query, const std::string& body) {
  testhost::Request request;
  request.method = "POST";
  request.query = query;
  request.body = body;
  return request;
}

TEST(FormServerDispatchTest, SplitsWhatTheParseMapCannotServe) {
  const struct {
    testhost::Request request;
    int status;
    const char* call;  // "" when OnUnknownCommand is not reached
  } kCases[] = {
      {Get("SearchEx?q=x"), 200, "SearchEx[q=x]"},
      {Get("SearchEx?q=a+b&pos=30"), 200, "SearchEx[q=a b,pos=30]"},
      {Get("SearchEx&q=x"), 200, "SearchEx[q=x]"},
      {Get("MfcISAPICommand=SearchRange&fieldName=year"), 200, "SearchRange[fieldName=year]"},
      {Get("mfcisapicommand=SearchEx"), 200, "SearchEx[]"},
      // An empty command name is no name: the default command runs.
      {Get("MfcISAPICommand="), 200, ""},
      {Post("SearchEx", "q=a&pos=0"), 200, "SearchEx[q=a,pos=0]"},
      {Post("SearchEx", "q=kiwi&num=10 \r\n"), 200, "SearchEx[q=kiwi,num=10]"},
      {Post("SearchEx", "MfcISAPICommand=SearchRange&after=3"), 200, "SearchRange[after=3]"},
      // A paging link: the first '?' separates, later ones belong to the parameters.
      {Get("SearchEx?q=what?&pos=30"), 200, "SearchEx[q=what?,pos=30]"},
      // '?' before the first '&' wins; an '&' before '?' wins.
      {Get("SearchEx&q=a?b"), 200, "SearchEx[q=a?b]"},
      // No command name: parameters before any separator.
      {Get("q=x&pos=1"), 200, "[q=x,pos=1]"},
      {Get("q=x"), 200, "q=x[]"},
      {Get("a=b?"), 200, "a=b[]"},
      // The default command takes no parameters, so they go the second way.
      {Get("Default?x=1"), 200, "Default[x=1]"},
      // No '=' at all: nothing to split, nothing is called.
      {Get("SearchEx"), 501, ""},
      {Get("SearchEx?"), 501, ""},
      {Post("SearchEx", ""), 501, ""},
      // A quote error in the parameters.
      {Get("SearchEx?q='a&b'"), 500, ""},
      {Post("SearchEx", "'q'=1"), 500, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.request.method + " " + c.request.query + " / " + c.request.body);
    RecordingServer server;
    testhost::Response response = Serve(server, c.request);
    EXPECT_EQ(response.status, c.status);
    std::string call = server.calls.empty() ? "" : server.calls.front();
    EXPECT_EQ(call, c.call);
    EXPECT_LE(server.calls.size(), 1u);
    if (*c.call) {
      EXPECT_EQ(response.body, "served");
    }
  }
}

TEST(FormServerDispatchTest, TheSecondPathsResultIsTheAnswer) {
  RecordingServer server;
  server.result = CHttpServer::callBadCommand;
  EXPECT_EQ(Serve(server, Get("Other?q=x")).status, 501);
  server.result = CHttpServer::callNoStream;
  EXPECT_EQ(Serve(server, Get("Other?q=x")).status, 204);

  // The base serves no command of its own on this path.
  CFormServer plain;
  EXPECT_EQ(Serve(plain, Get("SearchEx?q=x")).status, 501);
}

TEST(FormServerDispatchTest, LeavesTheCallersCommandTextIntact) {
  RecordingServer server;
  CHttpServerContext ctx;
  std::string query = "q=a&pos=0", command = "SearchEx";
  EXPECT_EQ(server.CallFunction(&ctx, query.data(), command.data()), CHttpServer::callOK);
  EXPECT_EQ(command, "SearchEx");
  EXPECT_EQ(server.calls, (std::vector<std::string>{"SearchEx[q=a,pos=0]"}));
  EXPECT_EQ(server.CallFunction(&ctx, nullptr, nullptr), CHttpServer::callOK);  // Default
}

// A form server whose templates lie where the test says.
class TemplateServer : public CFormServer {
 public:
  BOOL Initialize() override {
    CFormServer::Initialize();
    m_strFormPage = formPage;
    return ready;
  }
  std::string formPage;
  BOOL ready = TRUE;
};

TEST(DefaultCommandTest, SendsTheFormAfterItsContentType) {
  testhost::TempDir dir;
  TemplateServer server;
  server.formPage = dir.Write("form.htm", "<p>one\r\ntwo</p>\r\n");
  testhost::Response response = Serve(server, Get(""));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.headers.rfind("Content-Type: text/html\r\n", 0), 0u);
  EXPECT_EQ(response.body, "<p>one\ntwo</p>\n");
  EXPECT_EQ(Serve(server, Get("Default")).body, response.body);

  // A missing form: only the header.
  server.formPage = dir.File("absent.htm");
  response = Serve(server, Get(""));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.Header("Content-Type"), "text/html");
  EXPECT_EQ(response.body, "");

  // Not ready: nothing at all, and still 200.
  server.ready = FALSE;
  response = Serve(server, Get(""));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.Header("Content-Type"), "");
  EXPECT_EQ(response.body, "");
}

TEST(SendFileTest, CopiesTextWithLfLineEnds) {
  testhost::TempDir dir;
  std::string big(4095, 'x');  // puts a CR LF pair across the first read boundary
  const struct {
    const char* name;
    std::string bytes;
    std::string sent;
  } kCases[] = {
      {"crlf", "a\r\nb\r\n", "a\nb\n"},
      {"lone-cr", "a\rb\r", "a\rb\r"},
      {"cr-crlf", "a\r\r\nb", "a\r\nb"},
      {"boundary", big + "\r\nend", big + "\nend"},
      {"nul", std::string("a\0b", 3), "ab"},
      {"empty", "", ""},
      {"long", std::string(100000, 'y'), std::string(100000, 'y')},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CHttpServerContext ctx;
    ctx.CreateStream();
    EXPECT_TRUE(CFormServer::SendFile(&ctx, dir.Write(c.name, c.bytes).c_str()));
    EXPECT_EQ(ctx.m_pStream->str(), c.sent);
  }
}

TEST(SendFileTest, ReportsFilesThatCannotBeRead) {
  testhost::TempDir dir;
  CHttpServerContext ctx;
  ctx.CreateStream();
  EXPECT_FALSE(CFormServer::SendFile(&ctx, dir.File("missing.htm").c_str()));
  EXPECT_FALSE(CFormServer::SendFile(&ctx, dir.path().c_str()));  // a folder opens, reads fail
  EXPECT_FALSE(CFormServer::SendFile(&ctx, nullptr));
  EXPECT_EQ(ctx.m_pStream->str(), "");

  // No stream: the file is read, nothing written anywhere.
  CHttpServerContext bare;
  EXPECT_TRUE(CFormServer::SendFile(&bare, dir.Write("a.htm", "text").c_str()));
}

TEST(FormServerTest, InitializeFindsTheTemplatesNextToTheCode) {
  // Linked into this test program, the code's folder is the program's.
  std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string folder = GetParentFolder(program);
  EXPECT_EQ(CFormServer::GetModuleFolder(), folder);

  CFormServer server;
  EXPECT_TRUE(server.Initialize());
  EXPECT_EQ(server.m_strFormPage, folder + "/form.htm");
  EXPECT_EQ(server.m_strResult1Page, folder + "/result1.htm");
  EXPECT_EQ(server.m_strResult2Page, folder + "/result2.htm");
  server.m_strFormPage = "changed";
  server.Initialize();  // computed again on every call
  EXPECT_EQ(server.m_strFormPage, folder + "/form.htm");
}

TEST(FormServerTest, SetSiteKeepsTheLatestSite) {
  CFormServer server;
  EXPECT_EQ(server.m_strRoot, "");
  EXPECT_EQ(server.m_pDocs, nullptr);
  int token = 0;
  auto* docs = reinterpret_cast<IDocumentInfo*>(&token);
  server.SetSite("/media/disc/", docs);
  EXPECT_EQ(server.m_strRoot, "/media/disc/");
  EXPECT_EQ(server.m_pDocs, docs);
  server.SetSite(nullptr, nullptr);
  EXPECT_EQ(server.m_strRoot, "");
  EXPECT_EQ(server.m_pDocs, nullptr);
}

}  // namespace
