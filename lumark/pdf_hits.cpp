// A PDF cannot be marked by rewriting it: its hits go to the engine's PDF support, the
// browser gets "204 No Content" and stays on the result page, and the document's local file
// opens in the desktop's reader.
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "lumark/hit_filter.h"
#include "platform/dtengine/dtengine.h"
#include "platform/shell/shell.h"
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

}  // namespace

int CHitFilter::ShowPdfHits(CHttpFilterContext* pfc) {
  if (FromAnotherSite(pfc)) {
    const std::string_view page =
        "<!DOCTYPE html>\n<html><head><title>403 Forbidden</title></head><body><h1>403 Forbidden</h1>"
        "<p>Documents open in the reader only from this site's own pages.</p></body></html>\n";
    CHeaderBlock head;
    head.m_strStatus = "HTTP/1.1 403 Forbidden";
    head.AddField("Content-Length", std::to_string(page.size()));
    head.AddField("Content-Type", "text/html");
    SendHead(pfc, head, page);
    return 0;
  }

  // A record left by an earlier search must not make the reader open a stale copy.
  std::remove((SystemTempFolder() + "~dtpdf.tmp").c_str());

  int32_t handle = EngineNewResults(2048, 0);
  EngineSearchJob job{};
  job.structSize = sizeof job;
  job.resultsHandle = handle;

  std::optional<std::string> query;
  std::string localName, index;
  int flags = 0, fuzziness = 0;
  if (const CHitParamList* params = GetParamList(pfc)) {
    if (auto value = FindParam(*params, kTermsParam)) query = ToLowerAscii(*value);
    if (auto value = FindParam(*params, kLocalNameParam)) localName = *value;
    if (auto value = FindParam(*params, kIndexParam)) index = *value;
    if (auto value = FindParam(*params, kFlagsParam)) flags = ReadDecimal(*value);
    if (auto value = FindParam(*params, kFuzzyParam)) fuzziness = ReadDecimal(*value);
  }

  // Without an index the document still opens, only without its hits.
  bool hasIndex = !index.empty();
  std::optional<std::string> root = SiteRoot(pfc);
  bool accepted = root && IsSitePdf(localName, *root) && (!hasIndex || IsSiteIndex(index, *root));

  if (query && accepted && hasIndex) {
    job.requestText = query->c_str();
    job.maxFiles = 1;
    job.textBufferSize = 4096;
    // The engine compares file names without regard to case; the path itself is opened and
    // searched as given, since this file system tells case apart.
    std::snprintf(job.fileConditions, sizeof job.fileConditions, "xfilter(name \"%s\")",
                  ToLowerAscii(FileNameOf(localName)).c_str());
    job.folders.structSize = sizeof job.folders;
    std::snprintf(job.folders.path, sizeof job.folders.path, "%s", m_strTempFolder.c_str());
    job.indexFolder = index.c_str();
    job.searchFlags = static_cast<int16_t>(flags);
    job.fuzziness = static_cast<int16_t>(fuzziness);
    job.searchIndexes = 1;
    int16_t status = -1;
    EngineSearch(&job, &status);
    if (status == 0) EnginePdfHighlight(handle, 0, 0);
  }

  CHeaderBlock head;
  head.m_strStatus = "HTTP/1.1 204 No Content";
  head.AddField("Content-Length", "0");
  SendHead(pfc, head);

  if (accepted) shell::OpenDocument(localName);
  EngineFreeResults(handle);
  return 0;
}
