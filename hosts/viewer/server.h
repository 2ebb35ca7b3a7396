// kavra-viewer: the local web server of the viewer. Serves a published site's files, hands
// "search.dll" to the search extension and every request to the highlighting filter.
#ifndef KAVRA_HOSTS_VIEWER_SERVER_H
#define KAVRA_HOSTS_VIEWER_SERVER_H

#include <cstdint>
#include <functional>
#include <string>

namespace viewer {

struct ViewerOptions {
  std::string site;                       // the site folder, as the user named it
  std::string bind_address = "127.0.0.1";
  uint16_t port = 8080;                   // 0: any free port
  bool allow_remote = false;              // needed for an address other than loopback
  std::string extension_path;             // empty: SITE/kavra/libsearch.so, else the build's
  std::string filter_path;                // empty: SITE/kavra/liblumark.so, else the build's
  bool no_extension = false;
  bool no_filter = false;
  int read_timeout_seconds = 10;          // to receive a request's head, and then its body
  int threads = 0;                        // network threads; 0: from the number of cores
  // How a PDF result is shown: "browser" answers the highlighted copy itself, "reader"
  // opens it in the desktop's reader, "auto" is the reader when there is a desktop session
  // (DISPLAY or WAYLAND_DISPLAY), else the browser; with the window, its web view when that
  // can show PDFs, else the reader.
  std::string pdf = "auto";
  bool verbose = false;                   // a line per request on stderr (request_log.h)
  std::string log_file;                   // the same lines appended to this file
  bool open_browser = false;              // open the home page in the desktop's browser
  bool window = false;                    // the desktop window on the site (needs a display)
  std::string window_module_path;         // empty: the program's libkavra-viewer-window.so
  // With a window: called on its thread once it shows (embedding, tests).
  std::function<void(void* window, const std::string& server_url)> on_window_shown;
};

// Loads the libraries, serves until SIGINT or SIGTERM (or, with a window, until the window
// closes) and returns the exit code: 0 after a clean stop, 1 when the server or the window
// cannot start (the reason is on stderr), 2 for bad options.
int RunViewer(const ViewerOptions& options);

}  // namespace viewer

#endif  // KAVRA_HOSTS_VIEWER_SERVER_H
