// A server filter for the viewer's tests. It logs every notification to the file named by
// KAVRA_TEST_FILTER_LOG (when set), one line each, and acts on a "tf=" word in the URL:
//   tf=rewrite&to=URL  the server is given URL instead
//   tf=capture         like the highlighting filter: the URL loses its query, an
//                      If-Modified-Since is emptied, every piece of the response is
//                      withheld, and at the end of the request the filter answers itself
//                      (HTTP/1.0, no Content-Length) with the captured body in capitals
//   tf=hold            the same capture, answered as the highlighting filter answers: an
//                      HTTP/1.1 head with a Content-Length, then the captured body unchanged,
//                      written in blocks of 4 KB
//   tf=upper           body pieces are turned to capitals in place
//   tf=swap            every body piece is replaced by "<piece N>" of the filter's own
//   tf=finish          the filter answers while the headers are read, and ends the request
//   tf=addheader       the response gets the header X-Filter: added
//   tf=stats           the filter answers with its counters
// The counters record whether two calls ever overlapped, and whether the responses of two
// requests ever interleaved: from a response's first raw-data notification to its end of
// request nothing of another request may come (the headers of others may).
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/isapi/isapi.h"

namespace {

struct ConnectionState {
  int id = 0;
  int requests = 0;
  std::string mode;       // the tf= word of the current request
  bool head_done = false;
  std::string gathered;   // capture: the head while it is incomplete
  std::string status_line;
  std::string body;
  int pieces = 0;
  std::string swap_text;
};

int next_connection = 0;
int requests = 0;
int interleaved = 0;
std::atomic<int> in_flight{0};
std::atomic<int> overlapped{0};
ConnectionState* active = nullptr;  // the connection whose response is under way

void Log(const std::string& line) {
  const char* path = std::getenv("KAVRA_TEST_FILTER_LOG");
  if (path == nullptr) return;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text = line + "\n";
  ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
  ::close(fd);
}

ConnectionState* State(HTTP_FILTER_CONTEXT* pfc) {
  if (pfc->pFilterContext == nullptr) {
    auto* state = new ConnectionState;
    state->id = ++next_connection;
    pfc->pFilterContext = state;
  }
  return static_cast<ConnectionState*>(pfc->pFilterContext);
}

std::string Header(HTTP_FILTER_PREPROC_HEADERS* headers, HTTP_FILTER_CONTEXT* pfc,
                   const char* name) {
  char buffer[8192];
  DWORD size = sizeof buffer;
  if (!headers->GetHeader(pfc, name, buffer, &size)) return "<none>";
  return std::string(buffer, size - 1);
}

void WriteClient(HTTP_FILTER_CONTEXT* pfc, const std::string& text) {
  DWORD bytes = static_cast<DWORD>(text.size());
  pfc->WriteClient(pfc, text.data(), &bytes, 0);
}

std::string Mode(const std::string& url) {
  size_t at = url.find("tf=");
  if (at == std::string::npos) return {};
  size_t end = url.find('&', at);
  return url.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3);
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

DWORD OnPreproc(HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_PREPROC_HEADERS* headers) {
  ConnectionState* state = State(pfc);
  if (active == state) ++interleaved;  // the connection's last response never ended
  ++requests;
  ++state->requests;
  state->head_done = false;
  state->gathered.clear();
  state->status_line.clear();
  state->body.clear();
  state->pieces = 0;

  std::string url = Header(headers, pfc, "url");
  char root[1024];
  DWORD size = sizeof root;
  std::string site = pfc->GetServerVariable(pfc, "APPL_PHYSICAL_PATH", root, &size)
                         ? std::string(root, size - 1) : "<none>";
  Log("preproc conn=" + std::to_string(state->id) + " request=" + std::to_string(state->requests) +
      " url=" + url + " method=" + Header(headers, pfc, "method") + " version=" +
      Header(headers, pfc, "version") + " host=" + Header(headers, pfc, "Host:") +
      " site=" + site);

  state->mode = Mode(url);
  std::string path = url.substr(0, url.find('?'));
  if (state->mode == "rewrite") {
    size_t to = url.find("to=");
    headers->SetHeader(pfc, "url", url.substr(to + 3).c_str());
  } else if (state->mode == "capture" || state->mode == "hold") {
    headers->SetHeader(pfc, "url", path.c_str());
    if (Header(headers, pfc, "If-Modified-Since") != "<none>")
      headers->SetHeader(pfc, "If-Modified-Since", "");
  } else if (state->mode == "upper" || state->mode == "swap" || state->mode == "addheader") {
    headers->SetHeader(pfc, "url", path.c_str());
    if (state->mode == "addheader") pfc->AddResponseHeaders(pfc, "X-Filter: added\r\n", 0);
  } else if (state->mode == "finish") {
    WriteClient(pfc, "HTTP/1.0 403 Forbidden\r\nContent-Type: text/plain\r\n\r\nrefused by filter");
    return SF_STATUS_REQ_FINISHED;
  } else if (state->mode == "stats") {
    WriteClient(pfc, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nrequests=" +
                         std::to_string(requests - 1) + " interleaved=" +
                         std::to_string(interleaved) + " overlapped=" + std::to_string(overlapped.load()));
    return SF_STATUS_REQ_FINISHED;
  }
  return SF_STATUS_REQ_NEXT_NOTIFICATION;
}

DWORD OnSendRawData(HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_RAW_DATA* raw) {
  ConnectionState* state = State(pfc);
  if (active != nullptr && active != state) ++interleaved;
  active = state;
  std::string piece(static_cast<char*>(raw->pvInData), raw->cbInData);
  bool is_head = piece.rfind("HTTP/", 0) == 0 && !state->head_done;
  Log("raw conn=" + std::to_string(state->id) + " bytes=" + std::to_string(piece.size()) +
      " first=" + (is_head ? piece.substr(0, piece.find("\r\n")) : std::string("body")));

  if (state->mode == "capture" || state->mode == "hold") {
    if (!state->head_done) {
      state->gathered += piece;
      size_t end = state->gathered.find("\r\n\r\n");
      if (end != std::string::npos) {
        state->head_done = true;
        state->status_line = state->gathered.substr(0, state->gathered.find("\r\n"));
        state->body = state->gathered.substr(end + 4);
      }
    } else {
      state->body += piece;
    }
    raw->pvInData = nullptr;
    raw->cbInData = 0;
  } else if (state->mode == "upper" || state->mode == "swap") {
    if (!is_head) {
      if (state->mode == "upper") {
        char* bytes = static_cast<char*>(raw->pvInData);
        for (DWORD i = 0; i < raw->cbInData; ++i)
          bytes[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(bytes[i])));
      } else {
        state->swap_text = "<piece " + std::to_string(++state->pieces) + ">";
        raw->pvInData = state->swap_text.data();
        raw->cbInData = static_cast<DWORD>(state->swap_text.size());
      }
    } else {
      state->head_done = true;
    }
  }
  return SF_STATUS_REQ_NEXT_NOTIFICATION;
}

DWORD OnEndOfRequest(HTTP_FILTER_CONTEXT* pfc) {
  ConnectionState* state = State(pfc);
  if (active != nullptr && active != state) ++interleaved;
  active = nullptr;
  Log("end-of-request conn=" + std::to_string(state->id));
  if (state->mode == "capture") {
    WriteClient(pfc, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n");
    WriteClient(pfc, "captured " + state->status_line + "|" + Upper(state->body));
  } else if (state->mode == "hold") {
    WriteClient(pfc, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                         std::to_string(state->body.size()) + "\r\n\r\n");
    for (size_t at = 0; at < state->body.size(); at += 4096)
      WriteClient(pfc, state->body.substr(at, 4096));
  }
  state->mode.clear();
  return SF_STATUS_REQ_NEXT_NOTIFICATION;
}

DWORD OnEndOfNetSession(HTTP_FILTER_CONTEXT* pfc) {
  auto* state = static_cast<ConnectionState*>(pfc->pFilterContext);
  Log("end-of-net-session conn=" + std::to_string(state ? state->id : 0));
  delete state;
  pfc->pFilterContext = nullptr;
  return SF_STATUS_REQ_NEXT_NOTIFICATION;
}

}  // namespace

extern "C" {

KAVRA_EXPORT BOOL GetFilterVersion(HTTP_FILTER_VERSION* version) {
  version->dwFilterVersion = HTTP_FILTER_REVISION;
  std::snprintf(version->lpszFilterDesc, SF_MAX_FILTER_DESC_LEN, "Viewer test filter");
  version->dwFlags = SF_NOTIFY_ORDER_LOW | SF_NOTIFY_PREPROC_HEADERS | SF_NOTIFY_SEND_RAW_DATA |
                     SF_NOTIFY_END_OF_REQUEST | SF_NOTIFY_END_OF_NET_SESSION |
                     SF_NOTIFY_NONSECURE_PORT | SF_NOTIFY_SECURE_PORT;
  return TRUE;
}

KAVRA_EXPORT DWORD HttpFilterProc(HTTP_FILTER_CONTEXT* pfc, DWORD notification, void* record) {
  if (++in_flight > 1) ++overlapped;
  DWORD status = SF_STATUS_REQ_NEXT_NOTIFICATION;
  switch (notification) {
    case SF_NOTIFY_PREPROC_HEADERS:
      status = OnPreproc(pfc, static_cast<HTTP_FILTER_PREPROC_HEADERS*>(record));
      break;
    case SF_NOTIFY_SEND_RAW_DATA:
      status = OnSendRawData(pfc, static_cast<HTTP_FILTER_RAW_DATA*>(record));
      break;
    case SF_NOTIFY_END_OF_REQUEST:
      status = OnEndOfRequest(pfc);
      break;
    case SF_NOTIFY_END_OF_NET_SESSION:
      status = OnEndOfNetSession(pfc);
      break;
    default:
      Log("unexpected notification " + std::to_string(notification));
  }
  --in_flight;
  return status;
}

}  // extern "C"
