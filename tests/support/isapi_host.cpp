/*
 * Plays the web server for an extension inside the test process. The free Call puts a Connection
 * on its stack, points a control block at it and runs the handler; the callbacks in that block
 * find the Connection again through ConnID and write status, headers and body into the Response
 * that Call returns. Extension takes its handler from a shared library and sends requests down the
 * same path, while a test can also hand Call a plain function. The control block is valid only
 * until the handler returns.
 */
#include "tests/support/isapi_host.h"

#include <dlfcn.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>

namespace testhost {
namespace {

struct Connection {
  const Request* request;
  Response* response;
  std::map<std::string, std::string> variables;
};

// conn is the ConnID that Call set, a pointer to a local of that call, so a handler must not keep
// it for later.
Connection* Conn(HCONN conn) { return static_cast<Connection*>(conn); }

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

BOOL GetServerVariable(HCONN conn, const char* name, void* buffer, DWORD* size) {
  if (!name || !size) return FALSE;
  auto& vars = Conn(conn)->variables;
  auto it = vars.find(name);
  if (it == vars.end()) return FALSE;
  // The count includes the NUL: GET needs 4. A null or too small buffer gets no bytes, only the
  // needed size, so the caller can retry. An unknown name leaves *size as it was.
  DWORD needed = static_cast<DWORD>(it->second.size() + 1);
  if (!buffer || *size < needed) {
    *size = needed;
    return FALSE;
  }
  std::memcpy(buffer, it->second.c_str(), needed);
  *size = needed;
  return TRUE;
}

BOOL WriteClient(HCONN conn, const void* data, DWORD* bytes, DWORD) {
  if (!bytes) return FALSE;
  if (*bytes && !data) return FALSE;
  Conn(conn)->response->body.append(static_cast<const char*>(data), *bytes);
  return TRUE;
}

BOOL ReadClient(HCONN, void*, DWORD* size) {
  // The body is already whole in the control block, so there is nothing more to read: zero bytes,
  // and success.
  if (size) *size = 0;
  return TRUE;
}

BOOL ServerSupportFunction(HCONN conn, DWORD request, void* buffer, DWORD*, DWORD* dataType) {
  if (request != HSE_REQ_SEND_RESPONSE_HEADER) return FALSE;
  Response* response = Conn(conn)->response;
  ++response->heads;
  response->statusText = buffer ? static_cast<const char*>(buffer) : "200 OK";
  // atoi stops at the first non-digit, so "404 Not Found" gives 404.
  response->status = std::atoi(response->statusText.c_str());
  // For this request the last argument carries the header text, a NUL-terminated string, in place
  // of a DWORD.
  if (dataType) response->headers = reinterpret_cast<const char*>(dataType);
  return TRUE;
}

}  // namespace

std::string Response::Header(std::string_view name) const {
  size_t start = 0;
  while (start < headers.size()) {
    size_t end = headers.find("\r\n", start);
    // A last line without CR LF runs to the end of the text; start then lands past the end and the
    // loop stops.
    if (end == std::string::npos) end = headers.size();
    std::string_view line(headers.data() + start, end - start);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && SameNoCase(line.substr(0, colon), name)) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
    start = end + 2;
  }
  return "";
}

Response Call(const ExtensionProc& proc, const Request& request) {
  Response response;
  Connection conn{&request, &response, {}};
  conn.variables = {
      {"REQUEST_METHOD", request.method},
      {"QUERY_STRING", request.query},
      {"PATH_INFO", request.path},
      {"CONTENT_TYPE", request.contentType},
      {"CONTENT_LENGTH", std::to_string(request.body.size())},
      {"SERVER_NAME", "127.0.0.1"},
      {"HTTP_HOST", "127.0.0.1"},
  };
  // The block points into writable copies: the contract hands out char*.
  std::string method = request.method, query = request.query, path = request.path;
  std::string contentType = request.contentType;
  std::string body = request.body;  // std::string keeps the NUL after the body

  EXTENSION_CONTROL_BLOCK ecb{};
  ecb.cbSize = sizeof ecb;
  ecb.dwVersion = HSE_VERSION;
  ecb.ConnID = &conn;
  ecb.lpszMethod = method.data();
  ecb.lpszQueryString = query.data();
  ecb.lpszPathInfo = path.data();
  ecb.lpszPathTranslated = path.data();
  ecb.cbTotalBytes = static_cast<DWORD>(body.size());
  ecb.cbAvailable = static_cast<DWORD>(body.size());
  ecb.lpbData = reinterpret_cast<unsigned char*>(body.data());
  ecb.lpszContentType = contentType.data();
  ecb.GetServerVariable = GetServerVariable;
  ecb.WriteClient = WriteClient;
  ecb.ReadClient = ReadClient;
  ecb.ServerSupportFunction = ServerSupportFunction;
  response.result = proc(&ecb);
  return response;
}

// proc_ is set last, so ok() stays false when any step fails, and error_ says which one. The
// handle stays open after a failed export or version check, and the destructor closes it.
Extension::Extension(const std::string& path) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    error_ = why ? why : "dlopen failed";
    return;
  }
  auto version = reinterpret_cast<GetExtensionVersionFn>(dlsym(handle_, "GetExtensionVersion"));
  auto proc = reinterpret_cast<HttpExtensionProcFn>(dlsym(handle_, "HttpExtensionProc"));
  if (!version || !proc) {
    error_ = "the library does not export GetExtensionVersion and HttpExtensionProc";
    return;
  }
  if (!version(&version_)) {
    error_ = "GetExtensionVersion failed";
    return;
  }
  proc_ = proc;
}

Extension::~Extension() {
  if (handle_) dlclose(handle_);
}

void* Extension::Symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

Response Extension::Call(const Request& request) const {
  if (!proc_) return Response{};
  // The qualifier is needed: inside the class, plain Call means the member.
  return testhost::Call(proc_, request);
}

Response Extension::Get(const std::string& query) const {
  Request request;
  request.query = query;
  return Call(request);
}

Response Extension::Post(const std::string& query, const std::string& body) const {
  Request request;
  request.method = "POST";
  request.query = query;
  request.body = body;
  request.contentType = "application/x-www-form-urlencoded";
  return Call(request);
}

}  // namespace testhost
