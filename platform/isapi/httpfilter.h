// The filter side of the server contract as classes: one CHttpFilter object per library
// receives every notification as a virtual call, with the host's per-request record wrapped
// in a CHttpFilterContext.
#ifndef KAVRA_PLATFORM_HTTPFILTER_H
#define KAVRA_PLATFORM_HTTPFILTER_H

#include "platform/isapi/isapi.h"

// The host's filter record of one notification, with its callbacks as members.
class CHttpFilterContext {
 public:
  explicit CHttpFilterContext(HTTP_FILTER_CONTEXT* pfc) : m_pFC(pfc) {}

  // Copies a server variable and its NUL into buffer; *size is in/out.
  BOOL GetServerVariable(const char* name, void* buffer, DWORD* size);
  BOOL AddResponseHeaders(const char* headers, DWORD reserved = 0);
  // Sends bytes straight to the client; *bytes is in/out.
  BOOL WriteClient(const void* data, DWORD* bytes, DWORD reserved = 0);
  void* AllocMem(DWORD size, DWORD reserved = 0);
  BOOL ServerSupportFunction(DWORD request, void* data, DWORD ul1, DWORD ul2);

  HTTP_FILTER_CONTEXT* const m_pFC;
};

// The filter object. Constructing one makes it the library's filter (GetFilter), which the
// exported entry points forward to; destroying it leaves the library without one. Every
// notification handler here answers SF_STATUS_REQ_NEXT_NOTIFICATION and changes nothing.
class CHttpFilter {
 public:
  CHttpFilter();
  CHttpFilter(const CHttpFilter&) = delete;
  CHttpFilter& operator=(const CHttpFilter&) = delete;

  // Dispatches one notification of the host to the handler below that matches its type;
  // types without a handler get SF_STATUS_REQ_NEXT_NOTIFICATION.
  virtual DWORD HttpFilterProc(HTTP_FILTER_CONTEXT* pfc, DWORD notificationType,
                               void* notification);
  // Sets the filter version and SF_NOTIFY_ORDER_DEFAULT as the flags; clears the text.
  virtual BOOL GetFilterVersion(HTTP_FILTER_VERSION* pVer);
  virtual DWORD OnReadRawData(CHttpFilterContext* pfc, HTTP_FILTER_RAW_DATA* pRawData);
  virtual DWORD OnPreprocHeaders(CHttpFilterContext* pfc, HTTP_FILTER_PREPROC_HEADERS* pHeaders);
  virtual DWORD OnAuthentication(CHttpFilterContext* pfc, HTTP_FILTER_AUTHENT* pAuthent);
  virtual DWORD OnUrlMap(CHttpFilterContext* pfc, HTTP_FILTER_URL_MAP* pUrlMap);
  virtual DWORD OnSendRawData(CHttpFilterContext* pfc, HTTP_FILTER_RAW_DATA* pRawData);
  virtual DWORD OnLog(CHttpFilterContext* pfc, HTTP_FILTER_LOG* pLog);
  virtual DWORD OnEndOfNetSession(CHttpFilterContext* pfc);
  virtual DWORD OnEndOfRequest(CHttpFilterContext* pfc);

  virtual ~CHttpFilter();

  // The library's filter object, or null while none exists.
  static CHttpFilter* GetFilter();
};

#endif  // KAVRA_PLATFORM_HTTPFILTER_H
