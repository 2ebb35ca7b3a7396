/*
 * Carries one request from the filter's first look at its headers to the decision about the
 * connection. StartFilteredRequest comes first and may find the request already answered;
 * otherwise ServeExtension or ServeFile writes the answer through a ResponseStream.
 * FinishFilteredRequest comes last and takes the keep flag the earlier steps arrived at, which it
 * can turn to false but not back to true.
 */
#include "hosts/viewer/isapi_request.h"

#include <iostream>

#include "hosts/viewer/extension_call.h"
#include "hosts/viewer/http_text.h"

namespace viewer {

namespace {

bool IsHeadRequest(const RequestInfo& request) { return request.method == "HEAD"; }

// An answer of the server's own (an error) through the stream.
bool SendError(int status, RequestInfo& request, ResponseStream& stream) {
  StaticResponse error = MakeErrorResponse(status, request, false, stream.TakeAddedHeaders());
  SendResponse(error, IsHeadRequest(request), stream);
  return !error.close_after;
}

}  // namespace

bool IsExtensionPath(std::string_view decoded_path) {
  // A plain suffix test: "/a/MySearch.DLL" matches, "/search.dll/extra" does not.
  return EndsWithIgnoreCase(decoded_path, "search.dll");
}

FilterStart StartFilteredRequest(FilterSession& session, RequestInfo& request,
                                 ConnectionOutput& output) {
  FilterStart start;
  session.BeginRequest(&request, &output);
  DWORD status = session.PreprocHeaders();
  if (status == SF_STATUS_REQ_ERROR) {
    // Once the filter has written something, an error head would land in the middle of its output,
    // so the error goes out only when nothing was written.
    if (!session.wrote_to_client()) {
      StaticResponse error = MakeErrorResponse(500, request, true, "");
      output.Write(error.head);
      if (!IsHeadRequest(request)) output.Write(error.body);
    }
    start.answered = true;
    start.keep = false;
  } else if (status == SF_STATUS_REQ_FINISHED || status == SF_STATUS_REQ_FINISHED_KEEP_CONN) {
    start.answered = true;
    start.keep = status == SF_STATUS_REQ_FINISHED_KEEP_CONN;
  }
  // Read after PreprocHeaders, because the filter may set or drop its context while it handles the
  // headers.
  start.claimed = session.holds_context();
  start.added_headers = session.TakeAddedHeaders();
  return start;
}

bool ServeExtension(const IsapiParts& parts, RequestInfo& request, ResponseStream& stream) {
  if (parts.extension == nullptr) return SendError(404, request, stream);
  // Between calls: the one under way before a re-publish finished on the old table.
  if (parts.documents != nullptr) {
    std::string warning = parts.documents->Follow();
    if (!warning.empty()) std::cerr << "kavra-viewer: warning: " << warning << std::endl;
  }
  if (request.method != "GET" && request.method != "POST" && request.method != "HEAD")
    return SendError(405, request, stream);
  MappedUrl url = MapUrl(request.url);
  ExtensionCall call(*parts.connection, request, url, stream, parts.hold_bytes);
  return call.Run(*parts.extension);
}

FileOutcome ServeFile(const IsapiParts& parts, RequestInfo& request, ResponseStream& stream,
                      StaticResponse* rest) {
  MappedUrl url = MapUrl(request.url);
  *rest = MakeFileResponse(*parts.files, request, url, stream.TakeAddedHeaders());
  SendResult sent = SendResponse(*rest, IsHeadRequest(request), stream);
  FileOutcome outcome;
  // Either a failed send or a response that demands closing ends the connection.
  outcome.keep = sent != SendResult::kFailed && !rest->close_after;
  outcome.released = sent == SendResult::kReleased;
  return outcome;
}

bool FinishFilteredRequest(FilterSession& session, const RequestInfo& request,
                           ConnectionOutput& output, bool keep, bool altered) {
  // The order matters: whatever the filter writes on hearing of the end has to be in the output
  // before wrote_to_client and the meter are consulted.
  session.EndOfRequest();
  output.SendAvailable();
  if (altered || session.wrote_to_client()) {
    // The server's framing is gone: what the client got decides.
    keep = keep && request.keep_alive && output.meter().WholeResponse(request.version == "HTTP/1.0");
  }
  if (output.broken()) keep = false;
  // The filter's capture state lasts until the connection's end: deliver it now.
  if (!keep) session.EndOfNetSession();
  // Comes after both notifications, since it closes what BeginRequest opened.
  session.EndRequest();
  return keep;
}

}  // namespace viewer
