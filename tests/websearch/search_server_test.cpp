// The pieces of the search server that a page shows only in part: the conditions a request
// makes, the paging window, file-size texts, site file names and message inserts.
#include "search/server/search_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/resources/string_table.h"
#include "tests/support/temp_dir.h"
#include "tests/websearch/site_fixture.h"

namespace {

// Flattens the conditions into one string, field=value/op with a space between them, so that a
// single comparison checks their number, order and connectors. An empty list gives "", which is
// how the cases below say that no condition is expected.
std::string Describe(const std::vector<CFieldCondition>& conditions) {
  std::string out;
  for (const CFieldCondition& c : conditions) {
    if (!out.empty()) out += " ";
    out += c.field + "=" + c.value + "/" + c.op;
  }
  return out;
}

// Numbers are tried from f1 upwards. Each non-empty v value makes a condition of its own, carrying
// that number's op letter for letter, or "and" when the request has no such op:
// v1=1991&v1=1992&op1=or gives two conditions that both end in "or". The digits must match as
// well, so f01 is not taken for f1, and q makes no condition.
TEST(CollectConditionsTest, FieldsValuesAndConnectors) {
  const struct {
    const char* request;
    const char* conditions;
  } kCases[] = {
      {"q=tax", ""},
      {"f1=Year&v1=1998", "Year=1998/and"},
      {"f1=Year&v1=1991&v1=1992&v1=1993&op1=or", "Year=1991/or Year=1992/or Year=1993/or"},
      {"v1=1991&op1=OR&F1=Year&V1=1992", "Year=1991/OR Year=1992/OR"},  // any order, any case
      {"f1=Year&v1=&v1=1992&v1", "Year=1992/and"},                   // empty values make none
      {"f1=Year&op1=&v1=1992", "Year=1992/"},                         // an empty connector stays
      {"f1=Year&v1=1991&f3=Author&v3=Smith", "Year=1991/and"},        // f2 missing: the end
      {"f1=Year&v1=1991&f2=&f3=Author&v3=Smith", "Year=1991/and"},    // f2 empty: the end
      {"f1=Year&f2=Author&v2=Smith", "Author=Smith/and"},             // f1 without values
      {"f1=Year&f1=Author&v1=1991", "Year=1991/and"},                 // the first f1 counts
      {"f1=Sale+date&v1=1+May", "Sale date=1 May/and"},               // decoded
      {"f01=Year&v01=1991", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.request);
    std::string text = c.request;
    CParamList params;
    // An assertion, because conditions collected after a failed parse would say nothing about
    // CollectConditions; it ends the whole test, not just this case.
    ASSERT_EQ(ParseParamText(text.data(), '&', &params), kParseOk);
    std::vector<CFieldCondition> conditions;
    CSearchServer::CollectConditions(params, conditions);
    EXPECT_EQ(Describe(conditions), c.conditions);
  }
}

// The page size is brought into 1 to 1000 first, then the position into 0 to 32767 minus that
// size. With both at INT32_MAX the size becomes 1000 and the position 32767 - 1000 = 31767;
// position 32738 with size 30 moves back to 32737, so that a full page still fits.
TEST(PageWindowTest, ClampsIntoWhatOneSearchRetrieves) {
  const struct {
    int32_t pos, num;
    int32_t clampedPos, clampedNum;
  } kCases[] = {
      {0, 30, 0, 30},          {30, 30, 30, 30},           {-5, 30, 0, 30},
      {0, 0, 0, 1},            {0, -7, 0, 1},              {0, 99999, 0, 1000},
      {32737, 30, 32737, 30},  {32738, 30, 32737, 30},     {INT32_MAX, INT32_MAX, 31767, 1000},
      {INT32_MIN, INT32_MIN, 0, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.pos) + "," + std::to_string(c.num));
    PageWindow window = PageWindow::Clamp(c.pos, c.num);
    EXPECT_EQ(window.pos, c.clampedPos);
    EXPECT_EQ(window.num, c.clampedNum);
  }
}

// The cases sit on the unit boundaries. Up to 10240 the size stays in bytes; below 1048576 it is
// whole kilobytes plus one, so 20480 / 1024 = 20 shows as 21. Megabytes are cut to one decimal,
// not rounded: 1153433 is just under 1.1 and shows as 1.0, and UINT32_MAX shows 4095.9 rather than
// 4096.0.
TEST(ResultPageTest, FileSizeTexts) {
  const std::pair<uint32_t, const char*> kCases[] = {
      {0, "0 Bytes"},           {10240, "10240 Bytes"},     {10241, "11 KBytes"},
      {20480, "21 KBytes"},     {1048575, "1024 KBytes"},   {1048576, "1.0 MBytes"},
      {1572864, "1.5 MBytes"},  {1153433, "1.0 MBytes"},    {UINT32_MAX, "4095.9 MBytes"},
  };
  for (auto [bytes, text] : kCases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(CSearchServer::FormatSize(bytes), text);
  }
}

// A known content type decides the name, whatever its letter case. The extension steps in when the
// type is empty or tells nothing, and an extension without a name of its own is shown in capitals,
// as odt is. With neither, the name is empty.
TEST(ResultPageTest, DocumentTypeNames) {
  struct Case {
    const char* type;
    const char* extension;
    const char* name;
  };
  const Case kCases[] = {
      {"text/html", "htm", "HTML"},
      {"TEXT/HTML", "", "HTML"},
      {"application/pdf", "pdf", "PDF"},
      {"application/msword", "doc", "Word"},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx", "Word"},
      {"application/vnd.ms-powerpoint", "ppt", "PowerPoint"},
      {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx", "PowerPoint"},
      {"text/plain", "txt", "text"},
      {"text/x-python", "py", "text"},
      {"", "pptx", "PowerPoint"},
      {"application/octet-stream", "odt", "ODT"},
      {"", "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.extension);
    EXPECT_EQ(CSearchServer::DocumentTypeName(c.type, c.extension), c.name);
  }
}

TEST(ResultPageTest, TemplatePlaceholdersAreFilledAndOthersKept) {
  const std::string page =
      "<title>%%Title%%</title><input value=\"%%Query%%\"><i%%Natural0%%><i%%Natural1%%>"
      "<select>\n%%NumOptions%%\n</select>%%ThisHit%% 100%% %%";
  // The query is escaped both in the title and in the attribute. Natural mode empties Natural0 and
  // checks Natural1, and 25, which is not among the standard sizes, is inserted in order between
  // 10 and 30. The unknown ThisHit placeholder and the stray percent signs come through untouched.
  EXPECT_EQ(CSearchServer::FillResultTemplate(page, "a<b", true, 25),
            "<title>a&lt;b - Kavra Search</title><input value=\"a&lt;b\"><i><i checked><select>\n"
            "      <option>10</option>\n      <option selected>25</option>\n      <option>30</option>\n"
            "      <option>50</option>\n      <option>100</option>\n</select>%%ThisHit%% 100%% %%");
}

TEST(ResultPageTest, NoNextPageBeyondWhatOneSearchRetrieves) {
  testhost::TempDir temp;
  websearch::DocumentTable none;
  CSearchServer server;
  // The empty table can select no document, so the checks below look only at the counts and the
  // paging links.
  server.SetSite("/site/", &none);
  CHitList hits;
  for (uint32_t doc = 1; doc <= uint32_t{PageWindow::kLimit}; ++doc) hits.AddHit(doc, 50, "");
  // More matches than the list holds: a next link decided by this total alone would also appear on
  // the last page that can be reached.
  hits.total = 40000;

  // With 30 to a page the last position is 32767 - 30 = 32737. Position 32700 leaves 37 hits after
  // its page, so a next link follows; 40000 is pulled back to 32737 and shows the same last page.
  const struct {
    int32_t pos;
    const char* counts;
    bool next;
  } kCases[] = {
      {32700, "Matches <B>32701</B> to <B>32730</B>", true},
      {32737, "Matches <B>32738</B> to <B>32767</B>", false},
      {40000, "Matches <B>32738</B> to <B>32767</B>", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pos);
    CParamList params;
    params.AddInt("pos", c.pos);
    params.AddInt("num", 30);
    // A new context for each case, so that the page read back holds the output of this case alone.
    CHttpServerContext ctx;
    ctx.CreateStream();
    server.ShowResults(&ctx, "SearchEx", params, hits);
    const std::string page = ctx.m_pStream->str();
    EXPECT_NE(page.find(c.counts), std::string::npos);
    EXPECT_NE(page.find("ALT=\"Previous Results\""), std::string::npos);
    EXPECT_EQ(page.find("ALT=\"Next Results\"") != std::string::npos, c.next);
  }
}

// What a page says when the search could not do all it should: before the heading, never
// in place of a search that went well.
TEST(ResultPageTest, NoticesSayWhatTheSearchCouldNotDo) {
  testhost::TempDir temp;
  websearch::DocumentTable none;
  CSearchServer server;
  server.SetSite("/site/", &none);
  const struct {
    uint32_t notices;
    std::vector<const char*> said;
  } kCases[] = {
      {0, {}},
      {kNoticeIndexUnreadable, {"The search index of this site is missing or damaged"}},
      {kNoticeCatalogueUnreadable, {"The catalogue of this site is missing or damaged"}},
      {kNoticeCutShort, {"The search took more than 5 seconds and was stopped"}},
      {kNoticeIndexUnreadable | kNoticeCatalogueUnreadable,
       {"The search index of this site", "The catalogue of this site"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.notices);
    CHitList hits;
    hits.notices = c.notices;
    CParamList params;
    params.Add("q", "kiwi");
    CHttpServerContext ctx;
    ctx.CreateStream();
    server.ShowResults(&ctx, "SearchEx", params, hits);
    const std::string page = ctx.m_pStream->str();
    size_t heading = page.find("found 0 matches");
    ASSERT_NE(heading, std::string::npos);
    // A missing text fails here too: find then returns npos, which is larger than any heading
    // position.
    for (const char* text : c.said) EXPECT_LT(page.find(text), heading) << page;
    // Catches a notice box that appears without a reason, which the loop above cannot see when no
    // text is expected.
    EXPECT_EQ(page.find("class=\"notice\"") != std::string::npos, !c.said.empty());
  }
}

TEST(DocumentLinkTest, SiteFileNamesAndPaths) {
  // The accepted names are kvr, five hexadecimal digits and a three-letter extension, in either
  // letter case. A four-letter extension, too few digits or another prefix is refused.
  const std::pair<const char*, BOOL> kNames[] = {
      {"kvr0001a.htm", TRUE}, {"KVR00012.PDF", TRUE}, {"kvr0001a.html", FALSE},
      {"kvr01a.htm", FALSE},  {"abc0001a.htm", FALSE}, {"", FALSE},
  };
  for (auto [name, internal] : kNames) {
    SCOPED_TRACE(name);
    EXPECT_EQ(CSearchServer::IsInternalName(name), internal);
  }

  testhost::TempDir temp;
  websearch::SiteDocument document;
  // The url stays empty, so the path expected below has to be built from the number and the
  // extension.
  document.number = 0x123;
  document.ext = "pdf";
  websearch::DocumentTable table({document}, "/site/");
  CSearchServer server;
  EXPECT_EQ(server.GetDocumentPath(), "");  // no viewer yet
  server.SetSite("/site/", &table);
  ASSERT_TRUE(table.SelectDocument(0x123));
  // The folder is named by the number divided by 256: 0x123 / 256 = 1 gives kvr00001, while the
  // file carries the full number, kvr00123.
  EXPECT_EQ(server.GetDocumentPath(), "/site/docs/kvr00001/kvr00123.pdf");
}

// The pattern is read once from left to right, and only %1 and %2 are replaced, in any order and
// as often as they occur. In %%1 the first percent sign stays as text and %1 after it becomes the
// insert, giving %a. An unknown %3 and a percent sign at the end are kept.
TEST(StringTableTest, MessageInserts) {
  const struct {
    const char* pattern;
    const char* first;
    const char* second;
    const char* text;
  } kCases[] = {
      {"search.dll?%1?%2", "SearchEx", "q=a+b&pos=30", "search.dll?SearchEx?q=a+b&pos=30"},
      {"%2 then %1, %1 again", "one", "two", "two then one, one again"},
      {"%1", "%2 stays", "x", "%2 stays"},  // inserts are not searched again
      {"100% of %3 and %%1", "a", "b", "100% of %3 and %a"},
      {"ends with %", "a", "b", "ends with %"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(FormatMessageText(c.pattern, c.first, c.second), c.text);
  }
  // Code that formats messages picks them by number, so these two checks tie a number to its exact
  // text, inserts and spaces included.
  EXPECT_STREQ(LoadResourceString(15), "The search for <B>%1 </B>");
  EXPECT_STREQ(LoadResourceString(8), " <A HREF=\"%1\">%2</A>\n");
}

}  // namespace
