// The library's one server object. The web server reaches it through the exports
// GetExtensionVersion and HttpExtensionProc; the viewer's entry point hands it the site.
#ifndef KAVRA_SEARCH_SERVER_EXTENSION_H
#define KAVRA_SEARCH_SERVER_EXTENSION_H

#include "search/server/search_server.h"

CSearchServer& GetSearchServer();

#endif  // KAVRA_SEARCH_SERVER_EXTENSION_H
