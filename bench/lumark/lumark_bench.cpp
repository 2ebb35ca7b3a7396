// What the highlighting filter costs per request for a 100 KB HTML document, driven through
// the filter library as the web server drives it: an unmarked request (the response passes
// through), a marked one whose term occurs in every paragraph, and one without hits. The
// median of the runs, one line per figure.
//   lumark_bench [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/lumark/filter_host.h"

namespace {

std::string Document() {
  std::string body = "<html><head><title>Orchard handbook</title></head><body>\n";
  const char* kParagraph =
      "<p>The <b>kiwi</b> vine wants a sheltered wall, rich soil and water in dry weeks; "
      "prune it in winter, thin the fruit in June and pick before the first frost.</p>\n";
  while (body.size() < 100 * 1024) body += kParagraph;
  return body + "</body></html>\n";
}

std::string Response(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The server sends a response in pieces of this size.
std::vector<size_t> Pieces(size_t size) {
  std::vector<size_t> cuts;
  for (size_t at = 16 * 1024; at < size; at += 16 * 1024) cuts.push_back(at);
  return cuts;
}

double MedianMs(int runs, const std::string& url, const std::string& response, std::string* sent) {
  std::vector<double> times;
  std::vector<size_t> cuts = Pieces(response.size());
  for (int i = 0; i < runs; ++i) {
    FilterConnection connection;
    auto start = std::chrono::steady_clock::now();
    *sent = connection.Exchange(url, response, cuts);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const std::string response = Response(Document());
  const std::string link = "/docs/kvr00000/kvr00001.htm?lmfilter_flags=0&lmfilter_fuzzy=0&lmfilter_terms=";
  std::string plainSent, markedSent, missSent;
  double plain = MedianMs(runs, "/docs/kvr00000/kvr00001.htm", response, &plainSent);
  double marked = MedianMs(runs, link + "kiwi", response, &markedSent);
  double miss = MedianMs(runs, link + "pomegranate", response, &missSent);
  size_t hits = 0;
  for (size_t at = 0; (at = markedSent.find("NAME=\"hit", at)) != std::string::npos; ++at) ++hits;
  std::printf("lumark plain 100KB document: %.3f ms per request (%zu bytes)\n", plain,
              plainSent.size());
  std::printf("lumark marked 100KB document, %zu hits: %.3f ms per request (%zu bytes)\n", hits,
              marked, markedSent.size());
  std::printf("lumark marked 100KB document, no hits: %.3f ms per request (%zu bytes)\n", miss,
              missSent.size());
  return 0;
}
