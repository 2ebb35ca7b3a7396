/*
 * Opens the window library with dlopen and resolves its two C entry points, which Run and Quit
 * then call through the stored pointers. A separate lookup finds the library's default path in the
 * program's library folder.
 */
#include "hosts/viewer/window_module.h"

#include <dlfcn.h>

#include <filesystem>

#include "platform/program/program.h"

namespace viewer {

std::unique_ptr<WindowModule> WindowModule::Load(const std::string& path, std::string* error) {
  // Never unloaded: the web engine keeps threads and handlers of its own until the process
  // ends.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    // dlerror clears its message once read, so one call's result is both tested and used.
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : "cannot load " + path;
    return nullptr;
  }
  auto module = std::unique_ptr<WindowModule>(new WindowModule);
  module->run_ = reinterpret_cast<WindowRunFn>(dlsym(handle, kWindowRunName));
  module->quit_ = reinterpret_cast<WindowQuitFn>(dlsym(handle, kWindowQuitName));
  // Both must resolve, since Run and Quit call them without a null check.
  if (module->run_ == nullptr || module->quit_ == nullptr) {
    *error = path + " is not the viewer's window module";
    return nullptr;
  }
  return module;
}

std::string DefaultWindowModule() {
  const std::filesystem::path folder = program::LibraryFolder();
  if (folder.empty()) return {};
  std::error_code ec;
  const std::filesystem::path module = folder / "libkavra-viewer-window.so";
  // With ec passed, a failed check counts as absent instead of throwing.
  return std::filesystem::exists(module, ec) ? module.lexically_normal().string() : std::string();
}

}  // namespace viewer
