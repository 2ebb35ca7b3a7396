// An in-process stand-in for the web server side of the extension contract: builds a control
// block for one GET or POST, calls the extension and collects what it sends back. Tests of
// the search extension use it instead of a network.
#ifndef KAVRA_TESTS_SUPPORT_ISAPI_HOST_H
#define KAVRA_TESTS_SUPPORT_ISAPI_HOST_H

#include <functional>
#include <string>
#include <string_view>

#include "platform/isapi/isapi.h"

namespace testhost {

struct Request {
  std::string method = "GET";
  std::string query;   // the URL after '?', as sent (still encoded)
  std::string body;    // POST only
  std::string contentType;
  std::string path = "/search.dll";
};

struct Response {
  DWORD result = 0;         // what HttpExtensionProc returned
  int heads = 0;            // response heads sent (1 for a well-behaved extension)
  int status = 0;           // from the head's status text; 0 when none was sent
  std::string statusText;   // "200 OK"
  std::string headers;      // the header lines as sent, each ending in CR LF
  std::string body;

  // The value of the first header of this name (letter case ignored), or "".
  std::string Header(std::string_view name) const;
};

using ExtensionProc = std::function<DWORD(EXTENSION_CONTROL_BLOCK*)>;

// Runs one request through proc.
Response Call(const ExtensionProc& proc, const Request& request);

// A loaded extension library: dlopen, then GetExtensionVersion once.
class Extension {
 public:
  explicit Extension(const std::string& path);
  ~Extension();
  Extension(const Extension&) = delete;
  Extension& operator=(const Extension&) = delete;

  bool ok() const { return proc_ != nullptr; }
  const std::string& error() const { return error_; }
  const HSE_VERSION_INFO& version() const { return version_; }
  // A symbol of the library, for tests that drive its other exports.
  void* Symbol(const char* name) const;

  Response Call(const Request& request) const;
  Response Get(const std::string& query) const;
  Response Post(const std::string& query, const std::string& body) const;

 private:
  void* handle_ = nullptr;
  HttpExtensionProcFn proc_ = nullptr;
  HSE_VERSION_INFO version_{};
  std::string error_;
};

}  // namespace testhost

#endif  // KAVRA_TESTS_SUPPORT_ISAPI_HOST_H
