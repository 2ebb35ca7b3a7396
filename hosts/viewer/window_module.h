// The viewer's desktop window lives in a module of its own (libkavra-viewer-window.so, Qt
// WebEngine), loaded only for --window: the server without a window loads no toolkit of
// its own. The module shows the site through the viewer's server, runs the search
// library's DoSearch and DoResults, and receives the viewer messages.
#ifndef KAVRA_HOSTS_VIEWER_WINDOW_MODULE_H
#define KAVRA_HOSTS_VIEWER_WINDOW_MODULE_H

#include <functional>
#include <memory>
#include <string>

#include "search/viewer/viewer_host.h"

namespace viewer {

// What the window needs of the viewer. Everything stays valid while the window runs.
struct WindowSite {
  std::string program;           // the program's name, for the toolkit
  std::string site_root;         // with a trailing '/'
  std::string server_url;        // "http://127.0.0.1:PORT/"
  IDocumentInfo* documents = nullptr;  // safe to use from the window's thread
  // Brings the document table to the site's current publish (one stat when nothing
  // changed); the window calls it before it reads the table, from its own thread.
  std::function<void()> follow_documents;
  WindowHandle handle = nullptr;       // the handle the search library knows the window by
  // The search library's entry points; null without an extension.
  int (*do_search)() = nullptr;
  int (*do_results)() = nullptr;
  void (*shut_down)() = nullptr;
  // With --pdf auto the server answers a PDF result with its highlighted copy, for the web
  // view's PDF viewer. A web view without one calls this: from then on the server opens such
  // a copy in the desktop's reader. Null when the user chose how PDFs show.
  std::function<void()> pdf_to_reader;
  // Stops the server and waits until it has stopped; the window calls it when it closes.
  std::function<void()> stop_server;
  // Called on the window's thread once the window shows (embedding, tests).
  std::function<void(void* window, const std::string& server_url)> on_shown;
};

// The module's entry points (C names, looked up with dlsym).
using WindowRunFn = int (*)(const WindowSite* site, std::string* error);
using WindowQuitFn = void (*)();
inline constexpr const char* kWindowRunName = "KavraViewerWindowRun";
inline constexpr const char* kWindowQuitName = "KavraViewerWindowQuit";

class WindowModule {
 public:
  // nullptr, with the reason in *error, when the module cannot be loaded.
  static std::unique_ptr<WindowModule> Load(const std::string& path, std::string* error);

  // Runs the window until it closes (or Quit); its exit status, or -1 with *error when it
  // could not be shown at all.
  int Run(const WindowSite& site, std::string* error) { return run_(&site, error); }
  // Closes the window from any thread.
  void Quit() { quit_(); }

 private:
  WindowRunFn run_ = nullptr;
  WindowQuitFn quit_ = nullptr;
};

// libkavra-viewer-window.so of the program's library folder; empty when it is not there.
std::string DefaultWindowModule();

}  // namespace viewer

#endif  // KAVRA_HOSTS_VIEWER_WINDOW_MODULE_H
