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
#include <memory>
#include <string>

#include "lumark/header_block.h"
#include "lumark/hit_params.h"
#include "platform/isapi/httpfilter.h"

// What the head of a marked request's response said it carries.
enum ContentKind { kContentOther = 0, kContentHtml = 1, kContentPdf = 2 };

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using CaptureFile = std::unique_ptr<std::FILE, FileCloser>;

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
  // Hands the hits of the requested PDF to the engine, answers 204 and opens the document.
  int ShowPdfHits(CHttpFilterContext* pfc);
  // Sends a file as a complete "200 OK" text/html response; nothing when it cannot be opened.
  int SendMarkedDocument(CHttpFilterContext* pfc, const std::string& path);

  const std::string& TempFolder() const { return m_strTempFolder; }

 private:
  // Sends everything gathered so far and lets the rest of the response pass: the request
  // is no longer marked.
  void PassGathered(CHttpFilterContext* pfc);
  // Creates the capture file for an HTML response. False when it cannot be made.
  bool OpenCaptureFile();
  // The temporary folder, made when missing, is a real folder of this user's that others
  // cannot write to; otherwise nothing is captured (and the reason is said once).
  bool WorkFolderIsPrivate();
  // Back to gathering with nothing gathered; the capture file is closed.
  void ClearCapture();
  // Drops what a marked request of this connection left behind when it never ended.
  void ForgetUnfinishedRequest(CHttpFilterContext* pfc);

  CaptureFile m_pCaptureFile;
  char* m_pHeadBuffer = nullptr;  // gathered bytes and a NUL after them
  uint32_t m_nHeadLength = 0;
  BOOL m_bHeadComplete = FALSE;
  std::unique_ptr<CHeaderBlock> m_pResponseHead;
  int m_nContentKind = kContentOther;
  std::string m_strTempFolder;
  std::string m_strCaptureName;
  std::string m_strCapturePath;
  std::string m_strFolderProblem;  // what was last said about the folder
};

// The system temporary folder (TMPDIR honoured) with a trailing '/'; "/tmp/" when TMPDIR
// names no folder.
std::string SystemTempFolder();

// The parameter list a marked request keeps in its connection's context pointer, or null.
CHitParamList* GetParamList(CHttpFilterContext* pfc);
void DeleteParamList(CHttpFilterContext* pfc);

#endif  // KAVRA_LUMARK_HIT_FILTER_H
