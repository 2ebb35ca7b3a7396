// The highlighting filter: recognises a request that came from a result page's document
// link, withholds the document the server sends, and answers instead with a copy whose hits
// are marked (HTML) or with "204 No Content" after opening the PDF with its hits shown.
//
// The capture state lives in this one object, so the host must run one marked request's
// notifications at a time; the parameter list of a request lives in its connection's
// context pointer.
#ifndef KAVRA_LUMARK_HIT_FILTER_H
#define KAVRA_LUMARK_HIT_FILTER_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lumark/header_block.h"
#include "lumark/hit_params.h"
#include "platform/isapi/httpfilter.h"

// What a PDF link brings: the search of its result page and the document it names.
struct PdfLink {
  std::optional<std::string> query;
  std::string localName, index;
  int flags = 0, fuzziness = 0;
};

// What the head of a marked request's response said it carries.
enum ContentKind { kContentOther = 0, kContentHtml = 1, kContentPdf = 2 };

// The capture file of an HTML response. Its bytes gather in memory and go to the file in
// large writes, each one checked; what the file holds and what is still in memory is known
// exactly, so a capture that cannot be completed (a full disc) can still be sent whole.
class CaptureFile {
 public:
  explicit CaptureFile(int fd) : m_fd(fd) {}
  ~CaptureFile();
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  // Takes bytes; false once the file could not take what it was given.
  bool Write(const char* data, size_t size);
  // Writes what is still in memory to the file; false when it cannot.
  bool Flush();
  // Why the last write failed (an errno value), 0 when none did.
  int error() const { return m_error; }
  // Hands every byte taken to sink, in order: those of the file, then those in memory.
  bool Replay(const std::function<void(const char*, size_t)>& sink) const;

 private:
  int m_fd;
  std::string m_buffer;    // taken, not yet in the file
  uint64_t m_written = 0;  // in the file
  int m_error = 0;
};

class CHitFilter : public CHttpFilter {
 public:
  // Sets the temporary folder (the system's, then "dtsearch/") and starts the engine.
  CHitFilter();
  // Stops the engine.
  ~CHitFilter() override;

  BOOL GetFilterVersion(HTTP_FILTER_VERSION* pVer) override;
  DWORD OnReadRawData(CHttpFilterContext* pfc, HTTP_FILTER_RAW_DATA* pRawData) override;
  DWORD OnPreprocHeaders(CHttpFilterContext* pfc, HTTP_FILTER_PREPROC_HEADERS* pHeaders) override;
  DWORD OnSendRawData(CHttpFilterContext* pfc, HTTP_FILTER_RAW_DATA* pRawData) override;
  DWORD OnEndOfNetSession(CHttpFilterContext* pfc) override;
  DWORD OnEndOfRequest(CHttpFilterContext* pfc) override;

  // Has the engine mark the captured document's hits and sends the marked copy, or the
  // captured document when it cannot be marked; removes both files.
  int MarkHtmlHits(CHttpFilterContext* pfc);
  // Hands the hits of the requested PDF to the engine, answers 204 and opens the document
  // in the desktop's reader; or, when the host shows PDFs in the browser (its server
  // variable KAVRA_PDF is "browser"), answers with the highlighted copy itself.
  int ShowPdfHits(CHttpFilterContext* pfc);
  int ShowPdfInBrowser(CHttpFilterContext* pfc);
  // Searches the link's terms in its document through the index and has the engine write
  // the highlighted copy; true when it did.
  bool HighlightPdf(const PdfLink& link);
  // Sends a file as a complete HTTP/1.1 text/html response with the status the server gave
  // the captured document; nothing when it cannot be opened.
  int SendMarkedDocument(CHttpFilterContext* pfc, const std::string& path);

  const std::string& TempFolder() const { return m_strTempFolder; }
  // The status of the captured response without its version ("404 Not Found").
  std::string CapturedStatus() const;

 private:
  // Sends everything gathered so far and lets the rest of the response pass: the request
  // is no longer marked.
  void PassGathered(CHttpFilterContext* pfc);
  // Creates the capture file for an HTML response. False when it cannot be made.
  bool OpenCaptureFile();
  // The temporary folder, made when missing, is a real folder of this user's that others
  // cannot write to; otherwise nothing is captured (and the reason is said once).
  bool WorkFolderIsPrivate();
  // Writes bytes of the body to the capture file; when it cannot take them, the response
  // goes out as the server sent it (PassCaptured). False then.
  bool Capture(CHttpFilterContext* pfc, const char* data, size_t size);
  // The capture cannot be completed: the head and every body byte taken so far go to the
  // client, the capture file goes, and the rest of the response passes unmarked.
  void PassCaptured(CHttpFilterContext* pfc);
  // Back to gathering with nothing gathered; the capture file is closed.
  void ClearCapture();
  // Drops what a marked request of this connection left behind when it never ended.
  void ForgetUnfinishedRequest(CHttpFilterContext* pfc);

  std::unique_ptr<CaptureFile> m_pCaptureFile;
  char* m_pHeadBuffer = nullptr;  // gathered bytes and a NUL after them
  uint32_t m_nHeadLength = 0;
  BOOL m_bHeadComplete = FALSE;
  std::unique_ptr<CHeaderBlock> m_pResponseHead;
  int m_nContentKind = kContentOther;
  std::string m_strTempFolder;
  std::string m_strCaptureName;
  std::string m_strCapturePath;
  std::string m_strFolderProblem;  // what was last said about the folder
  std::string m_strHeadBytes;      // the head of the captured response, as it came
  int m_nCaptureErrorSaid = 0;     // the failure to write a capture that was last said
  // The highlighted copy last shown in the browser, for the same link's further requests
  // (the parts of a large document): what it was made for, and the file as it was then.
  std::string m_strPdfCopyKey;
  std::string m_strPdfCopy;
  int64_t m_nPdfCopyTime = 0;
  uint64_t m_nPdfCopySize = 0;
};

// The system temporary folder (TMPDIR honoured) with a trailing '/'; "/tmp/" when TMPDIR
// names no folder.
std::string SystemTempFolder();

// The parameter list a marked request keeps in its connection's context pointer, or null.
CHitParamList* GetParamList(CHttpFilterContext* pfc);
void DeleteParamList(CHttpFilterContext* pfc);

#endif  // KAVRA_LUMARK_HIT_FILTER_H
