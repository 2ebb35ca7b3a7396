// exit_host LIBRARY SITE: loads the search library, runs one search over SITE (which starts
// the engine) and exits with the library still loaded, as a host that never unloads it does.
// Exit status 0 when the search answered 200 and the exit itself went cleanly.
#include <cstdio>

#include "tests/support/isapi_host.h"
#include "tests/websearch/site_fixture.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: exit_host LIBRARY SITE\n");
    return 2;
  }
  static auto* extension = new testhost::Extension(argv[1]);  // never unloaded
  if (!extension->ok()) {
    std::fprintf(stderr, "%s\n", extension->error().c_str());
    return 2;
  }
  static auto* documents = new websearch::DocumentTable({}, argv[2]);
  static auto* host = new websearch::ViewerHost(argv[2], documents);
  using SupportProc = IViewerHost* (*)(int32_t, IViewerHost*);
  auto support = reinterpret_cast<SupportProc>(extension->Symbol("KavraSupportProc"));
  if (!support || support(1, host) != host) return 2;
  return extension->Get("SearchEx?q=kiwi").status == 200 ? 0 : 3;
}
