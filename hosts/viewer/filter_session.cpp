/*
 * Connects an ISAPI filter to one connection and passes the server's response through it.
 * FilterSession owns the context the filter sees; each notification goes through Notify, and
 * callbacks find the session again through ServerContext. BeginRequest and EndRequest bracket the
 * time in which callbacks may touch a request or write output, while the filter's context and its
 * allocations last as long as the session. ResponseStream sends each piece to a recording,
 * straight to the ConnectionOutput, or first to the filter's raw-data notification, and notes
 * whether the filter changed the framing or ended the request.
 */
#include "hosts/viewer/filter_session.h"

#include <cstring>

#include "hosts/viewer/http_text.h"

namespace viewer {

namespace {

// Callbacks are called from C code: nothing may escape them.
template <typename Body>
BOOL Guard(Body body) {
  try {
    return body();
  } catch (...) {
    return FALSE;
  }
}

// "If-Modified-Since:" and "If-Modified-Since" name the same header.
std::string_view HeaderName(const char* name) {
  // A name made only of colons and spaces becomes empty, which SetHeader and AddHeader refuse.
  std::string_view view(name);
  while (!view.empty() && (view.back() == ':' || view.back() == ' ')) view.remove_suffix(1);
  return view;
}

// These statuses end the request; any other one lets the response go on.
bool IsFinished(DWORD status) {
  return status == SF_STATUS_REQ_FINISHED || status == SF_STATUS_REQ_FINISHED_KEEP_CONN ||
         status == SF_STATUS_REQ_ERROR;
}

}  // namespace

// The context holds this object's address, so the session must stay where it is. Only the pointers
// to the filter and the connection are kept, and both must outlive the session. The null
// pFilterContext means that the filter holds nothing yet.
FilterSession::FilterSession(FilterLibrary* filter, const ConnectionInfo* connection)
    : filter_(filter), connection_(connection) {
  context_.cbSize = sizeof context_;
  context_.Revision = HTTP_FILTER_REVISION;
  context_.ServerContext = this;
  context_.fIsSecurePort = FALSE;
  context_.pFilterContext = nullptr;
  context_.GetServerVariable = &FilterSession::GetServerVariable;
  context_.AddResponseHeaders = &FilterSession::AddResponseHeaders;
  context_.WriteClient = &FilterSession::WriteClient;
  context_.AllocMem = &FilterSession::AllocMem;
  context_.ServerSupportFunction = &FilterSession::ServerSupportFunction;
}

// The blocks from AllocMem go with allocations_. A caller that still owes the filter its
// end-of-session notification must send it before this point.
FilterSession::~FilterSession() = default;

// Clears only what belongs to a request. heard_, the filter's context and its allocations carry
// over to the next request on the connection.
void FilterSession::BeginRequest(RequestInfo* request, ConnectionOutput* output) {
  request_ = request;
  output_ = output;
  wrote_to_client_ = false;
  added_headers_.clear();
}

// With these null, the callbacks that need a request or an output return FALSE until the next
// BeginRequest.
void FilterSession::EndRequest() {
  request_ = nullptr;
  output_ = nullptr;
}

std::string FilterSession::TakeAddedHeaders() {
  std::string lines;
  // The swap empties the store, so a line added once goes into one head only.
  lines.swap(added_headers_);
  return lines;
}

DWORD FilterSession::Notify(DWORD notification, void* record) {
  if (ended_ || !filter_->Wants(notification)) return SF_STATUS_REQ_NEXT_NOTIFICATION;
  // From here on the filter may hold state for the connection, so it is owed the end-of-session
  // notification.
  heard_ = true;
  return filter_->Notify(&context_, notification, record);
}

DWORD FilterSession::PreprocHeaders() {
  // The record is on the stack: the filter may use it only during the notification.
  HTTP_FILTER_PREPROC_HEADERS record{};
  record.GetHeader = &FilterSession::GetHeader;
  record.SetHeader = &FilterSession::SetHeader;
  record.AddHeader = &FilterSession::AddHeader;
  return Notify(SF_NOTIFY_PREPROC_HEADERS, &record);
}

DWORD FilterSession::SendRawData(HTTP_FILTER_RAW_DATA* raw) {
  return Notify(SF_NOTIFY_SEND_RAW_DATA, raw);
}

DWORD FilterSession::EndOfRequest() { return Notify(SF_NOTIFY_END_OF_REQUEST, nullptr); }

void FilterSession::EndOfNetSession() {
  if (!needs_end_of_net_session()) return;
  Notify(SF_NOTIFY_END_OF_NET_SESSION, nullptr);
  // Set after the notification, because Notify refuses everything once ended_ is true. It is set
  // even if the filter did not register for this event, so a second call does nothing.
  ended_ = true;
}

FilterSession* FilterSession::From(HTTP_FILTER_CONTEXT* context) {
  return context != nullptr ? static_cast<FilterSession*>(context->ServerContext) : nullptr;
}

BOOL FilterSession::GetServerVariable(HTTP_FILTER_CONTEXT* context, const char* name,
                                      void* buffer, DWORD* size) {
  return Guard([&]() -> BOOL {
    FilterSession* session = From(context);
    if (session == nullptr || name == nullptr) return FALSE;
    std::optional<std::string> value = ServerVariable(*session->connection_, session->request_, name);
    return value ? CopyOut(*value, buffer, size) : FALSE;
  });
}

BOOL FilterSession::AddResponseHeaders(HTTP_FILTER_CONTEXT* context, const char* headers, DWORD) {
  return Guard([&]() -> BOOL {
    FilterSession* session = From(context);
    if (session == nullptr || headers == nullptr || session->request_ == nullptr) return FALSE;
    // Lines pile up over several calls until a response head takes them.
    session->added_headers_ += NormalizeHeaderLines(headers);
    return TRUE;
  });
}

BOOL FilterSession::WriteClient(HTTP_FILTER_CONTEXT* context, const void* data, DWORD* bytes,
                                DWORD) {
  return Guard([&]() -> BOOL {
    FilterSession* session = From(context);
    if (session == nullptr || bytes == nullptr || session->output_ == nullptr) return FALSE;
    if (*bytes != 0 && data == nullptr) return FALSE;
    // Set even for a write of zero bytes. The bytes go directly to the output, so the filter gets
    // no raw-data notification for what it wrote itself.
    session->wrote_to_client_ = true;
    session->output_->Write(std::string_view(static_cast<const char*>(data), *bytes));
    return session->output_->broken() ? FALSE : TRUE;
  });
}

void* FilterSession::AllocMem(HTTP_FILTER_CONTEXT* context, DWORD size, DWORD) {
  try {
    FilterSession* session = From(context);
    if (session == nullptr) return nullptr;
    // Freed when the connection ends, as the contract promises.
    session->allocations_.push_back(std::make_unique<unsigned char[]>(size == 0 ? 1 : size));
    return session->allocations_.back().get();
  } catch (...) {
    return nullptr;
  }
}

BOOL FilterSession::ServerSupportFunction(HTTP_FILTER_CONTEXT*, DWORD, void*, DWORD, DWORD) {
  return FALSE;  // no server support requests are offered to filters
}

BOOL FilterSession::GetHeader(HTTP_FILTER_CONTEXT* context, const char* name, void* buffer,
                              DWORD* size) {
  return Guard([&]() -> BOOL {
    FilterSession* session = From(context);
    if (session == nullptr || name == nullptr || session->request_ == nullptr) return FALSE;
    RequestInfo& request = *session->request_;
    std::string_view header = HeaderName(name);
    // "url", "method" and "version" stand for the parts of the request line and are matched before
    // the headers, so a real header of such a name cannot be read here.
    if (EqualsIgnoreCase(header, "url")) return CopyOut(request.url, buffer, size);
    if (EqualsIgnoreCase(header, "method")) return CopyOut(request.method, buffer, size);
    if (EqualsIgnoreCase(header, "version")) return CopyOut(request.version, buffer, size);
    std::optional<std::string> value = request.Header(header);
    return value ? CopyOut(*value, buffer, size) : FALSE;
  });
}

BOOL FilterSession::SetHeader(HTTP_FILTER_CONTEXT* context, const char* name, const char* value) {
  return Guard([&]() -> BOOL {
    FilterSession* session = From(context);
    if (session == nullptr || name == nullptr || session->request_ == nullptr) return FALSE;
    RequestInfo& request = *session->request_;
    std::string_view header = HeaderName(name);
    // A null value counts as empty. The request line parts refuse an empty text, while for an
    // ordinary header it is passed on to the request.
    std::string_view text = value != nullptr ? value : "";
    // Request line parts and header values cannot hold line ends.
    if (text.find_first_of("\r\n") != std::string_view::npos || header.empty()) return FALSE;
    if (EqualsIgnoreCase(header, "url")) {
      if (text.empty()) return FALSE;
      request.url = text;
    } else if (EqualsIgnoreCase(header, "method")) {
      if (text.empty()) return FALSE;
      request.method = text;
    } else if (EqualsIgnoreCase(header, "version")) {
      if (text.empty()) return FALSE;
      request.version = text;
    } else {
      request.SetHeader(header, text);
    }
    return TRUE;
  });
}

BOOL FilterSession::AddHeader(HTTP_FILTER_CONTEXT* context, const char* name, const char* value) {
  return Guard([&]() -> BOOL {
    FilterSession* session = From(context);
    if (session == nullptr || name == nullptr || value == nullptr || session->request_ == nullptr)
      return FALSE;
    // Unlike SetHeader, this gives the request line names no special meaning: "url" is added as an
    // ordinary header. A null value is refused.
    std::string_view header = HeaderName(name);
    std::string_view text = value;
    if (header.empty() || text.find_first_of("\r\n") != std::string_view::npos) return FALSE;
    session->request_->AddHeader(header, text);
    return TRUE;
  });
}

bool ResponseStream::Send(std::string_view piece) {
  if (ended_) return false;
  // Tested first because a recording stream has neither a session nor an output.
  if (record_ != nullptr) return Record(piece);
  if (session_ == nullptr || released_ || !session_->filter().Wants(SF_NOTIFY_SEND_RAW_DATA)) {
    output_->Write(piece);
    return true;
  }
  // The filter may write into the piece, and the caller's view is read-only, so it is offered a
  // copy. piece_ is reused to save allocations.
  piece_.assign(piece);
  return Offer(piece_.data(), piece_.size());
}

// Takes the same route as Send but offers the caller's own buffer, whose contents may be different
// afterwards.
bool ResponseStream::SendInPlace(char* data, size_t size) {
  if (ended_) return false;
  if (record_ != nullptr) return Record(std::string_view(data, size));
  if (session_ == nullptr || released_ || !session_->filter().Wants(SF_NOTIFY_SEND_RAW_DATA)) {
    output_->Write(std::string_view(data, size));
    return true;
  }
  return Offer(data, size);
}

std::string ResponseStream::TakeAddedHeaders() {
  std::string lines;
  // Lines set on the stream come before the filter's. Both stores are emptied, so a second head
  // would not repeat them.
  lines.swap(added_headers_);
  if (session_ != nullptr) lines += session_->TakeAddedHeaders();
  return lines;
}

bool ResponseStream::Record(std::string_view piece) {
  recorded_bytes_ += piece.size();
  // With a cap of 100, pieces of 60 and 40 bytes are kept; one more byte ends the stream. The
  // piece that crosses the cap is not stored, but earlier ones remain.
  if (recorded_bytes_ > record_cap_) {
    ended_ = true;
    return false;
  }
  record_->emplace_back(piece);
  return true;
}

// Hands a writable piece to the filter's raw-data notification and passes on what it gives
// back.
bool ResponseStream::Offer(char* data, size_t size) {
  HTTP_FILTER_RAW_DATA raw{};
  raw.pvInData = data;
  raw.cbInData = static_cast<DWORD>(size);
  raw.cbInBuffer = static_cast<DWORD>(size);
  DWORD status = session_->SendRawData(&raw);
  // A null pointer or a zero length withholds the piece. An empty piece that stays empty does not
  // count as altered.
  if (raw.pvInData == nullptr || raw.cbInData == 0) {
    if (size != 0) altered_ = true;
  } else {
    // The filter may have rewritten the bytes in place or pointed at bytes of its own; in
    // our buffer it cannot claim more than the buffer holds.
    if (raw.pvInData == data && raw.cbInData > size) raw.cbInData = static_cast<DWORD>(size);
    // Only the length matters for framing: 500 bytes rewritten as 500 others leave altered_ alone,
    // while 480 set it.
    if (raw.cbInData != size) altered_ = true;
    output_->Write(std::string_view(static_cast<const char*>(raw.pvInData), raw.cbInData));
  }
  // Looked at after the write, so bytes handed back together with a finishing status still go out.
  if (IsFinished(status)) {
    ended_ = true;
    altered_ = true;
    return false;
  }
  // Checked after each notification, so a filter that keeps no context sees one piece, normally
  // the head, and the rest bypasses it.
  if (!session_->holds_context()) released_ = true;
  return true;
}

}  // namespace viewer
