// One call of the server extension: the extension control block of a request and the
// callbacks behind it.
#ifndef KAVRA_HOSTS_VIEWER_EXTENSION_CALL_H
#define KAVRA_HOSTS_VIEWER_EXTENSION_CALL_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/viewer/filter_session.h"
#include "hosts/viewer/isapi_libraries.h"
#include "hosts/viewer/request_info.h"

namespace viewer {

class ExtensionCall {
 public:
  // hold_bytes: how much of the body is held back to answer with a Content-Length; a larger
  // body goes out as it comes, and the connection closes after it.
  ExtensionCall(const ConnectionInfo& connection, RequestInfo& request, const MappedUrl& url,
                ResponseStream& stream, size_t hold_bytes);
  ExtensionCall(const ExtensionCall&) = delete;
  ExtensionCall& operator=(const ExtensionCall&) = delete;

  // Runs HttpExtensionProc and completes the response. Returns false when the connection
  // must close after it.
  bool Run(ExtensionLibrary& extension);

 private:
  static ExtensionCall* From(HCONN conn) { return static_cast<ExtensionCall*>(conn); }
  static BOOL GetServerVariable(HCONN conn, const char* name, void* buffer, DWORD* size);
  static BOOL WriteClient(HCONN conn, const void* data, DWORD* bytes, DWORD reserved);
  static BOOL ReadClient(HCONN conn, void* buffer, DWORD* size);
  static BOOL ServerSupportFunction(HCONN conn, DWORD request, void* buffer, DWORD* size,
                                    DWORD* data_type);

  bool SetHead(std::string_view status_text, std::string_view lines);
  void Write(std::string_view bytes);
  void SendHead(bool length_known);
  bool Bodyless() const;  // a status whose answer has no body (1xx, 204, 304)

  const ConnectionInfo& connection_;
  RequestInfo& request_;
  ResponseStream& stream_;
  size_t hold_bytes_;
  bool head_only_;

  EXTENSION_CONTROL_BLOCK ecb_{};
  std::string method_, query_, path_info_, path_translated_, content_type_;

  int status_ = 200;
  std::string status_text_ = "OK";
  std::string lines_;             // the extension's header lines, CR LF each
  bool head_given_ = false;       // a head was set (or implied by the first body bytes)
  bool head_sent_ = false;
  bool has_content_type_ = false;
  bool has_content_length_ = false;
  uint64_t declared_length_ = 0;
  std::vector<std::string> held_;  // body pieces waiting for the head
  size_t held_bytes_ = 0;
  uint64_t body_bytes_ = 0;
  bool close_ = false;
};

}  // namespace viewer

#endif  // KAVRA_HOSTS_VIEWER_EXTENSION_CALL_H
