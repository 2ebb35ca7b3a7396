// kavra-publish as the user runs it, on the sample site and on generated sources: the site it
// lays out, the document table, the catalogue as the search reads it back, the rewritten
// links, searches through a real kavra-viewer, re-publishing, failures, the PDF options of
// one run and a cancelled publish.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "search/engine/catalog.h"
#include "tests/publisher/publish_process.h"
#include "tests/viewer/viewer_test_support.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace publish_test {
namespace {

using viewer_test::ReadFile;
using viewer_test::ViewerProcess;
using Urls = std::vector<std::string>;

// The sample site's files in the order kavra-publish numbers them.
std::vector<std::string> SampleFiles() {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(SampleSite()))
    if (entry.is_regular_file() && entry.path().filename() != "kavra-fields.json")
      files.push_back(entry.path().lexically_relative(SampleSite()).generic_string());
  std::sort(files.begin(), files.end());
  return files;
}

// "/docs/kvr00000/kvr00008.html" for the sample file, by its place in the numbering.
std::string UrlOf(const std::string& sourceRelative) {
  std::vector<std::string> files = SampleFiles();
  auto it = std::find(files.begin(), files.end(), sourceRelative);
  if (it == files.end()) return "not a sample file: " + sourceRelative;
  int number = static_cast<int>(it - files.begin()) + 1;
  std::string ext = fs::path(sourceRelative).extension().string().substr(1);
  std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
  char url[64];
  std::snprintf(url, sizeof url, "/docs/kvr%.5x/kvr%.5x.", number / 256, number);
  return url + ext;
}

class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = viewer_test::TempFolder() + "/" + info->name();
    fs::create_directories(folder_);
    config_ = folder_ + "/config";
    site_ = folder_ + "/site";
  }

  Outcome Publish(std::vector<std::string> arguments) { return RunPublish(arguments, config_); }

  // Publishes the sample site with highlighting; stops the test when that fails.
  void PublishSample(std::vector<std::string> more = {}) {
    std::vector<std::string> arguments = {SampleSite(), site_, "--highlight"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    Outcome outcome = Publish(arguments);
    ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  }

  std::unique_ptr<ViewerProcess> Serve() {
    std::string error;
    auto viewer = ViewerProcess::Start({site_, "--port", "0"}, &error);
    EXPECT_NE(viewer, nullptr) << error;
    return viewer;
  }

  Json DocumentTable() const { return Json::parse(ReadFile(site_ + "/kavra-site.json")); }

  std::string folder_, config_, site_;
};

TEST_F(PublishTest, SampleSiteGetsThePublishedLayout) {
  PublishSample();
  for (const char* file : {"index.htm", "search.htm", "advanced.htm", "hint.htm", "search.jpg", "prev.jpg",
                           "next.jpg", "sbanner.jpg", "program/search/win32/hit1.gif",
                           "program/search/win32/hit2.gif", "kavra-site.json", "index/qfind.opt",
                           "index/kavraf.dat", "index/kavraf.idx", "index/kavraf.wdf", "kavra/libsearch.so",
                           "kavra/liblumark.so", "kavra/libdtengine.so", "kavra/libdtengine-readers.so",
                           "kavra/libkavra-shell.so", "kavra/form.htm",
                           "kavra/result1.htm", "kavra/result2.htm", "kavra/form.msc"})
    EXPECT_TRUE(fs::is_regular_file(site_ + "/" + file)) << file;

  // Every source file is a numbered document; nothing else is in docs/.
  std::set<std::string> documents;
  for (const auto& entry : fs::recursive_directory_iterator(site_ + "/docs"))
    if (entry.is_regular_file()) documents.insert("/" + entry.path().lexically_relative(site_).generic_string());
  std::set<std::string> expected;
  for (const std::string& file : SampleFiles()) expected.insert(UrlOf(file));
  EXPECT_EQ(documents, expected);
  EXPECT_EQ(documents.size(), 30u);
  EXPECT_EQ(ReadFile(site_ + UrlOf("documents/greenhouse-report.pdf")),
            ReadFile(SampleSite() + "/documents/greenhouse-report.pdf"));

  // Only the finished index is left, no work folders of the publish.
  for (const auto& entry : fs::directory_iterator(site_))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  // The options of this run: numbers indexed, fuzzy with 2, highlighting on.
  EXPECT_EQ(ReadFile(site_ + "/index/qfind.opt"),
            std::string("\x01\0\0\0\0\0\0\0\0\0\0\0\x01\0\0\0\x02\0\0\0\x01\0\0\0", 24));
}

TEST_F(PublishTest, DocumentTableDescribesEveryDocumentInNumberOrder) {
  PublishSample();
  Json table = DocumentTable();
  const std::vector<std::string> files = SampleFiles();
  ASSERT_EQ(table["documents"].size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const Json& doc = table["documents"][i];
    SCOPED_TRACE(files[i]);
    EXPECT_EQ(doc["number"], static_cast<int>(i + 1));
    EXPECT_EQ(doc["url"], UrlOf(files[i]));
    EXPECT_EQ(doc["ext"], fs::path(UrlOf(files[i])).extension().string().substr(1));
    EXPECT_FALSE(doc["title"].get<std::string>().empty());
    EXPECT_LE(doc["abstract"].get<std::string>().size(), 260u * 4);
  }
  auto find = [&](const std::string& file) {
    for (const Json& doc : table["documents"])
      if (doc["url"] == UrlOf(file)) return doc;
    return Json();
  };
  const struct {
    const char* file;
    const char* type;
    const char* title;
  } kCases[] = {
      {"fruit/kiwi.html", "text/html", "Kiwi fruit"},
      {"documents/greenhouse-report.pdf", "application/pdf", "Bananas under glass: a three-year greenhouse trial"},
      {"documents/orchard-planning.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
       "Planning a new orchard"},
      {"documents/kiwi-talk.pptx",
       "application/vnd.openxmlformats-officedocument.presentationml.presentation", "Kiwi vines for cool gardens"},
      {"notes/club-minutes.txt", "text/plain", "club-minutes.txt"},  // no title of its own: the file name
      {"images/espalier.png", "image/png", "espalier.png"},
      {"handbook.css", "text/css", "handbook.css"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    Json doc = find(c.file);
    EXPECT_EQ(doc["type"], c.type);
    EXPECT_EQ(doc["title"], c.title);
  }
  // The abstract: the first 260 characters of the document's text, blanks made single.
  std::string abstract = find("documents/greenhouse-report.pdf")["abstract"];
  EXPECT_TRUE(abstract.starts_with("Bananas under glass: a three-year greenhouse trial Report to the")) << abstract;
  size_t characters = 0;
  for (unsigned char c : abstract) characters += (c & 0xC0) != 0x80;
  EXPECT_LE(characters, 260u);
  EXPECT_GE(characters, 250u);
  EXPECT_EQ(find("images/espalier.png")["abstract"], "");

  // Home: the source's index.html, where SITE/index.htm leads.
  EXPECT_EQ(table["home"], find("index.html")["number"]);
  std::string redirect = ReadFile(site_ + "/index.htm");
  EXPECT_NE(redirect.find("url=" + UrlOf("index.html").substr(1) + "\""), std::string::npos) << redirect;
}

TEST_F(PublishTest, CatalogueReadsBackThroughTheSearchsReader) {
  PublishSample();
  Json table = DocumentTable();
  std::map<uint32_t, std::string> files;
  for (const Json& doc : table["documents"]) files[doc["number"]] = doc["url"];
  CCatalogOwner catalogue(site_ + "/");
  auto lookup = [&](const std::string& field, const std::string& value) {
    CDocSet set;
    EXPECT_TRUE(catalogue.LookupField(field, value, set));
    std::set<std::string> urls;
    for (uint32_t doc : set.docs) urls.insert(files[doc]);
    return urls;
  };
  EXPECT_EQ(lookup("Type", "Vegetable"),
            (std::set<std::string>{UrlOf("vegetables/kitchen-garden.html"), UrlOf("vegetables/potatoes.html"),
                                   UrlOf("vegetables/rhubarb.html"), UrlOf("vegetables/tomatoes.html")}));
  EXPECT_TRUE(lookup("Type", "Veg").empty());  // a Choice field matches whole values only
  // A Text field matches by prefix; the Word document's author counts like a meta tag.
  std::set<std::string> jonas = lookup("author", "JONAS");
  EXPECT_EQ(jonas.size(), 4u);
  EXPECT_TRUE(jonas.count(UrlOf("documents/orchard-planning.docx")));
  EXPECT_EQ(lookup("Author", "Tomás Ferreira").size(), lookup("Author", "tom").size());
  EXPECT_EQ(lookup("Year", "2002").size(), 5u);  // four pages and the talk
  EXPECT_TRUE(lookup("Colour", "red").empty());  // no such field

  // Type and Year of the Word, PowerPoint and PDF documents are their custom properties.
  const struct {
    const char* file;
    const char* year;
  } kCases[] = {
      {"documents/orchard-planning.docx", "2001"},
      {"documents/kiwi-talk.pptx", "2002"},
      {"documents/greenhouse-report.pdf", "2003"},
  };
  const std::set<std::string> fruit = lookup("type", "Fruit");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    EXPECT_TRUE(fruit.count(UrlOf(c.file)));
    EXPECT_TRUE(lookup("Year", c.year).count(UrlOf(c.file)));
    EXPECT_FALSE(lookup("Type", "Vegetable").count(UrlOf(c.file)));
  }
}

TEST_F(PublishTest, LinksBetweenTheSitesFilesAreRewritten) {
  PublishSample();
  const std::string kiwi = ReadFile(site_ + UrlOf("fruit/kiwi.html"));
  const std::string source = ReadFile(SampleSite() + "/fruit/kiwi.html");
  auto relative = [](const std::string& file) { return fs::path(UrlOf(file)).filename().string(); };
  for (const char* target : {"glossary.html", "handbook.css", "index.html", "documents/kiwi-talk.pptx"}) {
    SCOPED_TRACE(target);
    EXPECT_NE(kiwi.find("href=\"" + relative(target)), std::string::npos);
  }
  EXPECT_EQ(kiwi.find("href=\"../"), std::string::npos);
  // Only the link values changed: the same tags, the same text (text repeated across the
  // site's pages is marked by a comment).
  std::regex link(R"((href|src)="[^"]*")");
  const std::string unmarked = std::regex_replace(kiwi, std::regex("<!--kavra:repeated-->"), "");
  EXPECT_EQ(std::regex_replace(unmarked, link, "$1=\"\""), std::regex_replace(source, link, "$1=\"\""));

  // Every local link of every page leads to a document of the site, or to a page at its top.
  const std::regex local(R"((?:href|src)="(?![a-z]+:)([^"#?]+)[^"]*")");
  for (const auto& entry : fs::recursive_directory_iterator(site_ + "/docs")) {
    if (entry.path().extension() != ".html") continue;
    std::string page = ReadFile(entry.path());
    for (std::sregex_iterator it(page.begin(), page.end(), local), end;
         it != end; ++it) {
      const std::string link = (*it)[1].str();
      fs::path target = link.starts_with("/") ? fs::path(site_ + link) : entry.path().parent_path() / link;
      EXPECT_TRUE(fs::is_regular_file(target)) << entry.path() << " links " << (*it)[1];
    }
  }
}

TEST_F(PublishTest, FormPagesCarryTheHighlightingAndTheCatalogueFields) {
  PublishSample();
  const std::string search = ReadFile(site_ + "/search.htm");
  EXPECT_NE(search.find("<!-- lmfilter begin -->\n<input type=\"hidden\" name=\"lmfilter_prefix\""), std::string::npos);
  EXPECT_NE(search.find("action=\"search.dll?SearchEx\""), std::string::npos);
  // The result page's own search box marks hits too, with the same mark-up.
  const std::string result1 = ReadFile(site_ + "/kavra/result1.htm");
  const size_t fields = search.find("<input type=\"hidden\" name=\"lmfilter_prefix\"");
  EXPECT_NE(result1.find(search.substr(fields, search.find("<!-- lmfilter end -->") - fields)), std::string::npos);

  const std::string advanced = ReadFile(site_ + "/advanced.htm");
  EXPECT_NE(advanced.find("Free Text Search (optional)"), std::string::npos);
  EXPECT_NE(advanced.find("<input type=\"hidden\" name=\"f1\" value=\"Author\">\n"
                          "<input type=\"text\" name=\"v1\" id=\"v1\" size=\"30\">"),
            std::string::npos);
  EXPECT_NE(advanced.find("<input type=\"hidden\" name=\"f2\" value=\"Type\">\n"
                          "<input type=\"hidden\" name=\"op2\" value=\"or\">\n"
                          "<select name=\"v2\" id=\"v2\" multiple size=\"2\">\n"
                          "<option>Fruit</option>\n<option>Vegetable</option>\n</select>"),
            std::string::npos);
  EXPECT_NE(advanced.find("name=\"f3\" value=\"Year\""), std::string::npos);
  // The controls stand inside the form, before the number of results.
  EXPECT_LT(advanced.find("name=\"f3\""), advanced.find("name=\"num\""));
  EXPECT_LT(advanced.find("name=\"f3\""), advanced.find("</form>"));

  EXPECT_EQ(ReadFile(site_ + "/kavra/form.msc"),
            std::string("TEXT\x06" "Author\r\nCHOICE\x04Type\x05" "Fruit\x09Vegetable\r\nTEXT\x04Year\r\n"));

  // Without highlighting the mark-up stays in its comment.
  Outcome plain = Publish({SampleSite(), site_, "--no-highlight", "--no-fuzzy", "--no-index-numbers"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(ReadFile(site_ + "/search.htm").find("<!-- lmfilter begin -->\n<!--\n"), std::string::npos);
  EXPECT_EQ(ReadFile(site_ + "/kavra/result1.htm").find("lmfilter"), std::string::npos);
  EXPECT_EQ(ReadFile(site_ + "/index/qfind.opt"),
            std::string("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x02\0\0\0\0\0\0\0", 24));
}

TEST_F(PublishTest, SearchesThroughTheViewerFindEveryFormat) {
  PublishSample();
  auto viewer = Serve();
  ASSERT_NE(viewer, nullptr);
  const struct {
    const char* query;
    const char* file;
  } kCases[] = {
      {"Actinidia", "fruit/kiwi.html"},
      {"discussed", "notes/club-minutes.txt"},
      {"churchyard", "documents/orchard-planning.docx"},
      {"handsome", "documents/kiwi-talk.pptx"},
      {"altitude", "documents/greenhouse-report.pdf"},  // through the PDF step
      {"M\xc3\xbcller", "documents/orchard-planning.docx"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.query);
    Urls urls = SearchUrls(viewer->port(), FormBody({{"q", c.query}, {"num", "100"}}));
    EXPECT_NE(std::find(urls.begin(), urls.end(), UrlOf(c.file)), urls.end()) << ::testing::PrintToString(urls);
  }
  EXPECT_TRUE(SearchUrls(viewer->port(), FormBody({{"q", "zyxwvut"}})).empty());
}

// Text in all but name is indexed (scripts of the site and binary files are not); the
// document table takes its types from the system's MIME database; OpenDocument files are read;
// a PDF without a title is titled by its heading.
TEST_F(PublishTest, IndexesTextWhateverItsNameAndOpenDocuments) {
  const std::string source = folder_ + "/source";
  const std::string fixtures = SampleSite() + "/../../tests/fixtures/documents/";
  viewer_test::WriteFile(source + "/index.html", "<title>Home</title>apple");
  viewer_test::WriteFile(source + "/tool.py", "def graft():\n    return 'pomegranate'\n");
  viewer_test::WriteFile(source + "/notes.rst", "Medlar\n======\n");
  viewer_test::WriteFile(source + "/orchard.ini", "[rows]\nloquat=12\n");
  viewer_test::WriteFile(source + "/CHANGES", "Persimmon trees added.\n");
  viewer_test::WriteFile(source + "/menu.js", "var tamarillo = 1;\n");
  viewer_test::WriteFile(source + "/blob.dat", std::string("\0\1jabuticaba\0", 14));
  fs::copy_file(fixtures + "report.odt", source + "/report.odt");
  fs::copy_file(fixtures + "slides.odp", source + "/slides.odp");
  fs::copy_file(fixtures + "notice.pdf", source + "/notice.pdf");  // no title: its heading
  Outcome outcome = Publish({source, site_});
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;

  std::map<std::string, Json> byTitle;
  const Json table = Json::parse(ReadFile(site_ + "/kavra-site.json"));
  for (const Json& doc : table["documents"]) byTitle[doc["title"]] = doc;
  EXPECT_EQ(byTitle["tool.py"]["type"], "text/x-python");
  EXPECT_EQ(byTitle["CHANGES"]["type"], "text/plain");
  EXPECT_EQ(byTitle["blob.dat"]["type"], "application/octet-stream");
  EXPECT_EQ(byTitle["Café Orchard Report"]["type"], "application/vnd.oasis.opendocument.text");
  EXPECT_EQ(byTitle["Harvest Slides"]["type"], "application/vnd.oasis.opendocument.presentation");
  EXPECT_EQ(byTitle["Frost warning for the quince rows"]["type"], "application/pdf");

  auto viewer = Serve();
  ASSERT_NE(viewer, nullptr);
  const struct {
    const char* query;
    const char* title;  // of the one document found; empty: none
  } kCases[] = {
      {"pomegranate", "tool.py"}, {"medlar", "notes.rst"}, {"loquat", "orchard.ini"},
      {"persimmon", "CHANGES"},   {"watermelon", "Café Orchard Report"}, {"growers", "Harvest Slides"},
      {"tamarillo", ""},          {"jabuticaba", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.query);
    Urls expected;
    if (*c.title) expected.push_back(byTitle[c.title]["url"]);
    EXPECT_EQ(SearchUrls(viewer->port(), FormBody({{"q", c.query}})), expected);
  }
}

TEST_F(PublishTest, AdvancedSearchFieldsNarrowTheResults) {
  PublishSample();
  auto viewer = Serve();
  ASSERT_NE(viewer, nullptr);
  // The fields exactly as advanced.htm names them.
  auto sorted = [](Urls urls) {
    std::sort(urls.begin(), urls.end());
    return urls;
  };
  Urls vegetables = sorted(SearchUrls(viewer->port(), FormBody({{"q", ""}, {"f1", "Author"}, {"v1", ""},
                                                                {"f2", "Type"}, {"op2", "or"}, {"v2", "Vegetable"},
                                                                {"f3", "Year"}, {"v3", ""}, {"num", "100"}})));
  EXPECT_EQ(vegetables, sorted({UrlOf("vegetables/kitchen-garden.html"), UrlOf("vegetables/potatoes.html"),
                                UrlOf("vegetables/rhubarb.html"), UrlOf("vegetables/tomatoes.html")}));

  Urls both = SearchUrls(viewer->port(), FormBody({{"f1", "Author"}, {"v1", ""}, {"f2", "Type"}, {"op2", "or"},
                                                   {"v2", "Fruit"}, {"v2", "Vegetable"}, {"num", "100"}}));
  Urls fruit = SearchUrls(viewer->port(), FormBody({{"f1", "Type"}, {"v1", "Fruit"}, {"num", "100"}}));
  EXPECT_EQ(both.size(), fruit.size() + vegetables.size());

  // The documents' custom properties answer the Type and Year fields too; the Type's "or"
  // (any of the chosen types) does not widen the Year.
  Urls fruitOf2003 = SearchUrls(viewer->port(), FormBody({{"f1", "Type"}, {"op1", "or"}, {"v1", "Fruit"},
                                                          {"f2", "Year"}, {"v2", "2003"}, {"num", "100"}}));
  EXPECT_NE(std::find(fruitOf2003.begin(), fruitOf2003.end(), UrlOf("documents/greenhouse-report.pdf")),
            fruitOf2003.end());
  EXPECT_EQ(std::find(fruitOf2003.begin(), fruitOf2003.end(), UrlOf("documents/kiwi-talk.pptx")), fruitOf2003.end());

  // Free text and a field: the kiwi pages of one author.
  Urls kiwiByTomas = SearchUrls(viewer->port(), FormBody({{"q", "kiwi"}, {"f1", "Author"}, {"v1", "Tom"}, {"num", "100"}}));
  Urls kiwi = SearchUrls(viewer->port(), FormBody({{"q", "kiwi"}, {"num", "100"}}));
  EXPECT_FALSE(kiwiByTomas.empty());
  EXPECT_LT(kiwiByTomas.size(), kiwi.size());
  EXPECT_NE(std::find(kiwiByTomas.begin(), kiwiByTomas.end(), UrlOf("fruit/kiwi.html")), kiwiByTomas.end());
}

TEST_F(PublishTest, RepublishingAnUnchangedSourceKeepsTheNumbers) {
  PublishSample();
  const std::string first = ReadFile(site_ + "/kavra-site.json");
  const std::string page = ReadFile(site_ + UrlOf("fruit/kiwi.html"));
  fs::create_directories(site_ + "/docs/kvr000ff");
  viewer_test::WriteFile(site_ + "/docs/kvr000ff/kvr0ff00.htm", "left by an older publish");
  PublishSample();
  EXPECT_EQ(ReadFile(site_ + "/kavra-site.json"), first);
  EXPECT_EQ(ReadFile(site_ + UrlOf("fruit/kiwi.html")), page);
  EXPECT_FALSE(fs::exists(site_ + "/docs/kvr000ff"));  // what the new table does not name goes

  // An added file takes a new number; every other document keeps its address.
  fs::copy(SampleSite(), folder_ + "/source", fs::copy_options::recursive);
  viewer_test::WriteFile(folder_ + "/source/fruit/apricots.html", "<title>Apricots</title>");
  Outcome outcome = Publish({folder_ + "/source", site_});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  Json table = DocumentTable();
  const Json before = Json::parse(first);
  ASSERT_EQ(table["documents"].size(), 31u);
  for (size_t i = 0; i < 30; ++i) {
    EXPECT_EQ(table["documents"][i]["url"], before["documents"][i]["url"]);
    EXPECT_EQ(table["documents"][i]["title"], before["documents"][i]["title"]);
  }
  EXPECT_EQ(table["documents"][30]["title"], "Apricots");
  EXPECT_EQ(table["documents"][30]["url"], "/docs/kvr00000/kvr0001f.html");
  // Links to the pages that kept their numbers still lead where they did.
  EXPECT_EQ(ReadFile(site_ + UrlOf("fruit/kiwi.html")), page);

  // The number of a removed file is never given again.
  fs::remove(folder_ + "/source/fruit/apricots.html");
  viewer_test::WriteFile(folder_ + "/source/fruit/quinces.html", "<title>Quinces</title>");
  outcome = Publish({folder_ + "/source", site_});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  table = DocumentTable();
  ASSERT_EQ(table["documents"].size(), 31u);
  EXPECT_EQ(table["documents"][30]["title"], "Quinces");
  EXPECT_EQ(table["documents"][30]["number"], 32);
}

TEST_F(PublishTest, ASourceWithoutAHomePageGetsOne) {
  const std::string source = folder_ + "/Orchard Notes";
  viewer_test::WriteFile(source + "/zebra.html", "<title>Apples &amp; pears</title><p>Pruning in winter.</p>");
  viewer_test::WriteFile(source + "/notes/a.txt", "Winter pruning, in short.");
  viewer_test::WriteFile(source + "/notes/blossom.html", "<title>blossom dates</title><p>Pruning waits.</p>");
  viewer_test::WriteFile(source + "/notes/apples.html", "<title>Apples &amp; pears</title><p>Older notes.</p>");
  viewer_test::WriteFile(source + "/logo.png", "\x89PNG\r\n\x1a\n");
  viewer_test::WriteFile(source + "/dump.txt", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\0", 12));
  Outcome outcome = Publish({source, site_, "--highlight"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(DocumentTable()["home"], 0);

  auto viewer = Serve();
  ASSERT_NE(viewer, nullptr);
  auto home = viewer_test::Exchange(viewer->port(), viewer_test::RequestText("GET", "/", "", ""));
  ASSERT_TRUE(home && home->status == 200);
  const std::string& page = home->body;
  EXPECT_NE(page.find("<title>Orchard Notes</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>Orchard Notes</h1>"), std::string::npos);
  EXPECT_NE(page.find("prefers-color-scheme: dark"), std::string::npos);
  // Every document a reader looks for, by title (the file name without one), letter case
  // ignored, with its path unless its title says as much; not the image, nor a binary file
  // that only its name calls text.
  std::vector<std::string> listed, addresses;
  static const std::regex kItem(R"re(<li><a href="([^"]+)">([^<]+)</a>(.*)</li>)re");
  for (std::sregex_iterator it(page.begin(), page.end(), kItem), end; it != end; ++it) {
    addresses.push_back((*it)[1]);
    listed.push_back((*it)[2].str() + (*it)[3].str());
  }
  EXPECT_EQ(listed, (std::vector<std::string>{
                        "a.txt<span class=\"kind\">text</span><span class=\"path\">notes/a.txt</span>",
                        "Apples &amp; pears<span class=\"path\">notes/apples.html</span>",
                        "Apples &amp; pears<span class=\"path\">zebra.html</span>",
                        "blossom dates<span class=\"path\">notes/blossom.html</span>"}));
  for (const std::string& address : addresses) {
    auto document = viewer_test::Exchange(viewer->port(), viewer_test::RequestText("GET", "/" + address, "", ""));
    EXPECT_TRUE(document && document->status == 200) << address;
  }

  // Its search box asks what the form page asks, hit mark-up included.
  std::vector<std::pair<std::string, std::string>> fields;
  static const std::regex kHidden(R"re(<input type="hidden" name="([^"]+)" value="([^"]*)">)re");
  for (std::sregex_iterator it(page.begin(), page.end(), kHidden), end; it != end; ++it)
    fields.emplace_back((*it)[1], (*it)[2]);
  ASSERT_NE(std::find_if(fields.begin(), fields.end(), [](const auto& f) { return f.first == "lmfilter_prefix"; }),
            fields.end());
  fields.emplace_back("q", "pruning");
  const std::vector<Hit> hits = SearchHits(viewer->port(), FormBody(fields));
  EXPECT_EQ(hits.size(), 3u) << ::testing::PrintToString(addresses);  // "Pruning" is not in the older notes
}

// Links in SOURCE, what --exclude leaves out, and that every file left out is named.
TEST_F(PublishTest, LinksExclusionsAndWhatIsLeftOutAreTold) {
  const std::string source = folder_ + "/source";
  viewer_test::WriteFile(source + "/page.html", "<title>Page</title><p>orchard</p>");
  viewer_test::WriteFile(source + "/drafts/draft.html", "<title>Draft</title><p>orchard unfinished</p>");
  viewer_test::WriteFile(folder_ + "/private/secret.txt", "quokkasecret");
  fs::create_symlink(folder_ + "/private/secret.txt", source + "/secret.txt");
  fs::create_symlink("page.html", source + "/same-page.html");  // within SOURCE: followed
  fs::create_directory_symlink("..", source + "/drafts/up");    // a loop
  ASSERT_EQ(mkfifo((source + "/pipe").c_str(), 0600), 0);

  Outcome outcome = Publish({source, site_, "--exclude", "drafts"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::string canonicalSecret = fs::canonical(folder_ + "/private/secret.txt").string();
  for (const std::string& told :
       {std::string("  left out    3\n"), std::string("excluded by --exclude drafts\n            drafts\n"),
        std::string("a FIFO\n            pipe\n"),
        "symbolic link leading outside SOURCE (--follow-links publishes what it leads to)\n"
        "            secret.txt -> " + canonicalSecret + "\n"})
    EXPECT_NE(outcome.out.find(told), std::string::npos) << told << "\n" << outcome.out;
  {
    auto viewer = Serve();
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(SearchUrls(viewer->port(), FormBody({{"q", "quokkasecret"}})).empty());
    EXPECT_EQ(SearchUrls(viewer->port(), FormBody({{"q", "orchard"}})).size(), 2u);  // page.html twice
  }

  // Without the exclusion the walk meets the loop, and says so; --follow-links publishes the
  // file outside.
  outcome = Publish({source, site_, "--follow-links"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.out.find("symbolic link loop: it leads back to a folder above it\n            drafts/up\n"),
            std::string::npos)
      << outcome.out;
  auto viewer = Serve();
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(SearchUrls(viewer->port(), FormBody({{"q", "quokkasecret"}})).size(), 1u);
}

// What a publish prints speaks of the user's files, documents and index, never of the
// site's inner ones; --verbose names every file with what was done with it.
TEST_F(PublishTest, TellsWhatBecameOfEachFileInTheUsersWords) {
  const std::string source = folder_ + "/source";
  fs::copy(SampleSite(), source, fs::copy_options::recursive);
  viewer_test::WriteFile(source + "/broken.docx", "PK\x03\x04 not really a package");

  Outcome plain = Publish({source, site_});
  ASSERT_EQ(plain.status, 0) << plain.err;
  // The PDF step ran (through dtswin), yet neither it nor the rest names the copies, the
  // publish's folders or the engine's steps.
  EXPECT_NE(plain.out.find("PDF files   1: PDF files are added"), std::string::npos) << plain.out;
  for (const char* inner : {"kvr0", "kavra-generations", "<+>", "Committing", "Compress", "plug-in", "engine"})
    EXPECT_EQ(plain.out.find(inner), std::string::npos) << inner << " in\n" << plain.out;

  Outcome verbose = Publish({source, site_, "--verbose", "--exclude", "notes"});
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  for (const std::string& line : {
           std::string("\n  indexed     fruit/kiwi.html\n"),
           std::string("\n  indexed     documents/greenhouse-report.pdf\n"),
           std::string("\n  copied only images/espalier.png (image/png, not a document the index reads)\n"),
           std::string("\n  left out    notes (excluded by --exclude notes)\n"),
           std::string("\n  skipped     broken.docx ("),
       })
    EXPECT_NE(verbose.out.find(line), std::string::npos) << line << "\n" << verbose.out;
  // One line per file of SOURCE, the summary after them.
  EXPECT_LT(verbose.out.find("  indexed     fruit/kiwi.html"), verbose.out.find("Published "));
  for (const char* inner : {"kvr0", "kavra-generations"})
    EXPECT_EQ(verbose.out.find(inner), std::string::npos) << inner << " in\n" << verbose.out;
}

TEST_F(PublishTest, ALongListOfSkippedFilesGoesToAFile) {
  const std::string source = folder_ + "/source";
  viewer_test::WriteFile(source + "/page.html", "<title>Page</title>");
  for (int i = 0; i < 25; ++i) viewer_test::WriteFile(source + "/images/picture" + std::to_string(100 + i) + ".png", "\x89PNG\r\n\x1a\n");
  Outcome outcome = Publish({source, site_});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::string list = fs::canonical(site_).string() + "/kavra-skipped.txt";
  EXPECT_NE(outcome.out.find("      25  image/png, not a document the index reads\n"
                             "            images/picture100.png, images/picture101.png, images/picture102.png and 22 more\n"
                             "  (all 25 are named in " + list + ")\n"),
            std::string::npos)
      << outcome.out;
  const std::string text = ReadFile(list);
  for (int i = 0; i < 25; ++i) EXPECT_NE(text.find("    images/picture" + std::to_string(100 + i) + ".png\n"), std::string::npos) << i;

  // A short list again: the terminal names them all, and the file goes.
  fs::remove_all(source + "/images");
  viewer_test::WriteFile(source + "/logo.png", "\x89PNG\r\n\x1a\n");
  outcome = Publish({source, site_});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.out.find("image/png, not a document the index reads\n            logo.png\n"), std::string::npos)
      << outcome.out;
  EXPECT_FALSE(fs::exists(list));
}

TEST_F(PublishTest, FailuresEndWithAOneLineReason) {
  fs::create_directories(folder_ + "/damaged");
  viewer_test::WriteFile(folder_ + "/damaged/page.htm", "<title>x</title>");
  viewer_test::WriteFile(folder_ + "/damaged/kavra-fields.json", "{\"fields\": [\n  {\"name\": \"Author\"\n  ]}");
  viewer_test::WriteFile(folder_ + "/a-file", "not a folder");
  fs::create_directories(folder_ + "/outer/inner");
  const struct {
    std::vector<std::string> arguments;
    std::string reason;
  } kCases[] = {
      {{folder_ + "/missing", site_}, "kavra-publish: SOURCE does not exist: " + folder_ + "/missing"},
      {{folder_ + "/a-file", site_}, "kavra-publish: SOURCE is not a folder: " + folder_ + "/a-file"},
      {{SampleSite(), folder_ + "/a-file/site"}, "kavra-publish: SITE is not writable: " + folder_ + "/a-file/site"},
      {{folder_ + "/damaged", site_}, "kavra-publish: kavra-fields.json:3: syntax error"},
      {{folder_ + "/outer", folder_ + "/outer/inner/site"}, "kavra-publish: SITE must not lie inside SOURCE"},
      {{SampleSite(), site_, "--fuzzy", "11"}, "--fuzzy: Value 11 not in range"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reason);
    Outcome outcome = Publish(c.arguments);
    EXPECT_NE(outcome.status, 0);
    EXPECT_TRUE(outcome.err.find(c.reason) != std::string::npos) << outcome.err;
    if (c.reason.starts_with("kavra-publish:")) {
      EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1);
    }
  }
  // The damaged fields file stopped the publish before it wrote anything.
  EXPECT_FALSE(fs::exists(site_));
}

// Every entry below folder with its kind, bytes and modification time.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> entries;
  auto stamp = [](const fs::path& path) {
    return std::to_string(fs::last_write_time(path).time_since_epoch().count());
  };
  entries["."] = stamp(folder);
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string relative = entry.path().lexically_relative(folder).generic_string();
    entries[relative] = entry.is_directory() ? "folder " + stamp(entry.path())
                                             : "file " + stamp(entry.path()) + " " + ReadFile(entry.path());
  }
  return entries;
}

TEST_F(PublishTest, PublishesOnlyIntoAnEmptyFolderOrASiteOfItsOwn) {
  const std::string source = folder_ + "/source";
  viewer_test::WriteFile(source + "/only.html", "<title>The only page</title>kiwi");
  // A folder of the user's own, with names the site would take and one it would not.
  const std::string mine = folder_ + "/mine";
  viewer_test::WriteFile(mine + "/docs/letter.txt", "my letter");
  viewer_test::WriteFile(mine + "/index/notes.txt", "my notes");
  viewer_test::WriteFile(mine + "/search.htm", "my search page");
  viewer_test::WriteFile(mine + "/photos/cat.jpg", "my cat");
  const auto before = Snapshot(mine);

  Outcome refused = Publish({source, mine});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "kavra-publish: SITE holds files that kavra-publish did not write (docs, index, photos, "
                         "...): " + mine + "; publish into an empty or new folder, or pass --force to publish "
                         "beside them (those in the site's way are then moved into kavra-set-aside)\n");
  EXPECT_EQ(Snapshot(mine), before) << "a refused folder is left as it was";

  // --force moves what is in the way aside, deletes nothing and leaves the rest in place.
  Outcome forced = Publish({source, mine, "--force"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_NE(forced.err.find("moved what stood in the site's way into " + fs::canonical(mine).string() +
                            "/kavra-set-aside: docs, index, search.htm"),
            std::string::npos)
      << forced.err;
  EXPECT_EQ(ReadFile(mine + "/photos/cat.jpg"), "my cat");
  EXPECT_EQ(ReadFile(mine + "/kavra-set-aside/docs/letter.txt"), "my letter");
  EXPECT_EQ(ReadFile(mine + "/kavra-set-aside/index/notes.txt"), "my notes");
  EXPECT_EQ(ReadFile(mine + "/kavra-set-aside/search.htm"), "my search page");
  EXPECT_NE(ReadFile(mine + "/search.htm").find("search.dll?SearchEx"), std::string::npos);

  // A site of its own is replaced without --force, the files of others still left alone.
  Outcome again = Publish({SampleSite(), mine});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(Json::parse(ReadFile(mine + "/kavra-site.json"))["documents"].size(), 30u);
  EXPECT_EQ(ReadFile(mine + "/photos/cat.jpg"), "my cat");
  EXPECT_EQ(ReadFile(mine + "/kavra-set-aside/docs/letter.txt"), "my letter");

  // A site of ours laid out before publishes had folders of their own (its files at the
  // top) is taken over.
  PublishSample();
  const std::string legacy = folder_ + "/legacy";
  fs::copy(site_ + "/kavra-current", legacy, fs::copy_options::recursive);
  fs::copy_file(site_ + "/kavra-published.txt", legacy + "/kavra-published.txt");
  Outcome takenOver = Publish({source, legacy});
  ASSERT_EQ(takenOver.status, 0) << takenOver.err;
  for (const char* name : {"docs", "index", "kavra", "kavra-site.json", "search.htm"})
    EXPECT_TRUE(fs::is_symlink(legacy + "/" + name)) << name;
  EXPECT_EQ(Json::parse(ReadFile(legacy + "/kavra-site.json"))["documents"].size(), 1u);

  // An empty folder is taken as it is.
  fs::create_directories(folder_ + "/empty");
  Outcome empty = Publish({source, folder_ + "/empty"});
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_TRUE(fs::is_regular_file(folder_ + "/empty/kavra-published.txt"));
}

TEST_F(PublishTest, PdfOptionsApplyToOneRunAndLeaveTheProfileAlone) {
  // The user's profile names a program that is not there.
  const std::string profile = config_ + "/Brindlecove/Kavra Publisher.conf";
  viewer_test::WriteFile(profile, "[search]\npdf=1\nexe=/nowhere/dtswin\n");
  const std::string before = ReadFile(profile);

  Outcome missing = Publish({SampleSite(), site_});
  ASSERT_EQ(missing.status, 0) << missing.err;
  EXPECT_NE(missing.out.find("PDF files   1, not indexed: no PDF indexing program at /nowhere/dtswin"),
            std::string::npos)
      << missing.out;

  // --dtswin names another for this run, here at a path with blanks.
  fs::create_directories(folder_ + "/dt tools");
  fs::create_symlink(DtswinProgram(), folder_ + "/dt tools/dtswin");
  Outcome named = Publish({SampleSite(), site_, "--dtswin", folder_ + "/dt tools/dtswin"});
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_NE(named.out.find("PDF files   1: PDF files are added to the Advanced Search index."), std::string::npos)
      << named.out;
  {
    auto viewer = Serve();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(SearchUrls(viewer->port(), FormBody({{"q", "altitude"}})), Urls{UrlOf("documents/greenhouse-report.pdf")});
  }

  Outcome off = Publish({SampleSite(), site_, "--no-pdf", "--dtswin", folder_ + "/dt tools/dtswin"});
  ASSERT_EQ(off.status, 0) << off.err;
  EXPECT_NE(off.out.find("PDF files   1, not indexed: PDF indexing is off"), std::string::npos) << off.out;
  {
    auto viewer = Serve();
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(SearchUrls(viewer->port(), FormBody({{"q", "altitude"}})).empty());
  }
  EXPECT_EQ(ReadFile(profile), before);

  // With nothing in the profile, the program beside kavra-publish does the PDF step.
  fs::remove(profile);
  Outcome beside = Publish({SampleSite(), site_, "--quiet"});
  ASSERT_EQ(beside.status, 0) << beside.err;
  EXPECT_EQ(beside.out, "");
  EXPECT_FALSE(fs::exists(profile));
  auto viewer = Serve();
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(SearchUrls(viewer->port(), FormBody({{"q", "altitude"}})), Urls{UrlOf("documents/greenhouse-report.pdf")});
}


TEST_F(PublishTest, ARunningViewerAnswersFromARepublishedSiteAtOnce) {
  PublishSample();
  auto viewer = Serve();
  ASSERT_NE(viewer, nullptr);
  const std::string kiwi = FormBody({{"q", "kiwi"}, {"num", "100"}});
  const std::string byZacharias = FormBody({{"f1", "Author"}, {"v1", "Zacharias"}, {"num", "100"}});
  const std::vector<Hit> before = SearchHits(viewer->port(), kiwi);
  ASSERT_GT(before.size(), 5u);
  EXPECT_TRUE(SearchHits(viewer->port(), byZacharias).empty());

  Outcome outcome = Publish({ReviseSample(folder_), site_, "--highlight"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // The first search after the publish: the new index, document table and catalogue.
  const std::vector<Hit> after = SearchHits(viewer->port(), kiwi);
  EXPECT_EQ(after.size(), before.size() + 1);
  EXPECT_NE(std::find_if(after.begin(), after.end(), [](const Hit& hit) { return hit.title == "Kiwi first"; }),
            after.end());
  for (const Hit& hit : after) {
    if (!hit.url.ends_with(".html")) continue;
    EXPECT_TRUE(hit.title.ends_with(" (2nd edition)") || hit.title == "Kiwi first") << hit.title;
  }
  EXPECT_EQ(LinksToOtherDocuments(viewer->port(), after), std::vector<std::string>{});
  const std::vector<Hit> zacharias = SearchHits(viewer->port(), byZacharias);
  EXPECT_NE(std::find_if(zacharias.begin(), zacharias.end(),
                         [](const Hit& hit) { return hit.title == "Kiwi fruit (2nd edition)"; }),
            zacharias.end());

  // One publish is kept: the previous one went once it was no longer current.
  EXPECT_EQ(std::distance(fs::directory_iterator(site_ + "/kavra-generations"), fs::directory_iterator()), 1);
}

// A re-publish killed at each point leaves the site it was replacing whole, or (once the
// switch is made) the new one whole: every result link serves the document it names, for
// the viewer that ran throughout and for one started afresh.
TEST_F(PublishTest, AKilledRepublishLeavesEveryLinkServingItsOwnDocument) {
  PublishSample();
  auto viewer = Serve();
  ASSERT_NE(viewer, nullptr);
  const std::string kiwi = FormBody({{"q", "kiwi"}, {"num", "100"}});
  const std::vector<Hit> old = SearchHits(viewer->port(), kiwi);
  ASSERT_GT(old.size(), 5u);
  ASSERT_EQ(LinksToOtherDocuments(viewer->port(), old), std::vector<std::string>{});
  const std::string revised = ReviseSample(folder_);

  const struct {
    const char* point;
    bool switched;  // the new site is current after the kill
  } kCases[] = {{"copy", false}, {"index", false}, {"table", false}, {"swap", false}, {"tidy", true}};
  std::vector<Hit> current = old;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.point);
    Outcome killed = RunPublish({revised, site_, "--highlight"}, config_, {std::string("KAVRA_PUBLISH_KILL_AT=") + c.point});
    ASSERT_EQ(killed.status, -1) << "not killed: " << killed.out << killed.err;
    const std::vector<Hit> hits = SearchHits(viewer->port(), kiwi);
    if (c.switched) {
      EXPECT_EQ(hits.size(), old.size() + 1);
    } else {
      EXPECT_EQ(hits, current);
    }
    EXPECT_EQ(LinksToOtherDocuments(viewer->port(), hits), std::vector<std::string>{});
    current = hits;
  }
  auto fresh = Serve();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(SearchHits(fresh->port(), kiwi), current);
  EXPECT_EQ(LinksToOtherDocuments(fresh->port(), current), std::vector<std::string>{});

  // The next publish is clean: one publish left, nothing half-made beside it.
  Outcome outcome = Publish({revised, site_, "--highlight"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(SearchHits(viewer->port(), kiwi), current);
  EXPECT_EQ(std::distance(fs::directory_iterator(site_ + "/kavra-generations"), fs::directory_iterator()), 1);
  for (const auto& entry : fs::directory_iterator(site_))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".kavra-new")) << entry.path();
}

// A file size limit stands in for a full disc: the largest of the libraries a publish copies
// into the site does not fit.
TEST_F(PublishTest, AWriteThatDoesNotFitLeavesThePreviousSiteWhole) {
  const std::string prlimit = "/usr/bin/prlimit";
  if (!fs::exists(prlimit)) GTEST_SKIP() << "no " << prlimit << " (util-linux) to limit the size of files";
  PublishSample();
  auto viewer = Serve();
  ASSERT_NE(viewer, nullptr);
  const std::string kiwi = FormBody({{"q", "kiwi"}, {"num", "100"}});
  const std::vector<Hit> before = SearchHits(viewer->port(), kiwi);

  // The stripped copies the build makes for sites.
  const fs::path libraries = fs::path(PublishProgram()).parent_path() / ".." / "site-runtime";
  std::string largest;
  uintmax_t bytes = 0;
  for (const char* name : {"libsearch.so", "libdtengine.so", "libdtengine-readers.so", "liblumark.so"}) {
    std::error_code ec;
    uintmax_t size = fs::file_size(libraries / name, ec);
    if (!ec && size > bytes) {
      bytes = size;
      largest = name;
    }
  }
  ASSERT_GT(bytes, 1u << 19);  // larger than the documents and the index of the sample
  Outcome full = RunPublish({ReviseSample(folder_), site_}, config_, {},
                            {prlimit, "--fsize=" + std::to_string(bytes - 1)});
  EXPECT_EQ(full.status, 1) << full.out << full.err;
  EXPECT_TRUE(full.err.starts_with("kavra-publish: cannot copy ")) << full.err;
  for (const std::string& part : {largest + " to ", std::string(": the file is larger than this process may write"),
                                  std::string("; the site's previous publish is unchanged\n")})
    EXPECT_NE(full.err.find(part), std::string::npos) << part << "\n" << full.err;
  EXPECT_EQ(std::count(full.err.begin(), full.err.end(), '\n'), 1);

  // Nothing half-written is left, and the site answers as it did.
  EXPECT_EQ(std::distance(fs::directory_iterator(site_ + "/kavra-generations"), fs::directory_iterator()), 1);
  EXPECT_EQ(SearchHits(viewer->port(), kiwi), before);
  EXPECT_EQ(LinksToOtherDocuments(viewer->port(), before), std::vector<std::string>{});
}

// A generated source whose index run lasts a while: many small notes, and among them, after
// the first tenth, one long report that keeps the run busy for a second or more.
void WriteLargeSource(const std::string& folder, int files) {
  static const char* kWords[] = {"orchard", "graft", "blossom", "mulch", "compost", "harvest", "storage",
                                 "aphid", "canker", "cordon", "espalier", "frost", "rootstock", "vine"};
  for (int i = 0; i < files; ++i) {
    std::string text;
    for (int w = 0; w < 300; ++w) text += std::string(kWords[(i * 7 + w * 3) % 14]) + " ";
    text += "generatedword" + std::to_string(i) + "\n";
    char name[64];
    std::snprintf(name, sizeof name, "/part%02d/note%05d.txt", i / 500, i);
    fs::create_directories(fs::path(folder + name).parent_path());
    viewer_test::WriteFile(folder + name, text);
  }
  std::string report;
  report.reserve(13 << 20);
  for (int line = 0; report.size() < (12u << 20); ++line) {
    for (int w = 0; w < 20; ++w) report += std::string(kWords[(line * 5 + w) % 14]) + " ";
    report += "line" + std::to_string(line) + "\n";
  }
  viewer_test::WriteFile(folder + "/part00/zz-long-report.txt", report);
}

TEST_F(PublishTest, CtrlCWhileIndexingLeavesThePreviousSiteAnswering) {
  PublishSample();
  auto viewer = Serve();
  ASSERT_NE(viewer, nullptr);
  const std::string kiwiQuery = FormBody({{"q", "kiwi"}, {"num", "100"}});
  const Urls before = SearchUrls(viewer->port(), kiwiQuery);
  ASSERT_GT(before.size(), 5u);
  // The large source's text documents take the numbers of these, and are put back.
  const std::string note = ReadFile(site_ + UrlOf("notes/club-minutes.txt"));
  const std::string table = ReadFile(site_ + "/kavra-site.json");

  WriteLargeSource(folder_ + "/large", 1000);
  auto publish = PublishProcess::Start({folder_ + "/large", site_}, config_);
  ASSERT_NE(publish, nullptr);
  ASSERT_TRUE(publish->WaitForOutput("Indexing: 10%", 120000)) << publish->Finish().out;
  publish->Signal(SIGINT);
  Outcome outcome = publish->Finish();
  EXPECT_EQ(outcome.status, 130) << outcome.out << outcome.err;
  EXPECT_NE(outcome.err.find("kavra-publish: cancelled; the site's previous index is unchanged"), std::string::npos)
      << outcome.err;
  EXPECT_EQ(outcome.out.find("Indexing: 100%"), std::string::npos) << "the run ended before the signal";

  // The running viewer answers as before, from the same documents.
  EXPECT_EQ(SearchUrls(viewer->port(), kiwiQuery), before);
  EXPECT_EQ(ReadFile(site_ + UrlOf("notes/club-minutes.txt")), note);
  EXPECT_EQ(ReadFile(site_ + "/kavra-site.json"), table);
  EXPECT_FALSE(fs::exists(site_ + "/docs/kvr00000/kvr000ff.txt"));  // the new documents went again
  for (const auto& entry : fs::directory_iterator(site_))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  // So does a viewer started afresh.
  viewer.reset();
  viewer = Serve();
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(SearchUrls(viewer->port(), kiwiQuery), before);
}

TEST_F(PublishTest, OnePublishAtATimePerSite) {
  WriteLargeSource(folder_ + "/large", 100);
  auto first = PublishProcess::Start({folder_ + "/large", site_}, config_);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(first->WaitForOutput("Indexing:", 120000));
  Outcome second = Publish({SampleSite(), site_});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "kavra-publish: another kavra-publish is writing " + fs::canonical(site_).string() + "\n");
  EXPECT_EQ(first->Finish().status, 0);
  EXPECT_EQ(DocumentTable()["documents"].size(), 101u);
}

}  // namespace
}  // namespace publish_test
