// kavra-viewer-load: a small load generator for kavra-viewer on this computer. Sends a fixed
// number of requests for one URL from a number of clients over loopback and prints the
// rate and the latency percentiles:
//   kavra-viewer-load --port N --url /docs/page.htm [--clients 32] [--requests 10000]
//                     [--close] [--post BODY] [--expect TEXT] [--label NAME] [--stall URL]...
// --stall sends a request on a connection of its own that never reads the answer (a large
// file, a marked page) or waits for it long (a slow search), before the timed requests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int port = 0;
  std::string url = "/";
  int clients = 32;
  int requests = 10000;
  bool close = false;     // a new connection for every request
  std::string post;       // a POST body; GET when empty
  std::string expect;     // text every answer's body must hold; anything when empty
  std::string label;
  std::vector<std::string> stalls;  // requests whose answers are never read
};

int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Reads one response: its status, its body when `body` is given, and whether the
// connection may carry another request. A response without Content-Length ends with the
// connection. The filter's own answers end their head lines with a bare LF.
bool ReadResponse(int fd, std::string& buffer, int* status, bool* reusable, std::string* body) {
  auto fill = [&]() {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 30000) <= 0) return false;
    char chunk[65536];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
  };
  size_t head_end, body_start;
  for (;;) {
    size_t crlf = buffer.find("\r\n\r\n");
    size_t lf = buffer.find("\n\n");
    if (lf != std::string::npos && (crlf == std::string::npos || lf < crlf)) {
      head_end = lf;
      body_start = lf + 2;
      break;
    }
    if (crlf != std::string::npos) {
      head_end = crlf;
      body_start = crlf + 4;
      break;
    }
    if (!fill()) return false;
  }
  *status = buffer.size() > 12 ? std::atoi(buffer.c_str() + 9) : 0;
  std::string head = buffer.substr(0, head_end);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t length_at = head.find("\ncontent-length:");
  *reusable = head.find("\nconnection: close") == std::string::npos && length_at != std::string::npos &&
              head.rfind("http/1.0", 0) != 0;
  buffer.erase(0, body_start);
  if (length_at == std::string::npos) {
    while (fill()) {
    }
    if (body) body->swap(buffer);
    buffer.clear();
    return true;
  }
  size_t length = std::strtoul(head.c_str() + length_at + 16, nullptr, 10);
  while (buffer.size() < length)
    if (!fill()) return false;
  if (body) body->assign(buffer, 0, length);
  buffer.erase(0, length);
  return true;
}

double Percentile(std::vector<double>& sorted, double fraction) {
  if (sorted.empty()) return 0;
  size_t index = static_cast<size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app{"Load for kavra-viewer over loopback: requests/s and latency percentiles."};
  app.add_option("--port", options.port, "the viewer's port on 127.0.0.1")->required()->check(CLI::Range(1, 65535));
  app.add_option("--url", options.url, "the request target");
  app.add_option("--clients", options.clients, "concurrent clients")->check(CLI::Range(1, 256));
  app.add_option("--requests", options.requests, "requests in all")->check(CLI::Range(1, 1000000));
  app.add_flag("--close", options.close, "a new connection for every request");
  app.add_option("--post", options.post, "POST this form body instead of a GET");
  app.add_option("--expect", options.expect, "text every answer's body must hold");
  app.add_option("--label", options.label, "the name printed with the figures");
  app.add_option("--stall", options.stalls, "a request sent first on its own connection, never read");
  CLI11_PARSE(app, argc, argv);

  // Clients that asked and stopped reading: a receive buffer of 4 KB fills at once.
  std::vector<int> stalled;
  for (const std::string& url : options.stalls) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(options.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        !SendAll(fd, "GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) {
      std::fprintf(stderr, "kavra-viewer-load: cannot send %s\n", url.c_str());
      return 2;
    }
    stalled.push_back(fd);
  }
  if (!stalled.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(200));

  std::string request = (options.post.empty() ? "GET " : "POST ") + options.url +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (options.close) request += "Connection: close\r\n";
  if (!options.post.empty())
    request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(options.post.size()) + "\r\n";
  request += "\r\n" + options.post;

  std::atomic<int> next{0};
  std::atomic<int> failed{0};
  std::vector<std::vector<double>> latencies(static_cast<size_t>(options.clients));
  auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int client = 0; client < options.clients; ++client) {
    clients.emplace_back([&, client] {
      std::vector<double>& mine = latencies[static_cast<size_t>(client)];
      int fd = -1;
      std::string buffer;
      while (next++ < options.requests) {
        auto begin = Clock::now();
        if (fd < 0) {
          fd = Connect(options.port);
          buffer.clear();
        }
        int status = 0;
        bool reusable = false;
        std::string body;
        bool ok = fd >= 0 && SendAll(fd, request) &&
                  ReadResponse(fd, buffer, &status, &reusable, options.expect.empty() ? nullptr : &body) &&
                  status >= 200 && status < 400 &&
                  (options.expect.empty() || body.find(options.expect) != std::string::npos);
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        if (!ok) ++failed;
        if (!ok || !reusable) {
          if (fd >= 0) ::close(fd);
          fd = -1;
        }
      }
      if (fd >= 0) ::close(fd);
    });
  }
  for (std::thread& thread : clients) thread.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  std::vector<double> all;
  for (const auto& mine : latencies) all.insert(all.end(), mine.begin(), mine.end());
  std::sort(all.begin(), all.end());
  std::printf("%s: %d requests, %d clients%s, %d failed: %.0f requests/s, p50 %.3f ms, p99 %.3f ms\n",
              options.label.empty() ? options.url.c_str() : options.label.c_str(), options.requests,
              options.clients, options.close ? " (a connection each)" : "", failed.load(),
              static_cast<double>(options.requests) / seconds, Percentile(all, 0.50),
              Percentile(all, 0.99));
  for (int fd : stalled) ::close(fd);
  return failed.load() == 0 ? 0 : 1;
}
