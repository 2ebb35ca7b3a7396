// Publish, serve, search, open: the sample site published with highlighting and served by
// kavra-viewer, searched with the site's own form, a result opened with its hits marked
// (HTML by the filter, PDF through the desktop's reader), and the same in headless Chromium.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/publisher/publish_process.h"
#include "tests/support/browser.h"
#include "tests/viewer/viewer_test_support.h"

namespace fs = std::filesystem;

namespace publish_test {
namespace {

using viewer_test::ReadFile;
using viewer_test::WriteFile;

// The fields of the site's search form, as a browser would send them: every input with its
// value (the first radio button and the selected option), q set to the query.
std::vector<std::pair<std::string, std::string>> FormFields(const std::string& page, const std::string& query) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::map<std::string, bool> seen;
  static const std::regex kInput(R"re(<input type="(hidden|text|radio)" name="([^"]+)"(?: id="[^"]*")?(?: size="\d+")?(?: value="([^"]*)")?)re");
  auto unescape = [](std::string text) {
    for (auto [from, to] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
      for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) text.replace(at, strlen(from), to);
    }
    return text;
  };
  // Only what the browser sends: the commented-out block, when there is one, sends nothing.
  std::string live = std::regex_replace(page, std::regex(R"(<!--(?!\s*lmfilter)[\s\S]*?-->)"), "");
  for (std::sregex_iterator it(live.begin(), live.end(), kInput), end; it != end; ++it) {
    std::string type = (*it)[1], name = (*it)[2], value = unescape((*it)[3]);
    if (type == "radio" && seen[name]) continue;
    seen[name] = true;
    fields.emplace_back(name, name == "q" ? query : value);
  }
  fields.emplace_back("num", "30");
  return fields;
}

// The filter's own answer: its status line and its body.
std::pair<std::string, std::string> FilterAnswer(int port, const std::string& url) {
  viewer_test::HttpConnection connection(port);
  if (!connection.Send(viewer_test::RequestText("GET", url))) return {"not sent", ""};
  std::optional<viewer_test::HttpResponse> answer = connection.Read();
  if (!answer) return {"no answer", ""};
  return {answer->status_line, answer->body};
}

std::string Unescape(const std::string& url) { return std::regex_replace(url, std::regex("&amp;"), "&"); }

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = viewer_test::TempFolder() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(folder_);
    site_ = folder_ + "/site";
    // The desktop's "open" of a PDF: a recorder of what it was asked to open.
    opened_ = folder_ + "/opened.txt";
    WriteFile(folder_ + "/open", "#!/bin/sh\necho \"$1\" >> '" + opened_ + "'\n");
    chmod((folder_ + "/open").c_str(), 0755);
    setenv("KAVRA_OPEN_COMMAND", (folder_ + "/open").c_str(), 1);

    Outcome outcome = RunPublish({SampleSite(), site_, "--highlight"}, folder_ + "/config");
    ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    std::string error;
    viewer_ = viewer_test::ViewerProcess::Start({site_, "--port", "0", "--pdf", "reader"}, &error);
    ASSERT_NE(viewer_, nullptr) << error;
    base_ = "http://127.0.0.1:" + std::to_string(viewer_->port());
  }

  std::string folder_, site_, opened_, base_;
  std::unique_ptr<viewer_test::ViewerProcess> viewer_;
};

TEST_F(EndToEndTest, TheFormFindsAndTheResultOpensWithItsHitsMarked) {
  auto form = viewer_test::Get(viewer_->port(), "/search.htm");
  ASSERT_TRUE(form && form->status == 200);
  auto fields = FormFields(form->body, "kiwi and frost");
  auto results = viewer_test::Exchange(
      viewer_->port(), viewer_test::RequestText("POST", "/search.dll?SearchEx",
                                                "Content-Type: application/x-www-form-urlencoded\r\n",
                                                FormBody(fields)));
  ASSERT_TRUE(results && results->status == 200);
  std::smatch link;
  ASSERT_TRUE(std::regex_search(results->body, link, std::regex(R"re(HREF="(/docs/[^"]+\.html\?[^"]+)")re")))
      << results->body;
  const std::string url = link[1];
  EXPECT_NE(url.find("lmfilter_terms=kiwi+and+frost"), std::string::npos) << url;

  // The filter marks every hit: an anchor per hit, arrows to the previous and next one.
  auto [status, body] = FilterAnswer(viewer_->port(), Unescape(url));
  ASSERT_EQ(status, "HTTP/1.1 200 OK") << url;
  std::regex anchor(R"re(<a name="hit(\d+)"></a>)re");
  size_t hits = std::distance(std::sregex_iterator(body.begin(), body.end(), anchor), std::sregex_iterator());
  EXPECT_GE(hits, 2u) << body.substr(0, 2000);
  EXPECT_NE(body.find("<a href=\"#hit2\"><img src=\"/program/search/win32/hit2.gif\""), std::string::npos);
  std::smatch marked;
  ASSERT_TRUE(std::regex_search(body, marked, std::regex(R"(<b style="color:#FF0000">([^<]+)</b>)")));
  std::string word = marked[1];
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(word == "kiwi" || word == "frost") << word;
  // The arrows the mark-up shows are there.
  auto arrow = viewer_test::Get(viewer_->port(), "/program/search/win32/hit1.gif");
  ASSERT_TRUE(arrow);
  EXPECT_EQ(arrow->status, 200);
}

TEST_F(EndToEndTest, APdfResultOpensItsHighlightedCopyInTheReader) {
  auto form = viewer_test::Get(viewer_->port(), "/search.htm");
  ASSERT_TRUE(form);
  auto results = viewer_test::Exchange(
      viewer_->port(), viewer_test::RequestText("POST", "/search.dll?SearchEx",
                                                "Content-Type: application/x-www-form-urlencoded\r\n",
                                                FormBody(FormFields(form->body, "altitude"))));
  ASSERT_TRUE(results && results->status == 200);
  std::smatch link;
  ASSERT_TRUE(std::regex_search(results->body, link, std::regex(R"re(HREF="(/docs/[^"]+\.pdf\?[^"]+)")re")))
      << results->body;
  // The filter's own answer: no document for the browser, which stays on the result page.
  EXPECT_EQ(FilterAnswer(viewer_->port(), Unescape(link[1].str())).first, "HTTP/1.1 204 No Content");
  // The open command runs detached: give it a moment.
  for (int i = 0; i < 100 && ReadFile(opened_).empty(); ++i) usleep(50000);
  std::string opened = ReadFile(opened_);
  ASSERT_FALSE(opened.empty());
  opened.pop_back();
  EXPECT_TRUE(opened.ends_with(".pdf")) << opened;
  EXPECT_FALSE(opened.starts_with(site_)) << "the original, not the highlighted copy: " << opened;
}

// Loads the form, submits a query with the form's own fields, follows the first result and
// counts its marked hits: in the browser, with its own HTTP and HTML, synchronously so that
// the page is complete when the browser writes its DOM.
constexpr const char* kDriverPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>driver</title></head><body><pre id="out">not run</pre>
<script>
function get(method, url, body) {
  var request = new XMLHttpRequest();
  request.open(method, url, false);
  if (body !== undefined) request.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
  request.send(body);
  return new DOMParser().parseFromString(request.responseText, "text/html");
}
var out = {};
try {
  var formPage = get("GET", "search.htm");
  var form = formPage.forms.SearchDll;
  out.form = form.getAttribute("action");
  form.elements.q.value = "kiwi and frost";
  var results = get("POST", form.getAttribute("action"), new URLSearchParams(new FormData(form)).toString());
  var first = results.querySelector('a[href^="/docs/"][href*="lmfilter_terms"]');
  out.first = first.getAttribute("href");
  out.title = first.textContent;
  var documentPage = get("GET", out.first);
  out.hits = documentPage.querySelectorAll('a[name^="hit"]').length;
  out.marked = Array.from(documentPage.querySelectorAll('b[style]')).slice(0, 3).map(function (b) { return b.textContent.toLowerCase(); });
} catch (e) {
  out.error = String(e);
}
document.getElementById("out").textContent = "RESULT " + JSON.stringify(out);
</script></body></html>
)";

TEST_F(EndToEndTest, InChromiumTheFormFindsAndTheFirstResultShowsItsHitsMarked) {
  std::string why;
  ASSERT_TRUE(browser::Available(&why)) << why;
  browser::Result form = browser::DumpDom(base_ + "/search.htm");
  ASSERT_TRUE(form.ok) << form.error;
  EXPECT_NE(form.output.find("name=\"SearchDll\""), std::string::npos);
  EXPECT_NE(form.output.find("name=\"lmfilter_prefix\""), std::string::npos);

  WriteFile(site_ + "/e2e-driver.htm", kDriverPage);
  browser::Result run = browser::DumpDom(base_ + "/e2e-driver.htm");
  ASSERT_TRUE(run.ok) << run.error;
  std::smatch result;
  ASSERT_TRUE(std::regex_search(run.output, result, std::regex("RESULT (\\{.*\\})"))) << run.output;
  const std::string json = result[1];
  EXPECT_EQ(json.find("\"error\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"form\":\"search.dll?SearchEx\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"first\":\"/docs/"), std::string::npos) << json;
  std::smatch hits;
  ASSERT_TRUE(std::regex_search(json, hits, std::regex("\"hits\":(\\d+)"))) << json;
  EXPECT_GE(std::stoi(hits[1]), 2) << json;
  EXPECT_TRUE(json.find("\"kiwi\"") != std::string::npos || json.find("\"frost\"") != std::string::npos) << json;

  // Pictures for people: the result page and the marked document.
  std::smatch first;
  ASSERT_TRUE(std::regex_search(json, first, std::regex("\"first\":\"([^\"]+)\"")));
  // The DOM is written as HTML: the '&' of the link came out as "&amp;".
  const std::string documentUrl = Unescape(first[1].str());
  ASSERT_EQ(FilterAnswer(viewer_->port(), documentUrl).first, "HTTP/1.1 200 OK") << documentUrl;
  const std::string shots = std::string(KAVRA_BUILD_DIR) + "/screenshots/";
  auto formPage = viewer_test::Get(viewer_->port(), "/search.htm");
  ASSERT_TRUE(formPage);
  std::string query = FormBody(FormFields(formPage->body, "kiwi and frost"));
  browser::Result resultShot = browser::Screenshot(base_ + "/search.dll?SearchEx&" + query, shots + "e2e-result-page.png");
  EXPECT_TRUE(resultShot.ok) << resultShot.error;
  browser::Result documentShot = browser::Screenshot(base_ + documentUrl, shots + "e2e-marked-document.png");
  EXPECT_TRUE(documentShot.ok) << documentShot.error;
}

}  // namespace
}  // namespace publish_test
