// Holding back a marked request's response: gathering its head, deciding by its content
// type, and storing an HTML body in the capture file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "lumark/hit_filter.h"
#include "search/engine/text_util.h"

namespace {

// A server's response head is a few hundred bytes. Past this much without its end the
// bytes are no head, and holding them any longer would only grow memory.
constexpr uint32_t kMaxHeadBytes = 64 * 1024;
// The body comes in pieces of a few KB; the capture file takes them in fewer, larger writes.
constexpr size_t kCaptureBufferSize = 64 * 1024;

void Withhold(HTTP_FILTER_RAW_DATA* raw) {
  raw->pvInData = nullptr;
  raw->cbInData = 0;
}

// "LMK" and the last five decimal digits of the thread's identifier.
std::string CaptureName() {
  char name[16];
  std::snprintf(name, sizeof name, "LMK%05lu", static_cast<unsigned long>(gettid()) % 100000);
  return name;
}

}  // namespace

DWORD CHitFilter::OnSendRawData(CHttpFilterContext* pfc, HTTP_FILTER_RAW_DATA* raw) {
  if (!GetParamList(pfc) || !raw) return SF_STATUS_REQ_NEXT_NOTIFICATION;
  const char* piece = static_cast<const char*>(raw->pvInData);
  uint32_t pieceLength = piece ? raw->cbInData : 0;

  if (m_bHeadComplete) {
    if (m_nContentKind == kContentHtml && m_pCaptureFile && pieceLength > 0)
      std::fwrite(piece, 1, pieceLength, m_pCaptureFile.get());
    if (m_nContentKind == kContentHtml || m_nContentKind == kContentPdf) Withhold(raw);
    return SF_STATUS_REQ_NEXT_NOTIFICATION;
  }

  uint64_t total = uint64_t(m_nHeadLength) + pieceLength;
  char* gathered = total < UINT32_MAX ? static_cast<char*>(std::malloc(total + 1)) : nullptr;
  if (!gathered) {
    // Without room to keep the piece the response cannot be marked: what was held back
    // goes out now, and this piece after it.
    PassGathered(pfc);
    return SF_STATUS_REQ_NEXT_NOTIFICATION;
  }
  if (m_nHeadLength > 0) std::memcpy(gathered, m_pHeadBuffer, m_nHeadLength);
  if (pieceLength > 0) std::memcpy(gathered + m_nHeadLength, piece, pieceLength);
  std::free(m_pHeadBuffer);
  m_pHeadBuffer = gathered;
  m_nHeadLength = static_cast<uint32_t>(total);
  m_pHeadBuffer[m_nHeadLength] = '\0';
  // The piece is part of the gathered bytes from here on, whichever way they go.
  Withhold(raw);

  std::string_view bytes(m_pHeadBuffer, m_nHeadLength);
  size_t headEnd = bytes.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) {
    if (m_nHeadLength > kMaxHeadBytes) PassGathered(pfc);
    return SF_STATUS_REQ_NEXT_NOTIFICATION;
  }
  m_bHeadComplete = TRUE;
  size_t bodyStart = headEnd + 4;

  m_pResponseHead = std::make_unique<CHeaderBlock>();
  m_pResponseHead->Parse(bytes.substr(0, bodyStart));
  // Parameters after the type (a character set) make it some other type.
  std::string type = ToLowerAscii(m_pResponseHead->GetField("Content-Type"));
  m_nContentKind = type == "text/html"         ? kContentHtml
                   : type == "application/pdf" ? kContentPdf
                                               : kContentOther;

  if (m_nContentKind == kContentOther) {
    PassGathered(pfc);
    return SF_STATUS_REQ_NEXT_NOTIFICATION;
  }
  if (m_nContentKind == kContentHtml) {
    if (!OpenCaptureFile()) {
      PassGathered(pfc);
      return SF_STATUS_REQ_NEXT_NOTIFICATION;
    }
    if (bodyStart < m_nHeadLength)
      std::fwrite(m_pHeadBuffer + bodyStart, 1, m_nHeadLength - bodyStart, m_pCaptureFile.get());
  }
  // A PDF body is dropped: the document is opened from its local file.
  std::free(m_pHeadBuffer);
  m_pHeadBuffer = nullptr;
  m_nHeadLength = 0;
  return SF_STATUS_REQ_NEXT_NOTIFICATION;
}

DWORD CHitFilter::OnEndOfNetSession(CHttpFilterContext* pfc) {
  ForgetUnfinishedRequest(pfc);
  return CHttpFilter::OnEndOfNetSession(pfc);
}

void CHitFilter::PassGathered(CHttpFilterContext* pfc) {
  if (m_pHeadBuffer && m_nHeadLength > 0) {
    DWORD length = m_nHeadLength;
    pfc->WriteClient(m_pHeadBuffer, &length, 0);
  }
  ClearCapture();
  DeleteParamList(pfc);
}

bool CHitFilter::OpenCaptureFile() {
  std::error_code error;
  std::filesystem::create_directories(m_strTempFolder, error);
  m_strCaptureName = CaptureName();
  m_strCapturePath = m_strTempFolder + m_strCaptureName;
  // The name is predictable and the folder may be shared: never write through a link.
  int fd = ::open(m_strCapturePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                  0600);
  if (fd < 0) return false;
  m_pCaptureFile.reset(::fdopen(fd, "wb"));
  if (!m_pCaptureFile) {
    ::close(fd);
    return false;
  }
  std::setvbuf(m_pCaptureFile.get(), nullptr, _IOFBF, kCaptureBufferSize);
  return true;
}

void CHitFilter::ClearCapture() {
  m_pResponseHead.reset();
  std::free(m_pHeadBuffer);
  m_pHeadBuffer = nullptr;
  m_nHeadLength = 0;
  m_bHeadComplete = FALSE;
  m_pCaptureFile.reset();
}

void CHitFilter::ForgetUnfinishedRequest(CHttpFilterContext* pfc) {
  // The capture state belongs to the connection whose marked request is under way; one
  // that carries no list has nothing of it.
  if (!GetParamList(pfc)) return;
  bool captured = static_cast<bool>(m_pCaptureFile);
  ClearCapture();
  if (captured) std::remove(m_strCapturePath.c_str());
  DeleteParamList(pfc);
}
