// The result page as a reader meets it: the sample site published and served by kavra-viewer,
// result pages loaded in headless Chromium with scripts off (the form keeps the search), the
// searches a page without matches offers followed over HTTP, and screenshots of the page in a
// light and a dark scheme and on a phone's width, in build/screenshots/, for people to look at.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/publisher/publish_process.h"
#include "tests/support/browser.h"
#include "tests/viewer/viewer_test_support.h"

namespace fs = std::filesystem;

namespace publish_test {
namespace {

std::string Unescape(std::string text) {
  for (size_t at; (at = text.find("&amp;")) != std::string::npos;) text.replace(at, 5, "&");
  return text;
}

class ResultPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = viewer_test::TempFolder() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(folder_);
    site_ = folder_ + "/site";
    Outcome outcome = RunPublish({SampleSite(), site_, "--highlight"}, folder_ + "/config");
    ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    std::string error;
    viewer_ = viewer_test::ViewerProcess::Start({site_, "--port", "0"}, &error);
    ASSERT_NE(viewer_, nullptr) << error;
    base_ = "http://127.0.0.1:" + std::to_string(viewer_->port());
  }

  std::string Page(const std::string& target) {
    auto response = viewer_test::Get(viewer_->port(), target);
    if (!response || response->status != 200) {
      ADD_FAILURE() << target << ": no page";
      return "";
    }
    return response->body;
  }

  std::string folder_, site_, base_;
  std::unique_ptr<viewer_test::ViewerProcess> viewer_;
};

// Loads a result page in a frame whose sandbox lets no script run in it, and reads back what
// its form would submit: the browser's own state of each control, not the mark-up.
constexpr const char* kFormReader = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>reader</title></head><body><pre id="out">not loaded</pre>
<iframe id="page" sandbox="allow-same-origin" width="800" height="600" onload="read()"></iframe>
<script>
function read() {
  var out = {};
  try {
    var page = document.getElementById("page").contentDocument;
    var form = page.forms.SearchDll;
    out.title = page.title;
    var sent = new FormData(form);
    out.q = sent.get("q");
    out.natural = sent.get("natural");
    out.num = sent.get("num");
    out.help = !!page.querySelector('a[href="hint.htm"]');
    out.advanced = !!page.querySelector('a[href="advanced.htm"]');
    out.scripts = page.scripts.length;
  } catch (e) {
    out.error = String(e);
  }
  document.getElementById("out").textContent = "RESULT " + JSON.stringify(out);
}
document.getElementById("page").src = location.hash.substring(1);
</script></body></html>
)html";

TEST_F(ResultPageTest, TheFormKeepsTheSearchWithScriptsOff) {
  std::string why;
  ASSERT_TRUE(browser::Available(&why)) << why;
  viewer_test::WriteFile(site_ + "/form-reader.htm", kFormReader);
  struct Case {
    std::string request, expected;
  };
  const Case kCases[] = {
      // A refined search: natural language, ten a page, a query with quotes and an ampersand.
      {"search.dll?SearchEx?q=kiwi+%22frost%22+%26+vine&natural=1&num=10&abstract=1",
       R"({"title":"kiwi \"frost\" & vine - Kavra Search","q":"kiwi \"frost\" & vine","natural":"1","num":"10",)"
       R"("help":true,"advanced":true,"scripts":0})"},
      {"search.dll?Search?q=frost&pos=0&natural=0&num=50",
       R"({"title":"frost - Kavra Search","q":"frost","natural":"0","num":"50","help":true,"advanced":true,"scripts":0})"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.request);
    browser::Result page = browser::DumpDom(base_ + "/form-reader.htm#/" + c.request);
    ASSERT_TRUE(page.ok) << page.error;
    std::smatch result;
    ASSERT_TRUE(std::regex_search(page.output, result, std::regex("RESULT (\\{.*\\})"))) << page.output;
    EXPECT_EQ(Unescape(result[1].str()), c.expected);
  }
}

TEST_F(ResultPageTest, APhraseThatFindsNothingOffersSearchesThatFind) {
  // The words stand in the kiwi page, never in this order.
  const std::string page = Page("/search.dll?SearchEx?q=vine+kiwi+hardy&natural=0&num=30&number=1");
  ASSERT_NE(page.find("found 0 matches."), std::string::npos) << page;
  static const std::regex kOffer(R"re(<li><A HREF="(search\.dll\?[^"]+)">([^<]+)</A>)re");
  std::vector<std::pair<std::string, std::string>> offers;
  for (std::sregex_iterator it(page.begin(), page.end(), kOffer), end; it != end; ++it)
    offers.emplace_back(Unescape((*it)[1]), (*it)[2]);
  ASSERT_EQ(offers.size(), 2u) << page;
  EXPECT_EQ(offers[0].second, "vine and kiwi and hardy");
  EXPECT_EQ(offers[1].second, "vine kiwi hardy");
  for (const auto& [link, text] : offers) {
    SCOPED_TRACE(text);
    const std::string found = Page("/" + link);
    EXPECT_NE(found.find("Kiwi fruit</A>"), std::string::npos) << found;
    EXPECT_NE(found.find("value=\"" + text + "\""), std::string::npos);
  }
}

// Loads each page named after the '#' (space-separated) in a frame of its own (the dump waits
// for every frame) and prints the colours each page's body is drawn in, as the browser computed
// them.
constexpr const char* kSchemeReader = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>scheme</title></head><body><pre id="out">not loaded</pre>
<script>
decodeURIComponent(location.hash.substring(1)).split(" ").forEach(function (page) {
  var frame = document.createElement("iframe");
  frame.width = 800;
  frame.height = 600;
  frame.src = page;
  document.body.appendChild(frame);
});
window.onload = function () {
  var out = [];
  document.querySelectorAll("iframe").forEach(function (frame) {
    var style = getComputedStyle(frame.contentDocument.body);
    out.push(style.backgroundColor.replace(/ /g, "") + "/" + style.color.replace(/ /g, ""));
  });
  document.getElementById("out").textContent = "RESULT " + out.join(" ");
};
</script></body></html>
)html";

// The luminance (0 dark .. 1 light) of a computed "rgb(r,g,b)" colour; -1 when unreadable.
double Luminance(const std::string& css) {
  int r = 0, g = 0, b = 0;
  if (std::sscanf(css.c_str(), "rgb(%d,%d,%d)", &r, &g, &b) != 3) return -1;
  return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
}

TEST_F(ResultPageTest, EveryPageOfTheSearchFollowsTheReadersScheme) {
  std::string why;
  ASSERT_TRUE(browser::Available(&why)) << why;
  viewer_test::WriteFile(site_ + "/scheme-reader.htm", kSchemeReader);
  const std::vector<std::string> pages = {"/search.htm", "/advanced.htm", "/hint.htm",
                                          "/search.dll?SearchEx?q=kiwi&num=10"};
  std::string list;
  for (const std::string& page : pages) list += (list.empty() ? "" : " ") + page;
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    browser::Result result = browser::DumpDom(base_ + "/scheme-reader.htm#" + list, 60, {.dark = dark});
    ASSERT_TRUE(result.ok) << result.error;
    std::smatch found;
    ASSERT_TRUE(std::regex_search(result.output, found, std::regex("RESULT ([^<]*)"))) << result.output;
    std::istringstream colours(found[1].str());
    for (const std::string& page : pages) {
      SCOPED_TRACE(page);
      std::string pair;
      ASSERT_TRUE(colours >> pair) << found[1].str();
      const size_t slash = pair.find('/');
      ASSERT_NE(slash, std::string::npos) << pair;
      const double background = Luminance(pair.substr(0, slash)), text = Luminance(pair.substr(slash + 1));
      // rgba(0,0,0,0), a page that paints no background, reads as -1: the canvas is then white.
      EXPECT_EQ(dark, background >= 0 && background < 0.25) << pair;
      EXPECT_EQ(dark, text > 0.6) << pair;
    }
  }
}

TEST_F(ResultPageTest, ScreenshotsLightDarkAndNarrow) {
  std::string why;
  ASSERT_TRUE(browser::Available(&why)) << why;
  const std::string shots = std::string(KAVRA_BUILD_DIR) + "/screenshots/";
  const std::string search = base_ + "/search.dll?SearchEx?q=kiwi+frost&natural=1&num=10&number=1&abstract=1"
                                     "&abstractlen=260&relevance=1";
  struct Shot {
    std::string url, png;
    int width, height;
    browser::Page page;
  };
  const Shot kShots[] = {
      {search, "result-page.png", 1024, 900, {}},
      {search, "result-page-dark.png", 1024, 900, {.dark = true}},
      {search, "result-page-narrow.png", 390, 844, {}},
      {base_ + "/search.dll?SearchEx?q=vine+kiwi+hardy&num=10", "result-page-suggestions.png", 1024, 500, {}},
  };
  for (const Shot& shot : kShots) {
    SCOPED_TRACE(shot.png);
    browser::Result result = browser::Screenshot(shot.url, shots + shot.png, shot.width, shot.height, 60, shot.page);
    EXPECT_TRUE(result.ok) << result.error;
  }
}

}  // namespace
}  // namespace publish_test
