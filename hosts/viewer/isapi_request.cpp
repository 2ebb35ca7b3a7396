#include "hosts/viewer/isapi_request.h"

#include <iostream>

#include "hosts/viewer/extension_call.h"
#include "hosts/viewer/http_text.h"
#include "hosts/viewer/static_response.h"

namespace viewer {

namespace {

// Runs the request proper once the filter (if any) has seen its headers.
bool ServeMapped(const IsapiParts& parts, RequestInfo& request, ResponseStream& stream) {
  MappedUrl url = MapUrl(request.url);
  bool head_only = request.method == "HEAD";
  if (IsExtensionPath(url.decoded)) {
    if (parts.extension != nullptr) {
      if (request.method != "GET" && request.method != "POST" && request.method != "HEAD") {
        StaticResponse refused = MakeErrorResponse(405, request, false, stream.TakeAddedHeaders());
        SendResponse(refused, head_only, stream);
        return !refused.close_after;
      }
      ExtensionCall call(*parts.connection, request, url, stream, parts.hold_bytes);
      return call.Run(*parts.extension);
    }
    StaticResponse missing = MakeErrorResponse(404, request, false, stream.TakeAddedHeaders());
    SendResponse(missing, head_only, stream);
    return !missing.close_after;
  }
  StaticResponse response = MakeFileResponse(*parts.files, request, url, stream.TakeAddedHeaders());
  bool complete = SendResponse(response, head_only, stream);
  return complete && !response.close_after;
}

}  // namespace

bool IsExtensionPath(std::string_view decoded_path) {
  return EndsWithIgnoreCase(decoded_path, "search.dll");
}

bool ServeIsapiRequest(const IsapiParts& parts, FilterSession* session, RequestInfo& request,
                       ConnectionOutput& output) {
  // Between requests: the one under way before a re-publish finished on the old table.
  if (parts.documents != nullptr) {
    std::string warning = parts.documents->Follow();
    if (!warning.empty()) std::cerr << "kavra-viewer: warning: " << warning << std::endl;
  }
  ResponseStream stream(session, &output);
  bool keep = request.keep_alive;
  bool served = false;
  if (session != nullptr) {
    session->BeginRequest(&request, &output);
    DWORD status = session->PreprocHeaders();
    if (status == SF_STATUS_REQ_ERROR) {
      if (!session->wrote_to_client()) {
        StaticResponse error = MakeErrorResponse(500, request, true, "");
        output.Write(error.head);
        if (request.method != "HEAD") output.Write(error.body);
      }
      keep = false;
      served = true;
    } else if (status == SF_STATUS_REQ_FINISHED || status == SF_STATUS_REQ_FINISHED_KEEP_CONN) {
      // The filter answered the request itself.
      keep = keep && status == SF_STATUS_REQ_FINISHED_KEEP_CONN;
      served = true;
    }
  }
  if (!served) keep = ServeMapped(parts, request, stream) && keep;

  if (session != nullptr) {
    session->EndOfRequest();
    // A filter that withheld or replaced the server's bytes answered in its own framing
    // (often without Content-Length): the end of the connection is the end of its answer.
    if (stream.altered() || session->wrote_to_client()) keep = false;
  }
  if (output.broken()) keep = false;
  if (session != nullptr) {
    // Deliver the end of the connection now, before any other request can reach the
    // filter: its capture state lasts until then.
    if (!keep) session->EndOfNetSession();
    session->EndRequest();
  }
  return keep;
}

}  // namespace viewer
