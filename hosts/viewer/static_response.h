// The server's own answers: a static file of the site, a redirect, or an error page.
#ifndef KAVRA_HOSTS_VIEWER_STATIC_RESPONSE_H
#define KAVRA_HOSTS_VIEWER_STATIC_RESPONSE_H

#include <cstdint>
#include <string>
#include <string_view>

#include "hosts/viewer/request_info.h"
#include "hosts/viewer/site_files.h"

namespace viewer {

class ResponseStream;

struct StaticResponse {
  int status = 200;
  std::string head;   // the whole head, ending with the empty line
  std::string body;   // a body made by the server (error pages)
  UniqueFd file;      // or a file to send after the head
  uint64_t file_size = 0;  // what is still to be sent of the file
  bool close_after = false;  // the head says Connection: close
};

// The answer to a request for a static file (GET or HEAD; other methods get 405).
// extra_lines: header lines to add, each ending with CR LF.
StaticResponse MakeFileResponse(const SiteFiles& files, const RequestInfo& request,
                                const MappedUrl& url, std::string_view extra_lines);

// A small HTML error page with that status. head_only: the head without the body (HEAD).
StaticResponse MakeErrorResponse(int status, const RequestInfo& request, bool close,
                                 std::string_view extra_lines);

// Sends a response as pieces of a stream: the head, then the body in pieces of at most 64
// KB.
enum class SendResult {
  kComplete,
  kFailed,    // the file could not be read to its end: the connection must close
  kReleased,  // the stream was released (see ResponseStream::released) before the end of
              // the file: file_size holds what is left of it, for the caller to send
};
SendResult SendResponse(StaticResponse& response, bool head_only, ResponseStream& stream);

// The size of the pieces a file is sent in.
inline constexpr size_t kFilePieceBytes = 64 * 1024;

}  // namespace viewer

#endif  // KAVRA_HOSTS_VIEWER_STATIC_RESPONSE_H
