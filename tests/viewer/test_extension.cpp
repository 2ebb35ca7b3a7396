// A server extension for the viewer's tests. The query's first word picks what it does:
//   echo, SearchEx (or nothing)  the request as the extension sees it, and its server variables
//   large=N            N bytes of a pattern, written in pieces of 1000 bytes
//   typed              a text/plain page with a character set
//   status             "404 Not Found" with a short body
//   nohead             body bytes without a head
//   nocontent          "204 No Content", with bytes written anyway
//   error              fails without answering
//   redirect           a redirect to /index.htm
//   docinfo=N          document N of the viewer's document table
//   docurl=URL         the document with that url
//   sleep=MS           waits MS milliseconds, then answers "slept"
//   stats              how many calls overlapped (must be 1) and how many there were
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/isapi/isapi.h"
#include "search/viewer/viewer_host.h"

namespace {

std::atomic<int> in_flight{0};
std::atomic<int> max_in_flight{0};
std::atomic<int> calls{0};
IViewerHost* viewer_host = nullptr;
int support_calls = 0;

void Write(EXTENSION_CONTROL_BLOCK* ecb, const std::string& text) {
  DWORD bytes = static_cast<DWORD>(text.size());
  ecb->WriteClient(ecb->ConnID, text.data(), &bytes, 0);
}

bool SendHead(EXTENSION_CONTROL_BLOCK* ecb, const char* status, const char* lines) {
  return ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER,
                                    const_cast<char*>(status), nullptr,
                                    reinterpret_cast<DWORD*>(const_cast<char*>(lines))) != FALSE;
}

std::string Variable(EXTENSION_CONTROL_BLOCK* ecb, const char* name) {
  char buffer[4096];
  DWORD size = sizeof buffer;
  if (!ecb->GetServerVariable(ecb->ConnID, name, buffer, &size)) return "<none>";
  return std::string(buffer, size - 1);
}

// The value after "name=" in the query, or "".
std::string QueryValue(const std::string& query, const std::string& name) {
  size_t at = query.rfind(name + "=", 0) == 0 ? 0 : query.find("&" + name + "=");
  if (at == std::string::npos) return {};
  if (at != 0) ++at;
  size_t start = at + name.size() + 1;
  return query.substr(start, query.find('&', start) - start);
}

DWORD Echo(EXTENSION_CONTROL_BLOCK* ecb) {
  SendHead(ecb, "200 OK", "X-Echo: yes\r\n");
  std::string text;
  text += "method=" + std::string(ecb->lpszMethod) + "\n";
  text += "query=" + std::string(ecb->lpszQueryString) + "\n";
  text += "path_info=" + std::string(ecb->lpszPathInfo) + "\n";
  text += "content_type=" + std::string(ecb->lpszContentType) + "\n";
  text += "total=" + std::to_string(ecb->cbTotalBytes) + " available=" +
          std::to_string(ecb->cbAvailable) + "\n";
  text += "body=" + std::string(reinterpret_cast<char*>(ecb->lpbData), ecb->cbAvailable) + "\n";
  text += "body_nul=" + std::string(ecb->lpbData[ecb->cbAvailable] == 0 ? "yes" : "no") + "\n";
  for (const char* name : {"REQUEST_METHOD", "QUERY_STRING", "PATH_INFO", "CONTENT_TYPE",
                           "CONTENT_LENGTH", "SERVER_NAME", "SERVER_PORT", "HTTP_HOST",
                           "HTTP_X_CUSTOM_HEADER", "REMOTE_ADDR", "APPL_PHYSICAL_PATH",
                           "NO_SUCH_VARIABLE"})
    text += "var " + std::string(name) + "=" + Variable(ecb, name) + "\n";
  // A too small buffer fails and tells the size needed.
  char tiny[2];
  DWORD size = sizeof tiny;
  BOOL fits = ecb->GetServerVariable(ecb->ConnID, "REQUEST_METHOD", tiny, &size);
  text += "small_buffer=" + std::string(fits ? "TRUE" : "FALSE") + " needed=" +
          std::to_string(size) + "\n";
  Write(ecb, text);
  return HSE_STATUS_SUCCESS;
}

DWORD Large(EXTENSION_CONTROL_BLOCK* ecb, long total) {
  SendHead(ecb, "200 OK", "Content-Type: application/octet-stream\r\n");
  std::string piece;
  for (long written = 0; written < total;) {
    long n = std::min<long>(1000, total - written);
    piece.clear();
    for (long i = 0; i < n; ++i) piece.push_back(static_cast<char>('a' + (written + i) % 26));
    Write(ecb, piece);
    written += n;
  }
  return HSE_STATUS_SUCCESS;
}

DWORD DocumentInfo(EXTENSION_CONTROL_BLOCK* ecb, const std::string& query) {
  SendHead(ecb, "200 OK", "Content-Type: text/plain\r\n");
  std::string text = "support_calls=" + std::to_string(support_calls) + "\n";
  if (viewer_host == nullptr) {
    Write(ecb, text + "host=none\n");
    return HSE_STATUS_SUCCESS;
  }
  IDocumentInfo* docs = viewer_host->GetDocumentProvider()->GetDocumentInfo();
  text += "root=" + std::string(viewer_host->GetRootFolder()) + "\n";
  text += "window=" + std::string(viewer_host->GetViewerWindow() ? "set" : "null") + "\n";
  text += "count=" + std::to_string(docs->GetDocumentCount()) + " provider_count=" +
          std::to_string(viewer_host->GetDocumentProvider()->GetDocumentCount()) + "\n";
  text += "home=" + std::to_string(docs->GetHomeNumber()) + "\n";
  int selected = 0;
  std::string number = QueryValue(query, "docinfo");
  if (!number.empty())
    selected = docs->SelectDocument(static_cast<int32_t>(std::atol(number.c_str())));
  else
    selected = docs->SelectByUrl(QueryValue(query, "docurl").c_str());
  text += "selected=" + std::to_string(selected) + "\n";
  if (selected) {
    text += "number=" + std::to_string(docs->GetNumber()) + "\n";
    text += "url=" + std::string(docs->GetUrl()) + "\n";
    text += "ext=" + std::string(docs->GetFileExtension()) + "\n";
    text += "type=" + std::string(docs->GetContentType()) + "\n";
    text += "title=" + std::string(docs->GetTitle()) + "\n";
    text += "abstract=" + std::string(docs->GetAbstract()) + "\n";
    text += "path=" + std::string(docs->GetPath()) + "\n";
    text += "size=" + std::to_string(docs->GetFileSize()) + "\n";
  }
  Write(ecb, text);
  return HSE_STATUS_SUCCESS;
}

DWORD Dispatch(EXTENSION_CONTROL_BLOCK* ecb) {
  std::string query = ecb->lpszQueryString;
  std::string command = query.substr(0, query.find_first_of("&="));
  if (command.empty() || command == "echo" || command == "SearchEx") return Echo(ecb);
  if (command == "large") return Large(ecb, std::atol(QueryValue(query, "large").c_str()));
  if (command == "typed") {
    SendHead(ecb, "200 OK", "Content-Type: text/plain; charset=utf-8\r\n");
    Write(ecb, "typed text");
    return HSE_STATUS_SUCCESS;
  }
  if (command == "status") {
    SendHead(ecb, "404 Not Found", nullptr);
    Write(ecb, "missing");
    return HSE_STATUS_SUCCESS;
  }
  if (command == "nocontent") {
    SendHead(ecb, "204 No Content", nullptr);
    Write(ecb, "ignored");
    return HSE_STATUS_SUCCESS;
  }
  if (command == "nohead") {
    Write(ecb, "<p>no head</p>");
    return HSE_STATUS_SUCCESS;
  }
  if (command == "error") return HSE_STATUS_ERROR;
  if (command == "redirect") {
    const char* location = "/index.htm";
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_URL_REDIRECT_RESP,
                               const_cast<char*>(location), nullptr, nullptr);
    return HSE_STATUS_SUCCESS;
  }
  if (command == "docinfo" || command == "docurl") return DocumentInfo(ecb, query);
  if (command == "sleep") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(QueryValue(query, "sleep").c_str())));
    SendHead(ecb, "200 OK", "Content-Type: text/plain\r\n");
    Write(ecb, "slept");
    return HSE_STATUS_SUCCESS;
  }
  if (command == "stats") {
    SendHead(ecb, "200 OK", "Content-Type: text/plain\r\n");
    Write(ecb, "max_in_flight=" + std::to_string(max_in_flight.load()) +
                   " calls=" + std::to_string(calls.load()));
    return HSE_STATUS_SUCCESS;
  }
  SendHead(ecb, "400 Bad Request", nullptr);
  Write(ecb, "unknown command " + command);
  return HSE_STATUS_SUCCESS;
}

}  // namespace

extern "C" {

KAVRA_EXPORT BOOL GetExtensionVersion(HSE_VERSION_INFO* version) {
  version->dwExtensionVersion = HSE_VERSION;
  std::snprintf(version->lpszExtensionDesc, HSE_MAX_EXT_DLL_NAME_LEN, "Viewer test extension");
  return TRUE;
}

KAVRA_EXPORT DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  int now = ++in_flight;
  int seen = max_in_flight.load();
  while (now > seen && !max_in_flight.compare_exchange_weak(seen, now)) {
  }
  ++calls;
  // A moment of work, so that calls the server let overlap would be seen overlapping.
  std::this_thread::sleep_for(std::chrono::microseconds(100));
  DWORD result = Dispatch(ecb);
  --in_flight;
  return result;
}

KAVRA_EXPORT IViewerHost* KavraSupportProc(int32_t version, IViewerHost* host) {
  if ((version & 0xFFFF) != 1) return nullptr;
  ++support_calls;
  viewer_host = host;
  return host;
}

// Leaves a mark in the file named by KAVRA_TEST_SHUTDOWN_FILE, so a test sees it was called.
KAVRA_EXPORT void ShutDown() {
  const char* path = std::getenv("KAVRA_TEST_SHUTDOWN_FILE");
  if (path == nullptr) return;
  if (FILE* file = std::fopen(path, "w")) {
    std::fputs("shut down\n", file);
    std::fclose(file);
  }
}

}  // extern "C"
