#include "hosts/viewer/isapi_libraries.h"

#include <dlfcn.h>

#include <cstring>

#include "search/viewer/viewer_host.h"

namespace viewer {

namespace {

using KavraSupportProcFn = IViewerHost* (*)(int32_t version, IViewerHost* host);
using ShutDownFn = void (*)();

// The description fields are fixed-size arrays the library fills; never trust a NUL.
std::string BoundedText(const char* text, size_t capacity) {
  return std::string(text, strnlen(text, capacity));
}

}  // namespace

std::unique_ptr<SharedLibrary> SharedLibrary::Open(const std::string& path, std::string* error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : "cannot load " + path;
    return nullptr;
  }
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle, path));
}

SharedLibrary::~SharedLibrary() { dlclose(handle_); }

void* SharedLibrary::Symbol(const char* name) const { return dlsym(handle_, name); }

std::unique_ptr<ExtensionLibrary> ExtensionLibrary::Load(const std::string& path,
                                                         std::string* error) {
  auto library = SharedLibrary::Open(path, error);
  if (!library) return nullptr;
  auto get_version = reinterpret_cast<GetExtensionVersionFn>(library->Symbol("GetExtensionVersion"));
  auto proc = reinterpret_cast<HttpExtensionProcFn>(library->Symbol("HttpExtensionProc"));
  if (get_version == nullptr || proc == nullptr) {
    *error = path + " is not a server extension (no GetExtensionVersion/HttpExtensionProc)";
    return nullptr;
  }
  HSE_VERSION_INFO version{};
  version.dwExtensionVersion = HSE_VERSION;
  BOOL started = FALSE;
  try {
    started = get_version(&version);
  } catch (...) {
    started = FALSE;
  }
  if (!started) {
    *error = path + ": GetExtensionVersion refused to start";
    return nullptr;
  }
  auto extension = std::unique_ptr<ExtensionLibrary>(new ExtensionLibrary);
  extension->description_ = BoundedText(version.lpszExtensionDesc, sizeof version.lpszExtensionDesc);
  extension->proc_ = proc;
  extension->library_ = std::move(library);
  return extension;
}

bool ExtensionLibrary::SupportViewer(IViewerHost* host) {
  auto support = reinterpret_cast<KavraSupportProcFn>(library_->Symbol("KavraSupportProc"));
  if (support == nullptr) return false;
  try {
    return support(1, host) != nullptr;
  } catch (...) {
    return false;
  }
}

void ExtensionLibrary::ShutDown() {
  auto shut_down = reinterpret_cast<ShutDownFn>(library_->Symbol("ShutDown"));
  if (shut_down == nullptr) return;
  try {
    shut_down();
  } catch (...) {
  }
}

DWORD ExtensionLibrary::Call(EXTENSION_CONTROL_BLOCK* ecb) {
  try {
    return proc_(ecb);
  } catch (...) {
    return HSE_STATUS_ERROR;
  }
}

std::unique_ptr<FilterLibrary> FilterLibrary::Load(const std::string& path, std::string* error) {
  auto library = SharedLibrary::Open(path, error);
  if (!library) return nullptr;
  auto get_version = reinterpret_cast<GetFilterVersionFn>(library->Symbol("GetFilterVersion"));
  auto proc = reinterpret_cast<HttpFilterProcFn>(library->Symbol("HttpFilterProc"));
  if (get_version == nullptr || proc == nullptr) {
    *error = path + " is not a server filter (no GetFilterVersion/HttpFilterProc)";
    return nullptr;
  }
  HTTP_FILTER_VERSION version{};
  version.dwServerFilterVersion = HTTP_FILTER_REVISION;
  BOOL started = FALSE;
  try {
    started = get_version(&version);
  } catch (...) {
    started = FALSE;
  }
  if (!started) {
    *error = path + ": GetFilterVersion refused to start";
    return nullptr;
  }
  auto filter = std::unique_ptr<FilterLibrary>(new FilterLibrary);
  filter->description_ = BoundedText(version.lpszFilterDesc, sizeof version.lpszFilterDesc);
  filter->flags_ = version.dwFlags;
  filter->proc_ = proc;
  filter->library_ = std::move(library);
  return filter;
}

bool FilterLibrary::Wants(DWORD notification) const {
  // The server has only a non-secure port: a filter that asked for secure ports only
  // hears nothing from it. Naming neither means both.
  constexpr DWORD kPorts = SF_NOTIFY_SECURE_PORT | SF_NOTIFY_NONSECURE_PORT;
  if ((flags_ & kPorts) != 0 && (flags_ & SF_NOTIFY_NONSECURE_PORT) == 0) return false;
  return (flags_ & notification) != 0;
}

DWORD FilterLibrary::Notify(HTTP_FILTER_CONTEXT* context, DWORD notification, void* record) {
  try {
    return proc_(context, notification, record);
  } catch (...) {
    return SF_STATUS_REQ_ERROR;
  }
}

}  // namespace viewer
