// What a published site's readers get of its ranking and its document table: text repeated
// across the site's pages weighs little (and is still found and marked), abstracts come from
// the page's own text. kavra-publish and kavra-viewer run as processes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "tests/publisher/publish_process.h"
#include "tests/viewer/viewer_test_support.h"

namespace fs = std::filesystem;

namespace publish_test {
namespace {

using viewer_test::ReadFile;
using viewer_test::WriteFile;

std::string Page(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html>\n<html><head><title>" + title + "</title></head>\n<body>\n" + body + "\n</body></html>\n";
}

// The page as a browser shows it: without its comments.
std::string WithoutComments(const std::string& page) {
  return std::regex_replace(page, std::regex(R"(<!--[\s\S]*?-->)"), "");
}

class SiteQualityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = viewer_test::TempFolder() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    source_ = folder_ + "/source";
    site_ = folder_ + "/site";
    fs::create_directories(source_);
  }

  void Publish() {
    Outcome outcome = RunPublish({source_, site_, "--highlight"}, folder_ + "/config");
    ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    std::string error;
    viewer_ = viewer_test::ViewerProcess::Start({site_, "--port", "0"}, &error);
    ASSERT_NE(viewer_, nullptr) << error;
  }

  // The published copy of a source file, by the document table.
  std::string UrlOf(const std::string& title) {
    nlohmann::json table = nlohmann::json::parse(ReadFile(site_ + "/kavra-site.json"));
    for (const auto& document : table["documents"])
      if (document["title"] == title) return document["url"];
    return "no document titled " + title;
  }

  std::string folder_, source_, site_;
  std::unique_ptr<viewer_test::ViewerProcess> viewer_;
};

// Seven short notes carry the site's banner, which names pruning, without any landmark
// element; the one page about pruning is long and names it twice. Without the banner
// weighing little, every short note would outrank it.
TEST_F(SiteQualityTest, TextRepeatedAcrossPagesWeighsLittleAndIsStillFoundAndMarked) {
  const std::string banner = "<div class=\"top\">Pruning, grafting and the harvest calendar of the Orchard Society</div>\n";
  const std::string footer = "<div class=\"bottom\">Orchard Society newsletter &copy; the members</div>";
  for (int n = 1; n <= 7; ++n)
    WriteFile(source_ + "/note" + std::to_string(n) + ".html",
              Page("Note " + std::to_string(n), banner + "<p>Apples of row " + std::to_string(n) +
                                                    " were picked on Saturday.</p>\n" + footer));
  std::string winter = "<p>In January the trees rest, and the orchard waits for the saw.</p>\n";
  for (int n = 0; n < 12; ++n)
    winter += "<p>Cut the crossing branches back to an outward bud, keep the centre of the tree open to the "
              "light, and take out dead wood first, then the weakest of the water shoots.</p>\n";
  winter += "<p>Pruning in the cold months shapes the young tree; summer pruning keeps an old one small.</p>\n";
  const std::string winterPage = Page("Winter work in the orchard", banner + winter + footer);
  WriteFile(source_ + "/winter.html", winterPage);
  Publish();

  // The banner is marked in every copy; what a reader sees is the source page.
  const std::string copy = ReadFile(site_ + UrlOf("Winter work in the orchard"));
  EXPECT_NE(copy.find("<div class=\"top\"><!--kavra:repeated-->Pruning, grafting"), std::string::npos) << copy;
  EXPECT_EQ(WithoutComments(copy), winterPage);

  for (const char* mode : {"0", "1"}) {
    SCOPED_TRACE(std::string("natural ") + mode);
    std::vector<std::string> urls =
        SearchUrls(viewer_->port(), FormBody({{"q", "pruning"}, {"natural", mode}, {"num", "20"}}));
    ASSERT_EQ(urls.size(), 8u) << ::testing::PrintToString(urls);
    EXPECT_EQ(urls[0], UrlOf("Winter work in the orchard"));
  }

  // A note's hit inside the banner is marked like any other.
  const std::string url = UrlOf("Note 3") + "?lmfilter_terms=grafting";
  auto answer = viewer_test::Get(viewer_->port(), url);
  ASSERT_TRUE(answer && answer->status == 200);
  EXPECT_TRUE(std::regex_search(answer->body, std::regex(R"(<!--kavra:repeated-->Pruning, <a name="hit1"></a>[^\n]*grafting)", std::regex::icase)))
      << answer->body;
}


// The document table's abstract of an HTML page: its description, else its own first
// paragraph (not the navigation, the page's header or the text every page repeats), cut at a
// word boundary.
TEST_F(SiteQualityTest, AbstractsComeFromThePagesOwnText) {
  const std::string around = "<header><p>The Fruit Grower's Handbook</p></header>\n<nav><p>Home, Fruit, Glossary</p></nav>\n"
                             "<div class=\"crumbs\"><p>Handbook of the Orchard Society, fruit by fruit</p></div>\n";
  std::string long_text;
  for (int n = 0; long_text.size() < 400; ++n) long_text += "Pears ripen best off the tree, in a cool room, over weeks. ";
  WriteFile(source_ + "/quince.html",
            "<html><head><title>Quince</title><meta name=\"description\" content=\" All about  quinces. \"></head><body>" +
                around + "<main><p>Quinces are hard.</p></main></body></html>");
  WriteFile(source_ + "/medlar.html",
            Page("Medlar", around + "<p>Outside the main text.</p><main><h1>Medlar</h1><p>Eat them bletted.</p>"
                                    "<ul><li>A list.</li></ul><p>The fruit is picked in November.</p></main>"));
  WriteFile(source_ + "/pear.html", Page("Pear", around + "<h1>Pear</h1><p>" + long_text + "</p>"));
  WriteFile(source_ + "/rowan.html", Page("Rowan", around + "<table><tr><td>Rowan berries make a jelly.</td></tr></table>"));
  Publish();

  nlohmann::json table = nlohmann::json::parse(ReadFile(site_ + "/kavra-site.json"));
  std::map<std::string, std::string> abstracts;
  for (const auto& document : table["documents"]) abstracts[document["title"]] = document["abstract"];
  EXPECT_EQ(abstracts["Quince"], "All about quinces.");
  // A short paragraph goes on with the next of the main text.
  EXPECT_EQ(abstracts["Medlar"], "Eat them bletted. The fruit is picked in November.");
  EXPECT_EQ(abstracts["Rowan"], "Rowan berries make a jelly.");
  const std::string pear = abstracts["Pear"];
  ASSERT_TRUE(pear.ends_with("\xE2\x80\xA6")) << pear;
  const std::string cut = pear.substr(0, pear.size() - 3);
  EXPECT_LE(cut.size(), 259u);
  EXPECT_GT(cut.size(), 200u);
  EXPECT_TRUE(long_text.starts_with(cut + " ")) << pear;
}

}  // namespace
}  // namespace publish_test
