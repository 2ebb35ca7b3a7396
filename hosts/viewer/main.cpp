// kavra-viewer SITE [--port N] [--bind ADDRESS] [--allow-remote] [--verbose] [--log FILE] [--open]
//              [--window] [--search-seconds S]
#include <CLI/CLI.hpp>

#include <cstdlib>
#include <string>

#include "hosts/viewer/server.h"
#include "platform/program/program.h"

// Ties each option to a field of ViewerOptions, parses the command line and hands the result to
// RunViewer, whose return value becomes the exit status. A field keeps its initial value when its
// option is not given.
int main(int argc, char** argv) {
  viewer::ViewerOptions options;
  CLI::App app{"Serves a published Kavra site on this computer, with its search (search.dll) "
               "and the highlighting of hits in the documents."};
  app.add_option("SITE", options.site, "the published site's folder")->required();
  // The range check runs while parsing, so "--port 70000" ends as a usage error before anything is
  // opened.
  app.add_option("-p,--port", options.port, "port to listen on; 0 picks a free one")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  app.add_option("--bind", options.bind_address, "address to listen on")->capture_default_str();
  app.add_flag("--allow-remote", options.allow_remote,
               "allow an address that other computers can reach");
  // The returned option is kept so that --no-extension below can exclude it; giving both is a
  // parse error. The filter pair works the same way.
  auto* extension = app.add_option("--extension", options.extension_path,
                                   "the search extension to load instead of libsearch.so");
  auto* filter = app.add_option("--filter", options.filter_path,
                                "the filter to load instead of liblumark.so");
  app.add_flag("--no-extension", options.no_extension, "load no search extension")->excludes(extension);
  app.add_flag("--no-filter", options.no_filter, "load no filter")->excludes(filter);
  // The range starts at 1, so the timeout cannot be switched off with 0.
  app.add_option("--read-timeout", options.read_timeout_seconds,
                 "seconds a client has to send a request's head, and again its body")
      ->check(CLI::Range(1, 3600))
      ->capture_default_str();
  app.add_option("--threads", options.threads, "network threads; 0 chooses by the cores")
      ->check(CLI::Range(0, 256));
  app.add_option("--pdf", options.pdf,
                 "how a PDF result shows its hits: in the browser, in the desktop's reader, or "
                 "auto (the reader when there is a desktop session; with --window, the window "
                 "itself when it can show PDFs)")
      ->check(CLI::IsMember({"auto", "browser", "reader"}))
      ->capture_default_str();
  app.add_flag("-v,--verbose", options.verbose,
               "log each request on stderr: time, method, target, status, bytes, milliseconds");
  app.add_option("--log", options.log_file, "append the same lines to FILE")->type_name("FILE");
  app.add_flag("--open", options.open_browser, "open the site's home page in the desktop's browser");
  app.add_flag("--window", options.window,
               "show the site in the desktop viewer window, with its search dialog and results "
               "window; the server stops when the window closes");
  // The search library and the filter read it from the environment (search/engine/time_limit.h).
  std::string searchSeconds;
  // Kept as text because it is passed on as text, and because an empty string then tells "not
  // given" from an explicit 0.
  app.add_option("--search-seconds", searchSeconds,
                 "seconds a search may take before it answers with what it found so far; 0: no limit (default 5)")
      ->check(CLI::NonNegativeNumber);
  // The engine is the one a site without libraries of its own is served with.
  app.set_version_flag("--version", [] {
    // The lambda puts off reading the engine's version until --version is actually used.
    return program::VersionText("kavra-viewer", program::EngineVersionOf(program::LibraryFolder() / "libdtengine.so"));
  });
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version requests also arrive as a ParseError, with exit code 0: app.exit prints
    // their text. Any other code is a real mistake and goes to UsageError.
    return e.get_exit_code() == 0 ? app.exit(e) : program::UsageError("kavra-viewer", e.what());
  }
  // Set before RunViewer, so that what it starts finds the value. The last argument replaces an
  // inherited variable; without the option the inherited one stays in force.
  if (!searchSeconds.empty()) setenv("KAVRA_SEARCH_SECONDS", searchSeconds.c_str(), 1);
  return viewer::RunViewer(options);
}
