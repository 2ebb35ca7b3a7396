// One HTTP request as the server's extension and filter see it, its server variables, and
// the text of response heads.
#ifndef KAVRA_HOSTS_VIEWER_REQUEST_INFO_H
#define KAVRA_HOSTS_VIEWER_REQUEST_INFO_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/isapi/isapi.h"

namespace viewer {

// The connection a request came on.
struct ConnectionInfo {
  std::string local_address;
  uint16_t local_port = 0;
  std::string remote_address;
  uint16_t remote_port = 0;
  std::string site_root;  // the site folder with a trailing '/'
  bool pdf_in_browser = false;  // a PDF result is answered with its highlighted copy
  // Names of this computer a request may give as its host besides the address (see
  // HostNamesToAccept); null for none. The server's, living as long as it does.
  const std::vector<std::string>* host_names = nullptr;
};

struct RequestInfo {
  std::string method;   // "GET"
  std::string url;      // the request target, still encoded; a filter may replace it
  std::string version;  // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;
  bool keep_alive = false;  // what the client asked for

  // The first header of that name (any case), or nullopt.
  std::optional<std::string> Header(std::string_view name) const;
  // Replaces every header of that name with one; an empty value removes them.
  void SetHeader(std::string_view name, std::string_view value);
  void AddHeader(std::string_view name, std::string_view value);
};

// The target of a request, split and decoded.
struct MappedUrl {
  std::string path;     // still encoded
  std::string query;    // the text after '?', still encoded
  std::string decoded;  // path, decoded
};
MappedUrl MapUrl(std::string_view url);

// Whether the request names this server as its host: the address it was reached at (an IPv6
// one in brackets), or "localhost" when that address is a loopback one, with the port it was
// reached at or without a port; any letter case. The host of an absolute-form target
// counts, else the Host header. A page of another site that a browser reaches through a
// name of its own (DNS rebinding) names that site. Only an HTTP/1.0 request may name none.
// A name of connection.host_names counts as well, with or without a final dot.
bool NamesThisServer(const RequestInfo& request, const ConnectionInfo& connection);

// The names of this computer that requests may give as their host, beside the address: on
// an address that other computers reach (--allow-remote), its host name and canonical name,
// the first label of each, and the first label with ".local" (how a network's computers
// often name it); on loopback none, as a browser on this computer has no need of them.
std::vector<std::string> HostNamesToAccept(bool reachable_by_others);

// A server variable of the request ("QUERY_STRING", "HTTP_HOST", ...). request may be null
// between requests: then only the connection's variables are known.
std::optional<std::string> ServerVariable(const ConnectionInfo& connection,
                                          const RequestInfo* request, std::string_view name);

// Copies text and its NUL into a caller's buffer as the contract's callbacks do: *size is
// the capacity on entry and the bytes written (NUL included) on exit; on a too small buffer
// it receives the size needed and the call fails.
BOOL CopyOut(std::string_view text, void* buffer, DWORD* size);

// How a response head speaks of the connection.
enum class ConnectionMode { kKeepAlive, kClose };

// "HTTP/1.1 404 Not Found" CR LF, the server's own lines (Server, Date), the given lines
// (each ending with CR LF), a Connection line where needed, and the empty line.
std::string FormatHead(int status, std::string_view status_text, std::string_view lines,
                       ConnectionMode mode, bool http10_client);

// Header lines as an extension or a filter hands them over: split at line ends (CR LF or a
// lone LF), empty lines and lines without a colon dropped, each written back with CR LF.
std::string NormalizeHeaderLines(std::string_view lines);

// The name of a header line ("Content-Type: x" -> "Content-Type").
std::string_view HeaderLineName(std::string_view line);

}  // namespace viewer

#endif  // KAVRA_HOSTS_VIEWER_REQUEST_INFO_H
