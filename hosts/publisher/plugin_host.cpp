/*
 * Opens a shared library, asks its GetIndex function for the plug-in object and ties both to one
 * LoadedPlugin; destroying that closes the library, after which the plugin() pointer must not be
 * used.
 */
#include "hosts/publisher/plugin_host.h"

#include <dlfcn.h>

namespace publisher {

std::unique_ptr<LoadedPlugin> LoadedPlugin::Load(const std::string& libraryPath, std::string& error) {
  void* library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    // dlerror clears its message when read, so it is called once and the result kept.
    const char* why = dlerror();
    error = "cannot load the search library " + libraryPath + (why ? std::string(": ") + why : "");
    return nullptr;
  }
  auto getIndex = reinterpret_cast<GetIndexFunction>(dlsym(library, "GetIndex"));
  IPublisherPlugin* plugin = getIndex ? getIndex() : nullptr;
  if (!plugin) {
    error = libraryPath + " offers no publishing plug-in";
    dlclose(library);
    return nullptr;
  }
  return std::unique_ptr<LoadedPlugin>(new LoadedPlugin(library, plugin));
}

LoadedPlugin::~LoadedPlugin() { dlclose(library_); }

}  // namespace publisher
