// A real browser on a published site: headless Chromium submits the site's search form,
// the result page lists the documents, and the first result opens with its hits marked.
// Screenshots of the form, the result page and the marked document are written to
// build/screenshots/ for people to look at.
#include "tests/support/browser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "tests/integration/published_site.h"

namespace integration {
namespace {

using viewer_test::ReadFile;
using viewer_test::WriteFile;

std::string ScreenshotPath(const std::string& name) {
  return std::string(KAVRA_BUILD_DIR) + "/screenshots/" + name;
}

void ExpectPng(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char magic[8] = {};
  file.read(magic, sizeof magic);
  EXPECT_EQ(std::string(magic, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << path;
}

class SiteInBrowser : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(browser::Available(&why)) << why;
    folder_ = viewer_test::TempFolder() + "/browser";
    site_ = BuildPublishedSite(folder_);
    std::string error;
    viewer_ = SiteViewer::Start(site_, folder_, &error);
    ASSERT_NE(viewer_, nullptr) << error;
  }

  std::string folder_, site_;
  std::unique_ptr<SiteViewer> viewer_;
};

TEST_F(SiteInBrowser, SearchesFromTheFormAndOpensTheFirstResultMarked) {
  // The site's own search page, with a script at its end that types the query and submits
  // the form as a user would: the browser posts every field itself.
  std::string page = ReadFile(site_ + "/search.htm");
  const std::string script =
      "<script>var form = document.forms['SearchDll']; form.q.value = 'kiwi'; form.submit();</script>\n";
  page.insert(page.rfind("</body>"), script);
  WriteFile(site_ + "/search-kiwi.htm", page);

  browser::Result results = browser::DumpDom(viewer_->base() + "/search-kiwi.htm");
  ASSERT_TRUE(results.ok) << results.error;
  EXPECT_NE(results.output.find("The search for <b>kiwi </b>found <b>15</b> matches."), std::string::npos)
      << results.output;
  const std::vector<std::string> links = DocumentLinks(results.output);
  ASSERT_EQ(links.size(), 15u);
  const std::string& first = links.front();
  ASSERT_NE(first.find(".htm?lmfilter_terms=kiwi&"), std::string::npos) << first;

  browser::Result marked = browser::DumpDom(viewer_->base() + first);
  ASSERT_TRUE(marked.ok) << marked.error;
  const std::string& dom = marked.output;
  const size_t hits = Occurrences(dom, "<b style=\"color:#FF0000\">");
  EXPECT_GE(hits, 2u) << dom;
  for (size_t hit = 1; hit <= hits; ++hit) {
    SCOPED_TRACE("hit " + std::to_string(hit));
    EXPECT_EQ(Occurrences(dom, "<a name=\"hit" + std::to_string(hit) + "\">"), 1u);
    EXPECT_EQ(Occurrences(dom, "<a href=\"#hit" + std::to_string(hit) + "\">"), 2u);
  }
  EXPECT_EQ(Occurrences(dom, "<a name=\"hit" + std::to_string(hits + 1) + "\">"), 0u);

  // What people look at: the form, the same search as a link (a screenshot cannot follow a
  // posted form), and the marked document.
  const std::string form_png = ScreenshotPath("site-search-form.png");
  const std::string results_png = ScreenshotPath("site-search-results.png");
  const std::string marked_png = ScreenshotPath("site-marked-document.png");
  FormFields fields = SubmittedFields(ReadFile(site_ + "/search.htm"), "kiwi");
  const std::string search = viewer_->base() + "/search.dll?SearchEx?" + FormEncode(fields);
  for (const auto& [url, png, height] :
       {std::tuple{viewer_->base() + "/search.htm", form_png, 768},
        std::tuple{search, results_png, 1400},
        std::tuple{viewer_->base() + first, marked_png, 768}}) {
    SCOPED_TRACE(png);
    browser::Result shot = browser::Screenshot(url, png, 1024, height);
    ASSERT_TRUE(shot.ok) << shot.error;
    ExpectPng(png);
  }
}

}  // namespace
}  // namespace integration
