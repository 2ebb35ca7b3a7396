/*
 * Loads the ISAPI extension and filter as shared libraries and calls the functions they export.
 * Both Load functions go through StartLibrary, which opens the file, finds two exports and runs
 * the version call; only after that is an object built that owns the library and keeps its entry
 * point. That pointer leads into the library's code, so it is good just as long as the object
 * lives. The calls to looked-up functions are wrapped, so a C++ exception thrown there becomes a
 * failure result or is dropped.
 */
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
  // strnlen stops at capacity, so a field filled to its last byte yields capacity characters and
  // nothing behind it is read.
  return std::string(text, strnlen(text, capacity));
}

}  // namespace

std::unique_ptr<SharedLibrary> SharedLibrary::Open(const std::string& path, std::string* error) {
  // RTLD_NOW makes an unresolved function fail here, with a message, and not during some later
  // request; RTLD_LOCAL keeps this library's symbols out of the lookups of libraries loaded after
  // it.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message when read, so the result is kept and not asked for twice.
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : "cannot load " + path;
    return nullptr;
  }
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle, path));
}

SharedLibrary::~SharedLibrary() { dlclose(handle_); }

void* SharedLibrary::Symbol(const char* name) const { return dlsym(handle_, name); }

namespace {

// Opens an ISAPI library, finds its version call and its entry point, and lets the version
// call start it (filling `version`). Null, with the reason in *error, when any step fails.
template <typename VersionFn, typename ProcFn, typename Version>
std::unique_ptr<SharedLibrary> StartLibrary(const std::string& path, const char* version_name,
                                            const char* proc_name, const char* kind,
                                            Version& version, ProcFn* proc, std::string* error) {
  auto library = SharedLibrary::Open(path, error);
  if (!library) return nullptr;
  auto get_version = reinterpret_cast<VersionFn>(library->Symbol(version_name));
  *proc = reinterpret_cast<ProcFn>(library->Symbol(proc_name));
  // Both exports are checked before the version call, so a library lacking one is not started;
  // returning here also closes it.
  if (get_version == nullptr || *proc == nullptr) {
    *error = path + " is not a server " + kind + " (no " + version_name + "/" + proc_name + ")";
    return nullptr;
  }
  BOOL started = FALSE;
  try {
    started = get_version(&version);
  } catch (...) {
    started = FALSE;
  }
  if (!started) {
    *error = path + ": " + version_name + " refused to start";
    return nullptr;
  }
  return library;
}

}  // namespace

std::unique_ptr<ExtensionLibrary> ExtensionLibrary::Load(const std::string& path,
                                                         std::string* error) {
  // Zeroed first, so a library that leaves its description alone gives an empty one.
  HSE_VERSION_INFO version{};
  version.dwExtensionVersion = HSE_VERSION;
  HttpExtensionProcFn proc = nullptr;
  auto library = StartLibrary<GetExtensionVersionFn>(path, "GetExtensionVersion", "HttpExtensionProc",
                                                     "extension", version, &proc, error);
  if (!library) return nullptr;
  auto extension = std::unique_ptr<ExtensionLibrary>(new ExtensionLibrary);
  extension->description_ = BoundedText(version.lpszExtensionDesc, sizeof version.lpszExtensionDesc);
  extension->proc_ = proc;
  extension->library_ = std::move(library);
  return extension;
}

bool ExtensionLibrary::SupportViewer(IViewerHost* host) {
  // Looked up here and not in Load, so a library without this optional export still loads.
  auto support = reinterpret_cast<KavraSupportProcFn>(library_->Symbol("KavraSupportProc"));
  if (support == nullptr) return false;
  try {
    return support(1, host) != nullptr;
  } catch (...) {
    return false;
  }
}

void ExtensionLibrary::ShutDown() {
  // Destroying the object only closes the library, so the owner has to call this first if the
  // library is to hear of the closing.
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
  HTTP_FILTER_VERSION version{};
  version.dwServerFilterVersion = HTTP_FILTER_REVISION;
  HttpFilterProcFn proc = nullptr;
  auto library = StartLibrary<GetFilterVersionFn>(path, "GetFilterVersion", "HttpFilterProc", "filter",
                                                  version, &proc, error);
  if (!library) return nullptr;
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
  // Secure alone stops here; non-secure, both or neither go on to the notification bits.
  if ((flags_ & kPorts) != 0 && (flags_ & SF_NOTIFY_NONSECURE_PORT) == 0) return false;
  return (flags_ & notification) != 0;
}

// Wants is not consulted here; asking it first is up to the caller.
DWORD FilterLibrary::Notify(HTTP_FILTER_CONTEXT* context, DWORD notification, void* record) {
  try {
    return proc_(context, notification, record);
  } catch (...) {
    return SF_STATUS_REQ_ERROR;
  }
}

}  // namespace viewer
