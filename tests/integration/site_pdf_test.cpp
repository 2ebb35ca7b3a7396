// A PDF result shown in the browser (kavra-viewer --pdf browser): the link answers with the
// engine's highlighted copy itself, inline, whole or in the parts a browser's reader asks for,
// and no program starts.
#include <poppler.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/published_site.h"

namespace integration {
namespace {

namespace fs = std::filesystem;
using viewer_test::RequestText;

// The text under each highlight annotation of a PDF, lower-cased, as poppler-glib reads it.
std::vector<std::string> HighlightedTexts(const std::string& pdf_bytes) {
  std::vector<std::string> texts;
  GBytes* bytes = g_bytes_new(pdf_bytes.data(), pdf_bytes.size());
  PopplerDocument* doc = poppler_document_new_from_bytes(bytes, nullptr, nullptr);
  g_bytes_unref(bytes);
  if (doc == nullptr) return {"(not a PDF)"};
  for (int index = 0; index < poppler_document_get_n_pages(doc); ++index) {
    PopplerPage* page = poppler_document_get_page(doc, index);
    double width = 0, height = 0;
    poppler_page_get_size(page, &width, &height);
    GList* annots = poppler_page_get_annot_mapping(page);
    for (GList* item = annots; item != nullptr; item = item->next) {
      auto* mapping = static_cast<PopplerAnnotMapping*>(item->data);
      if (poppler_annot_get_annot_type(mapping->annot) != POPPLER_ANNOT_HIGHLIGHT) continue;
      // The mapping's area has its origin at the bottom of the page, the text's at the top.
      PopplerRectangle area = mapping->area;
      PopplerRectangle top_down{area.x1, height - area.y2, area.x2, height - area.y1};
      char* text = poppler_page_get_text_for_area(page, &top_down);
      std::string lower = text != nullptr ? text : "";
      g_free(text);
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      texts.push_back(lower);
    }
    poppler_page_free_annot_mapping(annots);
    g_object_unref(page);
  }
  g_object_unref(doc);
  return texts;
}

TEST(SitePdfInBrowser, APdfLinkAnswersItsHighlightedCopy) {
  const std::string folder = viewer_test::TempFolder() + "/pdf-in-browser";
  const std::string site = BuildPublishedSite(folder);
  std::string error;
  auto viewer = SiteViewer::Start(site, folder, &error, {"--pdf", "browser"});
  ASSERT_NE(viewer, nullptr) << error;
  const int port = viewer->port();

  auto results = viewer_test::Exchange(
      port, RequestText("POST", "/search.dll?SearchEx", "Content-Type: application/x-www-form-urlencoded\r\n",
                        FormEncode(SubmittedFields(viewer_test::ReadFile(site + "/search.htm"), "kiwi"))));
  ASSERT_TRUE(results);
  const std::string link = LinkTo(results->body, kPdfDocument);
  ASSERT_NE(link, "") << results->body;
  const std::string original = viewer_test::ReadFile(site + link.substr(0, link.find('?')));
  ASSERT_TRUE(HighlightedTexts(original).empty());

  // The whole copy, shown in the browser, with every highlight over the word searched.
  viewer_test::HttpConnection connection(port);
  ASSERT_TRUE(connection.Send(RequestText("GET", link)));
  auto whole = connection.Read();
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->Header("Content-Type"), "application/pdf");
  EXPECT_EQ(whole->Header("Content-Disposition").value_or("").rfind("inline", 0), 0u);
  EXPECT_EQ(whole->Header("Accept-Ranges"), "bytes");
  std::vector<std::string> highlighted = HighlightedTexts(whole->body);
  ASSERT_FALSE(highlighted.empty());
  for (const std::string& text : highlighted) EXPECT_NE(text.find("kiwi"), std::string::npos) << text;

  // The parts a reader asks for, on the same connection, cut from that same copy.
  const std::string size = std::to_string(whole->body.size());
  struct Case {
    std::string range_lines;
    int status;
    std::string content_range;
    std::string body;
  };
  const Case kCases[] = {
      {"Range: bytes=0-99\r\n", 206, "bytes 0-99/" + size, whole->body.substr(0, 100)},
      {"Range: bytes=-50\r\n", 206, "bytes " + std::to_string(whole->body.size() - 50) + "-" +
                                         std::to_string(whole->body.size() - 1) + "/" + size,
       whole->body.substr(whole->body.size() - 50)},
      {"Range: bytes=" + size + "-\r\n", 416, "bytes */" + size, ""},
      {"Range: bytes=0-9, 20-29\r\n", 200, "", whole->body},
      {"Range: bytes=0-9\r\nIf-Range: \"x\"\r\n", 200, "", whole->body},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.range_lines);
    ASSERT_TRUE(connection.Send(RequestText("GET", link, c.range_lines)));
    auto part = connection.Read();
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, c.status);
    EXPECT_EQ(part->Header("Content-Range").value_or(""), c.content_range);
    EXPECT_TRUE(part->body == c.body) << part->body.size() << " bytes";
  }

  // A link changed to name another file shows the document it asks for, without hits.
  std::string tampered = link;
  const std::string encoded = QueryValue(link, "lmfilter_localname").value();
  tampered.replace(tampered.find(encoded), encoded.size(), "%2Fetc%2Fpasswd");
  ASSERT_TRUE(connection.Send(RequestText("GET", tampered)));
  auto plain = connection.Read();
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
  EXPECT_TRUE(plain->body == original);

  // No program was started for any of it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(viewer->Opened(0).empty());
}

}  // namespace
}  // namespace integration
