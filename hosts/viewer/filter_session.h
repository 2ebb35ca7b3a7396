// The filter's view of one connection: its HTTP_FILTER_CONTEXT (with the filter's own
// pFilterContext, kept from one notification to the next), the callbacks the filter may
// use, and the notifications of the requests that come on it.
#ifndef KAVRA_HOSTS_VIEWER_FILTER_SESSION_H
#define KAVRA_HOSTS_VIEWER_FILTER_SESSION_H

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/viewer/connection_output.h"
#include "hosts/viewer/isapi_libraries.h"
#include "hosts/viewer/request_info.h"
#include "platform/isapi/isapi.h"

namespace viewer {

// Not thread-safe: the server calls the filter from one thread at a time.
class FilterSession {
 public:
  FilterSession(FilterLibrary* filter, const ConnectionInfo* connection);
  FilterSession(const FilterSession&) = delete;
  FilterSession& operator=(const FilterSession&) = delete;
  // Frees what the filter allocated with AllocMem; never calls the filter.
  ~FilterSession();

  FilterLibrary& filter() { return *filter_; }

  // The request being served and where the filter's WriteClient bytes go; both must stay
  // valid until EndRequest.
  void BeginRequest(RequestInfo* request, ConnectionOutput* output);
  void EndRequest();

  // The notifications (each only when the filter registered for it; otherwise they return
  // SF_STATUS_REQ_NEXT_NOTIFICATION and do nothing).
  DWORD PreprocHeaders();
  DWORD SendRawData(HTTP_FILTER_RAW_DATA* raw);
  DWORD EndOfRequest();
  // Once per connection, and only when the filter heard anything of it.
  void EndOfNetSession();
  bool needs_end_of_net_session() const { return heard_ && !ended_; }

  // Whether the filter wrote to the client itself during the current request.
  bool wrote_to_client() const { return wrote_to_client_; }
  // Whether the filter keeps a context for the connection (pFilterContext). One that keeps
  // none has no stake in what the server answers.
  bool holds_context() const { return context_.pFilterContext != nullptr; }
  // Header lines the filter added with AddResponseHeaders, each ending with CR LF; the
  // next response head takes them.
  std::string TakeAddedHeaders();

 private:
  DWORD Notify(DWORD notification, void* record);
  static FilterSession* From(HTTP_FILTER_CONTEXT* context);

  static BOOL GetServerVariable(HTTP_FILTER_CONTEXT* context, const char* name, void* buffer,
                                DWORD* size);
  static BOOL AddResponseHeaders(HTTP_FILTER_CONTEXT* context, const char* headers, DWORD);
  static BOOL WriteClient(HTTP_FILTER_CONTEXT* context, const void* data, DWORD* bytes, DWORD);
  static void* AllocMem(HTTP_FILTER_CONTEXT* context, DWORD size, DWORD);
  static BOOL ServerSupportFunction(HTTP_FILTER_CONTEXT* context, DWORD request, void* data,
                                    DWORD, DWORD);
  static BOOL GetHeader(HTTP_FILTER_CONTEXT* context, const char* name, void* buffer,
                        DWORD* size);
  static BOOL SetHeader(HTTP_FILTER_CONTEXT* context, const char* name, const char* value);
  static BOOL AddHeader(HTTP_FILTER_CONTEXT* context, const char* name, const char* value);

  FilterLibrary* filter_;
  const ConnectionInfo* connection_;
  HTTP_FILTER_CONTEXT context_{};
  RequestInfo* request_ = nullptr;
  ConnectionOutput* output_ = nullptr;
  std::vector<std::unique_ptr<unsigned char[]>> allocations_;
  std::string added_headers_;
  bool wrote_to_client_ = false;
  bool heard_ = false;
  bool ended_ = false;
};

// The server's own response for one request, piece by piece (the head as one piece, then
// the body): each piece goes through the filter's raw-data notification when it asked for
// it, then to the connection. The filter may change a piece or withhold it.
class ResponseStream {
 public:
  // session may be null: no filter, the pieces go straight out.
  ResponseStream(FilterSession* session, ConnectionOutput* output)
      : session_(session), output_(output) {}
  // Keeps the pieces in `record` instead, for the filter to see later on its own thread;
  // past cap_bytes the stream ends.
  ResponseStream(std::vector<std::string>* record, size_t cap_bytes)
      : record_(record), record_cap_(cap_bytes) {}

  // False once the filter has ended the request (later pieces are not offered).
  bool Send(std::string_view piece);
  // The same for a piece in a buffer of the caller's that the filter may change in place,
  // which saves copying it.
  bool SendInPlace(char* data, size_t size);

  // A piece was withheld or changed in length, or the filter ended the request: what the
  // client received is no longer the server's framing.
  bool altered() const { return altered_; }
  bool ended() const { return ended_; }
  // The filter let go of the connection's context while it saw the response (it keeps
  // nothing of it): the rest of the response needs no notification.
  bool released() const { return released_; }

  // Header lines to add to the response head: those given here, then any the filter added
  // since (see FilterSession::TakeAddedHeaders).
  void SetAddedHeaders(std::string lines) { added_headers_ = std::move(lines); }
  std::string TakeAddedHeaders();

 private:
  bool Offer(char* data, size_t size);
  bool Record(std::string_view piece);

  FilterSession* session_ = nullptr;
  ConnectionOutput* output_ = nullptr;
  std::vector<std::string>* record_ = nullptr;
  size_t record_cap_ = 0;
  size_t recorded_bytes_ = 0;
  std::string added_headers_;
  std::string piece_;  // the filter's writable copy of the piece
  bool altered_ = false;
  bool ended_ = false;
  bool released_ = false;
};

}  // namespace viewer

#endif  // KAVRA_HOSTS_VIEWER_FILTER_SESSION_H
