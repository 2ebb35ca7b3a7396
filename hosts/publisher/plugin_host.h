// The publisher's side of the plug-in: the loaded library with its plug-in object, the window
// handle that receives the progress notifications of an index build, and the output file of
// the form pages.
#ifndef KAVRA_HOSTS_PUBLISHER_PLUGIN_HOST_H
#define KAVRA_HOSTS_PUBLISHER_PLUGIN_HOST_H

#include <memory>
#include <string>

#include "platform/shell/shell.h"
#include "search/publisher/publisher_plugin.h"

namespace publisher {

// libsearch.so, loaded for its plug-in. Unloading it deletes the plug-in object (and stops the
// engine it started) while the engine's library is still there.
class LoadedPlugin {
 public:
  // nullptr, with the reason in error, when the library or its plug-in cannot be had.
  static std::unique_ptr<LoadedPlugin> Load(const std::string& libraryPath, std::string& error);
  ~LoadedPlugin();
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;

  IPublisherPlugin* plugin() const { return plugin_; }

 private:
  LoadedPlugin(void* library, IPublisherPlugin* plugin) : library_(library), plugin_(plugin) {}
  void* library_;
  IPublisherPlugin* plugin_;
};

// A registered receiver for the lifetime of the object.
class ProgressReceiver {
 public:
  explicit ProgressReceiver(shell::Receiver receiver) : handle_(shell::RegisterReceiver(std::move(receiver))) {}
  ~ProgressReceiver() { shell::UnregisterReceiver(handle_); }
  ProgressReceiver(const ProgressReceiver&) = delete;
  ProgressReceiver& operator=(const ProgressReceiver&) = delete;
  WindowHandle handle() const { return handle_; }

 private:
  WindowHandle handle_;
};

// Collects what the plug-in writes, to be saved as one file.
class MemoryFile final : public CFile {
 public:
  void Write(const void* buffer, uint32_t count) override {
    text.append(static_cast<const char*>(buffer), count);
  }
  std::string text;
};

}  // namespace publisher

#endif  // KAVRA_HOSTS_PUBLISHER_PLUGIN_HOST_H
