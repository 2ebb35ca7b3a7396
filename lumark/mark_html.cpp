// Marking the hits of a captured HTML document and sending the result.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "lumark/hit_filter.h"
#include "lumark/markup_filter.h"
#include "platform/dtengine/dtengine.h"
#include "search/engine/text_util.h"
#include "search/engine/time_limit.h"

namespace {

constexpr size_t kSendBlockSize = 4096;
// The marked copy is read through a larger buffer than the blocks it is sent in: a 100 KB
// page then takes two reads of the file, not twenty-five.
constexpr size_t kReadBufferSize = 64 * 1024;

// The mark-up a link brought for one side of a hit: decoded once more (the link's value was
// encoded on top of the form's own escapes) and cut down to harmless mark-up. The default
// when the link brought none.
std::string HitMarkup(const CHitParamList& params, std::string_view name,
                      std::string (*fallback)()) {
  std::optional<std::string> value = FindParam(params, name);
  if (!value) return fallback();
  DecodeEscapes(*value);
  return SanitizeHitMarkup(*value);
}

}  // namespace

int CHitFilter::MarkHtmlHits(CHttpFilterContext* pfc) {
  EngineSearchJob job{};
  job.structSize = sizeof job;
  std::optional<std::string> query;
  int flags = 0, fuzziness = 0;
  if (const CHitParamList* params = GetParamList(pfc)) {
    if (auto terms = FindParam(*params, kTermsParam)) query = ToLowerAscii(*terms);
    if (auto value = FindParam(*params, kFlagsParam)) flags = ReadDecimal(*value);
    if (auto value = FindParam(*params, kFuzzyParam)) fuzziness = ReadDecimal(*value);
  }

  const std::string capturePath = m_strTempFolder + m_strCaptureName;
  const std::string markedPath = capturePath + ".lumark";
  std::string sendPath = capturePath;

  if (query) {
    EngineResultItem item{};
    int32_t score = 0;
    EngineResultList results{&item, &score, 1, 0};
    job.requestText = query->c_str();
    std::snprintf(job.fileConditions, sizeof job.fileConditions, "xfilter(name \"%s\")",
                  m_strCaptureName.c_str());
    job.searchFiles = 1;
    job.folders.structSize = sizeof job.folders;
    std::snprintf(job.folders.path, sizeof job.folders.path, "%s", m_strTempFolder.c_str());
    job.indexFolder = nullptr;
    job.textBufferSize = 4096;
    job.results = &results;
    job.maxFiles = 1;
    job.searchFlags = static_cast<int16_t>(flags);
    job.fuzziness = static_cast<int16_t>(fuzziness);
    // The viewer's search time limit: past it the page is marked with the hits found by then.
    job.timeLimitMs = SearchTimeLimitFromEnvironment();
    int16_t status = -1;
    EngineSearch(&job, &status);
    if (status == 0) {
      EngineHighlightJob highlight{};
      EngineOutputSpec output{};
      highlight.structSize = sizeof highlight;
      highlight.output = &output;
      highlight.inputPath = capturePath.c_str();
      if (results.count > 0) {
        highlight.hitCount = item.hitCount;
        highlight.hits = item.hits;
      }
      highlight.inputFormat = ENGINE_INPUT_HTML;

      std::string before, after;
      if (const CHitParamList* params = GetParamList(pfc)) {
        before = HitMarkup(*params, kPrefixParam, DefaultHitPrefix);
        after = HitMarkup(*params, kSuffixParam, DefaultHitSuffix);
      }
      DeleteParamList(pfc);

      output.structSize = sizeof output;
      output.outputPath = markedPath.c_str();
      // The folder may hold a name planted before: it goes (a link itself, not its
      // target), and the copy is made anew, for this user only.
      ::unlink(markedPath.c_str());
      output.createMode = ENGINE_CREATE_PRIVATE;
      output.outputFormat = ENGINE_OUTPUT_HTML;
      output.beforeHit = before.c_str();
      output.afterHit = after.c_str();
      status = -1;
      EngineHighlightFile(&highlight, &status);
      if (status == 0) sendPath = markedPath;
    }
  }

  SendMarkedDocument(pfc, sendPath);
  // Both files go, whichever was sent; the marked copy may never have been written.
  std::remove(capturePath.c_str());
  std::remove(markedPath.c_str());
  return 1;
}

int CHitFilter::SendMarkedDocument(CHttpFilterContext* pfc, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return 1;
  std::setvbuf(file, nullptr, _IOFBF, kReadBufferSize);
  struct stat info {};
  long length = ::fstat(::fileno(file), &info) == 0 ? static_cast<long>(info.st_size) : 0;

  // The document keeps the status the server gave it: a marked "not found" page is still
  // not found.
  CHeaderBlock head;
  head.m_strStatus = "HTTP/1.1 " + CapturedStatus();
  char number[32];
  std::snprintf(number, sizeof number, "%ld", length);
  head.AddField("Content-Length", number);
  head.AddField("Content-Type", "text/html");
  if (m_pResponseHead) {
    std::string allow = m_pResponseHead->GetField("Allow");
    if (!allow.empty()) head.AddField("Allow", allow);
  }
  std::string text = head.Format();
  DWORD bytes = static_cast<DWORD>(text.size());
  pfc->WriteClient(text.data(), &bytes, 0);

  char block[kSendBlockSize];
  for (;;) {
    size_t read = std::fread(block, 1, sizeof block, file);
    // The last, short block is written too, even when it is empty.
    bytes = static_cast<DWORD>(read);
    pfc->WriteClient(block, &bytes, 0);
    if (read < sizeof block) break;
  }
  std::fclose(file);
  return 1;
}

std::string CHitFilter::CapturedStatus() const {
  // "HTTP/1.1 404 Not Found" -> "404 Not Found"; a status line that says no code is "200 OK".
  std::string_view line = m_pResponseHead ? std::string_view(m_pResponseHead->m_strStatus) : "";
  size_t space = line.find(' ');
  std::string_view status = space == std::string_view::npos ? "" : line.substr(space + 1);
  bool code = status.size() >= 3 && status[0] >= '1' && status[0] <= '5' && status[1] >= '0' &&
              status[1] <= '9' && status[2] >= '0' && status[2] <= '9' &&
              (status.size() == 3 || status[3] == ' ');
  if (!code || status.find_first_of("\r\n") != std::string_view::npos) return "200 OK";
  return std::string(status);
}
