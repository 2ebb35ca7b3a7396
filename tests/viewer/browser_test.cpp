// A real browser reads the site through kavra-viewer: headless Chromium loads a static page
// (and the filter's own answer) and the DOM and a screenshot show what it got.
#include "tests/support/browser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "tests/viewer/viewer_test_support.h"

namespace viewer_test {
namespace {

TEST(Browser, LoadsAStaticPageThroughTheViewer) {
  std::string why;
  ASSERT_TRUE(browser::Available(&why)) << why;
  std::string site = MakeFixtureSite(TempFolder() + "/browser");
  std::string error;
  auto viewer = ViewerProcess::Start(
      {site, "--port", "0", "--extension", TestExtension(), "--filter", TestFilter()}, &error);
  ASSERT_NE(viewer, nullptr) << error;
  std::string base = "http://127.0.0.1:" + std::to_string(viewer->port());

  browser::Result dom = browser::DumpDom(base + "/");
  ASSERT_TRUE(dom.ok) << dom.error;
  EXPECT_NE(dom.output.find("<title>Fixture home</title>"), std::string::npos) << dom.output;
  EXPECT_NE(dom.output.find("<h1 id=\"greeting\">Hello from the fixture site</h1>"), std::string::npos);

  // The filter's own answer (HTTP/1.0, no length, the connection ends it) is read whole too.
  browser::Result captured = browser::DumpDom(base + "/page.htm?tf=capture");
  ASSERT_TRUE(captured.ok) << captured.error;
  EXPECT_NE(captured.output.find("captured HTTP/1.1 200 OK|"), std::string::npos) << captured.output;

  std::string png = std::string(KAVRA_BUILD_DIR) + "/screenshots/viewer-static-page.png";
  browser::Result shot = browser::Screenshot(base + "/", png);
  ASSERT_TRUE(shot.ok) << shot.error;
  std::ifstream file(png, std::ios::binary);
  char magic[8] = {};
  file.read(magic, sizeof magic);
  EXPECT_EQ(std::string(magic, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

}  // namespace
}  // namespace viewer_test
