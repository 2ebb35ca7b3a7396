// The library's entry points and its one filter object, made when the library is loaded.
#include <exception>

#include "lumark/hit_filter.h"

namespace {

CHitFilter theFilter;

// Nothing may escape into the host through the C boundary: a failure inside a
// notification lets the request go on as if the filter had done nothing.
template <typename Result, typename Body>
Result AbiGuard(Result onFailure, Body body) {
  try {
    return body();
  } catch (...) {
    return onFailure;
  }
}

}  // namespace

extern "C" {

KAVRA_EXPORT BOOL GetFilterVersion(HTTP_FILTER_VERSION* pVer) {
  return AbiGuard<BOOL>(FALSE, [&]() -> BOOL {
    CHttpFilter* filter = CHttpFilter::GetFilter();
    if (!filter || !pVer) return FALSE;
    return filter->GetFilterVersion(pVer);
  });
}

KAVRA_EXPORT DWORD HttpFilterProc(HTTP_FILTER_CONTEXT* pfc, DWORD notificationType,
                                  void* notification) {
  return AbiGuard<DWORD>(SF_STATUS_REQ_NEXT_NOTIFICATION, [&]() -> DWORD {
    CHttpFilter* filter = CHttpFilter::GetFilter();
    if (!filter || !pfc) return SF_STATUS_REQ_NEXT_NOTIFICATION;
    return filter->HttpFilterProc(pfc, notificationType, notification);
  });
}

}  // extern "C"
