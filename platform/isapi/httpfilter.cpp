/*
 * Carries the host's notifications to the library's one filter object. HttpFilterProc wraps the
 * host's record in a context and calls the virtual handler for the notification's type, whose
 * status goes back to the host. Through the context a handler reaches the host's own callbacks,
 * and a missing record or callback counts as a failed call instead of a crash.
 */
#include "platform/isapi/httpfilter.h"

namespace {

// One filter per library: this static is private to each shared library that links the
// class (symbols are hidden), so two filters in one process do not see each other.
CHttpFilter* g_filter = nullptr;

}  // namespace

// The host's callbacks are plain function pointers without an object of their own, so the record
// is passed again as their first argument, here and in the methods below.
BOOL CHttpFilterContext::GetServerVariable(const char* name, void* buffer, DWORD* size) {
  if (!m_pFC || !m_pFC->GetServerVariable) return FALSE;
  return m_pFC->GetServerVariable(m_pFC, name, buffer, size);
}

BOOL CHttpFilterContext::AddResponseHeaders(const char* headers, DWORD reserved) {
  if (!m_pFC || !m_pFC->AddResponseHeaders) return FALSE;
  return m_pFC->AddResponseHeaders(m_pFC, headers, reserved);
}

BOOL CHttpFilterContext::WriteClient(const void* data, DWORD* bytes, DWORD reserved) {
  if (!m_pFC || !m_pFC->WriteClient) return FALSE;
  return m_pFC->WriteClient(m_pFC, data, bytes, reserved);
}

// Failure is a null pointer here, so callers must test the result before writing to it.
void* CHttpFilterContext::AllocMem(DWORD size, DWORD reserved) {
  if (!m_pFC || !m_pFC->AllocMem) return nullptr;
  return m_pFC->AllocMem(m_pFC, size, reserved);
}

BOOL CHttpFilterContext::ServerSupportFunction(DWORD request, void* data, DWORD ul1, DWORD ul2) {
  if (!m_pFC || !m_pFC->ServerSupportFunction) return FALSE;
  return m_pFC->ServerSupportFunction(m_pFC, request, data, ul1, ul2);
}

CHttpFilter::CHttpFilter() { g_filter = this; }

// The test matters when a second filter was constructed after this one: destroying the first must
// not unregister the second.
CHttpFilter::~CHttpFilter() {
  if (g_filter == this) g_filter = nullptr;
}

CHttpFilter* CHttpFilter::GetFilter() { return g_filter; }

DWORD CHttpFilter::HttpFilterProc(HTTP_FILTER_CONTEXT* pfc, DWORD notificationType,
                                  void* notification) {
  // The context lives on this stack frame, so a handler must not keep its pointer after returning.
  CHttpFilterContext context(pfc);
  // The type is compared as a whole value, and it alone decides which record the untyped
  // notification pointer is cast to.
  switch (notificationType) {
    case SF_NOTIFY_READ_RAW_DATA:
      return OnReadRawData(&context, static_cast<HTTP_FILTER_RAW_DATA*>(notification));
    case SF_NOTIFY_PREPROC_HEADERS:
      return OnPreprocHeaders(&context, static_cast<HTTP_FILTER_PREPROC_HEADERS*>(notification));
    case SF_NOTIFY_AUTHENTICATION:
      return OnAuthentication(&context, static_cast<HTTP_FILTER_AUTHENT*>(notification));
    case SF_NOTIFY_URL_MAP:
      return OnUrlMap(&context, static_cast<HTTP_FILTER_URL_MAP*>(notification));
    case SF_NOTIFY_SEND_RAW_DATA:
      return OnSendRawData(&context, static_cast<HTTP_FILTER_RAW_DATA*>(notification));
    case SF_NOTIFY_LOG:
      return OnLog(&context, static_cast<HTTP_FILTER_LOG*>(notification));
    case SF_NOTIFY_END_OF_NET_SESSION:
      return OnEndOfNetSession(&context);
    case SF_NOTIFY_END_OF_REQUEST:
      return OnEndOfRequest(&context);
    default:
      return SF_STATUS_REQ_NEXT_NOTIFICATION;
  }
}

// These flags set only the priority. A derived filter must add the SF_NOTIFY flags of the events
// it handles, since the host sends only those asked for.
BOOL CHttpFilter::GetFilterVersion(HTTP_FILTER_VERSION* pVer) {
  pVer->dwFilterVersion = HTTP_FILTER_REVISION;
  pVer->dwFlags = SF_NOTIFY_ORDER_DEFAULT;
  pVer->lpszFilterDesc[0] = '\0';
  return TRUE;
}

// This and the handlers below are defaults for a derived class to override one by one; their
// status lets the host go on to the next filter.
DWORD CHttpFilter::OnReadRawData(CHttpFilterContext*, HTTP_FILTER_RAW_DATA*) {
  return SF_STATUS_REQ_NEXT_NOTIFICATION;
}

DWORD CHttpFilter::OnPreprocHeaders(CHttpFilterContext*, HTTP_FILTER_PREPROC_HEADERS*) {
  return SF_STATUS_REQ_NEXT_NOTIFICATION;
}

DWORD CHttpFilter::OnAuthentication(CHttpFilterContext*, HTTP_FILTER_AUTHENT*) {
  return SF_STATUS_REQ_NEXT_NOTIFICATION;
}

DWORD CHttpFilter::OnUrlMap(CHttpFilterContext*, HTTP_FILTER_URL_MAP*) {
  return SF_STATUS_REQ_NEXT_NOTIFICATION;
}

DWORD CHttpFilter::OnSendRawData(CHttpFilterContext*, HTTP_FILTER_RAW_DATA*) {
  return SF_STATUS_REQ_NEXT_NOTIFICATION;
}

DWORD CHttpFilter::OnLog(CHttpFilterContext*, HTTP_FILTER_LOG*) {
  return SF_STATUS_REQ_NEXT_NOTIFICATION;
}

DWORD CHttpFilter::OnEndOfNetSession(CHttpFilterContext*) {
  return SF_STATUS_REQ_NEXT_NOTIFICATION;
}

DWORD CHttpFilter::OnEndOfRequest(CHttpFilterContext*) { return SF_STATUS_REQ_NEXT_NOTIFICATION; }
