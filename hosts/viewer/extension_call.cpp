/*
 * Carries one request through a server extension and turns its callbacks into an HTTP response.
 * The constructor fills a control block with pointers into this object, and Run passes it to the
 * extension, whose callbacks find the object again through ConnID. The head is only recorded at
 * first and body pieces are held, so that a small answer can go out with an exact length. Once the
 * held bytes pass the limit, or the extension returns, SendHead writes the head and the held
 * pieces to the ResponseStream, and later pieces go straight there. Along the way close_ gathers
 * the reasons why the connection cannot be reused.
 */
#include "hosts/viewer/extension_call.h"

#include <charconv>

#include "hosts/viewer/http_text.h"
#include "hosts/viewer/static_response.h"

namespace viewer {

namespace {

// The extension calls in through plain function pointers, so an exception such as a failed
// allocation must end here; the extension sees an ordinary FALSE.
template <typename Body>
BOOL Guard(Body body) {
  try {
    return body();
  } catch (...) {
    return FALSE;
  }
}

// "404 Not Found" -> 404 and "Not Found"; a bare "404" takes the usual text.
bool ParseStatus(std::string_view text, int* status, std::string* reason) {
  int code = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
  // from_chars stops at the first character that is not a digit, so the length test demands
  // exactly three: "0404" is refused for its four digits, and "-40" passes the length test but
  // fails the range.
  if (error != std::errc() || end - text.data() != 3 || code < 100 || code > 599) return false;
  std::string_view rest = text.substr(3);
  if (!rest.empty() && rest[0] != ' ') return false;
  while (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r' || rest.back() == '\n'))
    rest.remove_suffix(1);
  // A line end inside the reason would start a new line in the head. Trailing ones were trimmed
  // above, so only an embedded one is refused; the outputs are still untouched then.
  if (rest.find_first_of("\r\n") != std::string_view::npos) return false;
  *status = code;
  *reason = rest.empty() ? std::string(StatusText(code)) : std::string(rest);
  return true;
}

}  // namespace

ExtensionCall::ExtensionCall(const ConnectionInfo& connection, RequestInfo& request,
                             const MappedUrl& url, ResponseStream& stream, size_t hold_bytes)
    : connection_(connection),
      request_(request),
      stream_(stream),
      hold_bytes_(hold_bytes),
      head_only_(request.method == "HEAD") {
  // The block wants writable, NUL-terminated strings that outlive the extension's call, so it
  // points at copies owned by this object. They must not be reassigned while the extension runs.
  method_ = request.method;
  query_ = url.query;
  path_info_ = url.decoded;
  path_translated_ = ServerVariable(connection, &request, "PATH_TRANSLATED").value_or("");
  content_type_ = request.Header("Content-Type").value_or("");

  ecb_.cbSize = sizeof ecb_;
  ecb_.dwVersion = HSE_VERSION;
  ecb_.ConnID = this;
  ecb_.dwHttpStatusCode = 200;
  ecb_.lpszMethod = method_.data();
  ecb_.lpszQueryString = query_.data();
  ecb_.lpszPathInfo = path_info_.data();
  ecb_.lpszPathTranslated = path_translated_.data();
  // Total and available are equal because the whole body is already in memory; ReadClient relies
  // on this when it reports that nothing is left.
  ecb_.cbTotalBytes = static_cast<DWORD>(request.body.size());
  ecb_.cbAvailable = static_cast<DWORD>(request.body.size());
  // std::string keeps a NUL after its bytes, as the contract promises.
  ecb_.lpbData = reinterpret_cast<unsigned char*>(request.body.data());
  ecb_.lpszContentType = content_type_.data();
  ecb_.GetServerVariable = &ExtensionCall::GetServerVariable;
  ecb_.WriteClient = &ExtensionCall::WriteClient;
  ecb_.ReadClient = &ExtensionCall::ReadClient;
  ecb_.ServerSupportFunction = &ExtensionCall::ServerSupportFunction;
}

bool ExtensionCall::Run(ExtensionLibrary& extension) {
  DWORD result = extension.Call(&ecb_);
  // Write sets head_given_ too, so this branch means that neither a head nor body bytes were
  // accepted, and a complete error response can still take their place.
  if (result == HSE_STATUS_ERROR && !head_given_) {
    // The extension failed before answering: the client gets a plain 500.
    StaticResponse error = MakeErrorResponse(500, request_, false, stream_.TakeAddedHeaders());
    SendResponse(error, head_only_, stream_);
    return !error.close_after;
  }
  // If the head is still unsent, the whole body is in held_ and body_bytes_ is its final length.
  // An extension that wrote nothing gets the default 200 with "Content-Length: 0".
  if (!head_sent_) SendHead(/*length_known=*/true);
  if (result == HSE_STATUS_ERROR) close_ = true;
  // With 100 bytes declared and 90 written, the client would take the first 10 bytes of the next
  // response as body, so the connection must end. For HEAD the bytes are counted although they are
  // not sent.
  if (has_content_length_ && declared_length_ != body_bytes_) close_ = true;
  // Calls after the return (a pending extension) would find nothing: detach them.
  ecb_.ConnID = nullptr;
  return !close_ && request_.keep_alive;
}

// Records the head without sending it. Only the first head counts, and body bytes written earlier
// already imply one. A refused status leaves head_given_ false, so the extension may try again.
bool ExtensionCall::SetHead(std::string_view status_text, std::string_view lines) {
  if (head_given_) return false;
  int status = 200;
  std::string reason = "OK";
  if (!status_text.empty() && !ParseStatus(status_text, &status, &reason)) return false;
  status_ = status;
  status_text_ = reason;
  ecb_.dwHttpStatusCode = static_cast<DWORD>(status);

  // The server speaks for the connection itself; the extension's wish to close is kept.
  std::string normalized = NormalizeHeaderLines(lines);
  size_t start = 0;
  while (start < normalized.size()) {
    // The loop depends on every normalized line ending in CR LF; stepping by end + 2 lands on the
    // next line's first character.
    size_t end = normalized.find("\r\n", start);
    std::string_view line(normalized.data() + start, end - start);
    std::string_view name = HeaderLineName(line);
    std::string_view value = line.substr(line.find(':') + 1);
    while (!value.empty() && value[0] == ' ') value.remove_prefix(1);
    // The extension's Connection line is not copied to lines_, since SendHead decides on the mode
    // and the head would otherwise carry two answers.
    if (EqualsIgnoreCase(name, "Connection")) {
      if (EqualsIgnoreCase(value, "close")) close_ = true;
    } else {
      if (EqualsIgnoreCase(name, "Content-Type")) has_content_type_ = true;
      if (EqualsIgnoreCase(name, "Content-Length")) {
        uint64_t length = 0;
        auto [ptr, error] = std::from_chars(value.data(), value.data() + value.size(), length);
        // The number must fill the whole value: "12x" parses as 12 but leaves a character over, so
        // it is dropped and has_content_length_ stays false.
        if (error != std::errc() || ptr != value.data() + value.size()) {
          start = end + 2;
          continue;  // an unreadable length is dropped; the server supplies its own
        }
        has_content_length_ = true;
        declared_length_ = length;
      }
      lines_ += line;
      lines_ += "\r\n";
    }
    start = end + 2;
  }
  head_given_ = true;
  return true;
}

// Must run once per response. length_known says that body_bytes_ is final; otherwise, without a
// declared length, only closing the connection can mark the body's end.
void ExtensionCall::SendHead(bool length_known) {
  std::string lines = lines_;
  if (!has_content_type_ && !Bodyless()) lines += "Content-Type: text/html\r\n";
  if (Bodyless()) {
    // These answers have no body by definition; bytes written for one are dropped.
    held_.clear();
  } else if (!has_content_length_) {
    if (length_known)
      lines += "Content-Length: " + std::to_string(body_bytes_) + "\r\n";
    else
      close_ = true;  // the end of the body is the end of the connection
  }
  // Taken as late as possible, so that lines the filter adds while the extension runs still reach
  // this head.
  lines += stream_.TakeAddedHeaders();
  bool close = close_ || !request_.keep_alive;
  stream_.Send(FormatHead(status_, status_text_, lines,
                          close ? ConnectionMode::kClose : ConnectionMode::kKeepAlive,
                          request_.version == "HTTP/1.0"));
  head_sent_ = true;
  // For HEAD the pieces are discarded only now, after their size has served for the
  // Content-Length.
  for (const std::string& piece : held_)
    if (!head_only_) stream_.Send(piece);
  held_.clear();
  held_bytes_ = 0;
}

bool ExtensionCall::Bodyless() const { return status_ < 200 || status_ == 204 || status_ == 304; }

void ExtensionCall::Write(std::string_view bytes) {
  head_given_ = true;  // body bytes without a head get the default one
  // Returning before the count keeps body_bytes_ at 0 for statuses without a body.
  if (Bodyless()) return;
  body_bytes_ += bytes.size();
  if (head_sent_) {
    if (!head_only_) stream_.Send(bytes);
    return;
  }
  held_.emplace_back(bytes);
  held_bytes_ += bytes.size();
  // With a limit of 1000, pieces of 600 and 400 bytes stay held; one more byte sends the head and
  // all three pieces.
  if (held_bytes_ > hold_bytes_) SendHead(/*length_known=*/false);
}

BOOL ExtensionCall::GetServerVariable(HCONN conn, const char* name, void* buffer, DWORD* size) {
  return Guard([&]() -> BOOL {
    ExtensionCall* call = From(conn);
    if (call == nullptr || name == nullptr) return FALSE;
    std::optional<std::string> value = ServerVariable(call->connection_, &call->request_, name);
    return value ? CopyOut(*value, buffer, size) : FALSE;
  });
}

BOOL ExtensionCall::WriteClient(HCONN conn, const void* data, DWORD* bytes, DWORD) {
  return Guard([&]() -> BOOL {
    ExtensionCall* call = From(conn);
    // A null pointer is accepted for a write of zero bytes, which still fixes the default head.
    if (call == nullptr || bytes == nullptr || (*bytes != 0 && data == nullptr)) return FALSE;
    call->Write(std::string_view(static_cast<const char*>(data), *bytes));
    // FALSE tells the extension that the stream has ended and further output is pointless.
    return call->stream_.ended() ? FALSE : TRUE;
  });
}

BOOL ExtensionCall::ReadClient(HCONN conn, void*, DWORD* size) {
  // The whole body is in lpbData already: there is nothing more to read.
  if (From(conn) == nullptr || size == nullptr) return FALSE;
  *size = 0;
  return TRUE;
}

BOOL ExtensionCall::ServerSupportFunction(HCONN conn, DWORD request, void* buffer, DWORD*,
                                          DWORD* data_type) {
  return Guard([&]() -> BOOL {
    ExtensionCall* call = From(conn);
    if (call == nullptr) return FALSE;
    switch (request) {
      case HSE_REQ_SEND_RESPONSE_HEADER: {
        const char* status = static_cast<const char*>(buffer);
        // For this request the header lines arrive through the data_type argument, hence the cast.
        const char* lines = reinterpret_cast<const char*>(data_type);
        return call->SetHead(status ? status : "", lines ? lines : "") ? TRUE : FALSE;
      }
      case HSE_REQ_SEND_URL_REDIRECT_RESP:
      case HSE_REQ_SEND_URL: {
        std::string_view location = buffer ? static_cast<const char*>(buffer) : "";
        // The URL is copied into a header line, where a line end would let it add further lines.
        if (location.empty() || location.find_first_of("\r\n") != std::string_view::npos)
          return FALSE;
        return call->SetHead("302 Found", "Location: " + std::string(location) + "\r\n") ? TRUE
                                                                                           : FALSE;
      }
      // Nothing to do here: Run completes the response when the extension returns.
      case HSE_REQ_DONE_WITH_SESSION:
        return TRUE;
      default:
        return FALSE;
    }
  });
}

}  // namespace viewer
