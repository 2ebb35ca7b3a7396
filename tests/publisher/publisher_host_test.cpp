// The parts of kavra-publish: numbering a source, rewriting links, reading the fields file,
// the form file and the field controls, the generated home page's list, and the progress bar's
// text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "hosts/publisher/document_facts.h"
#include "hosts/publisher/home_page.h"
#include "hosts/publisher/link_rewriter.h"
#include "hosts/publisher/progress.h"
#include "hosts/publisher/site_fields.h"
#include "hosts/publisher/site_plan.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace publisher {
namespace {

// Reads in binary mode so the bytes come back as stored. A file that cannot be opened gives an
// empty string rather than an error, so a caller sees the failure as a mismatch in its own
// comparison.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file name is the number in lowercase hex, padded to five digits, and the folder is the same
// number without its last two hex digits. So 0x1234 goes to folder kvr00012, and 255 and 256 fall
// on either side of a folder boundary. Padding is a minimum: 0x123456 keeps six digits in
// kvr123456, under kvr01234. An empty extension still leaves the dot.
TEST(SitePlanTest, NamesFollowTheDocumentNumberInHex) {
  const struct {
    int32_t number;
    const char* ext;
    const char* path;
  } kCases[] = {
      {1, "htm", "docs/kvr00000/kvr00001.htm"},
      {0x1234, "htm", "docs/kvr00012/kvr01234.htm"},
      {0x123, "pdf", "docs/kvr00001/kvr00123.pdf"},
      {255, "txt", "docs/kvr00000/kvr000ff.txt"},
      {256, "txt", "docs/kvr00001/kvr00100.txt"},
      {0x123456, "doc", "docs/kvr01234/kvr123456.doc"},
      {7, "", "docs/kvr00000/kvr00007."},
  };
  for (const auto& c : kCases) EXPECT_EQ(SiteRelativePath(c.number, c.ext), c.path) << c.number;
}

TEST(SitePlanTest, NumbersFilesInSortedPathOrder) {
  testhost::TempDir dir;
  // Notes.txt and NOTES.txt must be two files, so this test needs a file system that tells letter
  // case apart.
  for (const char* name : {"b.html", "A/Z.TXT", "a/b.htm", "index.HTML", "index.htm", "kavra-fields.json", "Notes.txt", "NOTES.txt",
                           "sub/kavra-fields.json", ".git/config", "notes/.draft.txt", "img/Logo.PNG"})
    dir.Write(std::string("src/") + name, name);
  std::string error;
  std::optional<SitePlan> plan = PlanSite(dir.File("src"), error);
  ASSERT_TRUE(plan) << error;

  std::vector<std::string> described;
  for (const PlannedDocument& doc : plan->documents)
    described.push_back(std::to_string(doc.number) + " " + doc.sourceRelative + " " + doc.siteRelative + " " +
                        doc.contentType);
  // The order is by byte value, so capitals come before small letters: NOTES.txt, Notes.txt, then
  // a/b.htm. Source paths keep their spelling while the published extension is lowercased. The
  // kavra-fields.json at the top gets no number, but the one in sub/ is an ordinary document,
  // number 9.
  EXPECT_EQ(described, (std::vector<std::string>{
                           "1 A/Z.TXT docs/kvr00000/kvr00001.txt text/plain",
                           "2 NOTES.txt docs/kvr00000/kvr00002.txt text/plain",
                           "3 Notes.txt docs/kvr00000/kvr00003.txt text/plain",
                           "4 a/b.htm docs/kvr00000/kvr00004.htm text/html",
                           "5 b.html docs/kvr00000/kvr00005.html text/html",
                           "6 img/Logo.PNG docs/kvr00000/kvr00006.png image/png",
                           "7 index.HTML docs/kvr00000/kvr00007.html text/html",
                           "8 index.htm docs/kvr00000/kvr00008.htm text/html",
                           "9 sub/kavra-fields.json docs/kvr00000/kvr00009.json application/json",
                       }));
  EXPECT_EQ(plan->home, 8);  // index.htm: index.html is spelt otherwise here
  EXPECT_EQ(plan->documents[0].url(), "/docs/kvr00000/kvr00001.txt");
  // Going through a map makes the comparison independent of the order in which entries were
  // recorded. A hidden folder is reported once under its own name, so .git/config does not appear,
  // and neither does the top kavra-fields.json, which is missing from both lists.
  std::map<std::string, std::string> leftOut;
  for (const SitePlan::LeftOut& entry : plan->leftOut) leftOut[entry.path] = entry.reason;
  EXPECT_EQ(leftOut, (std::map<std::string, std::string>{{".git", "hidden name"}, {"notes/.draft.txt", "hidden name"}}));
  // A lookup that ignores case answers only when the match is unique. Here notes.TXT fits
  // documents 2 and 3, so the result is null instead of the first hit.
  EXPECT_EQ(plan->FindBySourceRelativeNoCase("IMG/logo.png")->number, 6);
  EXPECT_EQ(plan->FindBySourceRelativeNoCase("notes.TXT"), nullptr);  // two files match

  // A source folder that does not exist gives no plan, and the message has to name the path.
  EXPECT_FALSE(PlanSite(dir.File("missing"), error));
  EXPECT_NE(error.find("missing"), std::string::npos);
}

// What a walk over SOURCE leaves out, and why; links within SOURCE are followed.
TEST(SitePlanTest, LeavesOutWhatIsNoDocumentOfTheSourceAndSaysWhy) {
  testhost::TempDir dir;
  // Each file holds its own path as its text, so a later read can tell which file was reached.
  // secret.txt and outer/ lie beside src, not in it, which puts links to them outside SOURCE.
  for (const char* name : {"src/a.html", "src/docs/inner.txt", "src/drafts/x.html", "src/b.bak", "src/notes/keep.txt",
                           "src/notes/old/n.txt", "secret.txt", "outer/o.txt"})
    dir.Write(name, name);
  const fs::path src = dir.File("src");
  // Relative link targets are resolved from the folder that holds the link, not from the working
  // directory: docs/inner.txt stays within src, while ../secret.txt climbs out of it.
  fs::create_symlink("docs/inner.txt", src / "link-inside.txt");
  fs::create_directory_symlink("docs", src / "link-dir");
  fs::create_symlink("../secret.txt", src / "outside.txt");
  fs::create_directory_symlink("../outer", src / "outside-dir");
  // This link leads src back to itself, so a walk that simply followed it would descend through
  // loop/loop/loop without end.
  fs::create_directory_symlink(".", src / "loop");
  // A link to itself resolves to nothing, unlike loop, which resolves to a real folder. The two
  // are therefore reported with different reasons.
  fs::create_symlink("self", src / "self");
  fs::create_symlink("nowhere", src / "broken");
  // Opening a FIFO for reading normally blocks until a writer appears, so the walk has to
  // recognise it by its file type. The assertion stops the test if the FIFO could not be made,
  // since both cases expect an entry for it.
  ASSERT_EQ(mkfifo((src / "pipe").c_str(), 0600), 0);
  // The reported detail is the fully resolved target. The temporary folder may itself be reached
  // through a symbolic link, so the expected paths are made canonical before they are compared.
  const std::string secret = fs::canonical(dir.File("secret.txt")).string();
  const std::string outer = fs::canonical(dir.File("outer")).string();
  const std::string outside = "symbolic link leading outside SOURCE (--follow-links publishes what it leads to)";

  // Between the two cases only outside-dir and outside.txt change sides: with followLinks they
  // move from the left-out list to the files. Broken links, loops and the FIFO stay out either
  // way. The text behind link-dir and link-inside.txt is published under those paths as well as
  // under docs/.
  const struct {
    bool followLinks;
    std::vector<std::string> files;
    std::map<std::string, std::string> leftOut;  // path -> reason (detail)
  } kCases[] = {
      {false,
       {"a.html", "docs/inner.txt", "link-dir/inner.txt", "link-inside.txt", "notes/keep.txt"},
       {{"b.bak", "excluded by --exclude *.bak"},
        {"broken", "broken symbolic link (nowhere)"},
        {"drafts", "excluded by --exclude drafts/"},
        {"loop", "symbolic link loop: it leads back to a folder above it"},
        {"notes/old/n.txt", "excluded by --exclude /notes/old/*"},
        {"outside-dir", outside + " (" + outer + ")"},
        {"outside.txt", outside + " (" + secret + ")"},
        {"pipe", "a FIFO"},
        {"self", "symbolic link loop"}}},
      {true,
       {"a.html", "docs/inner.txt", "link-dir/inner.txt", "link-inside.txt", "notes/keep.txt", "outside-dir/o.txt",
        "outside.txt"},
       {{"b.bak", "excluded by --exclude *.bak"},
        {"broken", "broken symbolic link (nowhere)"},
        {"drafts", "excluded by --exclude drafts/"},
        {"loop", "symbolic link loop: it leads back to a folder above it"},
        {"notes/old/n.txt", "excluded by --exclude /notes/old/*"},
        {"pipe", "a FIFO"},
        {"self", "symbolic link loop"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.followLinks);
    SitePlanOptions options;
    options.exclude = {"*.bak", "drafts/", "/notes/old/*", "a.html/"};  // the last matches folders only
    options.followLinks = c.followLinks;
    std::string error;
    std::optional<SitePlan> plan = PlanSite(src.string(), error, options);
    ASSERT_TRUE(plan) << error;
    std::vector<std::string> files;
    for (const PlannedDocument& doc : plan->documents) files.push_back(doc.sourceRelative);
    EXPECT_EQ(files, c.files);
    std::map<std::string, std::string> leftOut;
    // Reason and detail are joined into one text, in the form the table uses, so that an
    // unexpected detail fails the comparison as surely as a wrong reason.
    for (const SitePlan::LeftOut& entry : plan->leftOut)
      leftOut[entry.path] = entry.reason + (entry.detail.empty() ? "" : " (" + entry.detail + ")");
    EXPECT_EQ(leftOut, c.leftOut);
  }
  // A followed link publishes what it leads to.
  std::string error;
  SitePlanOptions follow;
  follow.followLinks = true;
  // The plan is a temporary that lasts until the end of this statement, so the document found in
  // it is used within the same expression. The text read back shows that sourcePath leads to the
  // link's target.
  EXPECT_EQ(ReadFile(PlanSite(src.string(), error, follow)->FindBySourceRelative("outside.txt")->sourcePath), "secret.txt");
}

TEST(SitePlanTest, KeepsTheNumbersOfAnEarlierPlan) {
  testhost::TempDir dir;
  for (const char* name : {"a.htm", "b.htm", "c.htm", "new-1.htm", "new-2.htm"}) dir.Write(std::string("src/") + name, "x");
  // In the second case the three known files keep 7, 3 and 2, and the new ones start at next: 10
  // and 11, leaving 12. Number 9 belonged to gone.htm and is not given out again. In the third
  // case a.htm keeps the shared 4, b.htm is treated as new and gets 10, and the others follow up
  // to 13.
  const struct {
    const char* book;        // the earlier plan's
    const char* numbers;     // a.htm b.htm c.htm new-1.htm new-2.htm, then the next number
  } kCases[] = {
      {R"({"next": 1, "numbers": {}})", "1 2 3 4 5 next 6"},
      // Kept; the new files after every number given before, removed ones included (9).
      {R"({"next": 10, "numbers": {"c.htm": 2, "a.htm": 7, "b.htm": 3, "gone.htm": 9}})", "7 3 2 10 11 next 12"},
      // A book that is wrong in a way a publish would not write: no number given twice.
      {R"({"next": 10, "numbers": {"a.htm": 4, "b.htm": 4}})", "4 10 11 12 13 next 14"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.book);
    std::optional<NumberBook> book = ParseNumberBook(c.book);
    ASSERT_TRUE(book);
    std::string error;
    SitePlanOptions options;
    options.previous = *book;
    std::optional<SitePlan> plan = PlanSite(dir.File("src"), error, options);
    ASSERT_TRUE(plan) << error;
    std::string numbers;
    // Numbers are looked up by name because the documents are ordered by number. In the second
    // case that order is c.htm, b.htm, a.htm, then the two new files.
    for (const char* name : {"a.htm", "b.htm", "c.htm", "new-1.htm", "new-2.htm"})
      numbers += std::to_string(plan->FindBySourceRelative(name)->number) + " ";
    EXPECT_EQ(numbers + "next " + std::to_string(plan->book.next), c.numbers);
    // Strictly rising numbers prove two rules at once: the documents are sorted by number, and no
    // number occurs twice.
    for (size_t i = 1; i < plan->documents.size(); ++i) EXPECT_LT(plan->documents[i - 1].number, plan->documents[i].number);
    // The book must survive being written and parsed again, since the plan of one publish is the
    // starting point of the next.
    EXPECT_EQ(ParseNumberBook(NumberBookJson(plan->book))->numbers, plan->book.numbers);
  }
  // A book is refused as a whole when a rule is broken: next must be present and at least 1, each
  // number must be a JSON number, and each must lie below next. A number 5 with next 5 would let a
  // new file receive a number already in use.
  for (const char* damaged : {"", "[]", R"({"next": 0, "numbers": {}})", R"({"next": 5, "numbers": {"a.htm": 5}})",
                              R"({"next": 5, "numbers": {"a.htm": "1"}})", R"({"numbers": {}})"}) {
    EXPECT_FALSE(ParseNumberBook(damaged)) << damaged;
  }
}

// Document numbers start at 1, so a home of 0 means that no document serves as the home page.
TEST(SitePlanTest, HomeIsTheIndexPageAtTheTop) {
  testhost::TempDir dir;
  dir.Write("one/notes.txt", "x");
  dir.Write("one/b.htm", "x");
  dir.Write("one/sub/index.html", "x");  // only the top level counts
  std::string error;
  EXPECT_EQ(PlanSite(dir.File("one"), error)->home, 0);  // not just any page: the publisher writes one
  dir.Write("two/notes.txt", "x");
  EXPECT_EQ(PlanSite(dir.File("two"), error)->home, 0);
  // Both index pages are present here. index.htm sorts first and is number 1, yet home is 2, so
  // index.html is preferred whatever the order. index.htm serves when there is no index.html.
  dir.Write("three/index.htm", "x");
  dir.Write("three/index.html", "x");
  EXPECT_EQ(PlanSite(dir.File("three"), error)->home, 2);
}

TEST(LinkRewriterTest, ResolvesLinksAgainstTheDocumentsFolder) {
  // Links are resolved from the folder of the document, or from the top of the source when they
  // begin with a slash. Percent escapes are decoded, backslashes count as slashes, and surrounding
  // spaces are dropped. A link ending in a slash means that folder's index.html. From fruit/,
  // ../../outside.html climbs above the source and so resolves to nothing.
  const struct {
    const char* document;
    const char* link;
    const char* resolved;  // nullptr: not a file of the site
    // The query and fragment, split off at the first ? or # so that they can be put back after the
    // new address.
    const char* suffix;
  } kCases[] = {
      {"fruit/kiwi.html", "../glossary.html", "glossary.html", ""},
      {"fruit/kiwi.html", "pears.html#blossom", "fruit/pears.html", "#blossom"},
      {"fruit/kiwi.html", "./pears.html?x=1#a", "fruit/pears.html", "?x=1#a"},
      {"fruit/kiwi.html", "/images/espalier.png", "images/espalier.png", ""},
      {"fruit/kiwi.html", "../images/esp%61lier%20big.png", "images/espalier big.png", ""},
      {"fruit/kiwi.html", "..\\images\\a.png", "images/a.png", ""},
      {"fruit/kiwi.html", "  pears.html  ", "fruit/pears.html", ""},
      {"fruit/kiwi.html", "../", "index.html", ""},
      {"fruit/kiwi.html", "../vegetables/", "vegetables/index.html", ""},
      {"fruit/kiwi.html", "../../outside.html", nullptr, ""},
      {"fruit/kiwi.html", "http://example.com/a.html", nullptr, ""},
      {"fruit/kiwi.html", "mailto:club@example.com", nullptr, ""},
      {"fruit/kiwi.html", "//cdn.example.com/x.js", nullptr, ""},
      {"fruit/kiwi.html", "#top", nullptr, ""},
      {"fruit/kiwi.html", "", nullptr, ""},
      {"fruit/kiwi.html", "javascript:void(0)", nullptr, ""},
      {"index.html", "fruit/kiwi.html", "fruit/kiwi.html", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.document) + " -> " + c.link);
    std::string suffix;
    std::optional<std::string> resolved = ResolveSourceLink(c.document, c.link, &suffix);
    if (!c.resolved) {
      // The dereference in the message is evaluated only when the expectation fails, which is
      // exactly when resolved holds a value. The suffix is not checked for refused links.
      EXPECT_FALSE(resolved) << *resolved;
      continue;
    }
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*resolved, c.resolved);
    EXPECT_EQ(suffix, c.suffix);
  }
}

// Within one folder the address is the bare file name. Between two folders under docs/ it climbs
// one level first, and from the top of the site it is the whole path.
TEST(LinkRewriterTest, AddressesAreRelativeToTheNewPlace) {
  EXPECT_EQ(RelativeAddress("docs/kvr00000/kvr00001.htm", "docs/kvr00000/kvr00002.htm"), "kvr00002.htm");
  EXPECT_EQ(RelativeAddress("docs/kvr00000/kvr00001.htm", "docs/kvr00001/kvr00100.pdf"), "../kvr00001/kvr00100.pdf");
  EXPECT_EQ(RelativeAddress("index.htm", "docs/kvr00000/kvr00002.htm"), "docs/kvr00000/kvr00002.htm");
}

TEST(LinkRewriterTest, RewritesHrefAndSrcOfTheSitesOwnFilesOnly) {
  // Keys are paths in the source, values are places in the site. The vegetables folder has only
  // index.htm, so a link to the folder must try that name after index.html, and must work with or
  // without the trailing slash.
  const std::map<std::string, std::string> site = {
      {"glossary.html", "docs/kvr00000/kvr00003.html"},
      {"fruit/pears.html", "docs/kvr00000/kvr00002.html"},
      {"images/espalier.png", "docs/kvr00001/kvr00100.png"},
      {"vegetables/index.htm", "docs/kvr00000/kvr00009.htm"},
  };
  // An empty result means the path is not a file of the site, and RewriteLinks then leaves the
  // link as it was written.
  auto target = [&](const std::string& relative) -> std::optional<std::string> {
    auto it = site.find(relative);
    return it == site.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  // Only the path is replaced; quotes, letter case, other attributes and the suffix stay as
  // written, so &amp; in a query is not decoded. In the path, character references are decoded
  // before the lookup: p&#101;ars.html is found as pears.html. A > inside a quoted value does not
  // end the tag, and comments and script text are passed over.
  const struct {
    const char* in;
    const char* out;
    int count;
  } kCases[] = {
      {R"(<a href="../glossary.html">g</a>)", R"(<a href="kvr00003.html">g</a>)", 1},
      {R"(<A HREF='pears.html#bloom' class=x>)", R"(<A HREF='kvr00002.html#bloom' class=x>)", 1},
      {R"(<img alt="a > b" src=../images/espalier.png width=3>)", R"(<img alt="a > b" src=../kvr00001/kvr00100.png width=3>)", 1},
      {R"(<a href="../vegetables/">v</a>)", R"(<a href="kvr00009.htm">v</a>)", 1},
      {R"(<a href="../vegetables">v</a>)", R"(<a href="kvr00009.htm">v</a>)", 1},
      {R"(<a href="pears.html?a=1&amp;copy=2">)", R"(<a href="kvr00002.html?a=1&amp;copy=2">)", 1},
      {R"(<a href="p&#101;ars.html">)", R"(<a href="kvr00002.html">)", 1},
      {R"(<a href="http://example.com/glossary.html">)", R"(<a href="http://example.com/glossary.html">)", 0},
      {R"(<a href="missing.html">)", R"(<a href="missing.html">)", 0},
      {R"(<a data-href="../glossary.html" title="href=../glossary.html">)",
       R"(<a data-href="../glossary.html" title="href=../glossary.html">)", 0},
      {R"(<!-- <a href="../glossary.html"> -->)", R"(<!-- <a href="../glossary.html"> -->)", 0},
      {"<script>if (a<b) x = '<img src=\"../glossary.html\">';</script><a href=\"../glossary.html\">",
       "<script>if (a<b) x = '<img src=\"../glossary.html\">';</script><a href=\"kvr00003.html\">", 1},
      {"<p>3 < 4 and <b>bold</b></p>", "<p>3 < 4 and <b>bold</b></p>", 0},
      {R"(<a href=")", R"(<a href=")", 0},  // cut short: left alone
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    // Starting at -1 shows that the count is really set, also when nothing was rewritten and 0 is
    // expected.
    int count = -1;
    // The old path decides what a link refers to, and the new path decides how the address is
    // written. For the image, ../images/espalier.png is looked up from fruit/, and its new place
    // seen from docs/kvr00000/ is ../kvr00001/kvr00100.png.
    EXPECT_EQ(RewriteLinks(c.in, "fruit/kiwi.html", "docs/kvr00000/kvr00001.html", target, &count), c.out);
    EXPECT_EQ(count, c.count);
  }
}

TEST(SiteFieldsTest, ReadsTextAndChoiceFields) {
  std::string error;
  auto fields = ParseSiteFields(R"({"fields": [
  {"name": "Author", "type": "Text"},
  {"name": "Type", "type": "choice", "values": ["Fruit", "Vegetable", "fruit"]},
  {"name": "Year"}
]})",
                                "kavra-fields.json", error);
  ASSERT_TRUE(fields) << error;
  ASSERT_EQ(fields->size(), 3u);
  EXPECT_EQ((*fields)[0].name, "Author");
  EXPECT_FALSE((*fields)[0].choice);
  EXPECT_EQ((*fields)[0].line, 2);
  EXPECT_TRUE((*fields)[1].choice);
  EXPECT_EQ((*fields)[1].values, (std::vector<std::string>{"Fruit", "Vegetable"}));  // repeats dropped
  EXPECT_EQ((*fields)[1].line, 3);
  EXPECT_FALSE((*fields)[2].choice);  // no type: Text

  testhost::TempDir dir;
  // A missing file is a valid empty list, whereas a file that exists but is empty is a syntax
  // error, as the next test shows.
  EXPECT_TRUE(ReadSiteFields(dir.File("none.json"), error)->empty());  // no file: no fields
}

TEST(SiteFieldsTest, DamagedFilesAreNamedWithTheirLine) {
  const struct {
    const char* text;
    const char* error;
  } kCases[] = {
      {"{\"fields\": [\n  {\"name\": \"Author\",}\n]}", "kavra-fields.json:2: syntax error"},
      {"{\"fields\": [\n\n  {\"name\": \"Author\"\n", "kavra-fields.json:4: syntax error"},
      {"", "kavra-fields.json:1: syntax error"},
      {"[1, 2]", "kavra-fields.json:1: expected an object with a \"fields\" list"},
      {"{\"field\": []}", "kavra-fields.json:1: expected a \"fields\" list"},
      {"{\"fields\": [\n {\"name\": \"A\"},\n {\"type\": \"Text\"}]}", "kavra-fields.json:3: field 2 has no name"},
      {"{\"fields\": [\n {\"name\": \"\"}]}", "kavra-fields.json:2: the field's name is empty"},
      {"{\"fields\": [\n {\"name\": 7}]}", "kavra-fields.json:2: the field's name must be a text"},
      {"{\"fields\": [\n {\"name\": \"Type\", \"type\": \"Number\"}]}",
       "kavra-fields.json:2: the type of \"Type\" is \"Number\", not \"Text\" or \"Choice\""},
      {"{\"fields\": [{\"name\": \"A\"},\n{\"name\": \"a\"}]}", "kavra-fields.json:2: field \"a\" is declared twice"},
      {"{\"fields\": [\n{\"name\": \"Type\", \"type\": \"Choice\", \"values\": [\"Fruit\", 3]}]}",
       "kavra-fields.json:2: a value of the field must be a text (\"Type\")"},
      {"{\"fields\": [\n{\"name\": \"Type\", \"type\": \"Choice\", \"values\": [\"line\\r\\nbreak\"]}]}",
       "kavra-fields.json:2: a value of the field holds a control character (\"Type\")"},
      {"{\"fields\": [\n\"Author\"]}", "kavra-fields.json:1: field 1 is not an object"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(ParseSiteFields(c.text, "kavra-fields.json", error));
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;  // one line
  }
  // One byte over the limit of 127. The whole message is compared here, not just its start.
  std::string longName(128, 'n');
  std::string error;
  EXPECT_FALSE(ParseSiteFields("{\"fields\": [{\"name\": \"" + longName + "\"}]}", "f.json", error));
  EXPECT_EQ(error, "f.json:1: the field's name is longer than 127 bytes");
}

TEST(SiteFieldsTest, FormFileHoldsOneRecordPerField) {
  std::vector<SiteField> fields = {{"Author", false, {}, 1}, {"Type", true, {"Fruit", "Vegetable"}, 2}};
  // A record is the kind, then the name with its length in the byte before it, then a choice
  // field's values in the same form, closed by CR LF. Author has 6 bytes, Type 4, Fruit 5 and
  // Vegetable 9. The literal is split after \x06 and \x05 because a hex escape takes in following
  // hex digits, and A and F would be read as part of it.
  EXPECT_EQ(FormFileBytes(fields), std::string("TEXT\x06" "Author\r\nCHOICE\x04Type\x05" "Fruit\x09Vegetable\r\n"));
  EXPECT_EQ(FormFileBytes({}), "");
}

TEST(SiteFieldsTest, ControlsNameFieldsAsTheSearchCommandsReadThem) {
  std::vector<SiteField> fields = {{"Author & Co", false, {}, 1}, {"Type", true, {"Fruit", "<Veg>"}, 2}};
  // Fields are numbered from 1, and the number ties fN, vN and opN together. The choice field
  // sends "or" because several values can be picked at once. Names are escaped in labels and
  // attributes, values in the options. An option without a value attribute submits its text, so
  // the browser sends <Veg> unescaped. With no fields there is no panel at all.
  EXPECT_EQ(FieldControlsHtml(fields),
            "<section class=\"panel\">\n<h2>Catalogue fields</h2>\n"
            "<div class=\"field\">\n<label for=\"v1\">Author &amp; Co</label>\n"
            "<input type=\"hidden\" name=\"f1\" value=\"Author &amp; Co\">\n"
            "<input type=\"text\" name=\"v1\" id=\"v1\" size=\"30\">\n</div>\n"
            "<div class=\"field\">\n<label for=\"v2\">Type</label>\n"
            "<input type=\"hidden\" name=\"f2\" value=\"Type\">\n"
            "<input type=\"hidden\" name=\"op2\" value=\"or\">\n"
            "<select name=\"v2\" id=\"v2\" multiple size=\"2\">\n<option>Fruit</option>\n"
            "<option>&lt;Veg&gt;</option>\n</select>\n</div>\n</section>\n");
  EXPECT_EQ(FieldControlsHtml({}), "");
}

TEST(DocumentFactsTest, TitleAndPropertiesComeFromTheEnginesReaders) {
  testhost::TempDir dir;
  // The line break and the doubled spaces test that runs of white space become one space and that
  // the ends are trimmed. The property is spelt TYPE here and looked up as Type below, so names
  // must match without regard to case.
  std::string page = dir.Write("page.htm",
                               "<html><head><title> Kiwi\n fruit </title><meta name=\"Author\" content=\" Tom  "
                               "Ferreira \"><meta name=\"TYPE\" content=\"Fruit\"></head><body>Text</body></html>");
  DocumentFacts facts = ReadDocumentFacts(page);
  EXPECT_TRUE(facts.readable);
  EXPECT_EQ(facts.title, "Kiwi fruit");
  EXPECT_EQ(facts.Values("author"), (std::vector<std::string>{"Tom Ferreira"}));
  EXPECT_EQ(facts.Values("Type"), (std::vector<std::string>{"Fruit"}));
  EXPECT_TRUE(facts.Values("Year").empty());

  // This reads a sample document from the source tree, so the expected title has to change
  // together with that document.
  DocumentFacts pdf = ReadDocumentFacts(std::string(KAVRA_SOURCE_DIR) + "/examples/site/documents/greenhouse-report.pdf");
  EXPECT_EQ(pdf.title, "Bananas under glass: a three-year greenhouse trial");
  EXPECT_FALSE(pdf.Values("author").empty());

  // The length is given because the data begins with a zero byte; without it the string would end
  // there and the file would be empty.
  DocumentFacts binary = ReadDocumentFacts(dir.Write("blob.bin", std::string("\x00\x01\x02\xff\x00", 5)));
  EXPECT_FALSE(binary.readable);
  EXPECT_FALSE(binary.reason.empty());
}

TEST(HomePageTest, ListsTitlesInTheOrderAReaderCounts) {
  // A numbered manual's sections, letter case, leading zeros and a no-break space after a
  // section number as DocBook writes it.
  const std::vector<std::string> expected = {
      "1.\u00a0What Is PostgreSQL?", "1.1. Installation", "1.2. Architectural Fundamentals",
      "2. The SQL Language", "5.4. Constraints", "10. Type Conversion", "53.13. pg_constraint",
      "Appendix 007", "Appendix 8", "apple", "Apples", "banana"};
  std::vector<HomeEntry> entries;
  for (const std::string& title : expected) entries.push_back({title, "docs/kvr00000/x.html", "text/html", title});
  std::reverse(entries.begin(), entries.end());
  // Reversal alone would be a regular pattern, so apple and "5.4. Constraints" also change places.
  // The input is then neither sorted nor simply backwards.
  std::swap(entries[2], entries[7]);
  const std::string page = HomePageHtml("Manual", entries, "");
  std::vector<std::string> listed;
  // The pattern captures the link text as it stands in the HTML, so the titles above avoid
  // characters that would be escaped there.
  static const std::regex kItem(R"re(<li><a href="[^"]+">([^<]+)</a>)re");
  for (std::sregex_iterator it(page.begin(), page.end(), kItem), end; it != end; ++it) listed.push_back((*it)[1]);
  EXPECT_EQ(listed, expected);
}

TEST(ProgressTest, BarShowsPercentageDocumentsRateAndTimeLeft) {
  // With 50 of 200 done, 6 of the 24 cells are filled. 50 documents in 10 seconds make 5.0 a
  // second, and the remaining 150 at that rate take 30 seconds. Once everything is done, the time
  // left is omitted.
  EXPECT_EQ(ProgressDisplay::BarText("Indexing", 50, 200, 10.0, 200),
            "Indexing [######------------------]  25%  50/200 documents  5.0/s  0:30 left");
  EXPECT_EQ(ProgressDisplay::BarText("Indexing", 200, 200, 4.0, 200),
            "Indexing [########################] 100%  200/200 documents  50.0/s");
  // With no documents and no time elapsed, both divisions would be by zero. The bar counts as full
  // and the rate as 0.0.
  EXPECT_EQ(ProgressDisplay::BarText("Indexing", 0, 0, 0.0, 200), "Indexing [########################] 100%  0/0 documents  0.0/s");
  // The text is cut to one column less than the width, so 20 columns give 19 characters.
  EXPECT_EQ(ProgressDisplay::BarText("Indexing", 50, 200, 10.0, 20).size(), 19u);  // never wraps the terminal
}

}  // namespace
}  // namespace publisher
