#include "platform/dtengine/formats/formats.h"
#include "platform/dtengine/pdf_highlight.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <poppler.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/dtengine/dtengine.h"
#include "platform/dtengine/result_store.h"
#include "tests/dtengine_formats/engine_support.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/allocator_interface.h>
#endif

namespace dtengine::formats {
namespace {

namespace fs = std::filesystem;
const std::string kFixtures = KAVRA_FIXTURES;

// The text under each highlight annotation of a PDF, read back by poppler-glib on its own:
// the characters of the page whose centres lie inside the annotation's quadrilaterals.
// "2:Banana" is the word Banana highlighted on page 2.
std::vector<std::string> highlightedWords(const fs::path& pdf) {
  std::vector<std::string> words;
  char* uri = g_filename_to_uri(fs::absolute(pdf).c_str(), nullptr, nullptr);
  PopplerDocument* doc = poppler_document_new_from_file(uri, nullptr, nullptr);
  g_free(uri);
  if (doc == nullptr) return {"cannot open"};
  for (int index = 0; index < poppler_document_get_n_pages(doc); ++index) {
    PopplerPage* page = poppler_document_get_page(doc, index);
    double width = 0, height = 0;
    poppler_page_get_size(page, &width, &height);
    char* text = poppler_page_get_text(page);
    PopplerRectangle* glyphs = nullptr;
    guint glyphCount = 0;
    poppler_page_get_text_layout(page, &glyphs, &glyphCount);
    GList* annots = poppler_page_get_annot_mapping(page);
    for (GList* item = annots; item != nullptr; item = item->next) {
      auto* mapping = static_cast<PopplerAnnotMapping*>(item->data);
      if (poppler_annot_get_annot_type(mapping->annot) != POPPLER_ANNOT_HIGHLIGHT) continue;
      GArray* quads = poppler_annot_text_markup_get_quadrilaterals(POPPLER_ANNOT_TEXT_MARKUP(mapping->annot));
      std::string word;
      for (guint q = 0; q < quads->len; ++q) {
        const auto& quad = g_array_index(quads, PopplerQuadrilateral, q);
        double left = std::min(quad.p1.x, quad.p3.x), right = std::max(quad.p2.x, quad.p4.x);
        double top = height - std::max(quad.p1.y, quad.p2.y), bottom = height - std::min(quad.p3.y, quad.p4.y);
        const char* c = text;
        for (guint g = 0; g < glyphCount && *c != '\0'; ++g, c = g_utf8_next_char(c)) {
          double cx = (glyphs[g].x1 + glyphs[g].x2) / 2, cy = (glyphs[g].y1 + glyphs[g].y2) / 2;
          if (cx > left && cx < right && cy > top && cy < bottom && !g_unichar_isspace(g_utf8_get_char(c)))
            word.append(c, g_utf8_next_char(c) - c);
        }
      }
      g_array_unref(quads);
      words.push_back(std::to_string(index + 1) + ":" + word);
    }
    poppler_page_free_annot_mapping(annots);
    g_free(glyphs);
    g_free(text);
    g_object_unref(page);
  }
  g_object_unref(doc);
  return words;
}

class PdfHitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(::testing::TempDir()) / ("pdfhits-" + std::to_string(getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "tmp");
    fs::create_directories(folder_ / "work");
    setenv("TMPDIR", (folder_ / "tmp").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

// Positions count the title's three words first ("Café Orchard Report"), then the body:
// 7 kiwi, 14 year (poppler's word is "year."), 26 Αθήνα, 34 watermelon, 38 Banana on page 2.
TEST_F(PdfHitsTest, HighlightsExactlyTheWordsAtTheHitPositions) {
  const int32_t hits[] = {1, 7, 14, 26, 34, 38, 100000};
  fs::path out = folder_ / "marked.pdf";
  PdfHighlightResult result = writePdfHighlights(kFixtures + "/report.pdf", hits, out.string());
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.highlighted, 5);  // no box for a title word, nor past the last word
  EXPECT_EQ(highlightedWords(out),
            (std::vector<std::string>{"1:kiwi", "1:year", "1:Αθήνα", "1:watermelon", "2:Banana"}));
  EXPECT_FALSE(fs::exists(out.string() + ".part"));
}

// Bytes the process has allocated and not freed.
size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// Regression: poppler-glib keeps a reference too many on every annotation it makes, so each
// highlighted copy left its annotations behind (about 3 KB of heap each).
TEST_F(PdfHitsTest, HighlightingLeavesNoAnnotationBehind) {
  std::vector<int32_t> hits(60);
  for (size_t i = 0; i < hits.size(); ++i) hits[i] = static_cast<int32_t>(i + 1);  // every word
  fs::path out = folder_ / "marked.pdf";
  int annotations = 0;
  auto highlight = [&] {
    PdfHighlightResult result = writePdfHighlights(kFixtures + "/report.pdf", hits, out.string());
    ASSERT_TRUE(result.ok) << result.error;
    annotations = result.highlighted;
  };
  highlight();  // poppler's caches fill once
  ASSERT_GT(annotations, 20);
  size_t before = heapInUse();
  constexpr int kRuns = 10;
  for (int run = 0; run < kRuns; ++run) highlight();
  // What is left is poppler-glib's own: a copy of each annotation's corner points (about 80
  // bytes, some 200 with the allocator's overhead), made by poppler_page_add_annot and never
  // freed there.
  size_t grown = heapInUse() - std::min(before, heapInUse());
  EXPECT_LT(grown, static_cast<size_t>(kRuns * annotations) * 800);
}

TEST_F(PdfHitsTest, HighlightsAnEncryptedPdfThatOpensWithoutPassword) {
  const int32_t hits[] = {7};
  fs::path out = folder_ / "marked.pdf";
  PdfHighlightResult result = writePdfHighlights(kFixtures + "/encrypted-open.pdf", hits, out.string());
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(highlightedWords(out), std::vector<std::string>{"1:kiwi"});
}

TEST_F(PdfHitsTest, EnginePdfHighlightWritesTheCopyIntoTheWorkFolderAndRecordsIt) {
  EngineStartInfo start{};
  start.structSize = sizeof start;
  std::strcpy(start.privateDir, (folder_ / "work").c_str());
  int16_t status = -1;
  EngineStart(&start, &status);
  ASSERT_EQ(status, 0);

  int32_t handle = EngineNewResults(2048, 0);
  ASSERT_GT(handle, 0);
  std::string original = kFixtures + "/report.pdf";
  ASSERT_TRUE(storeResults(handle, {StoredResult{1, 10, original, "Café Orchard Report", {4, 63}}}));
  ASSERT_EQ(EnginePdfHighlight(handle, 0, 0), 0);

  std::ifstream record(folder_ / "tmp" / "~dtpdf.tmp");
  std::string recordedOriginal, copy;
  std::getline(record, recordedOriginal);
  std::getline(record, copy);
  EXPECT_EQ(recordedOriginal, original);
  EXPECT_EQ(fs::path(copy).parent_path(), folder_ / "work");
  EXPECT_EQ(highlightedWords(copy), (std::vector<std::string>{"1:Orchard", "3:Kiwi"}));

  // Unknown items and documents that are no PDF write nothing.
  EXPECT_EQ(EnginePdfHighlight(handle, 1, 0), -1);
  EXPECT_EQ(EnginePdfHighlight(handle + 1000, 0, 0), -1);
  ASSERT_TRUE(storeResults(handle, {StoredResult{2, 10, kFixtures + "/report.docx", "", {4}},
                                    StoredResult{3, 10, kFixtures + "/encrypted-locked.pdf", "", {4}}}));
  EXPECT_EQ(EnginePdfHighlight(handle, 0, 0), -1);
  EXPECT_EQ(EnginePdfHighlight(handle, 1, 0), -1);
  EngineFreeResults(handle);
  EngineStop(&status);
}

// The copy's name is predictable and the record lies in the shared temporary folder: a link
// planted at either leads nowhere, and a work folder that others may write to gets no copy.
TEST_F(PdfHitsTest, TheCopyAndItsRecordAreNeverWrittenThroughALink) {
  EngineStartInfo start{};
  start.structSize = sizeof start;
  std::strcpy(start.privateDir, (folder_ / "work").c_str());
  int16_t status = -1;
  EngineStart(&start, &status);
  ASSERT_EQ(status, 0);
  int32_t handle = EngineNewResults(2048, 0);
  ASSERT_TRUE(storeResults(handle, {StoredResult{1, 10, kFixtures + "/report.pdf", "", {4}}}));
  ASSERT_EQ(EnginePdfHighlight(handle, 0, 0), 0);
  const fs::path record = folder_ / "tmp" / "~dtpdf.tmp";
  std::string copy;
  {
    std::ifstream in(record);
    std::getline(in, copy);
    std::getline(in, copy);
  }
  ASSERT_FALSE(copy.empty());

  const fs::path victim = folder_ / "victim";
  std::ofstream(victim) << "not to be touched\n";
  for (const fs::path& planted : {fs::path(copy), fs::path(copy + ".part"), record}) {
    fs::remove(planted);
    fs::create_symlink(victim, planted);
  }
  ASSERT_EQ(EnginePdfHighlight(handle, 0, 0), 0);
  std::ifstream in(victim);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "not to be touched");
  for (const fs::path& made : {fs::path(copy), record}) {
    SCOPED_TRACE(made.string());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(made)));
    EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_EQ(highlightedWords(copy), std::vector<std::string>{"1:Orchard"});

  // A work folder anyone may write to: nothing is written.
  fs::remove(copy);
  fs::permissions(folder_ / "work", fs::perms::all);
  EXPECT_EQ(EnginePdfHighlight(handle, 0, 0), -1);
  EXPECT_FALSE(fs::exists(copy));
  EngineFreeResults(handle);
  EngineStop(&status);
}

// The filter's road: a search given a result handle, then the highlight of item 0.
TEST_F(PdfHitsTest, SearchThenHighlightMarksTheWordsTheSearchFound) {
  EngineStartInfo start{};
  start.structSize = sizeof start;
  std::strcpy(start.privateDir, (folder_ / "work").c_str());
  int16_t status = -1;
  EngineStart(&start, &status);
  fs::path index = folder_ / "index";
  ASSERT_TRUE(kavra_test::indexFiles(index, {kFixtures + "/report.pdf", kFixtures + "/report.docx"}, true).ok);

  struct Case {
    const char* query;
    std::vector<std::string> highlighted;
  };
  const Case kCases[] = {
      {"kiwi", {"1:kiwi", "3:Kiwi"}},
      {"\"sao paulo\" or dog", {"2:São", "2:Paulo", "2:dog"}},
      {"watermelon w/3 split", {"1:split", "1:watermelon"}},
      {"orchard", {"1:Orchard"}},  // the title's "Orchard" has no place on a page
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.query);
    int32_t handle = EngineNewResults(2048, 0);
    std::vector<kavra_test::Found> found = kavra_test::searchIndex(index, c.query, "report.pdf", handle);
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(EnginePdfHighlight(handle, 0, 0), 0);
    EngineFreeResults(handle);
    std::ifstream record(folder_ / "tmp" / "~dtpdf.tmp");
    std::string original, copy;
    std::getline(record, original);
    std::getline(record, copy);
    EXPECT_EQ(original, found[0].path);
    EXPECT_EQ(highlightedWords(copy), c.highlighted);
  }
  EngineStop(&status);
}

// A PDF without a title of its own is titled by its first heading, the largest type on its
// first page, which stays text of the page too; one set all in one size goes by its name.
TEST_F(PdfHitsTest, APdfWithoutATitleIsTitledByItsFirstHeading) {
  fs::path index = folder_ / "index";
  ASSERT_TRUE(kavra_test::indexFiles(index, {kFixtures + "/notice.pdf", kFixtures + "/memo.pdf"}, true).ok);
  std::vector<kavra_test::Found> notice = kavra_test::searchIndex(index, "quince", "notice.pdf");
  ASSERT_EQ(notice.size(), 1u);
  EXPECT_EQ(notice[0].title, "Frost warning for the quince rows");
  EXPECT_EQ(kavra_test::WordsAt(notice[0].path).at(notice[0].hits),
            (std::vector<std::string>{"quince", "quince", "quince"}));  // in the title, the heading, the text
  std::vector<kavra_test::Found> memo = kavra_test::searchIndex(index, "medlar", "memo.pdf");
  ASSERT_EQ(memo.size(), 1u);
  EXPECT_EQ(memo[0].title, "memo.pdf");

  // The title's words have no place on the page: the heading's and the text's are marked.
  fs::path out = folder_ / "notice-hits.pdf";
  PdfHighlightResult result = writePdfHighlights(kFixtures + "/notice.pdf", notice[0].hits, out.string());
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(highlightedWords(out), (std::vector<std::string>{"1:quince", "1:quince"}));
}

}  // namespace
}  // namespace dtengine::formats
