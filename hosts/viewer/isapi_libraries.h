// The two kinds of library the server loads: the server extension that answers
// "search.dll" and the filter that sees every request.
#ifndef KAVRA_HOSTS_VIEWER_ISAPI_LIBRARIES_H
#define KAVRA_HOSTS_VIEWER_ISAPI_LIBRARIES_H

#include <memory>
#include <string>

#include "platform/isapi/isapi.h"

class IViewerHost;

namespace viewer {

// A dlopen'ed library, closed with the object.
class SharedLibrary {
 public:
  // nullptr and *error set when the file cannot be loaded.
  static std::unique_ptr<SharedLibrary> Open(const std::string& path, std::string* error);
  ~SharedLibrary();
  void* Symbol(const char* name) const;
  const std::string& path() const { return path_; }

 private:
  SharedLibrary(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void* handle_;
  std::string path_;
};

class ExtensionLibrary {
 public:
  // Loads the library and calls GetExtensionVersion; nullptr and *error when it is not an
  // extension or refuses to start.
  static std::unique_ptr<ExtensionLibrary> Load(const std::string& path, std::string* error);

  // Hands the viewer's interfaces over (KavraSupportProc version 1). False when the library
  // does not export it or refuses the version.
  bool SupportViewer(IViewerHost* host);
  // Tells the library the viewer is closing (ShutDown, when exported).
  void ShutDown();

  // A function the library exports (the viewer's DoSearch, DoResults), or null.
  void* Symbol(const char* name) const { return library_->Symbol(name); }

  // HttpExtensionProc; exceptions that escape the library count as HSE_STATUS_ERROR.
  DWORD Call(EXTENSION_CONTROL_BLOCK* ecb);

  const std::string& description() const { return description_; }
  const std::string& path() const { return library_->path(); }

 private:
  std::unique_ptr<SharedLibrary> library_;
  HttpExtensionProcFn proc_ = nullptr;
  std::string description_;
};

class FilterLibrary {
 public:
  // Loads the library and calls GetFilterVersion; nullptr and *error when it is not a
  // filter or refuses to start.
  static std::unique_ptr<FilterLibrary> Load(const std::string& path, std::string* error);

  // Whether the filter registered for a notification (SF_NOTIFY_...).
  bool Wants(DWORD notification) const;
  // HttpFilterProc; exceptions that escape the library count as SF_STATUS_REQ_ERROR.
  DWORD Notify(HTTP_FILTER_CONTEXT* context, DWORD notification, void* record);

  DWORD flags() const { return flags_; }
  const std::string& description() const { return description_; }
  const std::string& path() const { return library_->path(); }

 private:
  std::unique_ptr<SharedLibrary> library_;
  HttpFilterProcFn proc_ = nullptr;
  DWORD flags_ = 0;
  std::string description_;
};

}  // namespace viewer

#endif  // KAVRA_HOSTS_VIEWER_ISAPI_LIBRARIES_H
