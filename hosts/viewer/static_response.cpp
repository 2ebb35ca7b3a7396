#include "hosts/viewer/static_response.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "hosts/viewer/filter_session.h"
#include "hosts/viewer/http_text.h"
#include "platform/shell/content_types.h"

namespace viewer {

namespace {

ConnectionMode ModeFor(const RequestInfo& request, bool close) {
  return close || !request.keep_alive ? ConnectionMode::kClose : ConnectionMode::kKeepAlive;
}

bool IsHttp10(const RequestInfo& request) { return request.version == "HTTP/1.0"; }

// The client's If-Modified-Since says its copy is current. An empty or unreadable value
// counts as absent: the highlighting filter empties it to get the whole document.
// A browser's copy is current when it names this file's tag; only without If-None-Match
// does the time decide, as HTTP has it.
bool NotModifiedSince(const RequestInfo& request, const SiteFile& file) {
  if (std::optional<std::string> tags = request.Header("If-None-Match")) {
    if (*tags == "*") return true;
    return !file.tag.empty() && tags->find(file.tag) != std::string::npos;
  }
  const std::time_t modified = file.modified;
  std::optional<std::string> since = request.Header("If-Modified-Since");
  if (!since || since->empty()) return false;
  std::optional<std::time_t> time = ParseHttpDate(*since);
  return time && modified <= *time;
}

// The type of a served file: by its name, and for a name the MIME database does not know,
// text/plain when its first bytes are text (a site's README, a script without an extension).
// Text names the charset the engine read it in, so that the browser shows what was indexed.
std::string ContentTypeOf(const SiteFile& file) {
  std::string type = ContentTypeFor(file.name);
  const bool unknown = type == shell::kUnknownContentType;
  if (!unknown && !shell::IsTextType(type)) return type;
  // The one buffer of this thread, as the file's pieces have.
  static thread_local std::vector<char> head(shell::kTextCharsetHeadBytes);
  size_t want = file.size < head.size() ? static_cast<size_t>(file.size) : head.size();
  ssize_t got = pread(file.fd.get(), head.data(), want, 0);
  if (got < 0) return type;
  std::string_view bytes(head.data(), static_cast<size_t>(got));
  if (unknown) {
    if (!shell::LooksLikeText(bytes)) return type;
    type = "text/plain";
  }
  return type + "; charset=" + std::string(shell::TextCharset(bytes));
}

}  // namespace

StaticResponse MakeErrorResponse(int status, const RequestInfo& request, bool close,
                                 std::string_view extra_lines) {
  StaticResponse response;
  response.status = status;
  response.close_after = close || !request.keep_alive;
  std::string title = std::to_string(status) + " " + std::string(StatusText(status));
  response.body = "<!DOCTYPE html>\n<html><head><title>" + title + "</title></head><body><h1>" +
                  title + "</h1></body></html>\n";
  std::string lines = "Content-Type: text/html\r\nContent-Length: " +
                      std::to_string(response.body.size()) + "\r\n";
  if (status == 405) lines += "Allow: GET, HEAD\r\n";
  lines += extra_lines;
  response.head = FormatHead(status, StatusText(status), lines, ModeFor(request, close),
                             IsHttp10(request));
  return response;
}

StaticResponse MakeFileResponse(const SiteFiles& files, const RequestInfo& request,
                                const MappedUrl& url, std::string_view extra_lines) {
  if (request.method != "GET" && request.method != "HEAD")
    return MakeErrorResponse(405, request, false, extra_lines);

  SiteFile file = files.Resolve(url.decoded);
  if (file.kind == SiteFile::Kind::kAddSlash) {
    StaticResponse response;
    response.status = 301;
    std::string location = url.path + "/";
    if (!url.query.empty()) location += "?" + url.query;
    std::string lines = "Location: " + location + "\r\nContent-Length: 0\r\n";
    lines += extra_lines;
    response.close_after = !request.keep_alive;
    response.head = FormatHead(301, StatusText(301), lines, ModeFor(request, false), IsHttp10(request));
    return response;
  }
  if (file.kind != SiteFile::Kind::kFile) return MakeErrorResponse(404, request, false, extra_lines);

  StaticResponse response;
  response.close_after = !request.keep_alive;
  // no-cache: a browser asks again each time (a 304 when its copy is current), so a page of
  // a site published anew is never shown from an older publish.
  std::string lines = "Last-Modified: " + FormatHttpDate(file.modified) + "\r\nETag: " + file.tag +
                      "\r\nCache-Control: no-cache\r\n";
  if (NotModifiedSince(request, file)) {
    response.status = 304;
    lines += extra_lines;
    response.head = FormatHead(304, StatusText(304), lines, ModeFor(request, false), IsHttp10(request));
    return response;
  }
  lines = "Content-Type: " + ContentTypeOf(file) + "\r\n" +
          "Content-Length: " + std::to_string(file.size) + "\r\n" + lines;
  lines += extra_lines;
  response.head = FormatHead(200, StatusText(200), lines, ModeFor(request, false), IsHttp10(request));
  response.file = std::move(file.fd);
  response.file_size = file.size;
  return response;
}

SendResult SendResponse(StaticResponse& response, bool head_only, ResponseStream& stream) {
  if (!stream.Send(response.head) || head_only) return SendResult::kComplete;
  if (!response.body.empty()) {
    stream.Send(response.body);
    return SendResult::kComplete;
  }
  if (!response.file.valid()) return SendResult::kComplete;

  // One buffer per thread: the filter's thread sends response after response.
  static thread_local std::vector<char> piece(kFilePieceBytes);
  while (response.file_size > 0) {
    if (stream.released()) return SendResult::kReleased;
    size_t want = response.file_size < piece.size() ? static_cast<size_t>(response.file_size) : piece.size();
    ssize_t n = ::read(response.file.get(), piece.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return SendResult::kFailed;  // the file shrank or failed: the promised length cannot be kept
    response.file_size -= static_cast<uint64_t>(n);
    // The buffer is ours and its bytes are not needed afterwards: the filter may work on
    // them in place.
    if (!stream.SendInPlace(piece.data(), static_cast<size_t>(n))) return SendResult::kComplete;
  }
  return SendResult::kComplete;
}

}  // namespace viewer
