// Holding back a marked request's response: gathering its head, deciding by its content
// type, and storing an HTML body in the capture file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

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
    if (m_nContentKind == kContentHtml || m_nContentKind == kContentPdf) Withhold(raw);
    if (m_nContentKind == kContentHtml && m_pCaptureFile && pieceLength > 0) Capture(pfc, piece, pieceLength);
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
    m_strHeadBytes.assign(m_pHeadBuffer, bodyStart);
    if (bodyStart < m_nHeadLength &&
        !Capture(pfc, m_pHeadBuffer + bodyStart, m_nHeadLength - bodyStart))
      return SF_STATUS_REQ_NEXT_NOTIFICATION;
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
  if (!WorkFolderIsPrivate()) return false;
  m_strCaptureName = CaptureName();
  m_strCapturePath = m_strTempFolder + m_strCaptureName;
  // The name is predictable: whatever an earlier run left under it goes (a link itself, not
  // its target), and the file is made anew, never through a link. Read as well as written:
  // a capture that cannot be completed is read back to the client.
  ::unlink(m_strCapturePath.c_str());
  int fd = ::open(m_strCapturePath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  m_pCaptureFile = std::make_unique<CaptureFile>(fd);
  return true;
}

bool CHitFilter::Capture(CHttpFilterContext* pfc, const char* data, size_t size) {
  if (m_pCaptureFile->Write(data, size)) return true;
  PassCaptured(pfc);
  return false;
}

void CHitFilter::PassCaptured(CHttpFilterContext* pfc) {
  // A full disc sends the page as it is rather than a page cut where the disc filled, or an
  // error: the reader gets the document, only without its hits marked.
  int error = m_pCaptureFile->error();
  if (error != m_nCaptureErrorSaid) {
    m_nCaptureErrorSaid = error;
    std::fprintf(stderr, "lumark: a page goes out unmarked: its capture in %s cannot be written: %s\n",
                 m_strTempFolder.c_str(), std::strerror(error));
  }
  auto send = [pfc](const char* data, size_t size) {
    DWORD length = static_cast<DWORD>(size);
    if (length > 0) pfc->WriteClient(const_cast<char*>(data), &length, 0);
  };
  send(m_strHeadBytes.data(), m_strHeadBytes.size());
  m_pCaptureFile->Replay(send);
  ClearCapture();
  ::unlink(m_strCapturePath.c_str());
  DeleteParamList(pfc);
}

CaptureFile::~CaptureFile() { ::close(m_fd); }

bool CaptureFile::Write(const char* data, size_t size) {
  if (m_error != 0) return false;
  m_buffer.append(data, size);
  return m_buffer.size() < kCaptureBufferSize || Flush();
}

bool CaptureFile::Flush() {
  size_t done = 0;
  while (done < m_buffer.size() && m_error == 0) {
    ssize_t n = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
    if (n > 0)
      done += static_cast<size_t>(n);
    else if (n < 0 && errno != EINTR)
      m_error = errno;
    else if (n == 0)
      m_error = EIO;
  }
  m_written += done;
  m_buffer.erase(0, done);
  return m_error == 0;
}

bool CaptureFile::Replay(const std::function<void(const char*, size_t)>& sink) const {
  std::vector<char> block(kCaptureBufferSize);
  for (uint64_t at = 0; at < m_written;) {
    ssize_t n = ::pread(m_fd, block.data(), std::min<uint64_t>(block.size(), m_written - at),
                        static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sink(block.data(), static_cast<size_t>(n));
    at += static_cast<uint64_t>(n);
  }
  sink(m_buffer.data(), m_buffer.size());
  return true;
}

bool CHitFilter::WorkFolderIsPrivate() {
  std::string folder = m_strTempFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    if (errno != ENOENT) return false;
    // Made where missing, for this user alone.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (::lstat(folder.c_str(), &info) != 0) return false;
  }
  // Another user's folder (or one anyone may write to) would let them change a page
  // between its capture and its marking, or read it.
  std::string problem;
  if (S_ISLNK(info.st_mode))
    problem = "is a symbolic link";
  else if (!S_ISDIR(info.st_mode))
    problem = "is not a folder";
  else if (info.st_uid != ::geteuid())
    problem = "belongs to another user (uid " + std::to_string(info.st_uid) + ")";
  else if ((info.st_mode & S_IWOTH) != 0 || ((info.st_mode & S_IWGRP) != 0 && info.st_gid != ::getegid()))
    problem = "may be written by other users";
  if (problem.empty()) return true;
  if (problem != m_strFolderProblem) {
    m_strFolderProblem = problem;
    std::fprintf(stderr, "lumark: pages go out unmarked: the work folder %s %s\n", folder.c_str(),
                 problem.c_str());
  }
  return false;
}

void CHitFilter::ClearCapture() {
  m_pResponseHead.reset();
  m_strHeadBytes.clear();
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
