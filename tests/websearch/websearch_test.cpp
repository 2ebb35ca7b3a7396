// The search extension as the viewer's web server runs it: the built library loaded, the
// viewer's interfaces handed over through KavraSupportProc, requests sent through the
// extension contract, over a fixture site with a real index and catalogue.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/isapi_host.h"
#include "tests/support/temp_dir.h"
#include "tests/websearch/site_fixture.h"

namespace {

namespace fs = std::filesystem;
using testhost::Response;
using websearch::Catalogue;
using websearch::FixtureSite;
using websearch::ViewerHost;

using SupportProc = IViewerHost* (*)(int32_t, IViewerHost*);

// The numbers of the documents a page lists, in page order (from their links).
std::vector<int> Listed(const std::string& page) {
  static const std::regex kLink(R"(HREF="/docs/kvr[0-9a-f]{5}/kvr([0-9a-f]{5})\.)");
  std::vector<int> numbers;
  for (std::sregex_iterator it(page.begin(), page.end(), kLink), end; it != end; ++it)
    numbers.push_back(std::stoi((*it)[1].str(), nullptr, 16));
  return numbers;
}

// The HREF of document `number`'s link, or "" when the page does not list it.
std::string LinkOf(const std::string& page, int number) {
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "HREF=\"/docs/kvr%05x/kvr%05x.", number / 256, number);
  size_t at = page.find(prefix);
  if (at == std::string::npos) return "";
  at += 6;
  return page.substr(at, page.find('"', at) - at);
}

// The relevance column of every listed hit ("<SMALL>NN%</SMALL>").
std::vector<int> Relevances(const std::string& page) {
  static const std::regex kScore(R"(<TD><SMALL>([0-9]+)%</SMALL></TD>)");
  std::vector<int> scores;
  for (std::sregex_iterator it(page.begin(), page.end(), kScore), end; it != end; ++it)
    scores.push_back(std::stoi((*it)[1].str()));
  return scores;
}

// The query text of the previous or next link, or "" when the page has none.
std::string PagingLink(const std::string& page, const char* alt) {
  size_t at = page.find(std::string("ALT=\"") + alt + "\"");
  if (at == std::string::npos) return "";
  size_t href = page.rfind("HREF=\"search.dll?", at);
  href += 6;
  return page.substr(href, page.find('"', href) - href);
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class WebSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.emplace(temp_.path(), catalogue_);
    host_.emplace(site_->root(), &site_->documents());
    Load();
  }

  // Loads the library afresh (a new server object) and hands it the viewer's interfaces.
  void Load() {
    extension_.reset();
    extension_.emplace(KAVRA_SEARCH_LIBRARY);
    ASSERT_TRUE(extension_->ok()) << extension_->error();
    ASSERT_EQ(Attach(1, &*host_), &*host_);
  }

  IViewerHost* Attach(int32_t version, IViewerHost* host) {
    auto support = reinterpret_cast<SupportProc>(extension_->Symbol("KavraSupportProc"));
    if (!support) {
      ADD_FAILURE() << "KavraSupportProc is not exported";
      return nullptr;
    }
    return support(version, host);
  }

  // A GET whose answer must be a page.
  std::string Page(const std::string& query) {
    Response response = extension_->Get(query);
    EXPECT_EQ(response.status, 200) << query.substr(0, 200);
    return response.body;
  }

  websearch::DocumentTable& documents() { return site_->documents(); }

  // Declared first, so the library unloads (removing its work folder) while TMPDIR is ours.
  testhost::TempDir temp_;
  Catalogue catalogue_ = Catalogue::kWritten;
  std::optional<FixtureSite> site_;
  std::optional<ViewerHost> host_;
  std::optional<testhost::Extension> extension_;
};

// ---- The server object -------------------------------------------------------------------

TEST_F(WebSearchTest, DescribesItselfAsAdvancedSearch) {
  EXPECT_STREQ(extension_->version().lpszExtensionDesc, "Advanced Search");
}

TEST_F(WebSearchTest, KavraSupportProcAcceptsOnlyInterfaceVersionOne) {
  // Another site whose documents have other titles: if it were taken, the page would show them.
  websearch::DocumentTable others(site_->all(), site_->root());
  others.Document(5).title = "Not this one";
  ViewerHost other(site_->root(), &others);
  EXPECT_EQ(Attach(2, &other), nullptr);
  EXPECT_EQ(Attach(0x20000, &other), nullptr);
  EXPECT_EQ(Attach(1, nullptr), nullptr);
  std::string page = Page("SearchEx?q=tax");
  EXPECT_NE(page.find(">Tax on orchard land</A>"), std::string::npos);

  // Only the low 16 bits are the version.
  EXPECT_EQ(Attach(0x30001, &other), &other);
  page = Page("SearchEx?q=tax");
  EXPECT_NE(page.find(">Not this one</A>"), std::string::npos);
}

TEST_F(WebSearchTest, EngineAndSearchObjectAreSetUpOnceByTheFirstCommand) {
  const std::string first = Page("SearchEx?q=tax&lmfilter_prefix=%3Cb%3E");
  EXPECT_NE(LinkOf(first, 5).find("&lmfilter_flags=1&lmfilter_fuzzy=2"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(temp_.path() + "/dtsearch"));

  // New options (stemming, fuzziness 5) and a new site root reach a server that has started
  // only after it is loaded again.
  std::ofstream(site_->IndexFolder() + "/qfind.opt", std::ios::binary)
      .write("\0\0\0\0\0\0\0\0\1\0\0\0\1\0\0\0\5\0\0\0\1\0\0\0", 24);
  ViewerHost elsewhere(temp_.path() + "/nowhere/", &documents());
  ASSERT_EQ(Attach(1, &elsewhere), &elsewhere);
  const std::string second = Page("SearchEx?q=tax&lmfilter_prefix=%3Cb%3E");
  EXPECT_EQ(Listed(second), Listed(first));
  EXPECT_NE(LinkOf(second, 5).find("&lmfilter_flags=1&lmfilter_fuzzy=2"), std::string::npos);

  Load();
  const std::string reloaded = Page("SearchEx?q=tax&lmfilter_prefix=%3Cb%3E");
  EXPECT_NE(LinkOf(reloaded, 5).find("&lmfilter_flags=5&lmfilter_fuzzy=5"), std::string::npos);
}

TEST_F(WebSearchTest, UnloadingStopsTheEngineAndRemovesItsWorkFolder) {
  Page("SearchEx?q=kiwi");
  ASSERT_TRUE(fs::is_directory(temp_.path() + "/dtsearch"));
  extension_.reset();
  EXPECT_FALSE(fs::exists(temp_.path() + "/dtsearch"));
}

// Regression: the engine's process-wide state was a static object that exit destroyed
// before the library's own statics, whose destructors stop the engine: a process that
// exited with the library still loaded aborted with a corrupted heap. The host program
// loads the library before anything else starts the engine, as the viewer does.
TEST_F(WebSearchTest, AProcessExitsCleanlyWithTheLibraryStillLoaded) {
  std::string program = KAVRA_EXIT_HOST, root = site_->root();
  std::vector<char*> argv = {program.data(), const_cast<char*>(KAVRA_SEARCH_LIBRARY), root.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

// ---- Search (the typed command) --------------------------------------------------------

TEST_F(WebSearchTest, SearchCommandListsRankedHitsWithDefaultDisplay) {
  const std::string page = Page("Search?q=kiwi+or+tax&pos=0&natural=0&num=10");
  EXPECT_NE(page.find("The search for <B>kiwi or tax </B>found <B>14</B> matches.  "
                      "Matches <B>1</B> to <B>10</B> are listed.\n<HR>\n"),
            std::string::npos);
  EXPECT_EQ(Listed(page).size(), 10u);
  // Relevance is a column by default, the position number is not.
  std::vector<int> scores = Relevances(page);
  ASSERT_EQ(scores.size(), 10u);
  EXPECT_EQ(scores.front(), 100);
  EXPECT_TRUE(std::is_sorted(scores.rbegin(), scores.rend()));
  EXPECT_EQ(page.find("<TD>1. </TD>"), std::string::npos);
  // The paging link rebuilds the request from q, pos, num and natural, in this order.
  EXPECT_EQ(PagingLink(page, "Next Results"), "search.dll?Search?q=kiwi+or+tax&pos=10&num=10&natural=0");
  EXPECT_EQ(PagingLink(page, "Previous Results"), "");
  EXPECT_EQ(page.find("lmfilter"), std::string::npos);
}

TEST_F(WebSearchTest, SearchCommandNeedsAllFourArguments) {
  EXPECT_EQ(extension_->Get("Search?q=kiwi&pos=0&natural=0").status, 501);
  EXPECT_EQ(extension_->Get("Search?q=kiwi&pos=0&natural=0&num=ten").status, 501);
}

// ---- SearchEx and SearchRange: text, catalogue and their combination ----------------------

constexpr int kKiwiRanking = -1;

TEST_F(WebSearchTest, SearchCommandsCombineTextAndCatalogue) {
  const struct {
    const char* query;
    std::vector<int> listed;  // in page order
  } kCases[] = {
      {"SearchEx?pos=0", {}},
      {"SearchEx?q=tax", {5, 9, 19, 17}},
      {"SearchEx?search=tax", {5, 9, 19, 17}},
      {"SearchEx?q=&search=tax", {5, 9, 19, 17}},
      // Catalogue only: every selected document, in number order. Author is a prefix field.
      {"SearchEx?f1=Author&v1=Smith", {1, 2, 4, 7, 9, 15, 19}},
      {"SearchEx?f1=author&v1=smy", {3, 8, 16}},
      {"SearchEx?f1=Year&v1=199", {}},  // a Choice field matches whole values only
      {"SearchEx?f1=Colour&v1=red", {}},
      // Text and catalogue: intersection by default, union with op=or (text hits first).
      {"SearchEx?q=tax&f1=Year&v1=1998", {5, 9, 17}},
      {"SearchEx?q=tax&f1=Year&v1=1998&op=and", {5, 9, 17}},
      {"SearchEx?q=tax&f1=Year&v1=1998&op=OR", {5, 9, 19, 17, 12}},
      // One field, several values; numbering stops at the first missing field.
      {"SearchEx?f1=Year&v1=1991&v1=1992&v1=1993&op1=or", {1, 2, 3, 13, 19}},
      {"SearchEx?f1=Year&v1=1991&v1=&v1=1992&op1=or", {1, 2, 19}},
      {"SearchEx?f1=Year&v1=1991&f3=Year&v3=1992&op1=or", {1}},
      {"SearchEx?f1=Format&v1=html&op1=and&f2=Author&v2=Green", {10, 11, 14, 18, 20}},
      // A field's connector joins its own values; the fields narrow one another (regression:
      // the "or" of the years once joined the author too, selecting every Smith document).
      {"SearchEx?f1=Year&v1=1991&v1=1992&v1=1993&op1=or&f2=Author&v2=Smith", {1, 2, 19}},
      // Ranges: every value strictly between the bounds, joined by "OR".
      {"SearchRange?fieldName=year&after=1990&before=1995", {1, 2, 3, 4, 13, 16, 19}},
      {"SearchRange?fieldName=year&after=1990&end=1993", {1, 2, 19}},
      {"SearchRange?fieldName=year&start=1998&before=2000", {11, 20}},
      {"SearchRange?fieldName=year&start=1990&end=1995", {}},  // start and end alone: no range
      {"SearchRange?after=1990&before=1995", {}},
      // With text: SearchRange reads its connector from "and", not from op, and its query
      // only from q.
      {"SearchRange?q=kiwi&fieldName=year&after=1990&before=1993", {1, 2}},
      {"SearchRange?q=kiwi&fieldName=year&after=1990&before=1993&op=or", {1, 2}},
      // kKiwiRanking stands for the text hits of "kiwi" in the engine's order.
      {"SearchRange?q=kiwi&fieldName=year&after=1990&before=1993&and=or", {kKiwiRanking, 19}},
      {"SearchRange?search=kiwi", {}},
      // A range is one condition, joined to the field conditions before it by their connector.
      {"SearchRange?f1=Author&v1=Brown&op1=and&fieldName=year&after=1994&before=1999",
       {5, 6, 12, 17}},
      {"SearchRange?f1=Author&v1=Brown&fieldName=year&after=1994&before=1999", {5, 6, 12, 17}},
      {"SearchRange?f1=Author&v1=Brown&op1=or&fieldName=year&after=1995&before=1997",
       {5, 6, 7, 12, 13, 15, 17}},
  };
  // Close scores may swap as the ranking is tuned; the combination rules are what is tested.
  const std::vector<int> kiwi = Listed(Page("SearchEx?q=kiwi"));
  ASSERT_EQ(kiwi.size(), 12u);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.query);
    const std::string page = Page(c.query);
    std::vector<int> expected = c.listed;
    if (!expected.empty() && expected.front() == kKiwiRanking) {
      expected.erase(expected.begin());
      expected.insert(expected.begin(), kiwi.begin(), kiwi.end());
    }
    std::vector<int> listed = Listed(page);
    if (c.listed.empty() || c.listed.front() != kKiwiRanking) {
      // Which documents, not their order: the ranking decides that.
      std::sort(listed.begin(), listed.end());
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(listed, expected);
    if (c.listed.empty()) {
      EXPECT_NE(page.find("found 0 matches."), std::string::npos);
    }
  }
}

TEST_F(WebSearchTest, CatalogueSelectionAloneHasFullRelevance) {
  const std::string page = Page("SearchEx?f1=Author&v1=Smith");
  EXPECT_EQ(Relevances(page), std::vector<int>(7, 100));
}

TEST_F(WebSearchTest, NaturalLanguageSearchRanksAnyWordByRelevance) {
  const std::string structured = Page("SearchEx?q=kiwi+tax+greenhouse&natural=0");
  EXPECT_NE(structured.find("found 0 matches."), std::string::npos);  // a phrase

  const std::string page = Page("SearchEx?q=kiwi+tax+greenhouse&natural=1&num=30");
  // Every document with any of the words: 12 with kiwi, and 5 and 19 without.
  EXPECT_NE(page.find("found <B>14</B> matches."), std::string::npos);
  std::vector<int> scores = Relevances(page);
  ASSERT_EQ(scores.size(), 14u);
  EXPECT_EQ(scores.front(), 100);
  EXPECT_TRUE(std::is_sorted(scores.rbegin(), scores.rend()));
  // The documents with two of the words, and the one whose title names one (5, "Tax on
  // orchard land", which says tax six times), come first.
  std::vector<int> listed = Listed(page);
  ASSERT_EQ(listed.size(), 14u);
  std::sort(listed.begin(), listed.begin() + 5);
  EXPECT_EQ(std::vector<int>(listed.begin(), listed.begin() + 5), (std::vector<int>{5, 6, 9, 17, 19}));
}

TEST_F(WebSearchTest, WideRangesAreCutAndStillAnswer) {
  // 1991 .. 11990: every year of the catalogue but 1990.
  std::vector<int> listed = Listed(Page("SearchRange?fieldName=year&after=1990&before=2000000000&num=100"));
  EXPECT_EQ(listed.size(), 19u);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), 10), 0);
  // The first 10,000 values of the widest range are far from any year.
  EXPECT_EQ(Listed(Page("SearchRange?fieldName=year&after=-2147483648&before=2147483647")),
            std::vector<int>{});
  EXPECT_EQ(Listed(Page("SearchRange?fieldName=year&after=1999&before=1990")), std::vector<int>{});
}

// ---- The result page -----------------------------------------------------------------

TEST_F(WebSearchTest, HeadingCountsAndPagingLinks) {
  const struct {
    const char* query;
    const char* counts;    // heading after the query
    size_t listed;
    const char* previous;  // the previous link's request, "" for none
    const char* next;
  } kCases[] = {
      {"q=kiwi&pos=0&num=5", "found <B>12</B> matches.  Matches <B>1</B> to <B>5</B>", 5, "",
       "q=kiwi&pos=5&num=5"},
      {"q=kiwi&pos=5&num=5", "Matches <B>6</B> to <B>10</B>", 5, "q=kiwi&pos=0&num=5",
       "q=kiwi&pos=10&num=5"},
      {"q=kiwi&pos=10&num=5", "Matches <B>11</B> to <B>12</B>", 2, "q=kiwi&pos=5&num=5", ""},
      {"q=kiwi&pos=3&num=5", "Matches <B>4</B> to <B>8</B>", 5, "q=kiwi&pos=0&num=5",
       "q=kiwi&pos=8&num=5"},
      {"q=kiwi&num=5", "Matches <B>1</B> to <B>5</B>", 5, "", "q=kiwi&num=5&pos=5"},
      {"q=kiwi", "Matches <B>1</B> to <B>12</B>", 12, "", ""},
      {"q=kiwi&POS=5&num=5", "Matches <B>6</B> to <B>10</B>", 5, "q=kiwi&POS=0&num=5",
       "q=kiwi&POS=10&num=5"},
      // Out-of-range paging is brought into range first.
      {"q=kiwi&pos=-5&num=5", "Matches <B>1</B> to <B>5</B>", 5, "", "q=kiwi&pos=5&num=5"},
      {"q=kiwi&pos=0&num=0", "Matches <B>1</B> to <B>1</B>", 1, "", "q=kiwi&pos=1&num=0"},
      {"q=kiwi&pos=0&num=-3", "Matches <B>1</B> to <B>1</B>", 1, "", "q=kiwi&pos=1&num=%2d3"},
      {"q=kiwi&pos=0&num=99999", "Matches <B>1</B> to <B>12</B>", 12, "", ""},
      // A page past the last hit (a stale paging link, a bookmark) lists the last page.
      {"q=kiwi&pos=12&num=5", "found <B>12</B> matches.  Matches <B>11</B> to <B>12</B>", 2, "q=kiwi&pos=5&num=5",
       ""},
      {"q=kiwi&pos=40&num=4", "Matches <B>9</B> to <B>12</B>", 4, "q=kiwi&pos=4&num=4", ""},
      {"q=kiwi&pos=2147483647&num=2147483647", "Matches <B>1</B> to <B>12</B>", 12, "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.query);
    const std::string page = Page(std::string("SearchEx?") + c.query);
    EXPECT_NE(page.find(c.counts), std::string::npos);
    EXPECT_EQ(Listed(page).size(), c.listed);
    const std::string previous = PagingLink(page, "Previous Results");
    const std::string next = PagingLink(page, "Next Results");
    EXPECT_EQ(previous, *c.previous ? std::string("search.dll?SearchEx?") + c.previous : "");
    EXPECT_EQ(next, *c.next ? std::string("search.dll?SearchEx?") + c.next : "");
  }
}

TEST_F(WebSearchTest, PagingLinksRepeatTheWholeRequestAndSplitBack) {
  const std::string request =
      "q=kiwi&f1=Format&v1=html&v1=text&op1=or&pos=0&num=3&target=main&number=1"
      "&lmfilter_prefix=%3Cb%3E&empty=";
  const std::string page = Page("SearchEx?" + request);
  const std::string next = PagingLink(page, "Next Results");
  EXPECT_EQ(next, "search.dll?SearchEx?q=kiwi&f1=Format&v1=html&v1=text&op1=or&pos=3&num=3"
                  "&target=main&number=1&lmfilter_prefix=%3cb%3e");
  // Following it lists the next three of the same search.
  const std::string second = Page(next.substr(std::string("search.dll?").size()));
  const std::vector<int> all = Listed(Page("SearchEx?q=kiwi&f1=Format&v1=html&v1=text&op1=or&num=6"));
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(Listed(second), std::vector<int>(all.begin() + 3, all.end()));
  EXPECT_NE(second.find("<TD>4. </TD>"), std::string::npos);
}

TEST_F(WebSearchTest, ParameterNamesCannotBreakOutOfAPagingLink) {
  // A name holding mark-up (a text/plain form post can send one unencoded) is encoded in the
  // link; an ordinary request's link is written unchanged.
  Response response = extension_->Post("SearchEx", "q=kiwi&num=5&\"><script>x</script>=1");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body.find("<script>"), std::string::npos);
  EXPECT_EQ(PagingLink(response.body, "Next Results"),
            "search.dll?SearchEx?q=kiwi&num=5&%22%3e%3cscript%3ex%3c/script%3e=1&pos=5");
}

TEST_F(WebSearchTest, HeadingForOneMatchAndForNoQuery) {
  const std::string one = Page("SearchEx?q=pollination");
  EXPECT_NE(one.find("The search for <B>pollination </B>found 1 match.<HR><table border=\"0\" "
                     "cellpadding=\"1\" cellspacing=\"1\">\n<table border=\"0\" cellpadding=\"1\" "
                     "cellspacing=\"2\">\n<TR>"),
            std::string::npos);
  EXPECT_EQ(Occurrences(one, "</TABLE>"), 1u);

  const std::string noQuery = Page("SearchEx?f1=Year&v1=1990");
  EXPECT_NE(noQuery.find("<main>\nThe search found 1 match."), std::string::npos);
  // Mark-up in the query is shown, not run.
  EXPECT_NE(Page("SearchEx?q=%3Cb%3Ekiwi%26").find("The search for <B>&lt;b&gt;kiwi&amp; </B>"),
            std::string::npos);
}

TEST_F(WebSearchTest, DisplayOptionsChooseTheRows) {
  documents().Hide(Listed(Page("SearchEx?q=kiwi")).at(1));  // the second kiwi hit
  const struct {
    const char* options;
    std::vector<std::string> present;
    std::vector<std::string> absent = {};
  } kCases[] = {
      {"number=1",
       {"<TR><TD>1. </TD><TD><SMALL>100%</SMALL></TD><TD> <A HREF=\"/docs/kvr00000/kvr00008.htm\">"
        "Kiwi pollination</A>\n</TD></TR><TR><TD>3. </TD>"},
       {"<TD>2. </TD>"}},
      {"relevance=0&size=1",
       {"<TR><TD><SMALL>255 Bytes</SMALL></TD><TD> <A HREF=\"/docs/kvr00000/kvr00008.htm\">"}},
      {"multiline=1&size=0&relevance=0",
       {"<TR><TD> <A HREF=\"/docs/kvr00000/kvr00008.htm\">Kiwi pollination</A>\n</TD></TR><TR><TD> "
        "<A HREF"},
       {"Relevance:"}},
      {"multiline=1&size=1&number=1",
       {"Kiwi pollination</A>\n</TD></TR><TR><TD> </TD><TD><SMALL>Relevance: 100%</SMALL>"
        "<SMALL> File Size: 255 Bytes</SMALL></TD></TR><TR><TD>3. </TD>"},
       {"<SMALL>100%</SMALL>"}},
      {"abstract=1&number=1",
       {"</TR><TR><TD> </TD><td colspan=3><i><SMALL>Male and female plants, and the bees between "
        "them.</SMALL></i></TD></TR>"}},
      {"abstract=1&abstractlen=4", {"<td colspan=3><i><SMALL>Male</SMALL></i></TD></TR>"}},
      {"abstract=1&abstractlen=0", {"<td colspan=3><i><SMALL></SMALL></i></TD></TR>"}},
      {"space=1", {"</TR><tr><td>&nbsp;</td></tr><TR>"}},
      {"target=main%22",
       {"<TD><A HREF=\"/docs/kvr00000/kvr00008.htm\" TARGET=\"main&quot;\">Kiwi pollination</A>\n</TD>"}},
      {"searchbutton=1",
       {"</TABLE>\n<HR>\n<CENTER>\n<A HREF=\"search.dll\"><IMG SRC=\"search.jpg\" ALT=\"Search\" "
        "BORDER=0></A>\n"}},
      {"searchbutton=0", {"</TABLE>\n<p>\n<HR>\n<CENTER>\n"}, {"IMG SRC=\"search.jpg\""}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.options);
    // The rows the options choose; the facts row of the reader's own is off here.
    const std::string page = Page(std::string("SearchEx?q=kiwi&facts=0&snippet=0&") + c.options);
    for (const std::string& part : c.present) EXPECT_NE(page.find(part), std::string::npos) << part;
    for (const std::string& part : c.absent) EXPECT_EQ(page.find(part), std::string::npos) << part;
    // A hit the viewer cannot show is left out; the heading still counts it.
    EXPECT_EQ(Listed(page).size(), 11u);
    EXPECT_NE(page.find("found <B>12</B> matches."), std::string::npos);
  }
}

TEST_F(WebSearchTest, LongAbstractIsCutToAbstractLen) {
  const std::string abstract = documents().Document(18).abstract;
  ASSERT_GT(abstract.size(), 300u);
  const std::string page = Page("SearchEx?q=diary&abstract=1&abstractlen=260&snippet=0");
  EXPECT_NE(page.find("<SMALL>" + abstract.substr(0, 260) + "</SMALL>"), std::string::npos);

  documents().Document(18).abstract = "Fruit <b>&</b> \xc3\xa9t\xc3\xa9 \xe2\x82\xac" + abstract;
  const std::string escaped = Page("SearchEx?q=diary&abstract=1&abstractlen=20&snippet=0");
  // Twenty characters, the last of them the euro sign's three bytes, escaped.
  EXPECT_NE(escaped.find("<SMALL>Fruit &lt;b&gt;&amp;&lt;/b&gt; \xc3\xa9t\xc3\xa9 \xe2\x82\xac</SMALL>"),
            std::string::npos);
}

TEST_F(WebSearchTest, ResultPageHasNoHeaderOfItsOwn) {
  Response response = extension_->Get("SearchEx?q=kiwi");
  EXPECT_EQ(response.Header("Content-Type"), "");
  // result1.htm as it stands up to its first placeholder, result2.htm at the end.
  const std::string head = testhost::ReadFile(KAVRA_LIBRARY_FOLDER "/result1.htm");
  EXPECT_EQ(response.body.rfind(head.substr(0, head.find("%%")), 0), 0u);
  const std::string tail = testhost::ReadFile(KAVRA_LIBRARY_FOLDER "/result2.htm");
  EXPECT_EQ(response.body.substr(response.body.size() - tail.size()), tail);
}

TEST_F(WebSearchTest, ResultFormKeepsTheSearchAndTheTitleNamesIt) {
  struct Case {
    const char* request;
    std::vector<std::string> present;
  };
  const Case kCases[] = {
      {"SearchEx?q=kiwi+%3C%26%22&natural=1&num=10",
       {"<title>kiwi &lt;&amp;&quot; - Kavra Search</title>", "name=\"q\" size=\"30\" value=\"kiwi &lt;&amp;&quot;\"",
        "value=\"0\"> Structured", "value=\"1\" checked> Natural language", "<option selected>10</option>",
        "<option>30</option>"}},
      {"SearchEx?q=kiwi",
       {"<title>kiwi - Kavra Search</title>", "value=\"0\" checked> Structured", "<option selected>30</option>"}},
      // A page size the list does not offer is offered in its place.
      {"SearchEx?q=kiwi&num=7",
       {"<option selected>7</option>\n      <option>10</option>"}},
      {"SearchEx?q=kiwi&num=1000", {"<option>100</option>\n      <option selected>1000</option>\n    </select>"}},
      {"SearchEx?f1=Author&v1=Smith", {"<title>Kavra Search</title>", "value=\"\""}},
      {"Search?q=kiwi&pos=0&natural=1&num=50", {"value=\"1\" checked>", "<option selected>50</option>"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.request);
    const std::string page = Page(c.request);
    for (const std::string& part : c.present) EXPECT_NE(page.find(part), std::string::npos) << part;
    EXPECT_EQ(page.find("%%"), std::string::npos);
    EXPECT_NE(page.find("<a href=\"hint.htm\">Help On Search</a>"), std::string::npos);
    EXPECT_NE(page.find("<a href=\"advanced.htm\">Advanced search</a>"), std::string::npos);
  }
}

TEST_F(WebSearchTest, EachHitShowsItsTypeAndSize) {
  // HTML, PDF and text documents of the fixture, under the link: a filler for each column
  // before it; the size only once when a column shows it.
  const std::string page = Page("SearchEx?q=pruning+or+cuttings&number=1");
  EXPECT_NE(page.find("<TR><TD> </TD><TD> </TD><TD class=\"facts\"><SMALL>HTML &middot; "), std::string::npos);
  EXPECT_NE(page.find("<TD class=\"facts\"><SMALL>PDF &middot; "), std::string::npos);
  EXPECT_NE(page.find("<TD class=\"facts\"><SMALL>text &middot; 102 Bytes</SMALL></TD></TR>"), std::string::npos);
  const std::string sized = Page("SearchEx?q=pruning+or+cuttings&size=1&relevance=0");
  EXPECT_NE(sized.find("<TR><TD> </TD><TD class=\"facts\"><SMALL>text</SMALL></TD></TR>"), std::string::npos);
  const std::string second = Page("SearchEx?q=pruning+or+cuttings&size=1&multiline=1");
  EXPECT_NE(second.find("</TR><TR><TD class=\"facts\"><SMALL>text</SMALL></TD></TR>"), std::string::npos);
  EXPECT_EQ(Page("SearchEx?q=pruning&facts=0").find("class=\"facts\""), std::string::npos);
}

TEST_F(WebSearchTest, EachHitQuotesItsPassagesElseItsAbstract) {
  // The passages around the hits, under the link, the hits in bold.
  const std::string page = Page("SearchEx?q=cuttings&number=1&abstract=1");
  EXPECT_NE(page.find("<TR><TD> </TD><TD> </TD><TD class=\"snippet\"><SMALL>Notes on <b>cuttings</b> Take kiwi "
                      "<b>cuttings</b> in midsummer from this year's growth and root them under glass.</SMALL></TD></TR>"),
            std::string::npos)
      << page;
  // No text hits (a catalogue search): the abstract in their place, when asked for.
  const std::string fields = Page("SearchEx?f1=Author&v1=Smith&number=1&abstract=1");
  EXPECT_NE(fields.find("<TD class=\"snippet\"><SMALL>" + documents().Document(1).abstract + "</SMALL>"),
            std::string::npos);
  EXPECT_EQ(Page("SearchEx?f1=Author&v1=Smith").find("class=\"snippet\""), std::string::npos);
  // snippet=0: the abstract row as it always was.
  const std::string plain = Page("SearchEx?q=cuttings&number=1&abstract=1&snippet=0");
  EXPECT_EQ(plain.find("class=\"snippet\""), std::string::npos);
  EXPECT_NE(plain.find("<td colspan=3><i><SMALL>Rooting cuttings under glass.</SMALL></i>"), std::string::npos);
}

// ---- A search that finds nothing ------------------------------------------------------------

// The searches a page offers: (link without "search.dll?", its text, what it says it finds).
struct Offered {
  std::string link, text;
  int found = 0;
};
std::vector<Offered> OfferedSearches(const std::string& page) {
  static const std::regex kOffer(R"re(<li><A HREF="search\.dll\?([^"]+)">([^<]+)</A> <SMALL>[^<]*: (\d+) found)re");
  static const std::regex kNear(R"re(<A HREF="search\.dll\?([^"]+)">([^<]+)</A>)re");
  std::vector<Offered> offered;
  for (std::sregex_iterator it(page.begin(), page.end(), kOffer), end; it != end; ++it)
    offered.push_back({(*it)[1], (*it)[2], std::stoi((*it)[3])});
  const size_t near = page.find("<p>Did you mean ");
  if (near != std::string::npos) {
    const std::string line = page.substr(near, page.find("</p>", near) - near);
    for (std::sregex_iterator it(line.begin(), line.end(), kNear), end; it != end; ++it)
      offered.push_back({(*it)[1], (*it)[2], -1});
  }
  return offered;
}

std::string HtmlEscapedForTest(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Unescaped(std::string text) {
  for (size_t at; (at = text.find("&amp;")) != std::string::npos;) text.replace(at, 5, "&");
  return text;
}

TEST_F(WebSearchTest, NothingFoundOffersSearchesThatRunAndFind) {
  struct Case {
    const char* request;
    std::vector<std::string> texts;  // what is offered, in order
  };
  const Case kCases[] = {
      // Typed words are a phrase; the same words anywhere, and as natural language, find.
      {"SearchEx?q=tax+kiwi&number=1", {"tax and kiwi", "tax kiwi"}},
      {"Search?q=tax+kiwi&pos=0&natural=0&num=10", {"tax and kiwi", "tax kiwi"}},
      // One word: the indexed words nearest to it (three letters: no fuzzy expansion).
      {"SearchEx?q=kiw", {"kiwi"}},
      // A query with connectors meant them: only the natural-language search is offered.
      {"SearchEx?q=kiwi+w/1+tax", {"kiwi w/1 tax"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.request);
    const std::string page = Page(c.request);
    ASSERT_NE(page.find("found 0 matches."), std::string::npos);
    EXPECT_NE(page.find("<A HREF=\"hint.htm\">Help On Search</A>"), std::string::npos);
    const std::vector<Offered> offered = OfferedSearches(page);
    ASSERT_EQ(offered.size(), c.texts.size());
    for (size_t i = 0; i < offered.size(); ++i) {
      SCOPED_TRACE(offered[i].link);
      EXPECT_EQ(offered[i].text, c.texts[i]);
      // The link runs the same command, from the first page, and finds what it said.
      const std::string found = Page(Unescaped(offered[i].link));
      EXPECT_FALSE(Listed(found).empty());
      EXPECT_EQ(found.find("class=\"suggest\""), std::string::npos);
      std::smatch total;
      if (std::regex_search(found, total, std::regex("found <B>(\\d+)</B> matches")))
        EXPECT_TRUE(offered[i].found < 0 || std::stoi(total[1]) == offered[i].found);
      else
        EXPECT_TRUE(offered[i].found <= 1 && found.find("found 1 match.") != std::string::npos);
    }
  }
  // Nothing to offer that finds anything: no list, still the help.
  const std::string none = Page("SearchEx?q=qqqq+zzzz");
  EXPECT_TRUE(OfferedSearches(none).empty());
  EXPECT_NE(none.find("Help On Search"), std::string::npos);
  EXPECT_EQ(none.find("<ul>"), std::string::npos);
}

// ---- The JSON answer -----------------------------------------------------------------------

std::string HtmlUnescaped(std::string text) {
  for (auto [from, to] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}})
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + std::strlen(to)))
      text.replace(at, std::strlen(from), to);
  return text;
}

TEST_F(WebSearchTest, JsonAnswerHoldsWhatThePageLists) {
  documents().Hide(Listed(Page("SearchEx?q=kiwi")).at(1));  // a hit the viewer cannot show
  documents().Document(8).title = "Kiwi <pollination> & \"bees\"";
  const char* kRequests[] = {
      "SearchEx?q=kiwi&pos=0&num=5&number=1&abstract=1&lmfilter_prefix=%3Cb%3E",
      "SearchEx?q=kiwi&pos=5&num=5&natural=1&abstract=1&abstractlen=10",
      "SearchEx?q=kiwi&pos=40&num=5&number=1",  // past the last hit: the last page
      "SearchEx?q=pruning+or+cuttings&num=30&abstract=1",
      "Search?q=kiwi&pos=0&natural=0&num=4",
      "SearchRange?q=kiwi&fieldName=year&after=1990&before=2010&num=30",
  };
  for (const char* request : kRequests) {
    SCOPED_TRACE(request);
    const std::string page = Page(request);
    Response response = extension_->Get(std::string(request) + "&format=json");
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(response.Header("Content-Type"), "application/json; charset=utf-8");
    const nlohmann::json answer = nlohmann::json::parse(response.body);

    // The total and the documents, in the page's order, with their numbers.
    std::smatch counts;
    if (std::regex_search(page, counts, std::regex("found <B>(\\d+)</B> matches"))) {
      EXPECT_EQ(answer["total"], std::stoi(counts[1]));
    }
    std::vector<int> documents, numbers;
    for (const auto& hit : answer["hits"]) {
      documents.push_back(hit["document"]);
      numbers.push_back(hit["number"]);
    }
    EXPECT_EQ(documents, Listed(page));
    static const std::regex kNumber(R"(<TR><TD>(\d+)\. </TD>)");
    std::vector<int> pageNumbers;
    for (std::sregex_iterator it(page.begin(), page.end(), kNumber), end; it != end; ++it)
      pageNumbers.push_back(std::stoi((*it)[1]));
    if (!pageNumbers.empty()) {
      EXPECT_EQ(numbers, pageNumbers);
    }
    if (!numbers.empty()) {
      EXPECT_EQ(answer["first"], numbers.front());
      EXPECT_EQ(answer["last"], numbers.back());
    }

    // Each hit as its rows show it: link and title, relevance, type and size, the passages.
    for (const auto& hit : answer["hits"]) {
      SCOPED_TRACE(hit.dump());
      const std::string link = hit["link"], title = hit["title"];
      EXPECT_NE(page.find("<A HREF=\"" + link + "\">" + HtmlEscapedForTest(title) + "</A>"), std::string::npos);
      EXPECT_EQ(hit["url"], link.substr(0, link.find('?')));
      EXPECT_NE(page.find("<SMALL>" + std::to_string(int(hit["relevance"])) + "%</SMALL></TD><TD> <A HREF=\"" + link),
                std::string::npos);
      const std::string facts = std::string(hit["type"]) + " &middot; " + std::string(hit["sizeText"]);
      EXPECT_NE(page.find("<TD class=\"facts\"><SMALL>" + facts + "</SMALL>"), std::string::npos) << facts;
      const std::string snippet = hit["snippet"];
      const std::string shown = snippet.empty() ? HtmlEscapedForTest(hit["abstract"]) : snippet;
      if (!shown.empty()) {
        EXPECT_NE(page.find("<TD class=\"snippet\"><SMALL>" + shown + "</SMALL>"), std::string::npos);
      }
    }
    // The paging links, with the answer's format kept.
    for (const char* which : {"previous", "next"}) {
      const std::string alt = std::string(which) == "previous" ? "Previous Results" : "Next Results";
      const std::string pageLink = HtmlUnescaped(PagingLink(page, alt.c_str()));
      if (pageLink.empty()) {
        EXPECT_TRUE(answer[which].is_null());
      } else {
        ASSERT_TRUE(answer[which].is_string());
        EXPECT_EQ(std::string(answer[which]), pageLink + "&format=json");
      }
    }
  }

  // Nothing found: the offered searches, with links that answer in JSON.
  const nlohmann::json none = nlohmann::json::parse(extension_->Get("SearchEx?q=tax+kiwi&format=json").body);
  EXPECT_EQ(none["total"], 0);
  ASSERT_EQ(none["suggestions"].size(), 2u);
  EXPECT_EQ(none["suggestions"][0]["query"], "tax and kiwi");
  const std::string link = none["suggestions"][0]["link"];
  const nlohmann::json followed =
      nlohmann::json::parse(extension_->Get(link.substr(std::string("search.dll?").size())).body);
  EXPECT_EQ(followed["total"], none["suggestions"][0]["total"]);
  // "Search" takes an answer format only with its four arguments.
  EXPECT_EQ(extension_->Get("Search?q=kiwi&pos=0&natural=0&format=json").status, 501);
}

// ---- Document links ----------------------------------------------------------------------

TEST_F(WebSearchTest, LinksCarryHighlightingForHtmlAndPdfOnly) {
  std::string encodedRoot;  // as a form encodes it: every byte but letters, digits and '_'
  for (unsigned char c : site_->root()) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02x", c);
    encodedRoot += std::isalnum(c) || c == '_' ? std::string(1, char(c)) : hex;
  }
  const std::string page =
      Page("SearchEx?q=pruning+or+cuttings&lmfilter_prefix=%3CB%3E&lmfilter_suffix=%3C%2FB%3E");
  EXPECT_EQ(LinkOf(page, 2),
            "/docs/kvr00000/kvr00002.htm?lmfilter_terms=pruning+or+cuttings"
            "&lmfilter_prefix=%3cB%3e&lmfilter_suffix=%3c%2fB%3e&lmfilter_flags=1&lmfilter_fuzzy=2");
  EXPECT_EQ(LinkOf(page, 13),
            "/docs/kvr00000/kvr0000d.pdf?lmfilter_terms=pruning+or+cuttings"
            "&lmfilter_prefix=%3cB%3e&lmfilter_suffix=%3c%2fB%3e&lmfilter_localname=" +
                encodedRoot + "docs%2fkvr00000%2fkvr0000d%2epdf&lmfilter_index=" + encodedRoot +
                "index&lmfilter_flags=1&lmfilter_fuzzy=2");
  EXPECT_EQ(LinkOf(page, 16), "/docs/kvr00000/kvr00010.txt");  // text/plain

  // Mark-up that names its hits (the form pages' hit%%ThisHit%% anchors) opens a marked page
  // at its first hit; a PDF opens in its reader, where an anchor means nothing.
  const std::string namedMarkup = "lmfilter_prefix=%3Ca+name%3D%22hit%25%25ThisHit%25%25%22%3E%3C%2Fa%3E%3Cb%3E";
  const std::string named = Page("SearchEx?q=pruning+or+cuttings&" + namedMarkup + "&lmfilter_suffix=%3C%2FB%3E");
  EXPECT_TRUE(LinkOf(named, 2).ends_with("&lmfilter_flags=1&lmfilter_fuzzy=2#hit1")) << LinkOf(named, 2);
  EXPECT_TRUE(LinkOf(named, 13).ends_with("&lmfilter_flags=1&lmfilter_fuzzy=2")) << LinkOf(named, 13);
  const nlohmann::json answer =
      nlohmann::json::parse(extension_->Get("SearchEx?q=pruning&format=json&" + namedMarkup).body);
  ASSERT_FALSE(answer["hits"].empty());
  EXPECT_TRUE(answer["hits"][0]["link"].get<std::string>().ends_with("#hit1"));

  // Natural-language search adds its flag; one of prefix and suffix is enough.
  EXPECT_EQ(LinkOf(Page("SearchEx?q=pruning&natural=1&lmfilter_suffix=%5D"), 2),
            "/docs/kvr00000/kvr00002.htm?lmfilter_terms=pruning&lmfilter_suffix=%5d"
            "&lmfilter_flags=9&lmfilter_fuzzy=2");
  // The terms are the query, from search when q is empty; without terms they are left out.
  EXPECT_EQ(LinkOf(Page("SearchEx?search=pruning&lmfilter_prefix=%5B"), 2),
            "/docs/kvr00000/kvr00002.htm?lmfilter_terms=pruning&lmfilter_prefix=%5b"
            "&lmfilter_flags=1&lmfilter_fuzzy=2");
  EXPECT_EQ(LinkOf(Page("SearchEx?f1=Author&v1=Smithers&lmfilter_prefix=%5B"), 2),
            "/docs/kvr00000/kvr00002.htm?lmfilter_prefix=%5b&lmfilter_flags=1&lmfilter_fuzzy=2");

  // Without prefix and suffix no link carries anything.
  for (const char* query : {"SearchEx?q=pruning+or+cuttings", "SearchEx?q=pruning&lmfilter_prefix=",
                            "Search?q=pruning&pos=0&natural=0&num=10"}) {
    SCOPED_TRACE(query);
    const std::string plain = Page(query);
    EXPECT_EQ(plain.find("lmfilter"), std::string::npos);
    EXPECT_EQ(LinkOf(plain, 2), "/docs/kvr00000/kvr00002.htm");
  }
}

TEST_F(WebSearchTest, HighlightingJoinsTheDocumentsOwnQuery) {
  const struct {
    const char* url;
    const char* link;
  } kCases[] = {
      {"/docs/kvr00000/kvr00005.htm?lang=en", "/docs/kvr00000/kvr00005.htm?lang=en&lmfilter_terms=tax"},
      {"/docs/kvr00000/kvr00005.htm?", "/docs/kvr00000/kvr00005.htm?lmfilter_terms=tax"},
      {"/docs/kvr00000/kvr00005.htm?a?b", "/docs/kvr00000/kvr00005.htm?a?b&lmfilter_terms=tax"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    documents().Document(5).url = c.url;
    const std::string page = Page("SearchEx?q=tax&lmfilter_prefix=%3Cb%3E");
    EXPECT_NE(page.find(std::string(" <A HREF=\"") + c.link + "&lmfilter_prefix=%3cb%3e"
                        "&lmfilter_flags=1&lmfilter_fuzzy=2\">Tax on orchard land</A>\n"),
              std::string::npos);
  }
}

TEST_F(WebSearchTest, LinkTextIsTheBestTitleAtHand) {
  const struct {
    const char* query;
    int document;
    const char* text;
  } kCases[] = {
      {"SearchEx?q=pears", 7, "Apples &amp; pears"},            // the viewer's title, escaped
      {"SearchEx?q=association", 20, "Annual report"},         // none: the title the engine found
      {"SearchEx?q=cuttings", 16, "/docs/kvr00000/kvr00010.txt"},  // only a file name: the URL
      // Combined lists know no engine titles.
      {"SearchEx?q=association&f1=Year&v1=1999", 20, "/docs/kvr00000/kvr00014.htm"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.query);
    const std::string page = Page(c.query);
    const std::string link = LinkOf(page, c.document);
    EXPECT_NE(page.find("<A HREF=\"" + link + "\">" + c.text + "</A>\n"), std::string::npos);
  }
}

// ---- Bad input ---------------------------------------------------------------------------

TEST_F(WebSearchTest, OversizedRequestsStillGetAPage) {
  std::string conditions = "q=kiwi&op=or";
  for (int n = 1; n <= 5000; ++n)
    conditions += "&f" + std::to_string(n) + "=year&v" + std::to_string(n) + "=" +
                  std::to_string(1990 + n % 10) + "&op" + std::to_string(n) + "=or";
  Response many = extension_->Post("SearchEx", conditions);
  EXPECT_EQ(many.status, 200);
  EXPECT_NE(many.body.find("found <B>20</B> matches."), std::string::npos);

  std::string values = "f1=year&op1=or";
  for (int n = 0; n < 20000; ++n) values += "&v1=" + std::to_string(1990 + n % 10);
  Response repeated = extension_->Post("SearchEx", values);
  EXPECT_EQ(repeated.status, 200);
  EXPECT_NE(repeated.body.find("found <B>20</B> matches."), std::string::npos);

  const std::string huge(1 << 20, 'k');
  Response query = extension_->Post("SearchEx", "q=" + huge + "&lmfilter_prefix=x");
  EXPECT_EQ(query.status, 200);
  EXPECT_NE(query.body.find("The search for <B>" + huge + " </B>found 0 matches."),
            std::string::npos);
}

TEST_F(WebSearchTest, BrokenRequestsGetTheirErrorStatus) {
  EXPECT_EQ(extension_->Get("SearchEx").status, 501);
  EXPECT_EQ(extension_->Get("Lookup?q=kiwi").status, 501);
  EXPECT_EQ(extension_->Get("SearchEx?q='kiwi&x").status, 500);
  // Command names of the second path ignore letter case.
  EXPECT_NE(Page("searchex?q=kiwi").find("found <B>12</B> matches."), std::string::npos);
}

class MissingCatalogueTest : public WebSearchTest {
 protected:
  MissingCatalogueTest() { catalogue_ = Catalogue::kMissing; }
};

TEST_F(MissingCatalogueTest, ConditionsSelectNothingAndThePageSaysWhy) {
  EXPECT_NE(Page("SearchEx?f1=Year&v1=1998").find("The catalogue of this site is missing or damaged"), std::string::npos);
  EXPECT_EQ(Page("SearchEx?q=tax").find("class=\"notice\""), std::string::npos);  // no condition asked
  EXPECT_EQ(Listed(Page("SearchEx?f1=Year&v1=1998")), std::vector<int>{});
  EXPECT_EQ(Listed(Page("SearchEx?q=tax&f1=Year&v1=1998")), std::vector<int>{});
  EXPECT_EQ(Listed(Page("SearchEx?q=tax&f1=Year&v1=1998&op=or")), (std::vector<int>{5, 9, 19, 17}));
  EXPECT_EQ(Listed(Page("SearchRange?fieldName=year&after=1990&before=1995")), std::vector<int>{});
}

TEST_F(WebSearchTest, DamagedCatalogueSelectsNothing) {
  const std::string index = site_->IndexFolder() + "/";
  const std::string directory = testhost::ReadFile(index + "kavraf.dat");
  const std::string pages = testhost::ReadFile(index + "kavraf.idx");
  const std::string postings = testhost::ReadFile(index + "kavraf.wdf");
  const struct {
    const char* name;
    std::string directory, pages, postings;
    bool said;  // the page says the catalogue is damaged (all-zero files read as no fields)
  } kCases[] = {
      {"directory cut short", directory.substr(0, directory.size() / 2), pages, postings, true},
      {"pages cut short", directory, pages.substr(0, 20), postings, true},
      {"no posting lists", directory, pages, "", true},
      {"page sizes of garbage", directory, std::string(pages.size(), '\xff'), postings, true},
      {"everything zero", std::string(16, '\0'), std::string(16, '\0'), std::string(16, '\0'), false},
      {"empty files", "", "", "", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    temp_.Write("site/index/kavraf.dat", c.directory);
    temp_.Write("site/index/kavraf.idx", c.pages);
    temp_.Write("site/index/kavraf.wdf", c.postings);
    Load();  // the catalogue is opened once per server
    for (const char* query : {"SearchEx?f1=Year&v1=1998", "SearchEx?f1=Author&v1=Smith",
                              "SearchRange?fieldName=year&after=1990&before=1999"}) {
      SCOPED_TRACE(query);
      const std::string page = Page(query);
      EXPECT_NE(page.find("</TABLE>"), std::string::npos);
      EXPECT_EQ(page.find("The catalogue of this site is missing or damaged") != std::string::npos, c.said);
      // Whatever a damaged file still answers, it names only documents of the site.
      for (int number : Listed(page)) EXPECT_TRUE(number >= 1 && number <= 20) << number;
    }
    EXPECT_GE(Listed(Page("SearchEx?q=tax&f1=Year&v1=1998&op=or")).size(), 4u);
  }
}

// A damaged or empty index is said on the page and on standard error, not read as a search
// that found nothing.
TEST_F(WebSearchTest, ADamagedIndexIsSaidNotReadAsNothingFound) {
  const std::string file = site_->IndexFolder() + "/kavra.idx";
  const std::string whole = testhost::ReadFile(file);
  for (const std::string& damaged : {std::string(), whole.substr(0, whole.size() / 2), std::string(8192, 'x')}) {
    SCOPED_TRACE(damaged.size());
    temp_.Write("site/index/kavra.idx", damaged);
    Load();
    testing::internal::CaptureStderr();
    const std::string page = Page("SearchEx?q=tax");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(page.find("The search index of this site is missing or damaged"), std::string::npos);
    EXPECT_EQ(page.find("Did you mean"), std::string::npos);
    EXPECT_NE(said.find("cannot be read (missing or damaged)"), std::string::npos) << said;
  }
  temp_.Write("site/index/kavra.idx", whole);
  Load();
  EXPECT_EQ(Page("SearchEx?q=tax").find("class=\"notice\""), std::string::npos);
}

// ---- The golden page -------------------------------------------------------------------

TEST_F(WebSearchTest, TypicalResultPageIsTheGoldenPage) {
  // As the search form posts it, asking for the second page of five.
  Response response = extension_->Post(
      "SearchEx",
      "pos=5&searchbutton=1&number=1&size=1&abstract=1&abstractlen=260&relevance=1"
      "&multiline=0&space=0&q=kiwi&natural=0&num=5");
  ASSERT_EQ(response.status, 200);
  std::string page = response.body;
  for (size_t at; (at = page.find(site_->root())) != std::string::npos;)
    page.replace(at, site_->root().size(), "SITE/");

  // After a deliberate change of the page (templates, ranking), run this test once with
  // KAVRA_UPDATE_GOLDEN=1 to rewrite the file, and review the difference.
  const std::string golden = KAVRA_GOLDEN_FOLDER "/kiwi-page-2.htm";
  if (std::getenv("KAVRA_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << page;
  EXPECT_EQ(page, testhost::ReadFile(golden));
}

}  // namespace
