// A PDF cannot be marked by rewriting it: its hits go to the engine's PDF support, the
// browser gets "204 No Content" and stays on the result page, and the document's local file
// opens in the desktop's reader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "lumark/hit_filter.h"
#include "platform/dtengine/dtengine.h"
#include "platform/shell/shell.h"
#include "search/engine/time_limit.h"
#include "search/engine/text_util.h"

namespace {

std::optional<std::string> ResolvePath(const std::string& path) {
  if (path.empty()) return std::nullopt;
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return std::nullopt;
  return std::string(resolved);
}

// The served site's root folder, resolved, as the host gives it.
std::optional<std::string> SiteRoot(CHttpFilterContext* pfc) {
  char buffer[PATH_MAX];
  DWORD size = sizeof buffer;
  if (!pfc->GetServerVariable("APPL_PHYSICAL_PATH", buffer, &size)) return std::nullopt;
  buffer[sizeof buffer - 1] = '\0';
  return ResolvePath(buffer);
}

bool IsInside(const std::string& path, const std::string& folder) {
  if (folder == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

// The link names a local file and an index to search: only a PDF file of the served site
// is opened, and only the site's own index searched.
bool IsSitePdf(const std::string& path, const std::string& root) {
  std::optional<std::string> resolved = ResolvePath(path);
  if (!resolved || !IsInside(*resolved, root)) return false;
  struct stat info {};
  if (::stat(resolved->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return resolved->size() > 4 && EqualsNoCase(resolved->substr(resolved->size() - 4), ".pdf");
}

bool IsSiteIndex(const std::string& folder, const std::string& root) {
  std::optional<std::string> resolved = ResolvePath(folder);
  std::optional<std::string> own = ResolvePath(root + "/index");
  return resolved && own && *resolved == *own;
}

std::string Variable(CHttpFilterContext* pfc, const char* name) {
  char buffer[1024];
  DWORD size = sizeof buffer;
  if (!pfc->GetServerVariable(const_cast<char*>(name), buffer, &size)) return {};
  buffer[sizeof buffer - 1] = '\0';
  return buffer;
}

// Whether a page of another site made the request (a link, a frame, a script), as the
// browser tells: such a request must not start a program on this computer. A request that
// says nothing of where it came from (older browsers, programs) is let through.
bool FromAnotherSite(CHttpFilterContext* pfc) {
  std::string site = Variable(pfc, "HTTP_SEC_FETCH_SITE");
  if (!site.empty() && !EqualsNoCase(site, "same-origin") && !EqualsNoCase(site, "none")) return true;
  std::string origin = Variable(pfc, "HTTP_ORIGIN");
  return !origin.empty() && !EqualsNoCase(origin, "http://" + Variable(pfc, "HTTP_HOST"));
}

void SendHead(CHttpFilterContext* pfc, const CHeaderBlock& head, std::string_view body = {}) {
  std::string text = head.Format();
  text += body;
  DWORD bytes = static_cast<DWORD>(text.size());
  pfc->WriteClient(text.data(), &bytes, 0);
}

// The part after the last separator, or the whole path when it has none.
std::string FileNameOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr size_t kPdfBlockSize = 64 * 1024;

PdfLink ReadPdfLink(CHttpFilterContext* pfc) {
  PdfLink link;
  if (const CHitParamList* params = GetParamList(pfc)) {
    if (auto value = FindParam(*params, kTermsParam)) link.query = ToLowerAscii(*value);
    if (auto value = FindParam(*params, kLocalNameParam)) link.localName = *value;
    if (auto value = FindParam(*params, kIndexParam)) link.index = *value;
    if (auto value = FindParam(*params, kFlagsParam)) link.flags = ReadDecimal(*value);
    if (auto value = FindParam(*params, kFuzzyParam)) link.fuzziness = ReadDecimal(*value);
  }
  return link;
}

// The link names a PDF of the served site and, when it names one, the site's own index.
bool Accepted(const PdfLink& link, const std::optional<std::string>& root) {
  return root && IsSitePdf(link.localName, *root) && (link.index.empty() || IsSiteIndex(link.index, *root));
}

// A small HTML answer of the filter's own.
void SendPage(CHttpFilterContext* pfc, std::string_view status, std::string_view text) {
  std::string page = "<!DOCTYPE html>\n<html><head><title>" + std::string(status) + "</title></head><body><h1>" +
                     std::string(status) + "</h1><p>" + std::string(text) + "</p></body></html>\n";
  CHeaderBlock head;
  head.m_strStatus = "HTTP/1.1 " + std::string(status);
  head.AddField("Content-Length", std::to_string(page.size()));
  head.AddField("Content-Type", "text/html");
  SendHead(pfc, head, page);
}

// The part of a file a Range header asks for ("bytes=FIRST-LAST", "bytes=FIRST-",
// "bytes=-SUFFIX"). One range only: several, or a header that cannot be read, ask for the
// whole file, as does If-Range (the copy changes with the search, so there is no validator
// to compare).
struct ByteRange {
  enum Kind { kWhole, kPart, kUnsatisfiable } kind = kWhole;
  uint64_t first = 0, last = 0;
};

ByteRange ParseRange(std::string_view header, bool ifRange, uint64_t size) {
  ByteRange range;
  if (header.empty() || ifRange || header.size() < 6 || !EqualsNoCase(header.substr(0, 6), "bytes=")) return range;
  std::string_view ranges = header.substr(6);
  if (ranges.find(',') != std::string_view::npos) return range;
  size_t dash = ranges.find('-');
  if (dash == std::string_view::npos) return range;
  auto number = [](std::string_view text, uint64_t* value) {
    if (text.empty() || text.size() > 19) return false;
    *value = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      *value = *value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
  };
  uint64_t first = 0, last = 0;
  std::string_view from = ranges.substr(0, dash), to = ranges.substr(dash + 1);
  if (from.empty()) {
    if (!number(to, &last)) return range;
    if (last == 0 || size == 0) return {ByteRange::kUnsatisfiable, 0, 0};
    return {ByteRange::kPart, size - std::min(last, size), size - 1};
  }
  if (!number(from, &first) || (!to.empty() && !number(to, &last))) return range;
  if (to.empty()) last = UINT64_MAX;
  if (last < first) return range;
  if (first >= size) return {ByteRange::kUnsatisfiable, 0, 0};
  return {ByteRange::kPart, first, std::min(last, size - 1)};
}

// A file name fit for a Content-Disposition value as it is.
bool PlainName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

// Sends a PDF file as the answer, shown in the browser (inline), whole or the part a Range
// asks for.
void SendPdf(CHttpFilterContext* pfc, const std::string& path, const std::string& name) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    if (fd >= 0) ::close(fd);
    SendPage(pfc, "404 Not Found", "The document cannot be read.");
    return;
  }
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  ByteRange range = ParseRange(Variable(pfc, "HTTP_RANGE"), !Variable(pfc, "HTTP_IF_RANGE").empty(), size);
  CHeaderBlock head;
  uint64_t first = 0, count = size;
  if (range.kind == ByteRange::kUnsatisfiable) {
    head.m_strStatus = "HTTP/1.1 416 Range Not Satisfiable";
    head.AddField("Content-Range", "bytes */" + std::to_string(size));
    count = 0;
  } else if (range.kind == ByteRange::kPart) {
    head.m_strStatus = "HTTP/1.1 206 Partial Content";
    head.AddField("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                                       "/" + std::to_string(size));
    first = range.first;
    count = range.last - range.first + 1;
  } else {
    head.m_strStatus = "HTTP/1.1 200 OK";
  }
  head.AddField("Content-Length", std::to_string(count));
  if (range.kind != ByteRange::kUnsatisfiable) {
    head.AddField("Content-Type", "application/pdf");
    head.AddField("Content-Disposition", PlainName(name) ? "inline; filename=\"" + name + "\"" : "inline");
  }
  head.AddField("Accept-Ranges", "bytes");
  // The copy is this search's: another search of the same link shows other hits.
  head.AddField("Cache-Control", "no-store");
  SendHead(pfc, head);

  std::vector<char> block(kPdfBlockSize);
  for (uint64_t at = first, left = count; left > 0;) {
    ssize_t n = ::pread(fd, block.data(), std::min<uint64_t>(block.size(), left), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    // The file changed under the answer: its length is already promised, so the answer
    // ends here short, and the client sees it cut.
    if (n <= 0) break;
    DWORD bytes = static_cast<DWORD>(n);
    pfc->WriteClient(block.data(), &bytes, 0);
    at += static_cast<uint64_t>(n);
    left -= static_cast<uint64_t>(n);
  }
  ::close(fd);
}

}  // namespace

bool CHitFilter::HighlightPdf(const PdfLink& link) {
  // A record left by an earlier search must not show a stale copy.
  std::remove((SystemTempFolder() + "~dtpdf.tmp").c_str());
  int32_t handle = EngineNewResults(2048, 0);
  EngineSearchJob job{};
  job.structSize = sizeof job;
  job.resultsHandle = handle;
  job.requestText = link.query->c_str();
  job.maxFiles = 1;
  job.textBufferSize = 4096;
  // The engine compares file names without regard to case; the path itself is opened and
  // searched as given, since this file system tells case apart.
  std::snprintf(job.fileConditions, sizeof job.fileConditions, "xfilter(name \"%s\")",
                ToLowerAscii(FileNameOf(link.localName)).c_str());
  job.folders.structSize = sizeof job.folders;
  std::snprintf(job.folders.path, sizeof job.folders.path, "%s", m_strTempFolder.c_str());
  job.indexFolder = link.index.c_str();
  job.searchFlags = static_cast<int16_t>(link.flags);
  job.fuzziness = static_cast<int16_t>(link.fuzziness);
  job.searchIndexes = 1;
  job.timeLimitMs = SearchTimeLimitFromEnvironment();  // the viewer's search time limit
  int16_t status = -1;
  EngineSearch(&job, &status);
  bool made = status == 0 && EnginePdfHighlight(handle, 0, 0) == 0;
  EngineFreeResults(handle);
  return made;
}

int CHitFilter::ShowPdfHits(CHttpFilterContext* pfc) {
  if (Variable(pfc, "KAVRA_PDF") == "browser") return ShowPdfInBrowser(pfc);
  if (FromAnotherSite(pfc)) {
    SendPage(pfc, "403 Forbidden", "Documents open in the reader only from this site's own pages.");
    return 0;
  }
  PdfLink link = ReadPdfLink(pfc);
  // Without an index the document still opens, only without its hits.
  bool accepted = Accepted(link, SiteRoot(pfc));
  if (link.query && accepted && !link.index.empty())
    HighlightPdf(link);
  else
    std::remove((SystemTempFolder() + "~dtpdf.tmp").c_str());

  CHeaderBlock head;
  head.m_strStatus = "HTTP/1.1 204 No Content";
  head.AddField("Content-Length", "0");
  SendHead(pfc, head);

  if (accepted) shell::OpenDocument(link.localName);
  return 0;
}

int CHitFilter::ShowPdfInBrowser(CHttpFilterContext* pfc) {
  // The document shown is the one the request names, as the server found it in the site;
  // the link's own path only says which document its hits belong to.
  std::optional<std::string> root = SiteRoot(pfc);
  std::optional<std::string> document = ResolvePath(Variable(pfc, "PATH_TRANSLATED"));
  if (!root || !document || !IsSitePdf(*document, *root)) {
    SendPage(pfc, "404 Not Found", "There is no such document in this site.");
    return 0;
  }
  PdfLink link = ReadPdfLink(pfc);
  std::string show = *document;
  if (link.query && !link.index.empty() && Accepted(link, root) && ResolvePath(link.localName) == document) {
    // A browser's reader asks for the parts of a large document one by one, each with the
    // same link: the copy made for the first serves the others.
    std::string key = *link.query + '\n' + std::to_string(link.flags) + '\n' +
                      std::to_string(link.fuzziness) + '\n' + *document;
    struct stat info {};
    bool kept = key == m_strPdfCopyKey && ::stat(m_strPdfCopy.c_str(), &info) == 0 &&
                info.st_mtim.tv_sec == m_nPdfCopyTime && static_cast<uint64_t>(info.st_size) == m_nPdfCopySize;
    if (!kept) {
      m_strPdfCopyKey.clear();
      std::string copy = HighlightPdf(link) ? shell::HighlightedCopy(link.localName) : std::string();
      if (!copy.empty() && ::stat(copy.c_str(), &info) == 0) {
        m_strPdfCopyKey = key;
        m_strPdfCopy = copy;
        m_nPdfCopyTime = info.st_mtim.tv_sec;
        m_nPdfCopySize = static_cast<uint64_t>(info.st_size);
        kept = true;
      }
    }
    if (kept) show = m_strPdfCopy;
  }
  SendPdf(pfc, show, FileNameOf(*document));
  return 0;
}
