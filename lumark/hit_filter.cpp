#include "lumark/hit_filter.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "lumark/filter_strings.h"
#include "platform/dtengine/dtengine.h"

namespace {

constexpr DWORD kUrlBufferSize = 8192;

}  // namespace

std::string SystemTempFolder() {
  std::error_code error;
  std::string folder = std::filesystem::temp_directory_path(error).string();
  // A TMPDIR that names no folder must not stop the library from loading.
  if (error || folder.empty()) folder = "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

CHitParamList* GetParamList(CHttpFilterContext* pfc) {
  if (!pfc || !pfc->m_pFC) return nullptr;
  return static_cast<CHitParamList*>(pfc->m_pFC->pFilterContext);
}

void DeleteParamList(CHttpFilterContext* pfc) {
  if (!pfc || !pfc->m_pFC) return;
  delete static_cast<CHitParamList*>(pfc->m_pFC->pFilterContext);
  pfc->m_pFC->pFilterContext = nullptr;
}

CHitFilter::CHitFilter() : m_strTempFolder(SystemTempFolder() + "dtsearch/") {
  EngineStartInfo start{};
  start.structSize = sizeof start;
  std::snprintf(start.privateDir, sizeof start.privateDir, "%s", m_strTempFolder.c_str());
  int16_t status = 0;
  // A failed start shows later as searches that fail, and pages go out unmarked.
  EngineStart(&start, &status);
}

CHitFilter::~CHitFilter() {
  ClearCapture();
  int16_t status = 0;
  EngineStop(&status);
}

BOOL CHitFilter::GetFilterVersion(HTTP_FILTER_VERSION* pVer) {
  CHttpFilter::GetFilterVersion(pVer);
  pVer->dwFlags &= ~(SF_NOTIFY_ORDER_HIGH | SF_NOTIFY_ORDER_MEDIUM);
  pVer->dwFlags |= SF_NOTIFY_ORDER_LOW | SF_NOTIFY_READ_RAW_DATA | SF_NOTIFY_PREPROC_HEADERS |
                   SF_NOTIFY_SEND_RAW_DATA | SF_NOTIFY_END_OF_NET_SESSION |
                   SF_NOTIFY_END_OF_REQUEST | SF_NOTIFY_NONSECURE_PORT | SF_NOTIFY_SECURE_PORT;
  char description[SF_MAX_FILTER_DESC_LEN];
  std::snprintf(description, sizeof description, "%s",
                LoadFilterString(IDS_FILTER_DESCRIPTION));
  std::memcpy(pVer->lpszFilterDesc, description, sizeof description);
  return TRUE;
}

DWORD CHitFilter::OnReadRawData(CHttpFilterContext*, HTTP_FILTER_RAW_DATA*) {
  return SF_STATUS_REQ_NEXT_NOTIFICATION;
}

DWORD CHitFilter::OnPreprocHeaders(CHttpFilterContext* pfc,
                                   HTTP_FILTER_PREPROC_HEADERS* pHeaders) {
  if (!pHeaders || !pHeaders->GetHeader || !pHeaders->SetHeader || !pfc->m_pFC)
    return CHttpFilter::OnPreprocHeaders(pfc, pHeaders);
  HTTP_FILTER_CONTEXT* fc = pfc->m_pFC;
  // A new request on this connection: whatever an earlier one left is no longer wanted.
  ForgetUnfinishedRequest(pfc);
  char buffer[kUrlBufferSize];
  DWORD size = kUrlBufferSize;
  // A URL that does not fit is left alone: no decoding, no marking.
  if (!pHeaders->GetHeader(fc, "url", buffer, &size))
    return CHttpFilter::OnPreprocHeaders(pfc, pHeaders);

  std::string url(buffer, strnlen(buffer, kUrlBufferSize));
  CHitParamList params = CutHighlightParams(url);

  // A HEAD request gets the document's own head: a marked copy would need the whole page
  // made (and a PDF opened) for nothing.
  char method[16];
  DWORD methodSize = sizeof method;
  if (!params.empty() && pHeaders->GetHeader(fc, "method", method, &methodSize) &&
      std::strcmp(method, "HEAD") == 0)
    params.clear();

  // Only a marked request gets its URL back, without its highlighting parameters. Any other
  // keeps the URL exactly as it came: the server decodes it once itself.
  if (!params.empty()) {
    // Cutting only shortens the URL, so it fits the buffer it came in.
    std::snprintf(buffer, kUrlBufferSize, "%s", url.c_str());
    pHeaders->SetHeader(fc, "url", buffer);
    fc->pFilterContext = new CHitParamList(std::move(params));
    // The marked copy is made anew each time, so a cached plain copy must not be answered
    // with "304 Not Modified".
    size = kUrlBufferSize;
    if (pHeaders->GetHeader(fc, "If-Modified-Since", buffer, &size))
      pHeaders->SetHeader(fc, "If-Modified-Since", "");
  }
  return CHttpFilter::OnPreprocHeaders(pfc, pHeaders);
}

DWORD CHitFilter::OnEndOfRequest(CHttpFilterContext* pfc) {
  if (!GetParamList(pfc)) return CHttpFilter::OnEndOfRequest(pfc);
  // The capture file is complete once what is still in memory is written: the engine
  // reads it from the file. What the disc will not take goes out as it came.
  if (m_pCaptureFile) {
    if (m_pCaptureFile->Flush()) {
      m_nCaptureErrorSaid = 0;
    } else {
      PassCaptured(pfc);
      return CHttpFilter::OnEndOfRequest(pfc);
    }
  }
  if (m_bHeadComplete) {
    if (m_nContentKind == kContentHtml)
      MarkHtmlHits(pfc);
    else if (m_nContentKind == kContentPdf)
      ShowPdfHits(pfc);
  }
  DeleteParamList(pfc);
  // Each request starts afresh, so a kept-alive connection cannot carry one response's
  // state into the next.
  ClearCapture();
  return CHttpFilter::OnEndOfRequest(pfc);
}
