// Any request text through the search extension's dispatch: the framework's command lookup
// and argument binding, the split into command and parameters, the parameter parser and the
// codecs the commands then use. Input: one mode byte, then the query text, then (after a NUL)
// the command text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "search/server/form_server.h"
#include "tests/support/isapi_host.h"

namespace {

class FuzzServer : public CFormServer {
 public:
  const CHttpParseMap* GetParseMap() const override { return &ParseMap(); }
  static const CHttpParseMap& ParseMap() {
    static const CHttpParseMap map(
        &CFormServer::ParseMap(),
        {ParseCommand<ITS_PSTR, ITS_I4, ITS_I4, ITS_I4>("Search", &FuzzServer::Search,
                                                        "q pos natural num"),
         ParseCommand<ITS_PSTR, ITS_I4>("Find", &FuzzServer::Find, "q num=30")});
    return map;
  }
  void Search(CHttpServerContext* ctx, const char* q, int32_t pos, int32_t, int32_t num) {
    *ctx << HtmlEscape(q) << pos << num;
  }
  void Find(CHttpServerContext* ctx, const char* q, int32_t num) { *ctx << UrlEncode(q) << num; }

  int OnUnknownCommand(CHttpServerContext* ctx, const char* command, CParamList* params) override {
    size_t total = std::strlen(command);
    for (CParam* p = params->First(); p; p = params->Next())
      total += p->GetName().size() + p->GetValue().size() + static_cast<size_t>(p->GetIntValue() & 1);
    for (CParam* p = params->FindFirst("k"); p; p = params->FindNext("k")) total += 1;
    params->SetInt("pos", static_cast<int32_t>(params->GetInt("pos", 0) / 2 + 1));
    params->Set("q", GetQueryText(*params) + "+");
    *ctx << BuildQueryString(*params) << HtmlEscape(command) << static_cast<long>(total);
    return callOK;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t nul = rest.find('\0');
  std::string query = rest.substr(0, nul);
  std::string command = nul == std::string::npos ? "" : rest.substr(nul + 1);
  command.resize(std::strlen(command.c_str()));
  const bool hasCommand = mode & 1;

  static FuzzServer server;
  if (mode & 2) {
    // The whole request path, with the body holding any bytes at all.
    testhost::Request request;
    request.method = hasCommand ? "POST" : "GET";
    request.query = hasCommand ? command : query;
    request.body = hasCommand ? rest.substr(0, nul == std::string::npos ? rest.size() : nul) : "";
    testhost::Call([](EXTENSION_CONTROL_BLOCK* ecb) { return server.HttpExtensionProc(ecb); },
                   request);
    return 0;
  }
  // Exact-size buffers, so a read past a terminator is caught.
  auto q = std::make_unique<char[]>(query.size() + 1);
  std::memcpy(q.get(), query.c_str(), query.size() + 1);
  auto c = std::make_unique<char[]>(command.size() + 1);
  std::memcpy(c.get(), command.c_str(), command.size() + 1);
  CHttpServerContext ctx;
  server.CallFunction(&ctx, (mode & 4) ? nullptr : q.get(), hasCommand ? c.get() : nullptr);
  return 0;
}
