/*
 * Tests the dispatch of CHttpFilter with a derived filter that notes which handler ran and what it
 * was given. HttpFilterProc takes a raw context, a notification type and an untyped record
 * pointer; it calls the matching handler with a CHttpFilterContext that holds that context, and
 * returns the handler's status. The remaining tests cover the answers of the base handlers, the
 * version record, and GetFilter, which gives the living filter or null.
 */
#include "platform/isapi/httpfilter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Answers every notification with its own status, so the dispatch shows which one ran and
// with which record.
class RecordingFilter : public CHttpFilter {
 public:
  std::string last;
  const void* record = nullptr;
  HTTP_FILTER_CONTEXT* context = nullptr;

  // The handlers below differ only in the name and status they pass here. The statuses 1 to 8 are
  // all different, so a handler called for the wrong type shows in the return value as well as in
  // the name.
  DWORD Note(const char* name, CHttpFilterContext* pfc, const void* notification, DWORD status) {
    last = name;
    record = notification;
    context = pfc->m_pFC;
    return status;
  }
  DWORD OnReadRawData(CHttpFilterContext* pfc, HTTP_FILTER_RAW_DATA* n) override {
    return Note("read", pfc, n, 1);
  }
  DWORD OnPreprocHeaders(CHttpFilterContext* pfc, HTTP_FILTER_PREPROC_HEADERS* n) override {
    return Note("preproc", pfc, n, 2);
  }
  DWORD OnAuthentication(CHttpFilterContext* pfc, HTTP_FILTER_AUTHENT* n) override {
    return Note("authent", pfc, n, 3);
  }
  DWORD OnUrlMap(CHttpFilterContext* pfc, HTTP_FILTER_URL_MAP* n) override {
    return Note("urlmap", pfc, n, 4);
  }
  DWORD OnSendRawData(CHttpFilterContext* pfc, HTTP_FILTER_RAW_DATA* n) override {
    return Note("send", pfc, n, 5);
  }
  DWORD OnLog(CHttpFilterContext* pfc, HTTP_FILTER_LOG* n) override {
    return Note("log", pfc, n, 6);
  }
  DWORD OnEndOfNetSession(CHttpFilterContext* pfc) override {
    return Note("session", pfc, nullptr, 7);
  }
  DWORD OnEndOfRequest(CHttpFilterContext* pfc) override {
    return Note("request", pfc, nullptr, 8);
  }
};

TEST(CHttpFilter, DispatchesEachNotificationToItsHandler) {
  struct Case {
    DWORD type;
    const char* handler;
    DWORD status;
  };
  const Case kCases[] = {
      {SF_NOTIFY_READ_RAW_DATA, "read", 1},   {SF_NOTIFY_PREPROC_HEADERS, "preproc", 2},
      {SF_NOTIFY_AUTHENTICATION, "authent", 3}, {SF_NOTIFY_URL_MAP, "urlmap", 4},
      {SF_NOTIFY_SEND_RAW_DATA, "send", 5},   {SF_NOTIFY_LOG, "log", 6},
      {SF_NOTIFY_END_OF_NET_SESSION, "session", 7}, {SF_NOTIFY_END_OF_REQUEST, "request", 8},
      {SF_NOTIFY_ACCESS_DENIED, "", SF_STATUS_REQ_NEXT_NOTIFICATION},
  };
  HTTP_FILTER_CONTEXT context{};
  // Only the address of this int matters: Note stores the pointer and does not read through it, so
  // one object serves for every record type.
  int notification = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    // A new filter for each case starts with an empty name, so the access-denied case, which has
    // no handler, proves that none ran.
    RecordingFilter filter;
    EXPECT_EQ(filter.HttpFilterProc(&context, c.type, &notification), c.status);
    EXPECT_EQ(filter.last, c.handler);
    if (!*c.handler) continue;
    EXPECT_EQ(filter.context, &context);
    // The two end notifications have no record parameter in their handlers, so Note stores null
    // for them although HttpFilterProc was given a pointer.
    bool hasRecord = c.type != SF_NOTIFY_END_OF_NET_SESSION && c.type != SF_NOTIFY_END_OF_REQUEST;
    EXPECT_EQ(filter.record, hasRecord ? &notification : nullptr);
  }
}

TEST(CHttpFilter, BaseHandlersLetEveryNotificationGoOn) {
  CHttpFilter filter;
  HTTP_FILTER_CONTEXT context{};
  HTTP_FILTER_RAW_DATA raw{};
  for (DWORD type : {SF_NOTIFY_READ_RAW_DATA, SF_NOTIFY_PREPROC_HEADERS, SF_NOTIFY_AUTHENTICATION,
                     SF_NOTIFY_URL_MAP, SF_NOTIFY_SEND_RAW_DATA, SF_NOTIFY_LOG,
                     SF_NOTIFY_END_OF_NET_SESSION, SF_NOTIFY_END_OF_REQUEST})
    EXPECT_EQ(filter.HttpFilterProc(&context, type, &raw), DWORD(SF_STATUS_REQ_NEXT_NOTIFICATION));

  HTTP_FILTER_VERSION version{};
  // Filled beforehand so that the checks below prove a write: flags merely OR-ed in would leave
  // all bits set, and an untouched description would still begin with 'x'.
  version.dwFlags = 0xFFFFFFFF;
  version.lpszFilterDesc[0] = 'x';
  EXPECT_TRUE(filter.GetFilterVersion(&version));
  EXPECT_EQ(version.dwFilterVersion, DWORD(HTTP_FILTER_REVISION));
  EXPECT_EQ(version.dwFlags, DWORD(SF_NOTIFY_ORDER_DEFAULT));
  EXPECT_STREQ(version.lpszFilterDesc, "");
}

TEST(CHttpFilter, TheLibraryHasAFilterOnlyWhileOneExists) {
  // Holds only when no filter is left over in this process; the tests above keep theirs as locals
  // for that reason to be met.
  EXPECT_EQ(CHttpFilter::GetFilter(), nullptr);
  {
    CHttpFilter filter;
    EXPECT_EQ(CHttpFilter::GetFilter(), &filter);
  }
  EXPECT_EQ(CHttpFilter::GetFilter(), nullptr);
}

}  // namespace
