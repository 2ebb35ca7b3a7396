// Serving a request that involves the extension or the filter. The server runs these one
// at a time on a thread of their own: the two libraries keep shared state of a request
// (the search object, the document selection, the filter's capture of a response) from the
// first notification to the last.
#ifndef KAVRA_HOSTS_VIEWER_ISAPI_REQUEST_H
#define KAVRA_HOSTS_VIEWER_ISAPI_REQUEST_H

#include <cstddef>
#include <string_view>

#include "hosts/viewer/connection_output.h"
#include "hosts/viewer/filter_session.h"
#include "hosts/viewer/isapi_libraries.h"
#include "hosts/viewer/request_info.h"
#include "hosts/viewer/site_documents.h"
#include "hosts/viewer/site_files.h"

namespace viewer {

struct IsapiParts {
  const SiteFiles* files = nullptr;
  ExtensionLibrary* extension = nullptr;  // may be null: "search.dll" answers 404
  const ConnectionInfo* connection = nullptr;
  size_t hold_bytes = 0;                  // see ExtensionCall
  // The document table the extension reads, followed to the site's current publish before
  // each request; may be null.
  SiteDocuments* documents = nullptr;
};

// Any path whose last name ends in "search.dll" (any case) belongs to the extension.
bool IsExtensionPath(std::string_view decoded_path);

// Serves one request: the filter's notifications when session is given (preprocessed
// headers, the raw pieces of the response, the end of the request, and the end of the
// connection when it closes), the extension for its path, the site's files otherwise. The
// response goes to output. Returns whether the connection may stay open.
bool ServeIsapiRequest(const IsapiParts& parts, FilterSession* session, RequestInfo& request,
                       ConnectionOutput& output);

}  // namespace viewer

#endif  // KAVRA_HOSTS_VIEWER_ISAPI_REQUEST_H
