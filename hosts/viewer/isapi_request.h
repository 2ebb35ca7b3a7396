// The steps of serving a request that involves the extension or the filter. The server runs
// each step on the thread of the library it calls: one thread calls the extension, another
// the filter, so neither waits for the other (a long search holds no file), and neither
// waits for a client (see ConnectionOutput).
//
// What the two libraries rely on: the extension gets one request at a time (the search
// object and the document selection are shared); the filter gets its notifications one at
// a time, and once it has begun to see a response (its first raw-data notification) nothing
// of another request reaches it until that response's end of request, since it keeps the
// capture of that response in one place. A filter that keeps no context for a connection
// (pFilterContext) after the headers has no stake in the response: it is not shown the
// response's pieces, only told of its end.
#ifndef KAVRA_HOSTS_VIEWER_ISAPI_REQUEST_H
#define KAVRA_HOSTS_VIEWER_ISAPI_REQUEST_H

#include <cstddef>
#include <string>
#include <string_view>

#include "hosts/viewer/connection_output.h"
#include "hosts/viewer/filter_session.h"
#include "hosts/viewer/isapi_libraries.h"
#include "hosts/viewer/request_info.h"
#include "hosts/viewer/site_documents.h"
#include "hosts/viewer/site_files.h"
#include "hosts/viewer/static_response.h"
#include "hosts/viewer/thread_document_info.h"

namespace viewer {

struct IsapiParts {
  const SiteFiles* files = nullptr;
  ExtensionLibrary* extension = nullptr;  // may be null: "search.dll" answers 404
  const ConnectionInfo* connection = nullptr;
  size_t hold_bytes = 0;                  // see ExtensionCall
  // The document table the extension reads, followed to the site's current publish before
  // each call of the extension; may be null. The window's thread reads it meanwhile.
  ThreadDocumentInfo* documents = nullptr;
};

// Any path whose last name ends in "search.dll" (any case) belongs to the extension.
bool IsExtensionPath(std::string_view decoded_path);

// What the filter made of a request's headers.
struct FilterStart {
  bool answered = false;  // the filter answered the request itself, or failed it
  bool keep = true;       // when answered: the filter lets the connection go on
  bool claimed = false;   // the filter keeps a context for the connection: it sees the response
  std::string added_headers;  // header lines for the response head, CR LF each
};

// Begins the request at the filter and hands it the headers (SF_NOTIFY_PREPROC_HEADERS);
// the filter may change the request. On the filter's thread.
FilterStart StartFilteredRequest(FilterSession& session, RequestInfo& request,
                                 ConnectionOutput& output);

// The extension's answer to a request for its path. Returns whether the connection may
// stay open after it, as far as the server's own framing goes. On the extension's thread.
bool ServeExtension(const IsapiParts& parts, RequestInfo& request, ResponseStream& stream);

// A site file (or the error that stands for it) through stream. On the filter's thread,
// when the filter sees the response; when it lets go of it half-way, *rest keeps the file
// for the caller to send the rest without the filter.
struct FileOutcome {
  bool keep = false;
  bool released = false;  // *rest holds the open file and what is left of it
};
FileOutcome ServeFile(const IsapiParts& parts, RequestInfo& request, ResponseStream& stream,
                      StaticResponse* rest);

// Ends the request at the filter (SF_NOTIFY_END_OF_REQUEST) and decides whether the
// connection stays: a response the filter changed, withheld or wrote itself keeps it only
// when what went out is one whole HTTP/1.1 response (see ResponseMeter). When it does not
// stay, the filter hears of the end of the connection at once, before any other request can
// reach it. On the filter's thread.
bool FinishFilteredRequest(FilterSession& session, const RequestInfo& request,
                           ConnectionOutput& output, bool keep, bool altered);

}  // namespace viewer

#endif  // KAVRA_HOSTS_VIEWER_ISAPI_REQUEST_H
