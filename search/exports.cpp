// The library's exported entry points are defined by the objects they forward to; this file
// gives the shared library a translation unit of its own, and what it needs once loaded.
#include <dlfcn.h>

#include <QtGlobal>

namespace {

// Qt does not unload cleanly, and neither does what it pulls in (the OpenMP runtime behind
// its hashing loses its start-up allocation each time): once this library is loaded, Qt Core
// stays loaded for the life of the process, however often the host loads and unloads us.
const bool kQtKeptLoaded = [] {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&qVersion), &info) && info.dli_fname)
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
  return false;
}();

}  // namespace
