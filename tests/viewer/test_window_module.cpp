// A window module for the viewer's tests, without a toolkit: its thread (the one RunViewer
// runs the window on, as the window's interface thread) reads the document table the way
// the window's search run does, select then read, and (when the test asks) follows
// re-publishes as the window does, for as long as the test runs. The test runs as the on_shown callback, on a thread of
// its own, and gets the module's counters as its "window". The exit status is the number of
// reads that did not describe the document selected (at most 100).
#include <atomic>
#include <string>
#include <thread>

#include "hosts/viewer/window_module.h"
#include "tests/viewer/test_window_module.h"

#define KAVRA_WINDOW_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<bool> g_quit{false};

// What a table entry of the test's sites says for its number: the url ends in it, the
// title is "Gen G doc N".
bool Describes(int32_t number, const std::string& url, const std::string& title) {
  const std::string name = "/kvr" + std::to_string(number) + ".htm";
  const std::string doc = " doc " + std::to_string(number);
  const bool url_ok = url.empty() || (url.size() > name.size() && url.ends_with(name));
  const bool title_ok = title.empty() || (title.starts_with("Gen ") && title.ends_with(doc));
  return url_ok && title_ok;
}

}  // namespace

KAVRA_WINDOW_EXPORT int KavraViewerWindowRun(const viewer::WindowSite* site, std::string* error) {
  if (site->documents == nullptr) {
    *error = "no document table";
    return -1;
  }
  TestWindowReads reads;
  std::atomic<bool> done{false};
  std::thread test([&] {
    if (site->on_shown) site->on_shown(&reads, site->server_url);
    done = true;
  });
  IDocumentInfo* documents = site->documents;
  long odd = 0;
  for (long round = 0; !done && !g_quit; ++round) {
    if (reads.follow && round % 16 == 0 && site->follow_documents) site->follow_documents();
    // 1..12 are in every publish; the test adds and removes numbers above them.
    const int32_t number = static_cast<int32_t>(round % 40) + 1;
    if (!documents->SelectDocument(number)) {
      ++reads.missing;
      continue;
    }
    const int32_t read = documents->GetNumber();
    const std::string url = documents->GetUrl();
    const std::string title = documents->GetTitle();
    // A publish in between may take the document away (then it reads as none), never
    // give another one.
    if ((read != number && read != -1) || !Describes(number, url, title)) ++odd;
    ++reads.described;
  }
  test.join();
  g_quit = false;
  return static_cast<int>(odd > 100 ? 100 : odd);
}

KAVRA_WINDOW_EXPORT void KavraViewerWindowQuit() { g_quit = true; }
