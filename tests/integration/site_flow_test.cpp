// A user's road through a published site, request by request, over loopback: the search
// pages, the form's search and its paging links, result links that give the documents
// with their hits marked, documents that pass unmarked, a PDF opened in the desktop's
// reader with its hits, and a query whose characters must survive every hop.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/published_site.h"

namespace integration {
namespace {

namespace fs = std::filesystem;
using viewer_test::HttpResponse;
using viewer_test::ReadFile;
using viewer_test::RequestText;

// The form's hit mark-up (search.htm): an anchor, a link to the previous hit around its
// arrow, the word in bold red, a link to the next hit around its arrow.
const std::regex kPrefix(
    R"re(<a name="hit(\d+)"></a><a href="#hit(\d+)"><img src="/program/search/win32/hit1\.gif"[^>]*></a><b style="color:#FF0000">)re");
const std::regex kSuffix(
    R"re(</b><a href="#hit(\d+)"><img src="/program/search/win32/hit2\.gif"[^>]*></a>)re");

struct Mark {
  int number, previous, next;
  std::string word;
};

// The marks of a marked page in page order, and the page with every mark taken out.
std::vector<Mark> Marks(const std::string& page, std::string* unmarked) {
  std::vector<Mark> marks;
  unmarked->clear();
  std::smatch prefix, suffix;
  std::string rest = page;
  while (std::regex_search(rest, prefix, kPrefix)) {
    *unmarked += prefix.prefix().str();
    std::string after = prefix.suffix().str();
    if (!std::regex_search(after, suffix, kSuffix)) break;
    marks.push_back({std::stoi(prefix[1]), std::stoi(prefix[2]), std::stoi(suffix[1]), suffix.prefix().str()});
    *unmarked += marks.back().word;
    rest = suffix.suffix().str();
  }
  *unmarked += rest;
  return marks;
}

// Every hit is numbered from 1 in page order and linked to its neighbours, around the ends.
void ExpectLinkedInOrder(const std::vector<Mark>& marks) {
  const int count = static_cast<int>(marks.size());
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE("hit " + std::to_string(i + 1));
    EXPECT_EQ(marks[i].number, i + 1);
    EXPECT_EQ(marks[i].previous, i == 0 ? count : i);
    EXPECT_EQ(marks[i].next, i + 1 == count ? 1 : i + 2);
  }
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class SiteFlow : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A folder name with a space, '&' and '+': the site's paths travel in URLs.
    folder_ = viewer_test::TempFolder() + "/Smith & Sons+Co";
    site_ = BuildPublishedSite(folder_);
    std::string error;
    viewer_ = SiteViewer::Start(site_, folder_, &error);
    ASSERT_NE(viewer_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    if (viewer_) {
      EXPECT_EQ(viewer_->process().Stop(SIGTERM), 0);
    }
    viewer_.reset();
  }
  void TearDown() override {
    // Every marked answer leaves the work folder as it found it.
    EXPECT_EQ(viewer_->CaptureFiles(), std::vector<std::string>{});
  }

  static int port() { return viewer_->port(); }

  // What the site's search page posts for the query, with some fields changed.
  static FormFields Form(const std::string& query, const FormFields& changes = {}) {
    FormFields fields = SubmittedFields(ReadFile(site_ + "/search.htm"), query);
    for (const auto& [name, value] : changes) SetField(fields, name, value);
    return fields;
  }

  // The result page of a form post; fails the test unless it is one.
  static std::string Post(const FormFields& fields) {
    auto response = viewer_test::Exchange(
        port(), RequestText("POST", "/search.dll?SearchEx",
                            "Content-Type: application/x-www-form-urlencoded\r\n", FormEncode(fields)));
    EXPECT_TRUE(response);
    if (!response) return "";
    EXPECT_EQ(response->status, 200);
    return response->body;
  }

  // A page the result page links to relatively (the paging links).
  static std::string FollowPaging(const std::string& link) {
    EXPECT_EQ(link.rfind("search.dll?SearchEx?", 0), 0u) << link;
    auto response = viewer_test::Get(port(), "/" + link);
    EXPECT_TRUE(response);
    if (!response) return "";
    EXPECT_EQ(response->status, 200);
    return response->body;
  }

  static std::string FilePath(const std::string& url) {
    return site_ + url.substr(0, url.find('?'));
  }

  static std::string folder_;
  static std::string site_;
  static std::unique_ptr<SiteViewer> viewer_;
};

std::string SiteFlow::folder_;
std::string SiteFlow::site_;
std::unique_ptr<SiteViewer> SiteFlow::viewer_;

TEST_F(SiteFlow, ServesTheSearchPagesAndWhatTheyUse) {
  struct Case {
    std::string target, type, holds;
  };
  const Case kCases[] = {
      {"/", "text/html", "Orchard notes"},
      {"/search.htm", "text/html", "action=\"search.dll?SearchEx\""},
      {"/search.dll", "text/html", "action=\"search.dll?SearchEx\""},  // the extension's own form
      {"/hint.htm", "text/html", "</html>"},
      {"/sbanner.jpg", "image/jpeg", "JFIF"},
      {"/search.jpg", "image/jpeg", "JFIF"},
      {"/prev.jpg", "image/jpeg", "JFIF"},
      {"/next.jpg", "image/jpeg", "JFIF"},
      {"/program/search/win32/hit1.gif", "image/gif", "GIF8"},
      {"/program/search/win32/hit2.gif", "image/gif", "GIF8"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    auto response = viewer_test::Get(port(), c.target);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->Header("Content-Type").value_or(""), c.type);
    EXPECT_NE(response->body.find(c.holds), std::string::npos);
  }
  // The site's search page asks for highlighting: its mark-up fields are real controls.
  FormFields fields = Form("kiwi");
  std::set<std::string> names;
  for (const auto& field : fields) names.insert(field.first);
  EXPECT_TRUE(names.count("lmfilter_prefix") && names.count("lmfilter_suffix"));
}

TEST_F(SiteFlow, TheFormsSearchLinksEveryDocumentByItsType) {
  const std::string page = Post(Form("kiwi"));
  EXPECT_NE(page.find("The search for <B>kiwi </B>found <B>15</B> matches.  Matches <B>1</B> to "
                      "<B>15</B> are listed."),
            std::string::npos)
      << page;
  const std::vector<std::string> links = DocumentLinks(page);
  ASSERT_EQ(links.size(), 15u);

  const FormFields form = Form("kiwi");
  std::string prefix, suffix;
  for (const auto& [name, value] : form) {
    if (name == "lmfilter_prefix") prefix = value;
    if (name == "lmfilter_suffix") suffix = value;
  }
  std::set<std::string> types;
  for (const std::string& link : links) {
    SCOPED_TRACE(link);
    const std::string path = link.substr(0, link.find('?'));
    const std::string ext = path.substr(path.rfind('.') + 1);
    types.insert(ext);
    EXPECT_TRUE(fs::is_regular_file(site_ + path));
    if (ext != "htm" && ext != "pdf") {
      // Word and text documents cannot be marked: their links carry nothing for the filter.
      EXPECT_EQ(link, path);
      continue;
    }
    EXPECT_EQ(UrlDecode(QueryValue(link, "lmfilter_terms").value_or("-")), "kiwi");
    EXPECT_EQ(UrlDecode(QueryValue(link, "lmfilter_prefix").value_or("-")), prefix);
    EXPECT_EQ(UrlDecode(QueryValue(link, "lmfilter_suffix").value_or("-")), suffix);
    EXPECT_TRUE(QueryValue(link, "lmfilter_flags"));
    EXPECT_TRUE(QueryValue(link, "lmfilter_fuzzy"));
    if (ext == "pdf") {
      EXPECT_EQ(UrlDecode(QueryValue(link, "lmfilter_localname").value_or("-")), site_ + path);
      EXPECT_EQ(UrlDecode(QueryValue(link, "lmfilter_index").value_or("-")), site_ + "/index");
    } else {
      EXPECT_FALSE(QueryValue(link, "lmfilter_localname"));
    }
  }
  EXPECT_EQ(types, (std::set<std::string>{"doc", "htm", "pdf", "txt"}));

  // The extension's own form asks for no highlighting: no link carries the filter's names.
  auto own_form = viewer_test::Get(port(), "/search.dll");
  ASSERT_TRUE(own_form);
  const std::string plain = Post(SubmittedFields(own_form->body, "kiwi"));
  EXPECT_EQ(DocumentLinks(plain).size(), 15u);
  EXPECT_EQ(plain.find("lmfilter"), std::string::npos);
}

TEST_F(SiteFlow, PagingLinksRepeatTheSearchFromTheNextPosition) {
  const std::string first = Post(Form("kiwi", {{"num", "5"}}));
  EXPECT_NE(first.find("Matches <B>1</B> to <B>5</B>"), std::string::npos);
  EXPECT_EQ(PagingLink(first, "Previous Results"), "");
  const std::string next = PagingLink(first, "Next Results");
  EXPECT_EQ(QueryValue(next, "pos"), "5");

  const std::string second = FollowPaging(next);
  EXPECT_NE(second.find("found <B>15</B> matches.  Matches <B>6</B> to <B>10</B>"), std::string::npos);
  EXPECT_EQ(QueryValue(PagingLink(second, "Previous Results"), "pos"), "0");
  // The paged search keeps the highlighting mark-up: its links are marked the same way.
  EXPECT_EQ(QueryValue(DocumentLinks(second).front(), "lmfilter_prefix"),
            QueryValue(DocumentLinks(first).front(), "lmfilter_prefix"));

  const std::string third = FollowPaging(PagingLink(second, "Next Results"));
  EXPECT_NE(third.find("Matches <B>11</B> to <B>15</B>"), std::string::npos);
  EXPECT_EQ(PagingLink(third, "Next Results"), "");

  // The three pages list fifteen different documents.
  std::set<std::string> listed;
  for (const std::string* page : {&first, &second, &third})
    for (const std::string& link : DocumentLinks(*page)) listed.insert(link.substr(0, link.find('?')));
  EXPECT_EQ(listed.size(), 15u);
}

TEST_F(SiteFlow, AResultLinkGivesTheDocumentWithEveryHitMarked) {
  const std::string page = Post(Form("kiwi"));
  for (const std::string& link : DocumentLinks(page)) {
    if (link.find(".htm?") == std::string::npos) continue;
    SCOPED_TRACE(link.substr(0, link.find('?')));
    auto response = GetClosing(port(), link);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(response->Header("Content-Type"), "text/html");
    EXPECT_EQ(response->Header("Content-Length"), std::to_string(response->body.size()));

    std::string unmarked;
    std::vector<Mark> marks = Marks(response->body, &unmarked);
    ASSERT_GE(marks.size(), 1u);
    ExpectLinkedInOrder(marks);
    for (const Mark& mark : marks) EXPECT_EQ(Lower(mark.word), "kiwi");
    // The marks are all that changed.
    EXPECT_EQ(unmarked, ReadFile(FilePath(link)));
  }
}

TEST_F(SiteFlow, MarkedAnswersKeepTheirStatusAndTheConnection) {
  const std::string link = LinkTo(Post(Form("kiwi")), 1);
  ASSERT_NE(link, "");
  const std::string terms = link.substr(link.find('?'));
  // Sent at once on one connection, each answered in turn, each keeping its status.
  struct Case {
    const char* what;
    std::string request;
    int status;
    bool marked;
  };
  const Case kCases[] = {
      {"marked", RequestText("GET", link), 200, true},
      {"marked, missing", RequestText("GET", "/docs/kvr00000/missing.htm" + terms), 404, false},
      {"marked, refused method", RequestText("POST", link, "", "x=1"), 405, false},
      // The one parameter after the filter's keeps its '?': the file is still found.
      {"marked, with a parameter of its own", RequestText("GET", link + "&v=2"), 200, true},
      {"plain", RequestText("GET", "/search.htm"), 200, false},
  };
  std::string all;
  for (const Case& c : kCases) all += c.request;
  viewer_test::HttpConnection connection(port());
  ASSERT_TRUE(connection.Send(all));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    auto response = connection.Read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->status_line.substr(0, 9), "HTTP/1.1 ");
    EXPECT_EQ(response->Header("Connection"), std::nullopt);
    std::string unmarked;
    EXPECT_EQ(!Marks(response->body, &unmarked).empty(), c.marked);
  }
}

TEST_F(SiteFlow, DocumentsThatAreNotMarkedArriveAsTheirPlainFiles) {
  const std::string page = Post(Form("kiwi"));
  const std::string html = DocumentUrl(1, "htm");
  const std::string word = DocumentUrl(kWordDocument, "doc");
  const std::string markup = "&lmfilter_prefix=%3cb%3e&lmfilter_suffix=%3c%2fb%3e&lmfilter_flags=1&lmfilter_fuzzy=2";
  struct Case {
    const char* what;
    std::string url;
    std::string type;
  };
  const Case kCases[] = {
      {"an HTML document without parameters", html, "text/html"},
      {"terms the document does not hold", html + "?lmfilter_terms=zebra" + markup, "text/html"},
      {"mark-up without terms", html + "?" + markup.substr(1), "text/html"},
      {"the Word document's result link", LinkTo(page, kWordDocument), "application/msword"},
      {"a Word URL made with highlighting parameters", word + "?lmfilter_terms=kiwi" + markup,
       "application/msword"},
      {"the text document's result link", LinkTo(page, 0x10), "text/plain; charset=utf-8"},
  };
  EXPECT_EQ(kCases[3].url, word);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    auto response = GetClosing(port(), c.url);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->Header("Content-Type").value_or(""), c.type);
    EXPECT_EQ(response->body, ReadFile(FilePath(c.url)));
  }
}

TEST_F(SiteFlow, APdfLinkAnswersNoContentAndOpensTheHighlightedCopy) {
  const std::string link = LinkTo(Post(Form("kiwi")), kPdfDocument);
  ASSERT_NE(link, "");
  const std::string original = FilePath(link);

  // A link changed to name a PDF outside the site is answered the same, and opens nothing.
  const std::string outside = folder_ + "/outside.pdf";
  fs::copy_file(original, outside, fs::copy_options::overwrite_existing);
  const std::string encoded = QueryValue(link, "lmfilter_localname").value();
  std::string tampered = link;
  tampered.replace(tampered.find(encoded), encoded.size(), FormEncode({{"x", outside}}).substr(2));

  // The same link from another site's page is refused and opens nothing either.
  auto foreign = viewer_test::Exchange(port(), RequestText("GET", link, "Sec-Fetch-Site: cross-site\r\n"));
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);

  const std::string* urls[] = {&tampered, &link};
  for (const std::string* url : urls) {
    // No content, and the connection goes on.
    viewer_test::HttpConnection connection(port());
    ASSERT_TRUE(connection.Send(RequestText("GET", *url) + RequestText("GET", "/search.htm")));
    auto answer = connection.Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status_line, "HTTP/1.1 204 No Content");
    EXPECT_EQ(answer->Header("Content-Length"), "0");
    auto next = connection.Read();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
  }

  std::vector<std::string> opened = viewer_->Opened(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  opened = viewer_->Opened(1);
  ASSERT_EQ(opened.size(), 1u);
  // The reader gets the engine's highlighted copy of the site's PDF, not the file itself.
  const std::string copy = opened[0];
  EXPECT_EQ(copy.rfind(viewer_->work_folder() + "/", 0), 0u) << copy;
  const std::string bytes = ReadFile(copy);
  EXPECT_EQ(bytes.rfind("%PDF-", 0), 0u);
  EXPECT_NE(bytes.find("/Subtype /Highlight"), std::string::npos);
  std::string record = ReadFile(viewer_->temp_folder() + "/~dtpdf.tmp");
  EXPECT_EQ(record.substr(0, record.find('\n')), original);
}

TEST_F(SiteFlow, AQueryWithSpecialCharactersSurvivesEveryHop) {
  const std::string query = "\"crème brûlée\" & 100% + café kiwi";
  const std::string first = Post(Form(query, {{"natural", "1"}, {"num", "3"}}));
  const std::string heading = "The search for <B>&quot;crème brûlée&quot; &amp; 100% + café kiwi </B>found";
  EXPECT_NE(first.find(heading), std::string::npos) << first.substr(0, 4000);

  // Through the filter to the extension and back: the paging links repeat the query whole.
  const std::string next = PagingLink(first, "Next Results");
  ASSERT_NE(next, "");
  EXPECT_EQ(UrlDecode(QueryValue(next, "q").value_or("")), query);
  const std::string second = FollowPaging(next);
  EXPECT_NE(second.find(heading), std::string::npos);
  EXPECT_NE(second.find("Matches <B>4</B> to <B>6</B>"), std::string::npos);
  const std::string previous = PagingLink(second, "Previous Results");
  EXPECT_EQ(QueryValue(previous, "q"), QueryValue(next, "q"));
  EXPECT_EQ(QueryValue(PagingLink(second, "Next Results"), "q"), QueryValue(next, "q"));

  // The page that holds the most of the words comes first, and opens with them marked.
  const std::vector<std::string> links = DocumentLinks(first);
  ASSERT_FALSE(links.empty());
  ASSERT_EQ(links.front(), LinkTo(first, kAccentDocument));
  EXPECT_EQ(UrlDecode(QueryValue(links.front(), "lmfilter_terms").value_or("")), query);
  auto marked = GetClosing(port(), links.front());
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->status_line, "HTTP/1.1 200 OK");
  std::string unmarked;
  std::vector<Mark> marks = Marks(marked->body, &unmarked);
  ExpectLinkedInOrder(marks);
  std::set<std::string> words;
  for (const Mark& mark : marks) words.insert(Lower(mark.word));
  EXPECT_EQ(words, (std::set<std::string>{"100", "café", "crème", "brûlée", "kiwi"}));
  EXPECT_EQ(unmarked, ReadFile(FilePath(links.front())));
}

// A site as a disc carries it, with its own search runtime in kavra/: the viewer loads
// those libraries, the extension its templates beside them, and both find their engine there.
TEST(SiteFromDisc, UsesTheSearchRuntimeItCarries) {
  const std::string folder = viewer_test::TempFolder() + "/disc";
  const std::string site = BuildPublishedSite(folder);
  CopySearchRuntime(site);
  const std::string mark = "<!-- the disc's own template -->\n";
  viewer_test::WriteFile(site + "/kavra/result2.htm", ReadFile(site + "/kavra/result2.htm") + mark);
  std::string error;
  auto viewer = SiteViewer::Start(site, folder, &error, {}, Libraries::kFound);
  ASSERT_NE(viewer, nullptr) << error;

  auto page = viewer_test::Get(viewer->port(), "/search.dll?SearchEx?q=kiwi&lmfilter_prefix=%5b");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("found <B>15</B> matches."), std::string::npos);
  EXPECT_TRUE(page->body.ends_with(mark));
  auto marked = GetClosing(viewer->port(), LinkTo(page->body, 1));
  ASSERT_TRUE(marked);
  EXPECT_NE(marked->body.find("<h1>[Kiwi"), std::string::npos) << marked->body;

  const std::string maps = ReadFile("/proc/" + std::to_string(viewer->process().pid()) + "/maps");
  for (const char* name : {"libsearch.so", "liblumark.so", "libdtengine.so"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(maps.find(site + "/kavra/" + name), std::string::npos);
  }
  EXPECT_EQ(viewer->process().Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace integration
