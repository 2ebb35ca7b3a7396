// Headless Chromium for the page tests: the DOM of a loaded page, and screenshots for people
// to look at. Each run gets a fresh profile folder under the temporary folder.
#ifndef KAVRA_TESTS_SUPPORT_BROWSER_H
#define KAVRA_TESTS_SUPPORT_BROWSER_H

#include <string>

namespace browser {

// Debian's Chromium, which ./run deps installs.
inline constexpr const char* kChromiumPath = "/usr/bin/chromium";

struct Result {
  bool ok = false;
  std::string output;  // what the browser printed on stdout (the DOM for DumpDom)
  std::string error;   // why it failed, with the end of the browser's own messages
};

// Whether the browser is installed; *why says what to do when it is not.
bool Available(std::string* why);

// How a page is loaded.
struct Page {
  bool scripts = true;  // false: JavaScript is off, as some readers keep it
  bool dark = false;    // the reader's desktop asks for a dark scheme
};

// Loads url and returns the DOM after its scripts ran.
Result DumpDom(const std::string& url, int timeout_seconds = 60, Page page = {});

// Loads url in a width x height window and writes a PNG of it to png_path (its folder is
// created when missing).
Result Screenshot(const std::string& url, const std::string& png_path, int width = 1024,
                  int height = 768, int timeout_seconds = 60, Page page = {});

}  // namespace browser

#endif  // KAVRA_TESTS_SUPPORT_BROWSER_H
