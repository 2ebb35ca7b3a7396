/*
 * Holds the text handling around a request: whether its host names this server, what its headers
 * and server variables say, and how a response head is put together. Nothing is cached:
 * ServerVariable maps the request's URL anew on each call that gets as far as the request, so a
 * URL or header changed in between shows in the next answer. Header names are compared without
 * regard to case, while server variable names must match exactly, in capitals.
 */
#include "hosts/viewer/request_info.h"

#include <netdb.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "hosts/viewer/http_text.h"

namespace viewer {

namespace {

// "HTTP_ACCEPT_LANGUAGE" names the header "Accept-Language".
bool MatchesHttpVariable(std::string_view variable, std::string_view header) {
  // Each header character maps to exactly one variable character, so different lengths cannot
  // match. Only the header side is converted; a variable in small letters matches nothing.
  if (variable.size() != header.size()) return false;
  for (size_t i = 0; i < header.size(); ++i) {
    char h = header[i] == '-' ? '_' : header[i];
    if (h >= 'a' && h <= 'z') h = static_cast<char>(h - 'a' + 'A');
    if (h != variable[i]) return false;
  }
  return true;
}

// The opposite direction of MatchesHttpVariable: "User-Agent" becomes "HTTP_USER_AGENT".
std::string VariableName(std::string_view header) {
  std::string name = "HTTP_";
  for (char c : header) {
    if (c == '-') c = '_';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    name.push_back(c);
  }
  return name;
}

// The host part of a Host header: "127.0.0.1:8080" -> "127.0.0.1", "[::1]:80" -> "::1".
std::string HostName(std::string_view host) {
  // Brackets are looked for before the colon because an IPv6 address contains colons itself. In
  // "[::1]:80" the bracket closes at 4, so three characters from 1 give "::1".
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    return std::string(host.substr(1, close == std::string_view::npos ? host.npos : close - 1));
  }
  return std::string(host.substr(0, host.find(':')));
}

}  // namespace

// Takes the host the request names, splits off its port and compares both with the connection's
// own address and port, then with the accepted host names.
bool NamesThisServer(const RequestInfo& request, const ConnectionInfo& connection) {
  std::optional<std::string> host = request.Header("Host");
  std::string_view target = request.url;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() > scheme.size() && EqualsIgnoreCase(target.substr(0, scheme.size()), scheme)) {
      std::string_view rest = target.substr(scheme.size());
      host = std::string(rest.substr(0, rest.find_first_of("/?")));
    }
  }
  // HTTP/1.0 does not require a Host header, so only there may the host be absent.
  if (!host || host->empty()) return request.version == "HTTP/1.0";

  std::string_view name = *host;
  std::string_view port;
  if (!name.empty() && name[0] == '[') {
    size_t close = name.find(']');
    if (close == std::string_view::npos) return false;
    // The port is cut out before name is shortened. It keeps its colon and the name its brackets:
    // "[::1]:8080" gives "[::1]" and ":8080".
    port = name.substr(close + 1);
    name = name.substr(0, close + 1);
  } else if (size_t colon = name.find(':'); colon != std::string_view::npos) {
    port = name.substr(colon);
    name = name.substr(0, colon);
  }
  if (!port.empty() && port != ":" + std::to_string(connection.local_port)) return false;

  std::string address = connection.local_address;
  // An IPv4 client of an IPv6 socket names the IPv4 address.
  if (address.rfind("::ffff:", 0) == 0 && address.find('.') != std::string::npos) address.erase(0, 7);
  bool v6 = address.find(':') != std::string::npos;
  bool loopback = address == "::1" || address.rfind("127.", 0) == 0;
  if (v6) address = "[" + address + "]";
  if (EqualsIgnoreCase(name, address) || (loopback && EqualsIgnoreCase(name, "localhost"))) return true;
  if (connection.host_names == nullptr) return false;
  // "box." is the fully qualified spelling of "box", and HostNamesToAccept stores names without
  // the final dot.
  if (name.size() > 1 && name.back() == '.') name.remove_suffix(1);
  for (const std::string& own : *connection.host_names)
    if (EqualsIgnoreCase(name, own)) return true;
  return false;
}

std::vector<std::string> HostNamesToAccept(bool reachable_by_others) {
  std::vector<std::string> names;
  if (!reachable_by_others) return names;
  auto add = [&names](std::string name) {
    while (!name.empty() && name.back() == '.') name.pop_back();
    // "localhost" stays off the list because NamesThisServer accepts it only on a loopback
    // address; listed here, it would pass on every address.
    if (name.empty() || name == "localhost") return;
    for (const std::string& known : names)
      if (EqualsIgnoreCase(known, name)) return;
    names.push_back(std::move(name));
  };
  char host[256] = {};
  // The buffer is zeroed and its last byte held back, so the name ends in a NUL even when it was
  // cut short.
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return names;
  add(host);
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // A failed lookup is no error; the list just lacks the canonical name.
  if (::getaddrinfo(host, nullptr, &hints, &found) == 0) {
    if (found != nullptr && found->ai_canonname != nullptr) add(found->ai_canonname);
    ::freeaddrinfo(found);
  }
  // The count is fixed beforehand because add appends to the list being walked. With "box" and
  // "box.lan" found, the list ends as "box", "box.lan", "box.local".
  for (size_t i = 0, full = names.size(); i < full; ++i) {
    std::string first = names[i].substr(0, names[i].find('.'));
    add(first);
    add(first + ".local");
  }
  return names;
}

// When a header is repeated, the first one wins.
std::optional<std::string> RequestInfo::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (EqualsIgnoreCase(key, name)) return value;
  return std::nullopt;
}

void RequestInfo::SetHeader(std::string_view name, std::string_view value) {
  // Removes every header of that name, so an empty value amounts to deletion. Neither argument may
  // point into headers, as they are copied only after the erase.
  std::erase_if(headers, [&](const auto& header) { return EqualsIgnoreCase(header.first, name); });
  if (!value.empty()) headers.emplace_back(std::string(name), std::string(value));
}

void RequestInfo::AddHeader(std::string_view name, std::string_view value) {
  headers.emplace_back(std::string(name), std::string(value));
}

MappedUrl MapUrl(std::string_view url) {
  MappedUrl mapped;
  // Split before decoding, so an escaped question mark stays in the path: "/a%3Fb?c" gives the
  // query "c" and the decoded path "/a?b".
  SplitTarget(url, &mapped.path, &mapped.query);
  mapped.decoded = DecodeUrlPath(mapped.path);
  return mapped;
}

std::optional<std::string> ServerVariable(const ConnectionInfo& connection,
                                          const RequestInfo* request, std::string_view name) {
  if (name == "REMOTE_ADDR" || name == "REMOTE_HOST") return connection.remote_address;
  if (name == "REMOTE_PORT") return std::to_string(connection.remote_port);
  if (name == "LOCAL_ADDR") return connection.local_address;
  if (name == "SERVER_PORT") return std::to_string(connection.local_port);
  if (name == "SERVER_SOFTWARE") return std::string("kavra-viewer");
  if (name == "APPL_PHYSICAL_PATH") return connection.site_root;
  // Where the filter shows a PDF result's hits: "browser" or the desktop's "reader".
  if (name == "KAVRA_PDF") return std::string(connection.pdf_in_browser ? "browser" : "reader");
  if (name == "HTTPS") return std::string("off");
  if (name == "SERVER_PORT_SECURE") return std::string("0");
  // The variables above need only the connection; those below are nullopt while there is no
  // request.
  if (request == nullptr) return std::nullopt;

  MappedUrl mapped = MapUrl(request->url);
  if (name == "REQUEST_METHOD") return request->method;
  if (name == "QUERY_STRING") return mapped.query;
  if (name == "PATH_INFO" || name == "SCRIPT_NAME") return mapped.decoded;
  if (name == "URL") return mapped.path;
  if (name == "PATH_TRANSLATED") {
    std::string_view relative = mapped.decoded;
    while (!relative.empty() && relative[0] == '/') relative.remove_prefix(1);
    // Joined without a separator, so site_root has to end in its own slash.
    return connection.site_root + std::string(relative);
  }
  if (name == "SERVER_PROTOCOL") return request->version;
  if (name == "CONTENT_TYPE") return request->Header("Content-Type").value_or("");
  // The size of the body as held, whatever the Content-Length header says.
  if (name == "CONTENT_LENGTH") return std::to_string(request->body.size());
  if (name == "SERVER_NAME") {
    std::optional<std::string> host = request->Header("Host");
    std::string server = host ? HostName(*host) : std::string();
    return server.empty() ? connection.local_address : server;
  }
  if (name == "ALL_HTTP") {
    std::string all;
    for (const auto& [key, value] : request->headers) all += VariableName(key) + ":" + value + "\n";
    return all;
  }
  if (name == "ALL_RAW") {
    std::string all;
    for (const auto& [key, value] : request->headers) all += key + ": " + value + "\r\n";
    return all;
  }
  if (name.substr(0, 5) == "HTTP_") {
    for (const auto& [key, value] : request->headers)
      if (MatchesHttpVariable(name.substr(5), key)) return value;
  }
  return std::nullopt;
}

BOOL CopyOut(std::string_view text, void* buffer, DWORD* size) {
  if (size == nullptr) return FALSE;
  // One more than the text for the NUL: "GET" needs 4. With room for 3, or no buffer, nothing is
  // copied and *size reports 4.
  DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    return FALSE;
  }
  std::memcpy(buffer, text.data(), text.size());
  static_cast<char*>(buffer)[text.size()] = '\0';
  *size = needed;
  return TRUE;
}

std::string FormatHead(int status, std::string_view status_text, std::string_view lines,
                       ConnectionMode mode, bool http10_client) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " ";
  head += status_text;
  head += "\r\nServer: kavra-viewer\r\nDate: ";
  head += FormatHttpDate(std::time(nullptr));
  head += "\r\n";
  // Each of these lines must already end in CR LF, or it would run into what follows.
  head += lines;
  // HTTP/1.1 connections stay open by default, so keep-alive is spelled out only for an HTTP/1.0
  // client.
  if (mode == ConnectionMode::kClose)
    head += "Connection: close\r\n";
  else if (http10_client)
    head += "Connection: keep-alive\r\n";
  head += "\r\n";
  return head;
}

std::string NormalizeHeaderLines(std::string_view lines) {
  std::string out;
  size_t start = 0;
  while (start < lines.size()) {
    size_t end = lines.find('\n', start);
    if (end == std::string_view::npos) end = lines.size();
    std::string_view line = lines.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    // Blank lines are dropped because one would end the head early, as are lines without a colon
    // or with a CR inside. "A: 1\n\nfoo\nB: 2" becomes "A: 1\r\nB: 2\r\n".
    if (!line.empty() && line.find(':') != std::string_view::npos && line.find('\r') == line.npos) {
      out += line;
      out += "\r\n";
    }
    start = end + 1;
  }
  return out;
}

// Without a colon the whole line counts as the name; spaces before the colon are cut, so
// "Content-Type : x" gives "Content-Type".
std::string_view HeaderLineName(std::string_view line) {
  std::string_view name = line.substr(0, line.find(':'));
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return name;
}

}  // namespace viewer
