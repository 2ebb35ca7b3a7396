// Word, PowerPoint and PDF documents indexed and searched through the engine's C interface:
// titles and text are found, and hit positions name the right words.
#include <gtest/gtest.h>

#include "tests/dtengine_formats/engine_support.h"

namespace kavra_test {
namespace {

// Kept in byte order of the names: FindsEveryFormatByItsTitle sorts what it finds and compares it
// with this list as it stands, so a new entry must go in at its sorted place and its document must
// contain "orchard".
const std::vector<std::string> kGoodDocuments = {"report.doc", "report.docx", "report.odt", "report.pdf",
                                                 "slides.odp", "slides.ppt",  "slides.pptx"};

// Builds one index of the good documents before the first test and shares it with the whole suite;
// the tests only search it, so they can run in any order.
class DocumentSearch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new fs::path(freshFolder("search"));
    std::vector<std::string> files;
    for (const std::string& name : kGoodDocuments) files.push_back(kFixtures + "/" + name);
    run_ = new IndexRun(indexFiles(*folder_ / "index", files, true));
  }
  // The folder goes from the disk first, while folder_ still holds its path; the index lies inside
  // it and goes with it.
  static void TearDownTestSuite() {
    fs::remove_all(*folder_);
    delete folder_;
    delete run_;
  }
  static fs::path index() { return *folder_ / "index"; }

  static fs::path* folder_;
  static IndexRun* run_;
};
fs::path* DocumentSearch::folder_ = nullptr;
IndexRun* DocumentSearch::run_ = nullptr;

TEST_F(DocumentSearch, FindsTitleAndTextOfEveryFormatWithHitsOnTheRightWords) {
  // Indexing is checked here, not in the set-up, so a failed run ends the test before the searches
  // would fail one by one.
  ASSERT_TRUE(run_->ok);
  EXPECT_TRUE(run_->skipped.empty());
  struct Case {
    const char* file;
    const char* query;
    // Spelled as in the document and in order of position: "kiwi" expects "kiwi" and then "Kiwi",
    // and "sao paulo" gives two entries, one for each word of the phrase.
    std::vector<std::string> words;  // the document's words at the reported hit positions
  };
  const Case kCases[] = {
      {"report.doc", "cafe", {"Café"}},                       // the title comes first
      {"report.doc", "zurich", {"Zürich"}},
      {"report.doc", "plum and cherry", {"plum", "cherry"}},  // table cells
      {"report.docx", "kiwi", {"kiwi", "Kiwi"}},
      {"report.docx", "watermelon", {"watermelon"}},          // one word across two runs
      {"report.pdf", "brulee", {"brûlée"}},
      {"report.pdf", "москва", {"Москва"}},
      {"report.pdf", "sao paulo", {"São", "Paulo"}},
      {"report.pdf", "year", {"year"}},                       // poppler's word is "year."
      {"slides.ppt", "harvest slides", {"Harvest", "Slides"}},
      {"slides.ppt", "growers", {"growers"}},                 // speaker notes
      {"slides.ppt", "plum jam", {"plum", "jam"}},            // a text box off the layout
      {"slides.pptx", "thank w/2 pickers", {"Thank", "pickers"}},
      {"slides.pptx", "facade", {"façade"}},
      {"report.odt", "watermelon", {"watermelon"}},
      {"report.odt", "plum and cherry", {"plum", "cherry"}},
      {"slides.odp", "growers", {"growers"}},
  };
  const std::map<std::string, std::string> kTitles = {
      {"report.doc", "Café Orchard Report"}, {"report.docx", "Café Orchard Report"},
      {"report.odt", "Café Orchard Report"}, {"report.pdf", "Café Orchard Report"},
      {"slides.odp", "Harvest Slides"},      {"slides.ppt", "Harvest Slides"},
      {"slides.pptx", "Harvest Slides"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.query);
    // The reports share their text, so the search is narrowed to the case's file; otherwise
    // "zurich" would match several documents.
    std::vector<Found> found = searchIndex(index(), c.query, c.file);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].title, kTitles.at(c.file));
    // Turns the positions back into words of the file: a count that slips by one between indexing
    // and reading names a neighbouring word and fails here.
    EXPECT_EQ(WordsAt(found[0].path).at(found[0].hits), c.words);
  }
}

TEST_F(DocumentSearch, FindsEveryFormatByItsTitle) {
  std::vector<std::string> names;
  // Searches the whole index. The slides are titled "Harvest Slides" and match through "Orchard
  // overview" in their text.
  for (const Found& f : searchIndex(index(), "orchard")) names.push_back(fs::path(f.path).filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, kGoodDocuments);
}

// Damaged documents: skipped with a reason (report 3011), or indexed with what they held.
TEST(DamagedDocumentSearch, SkipsWithAReasonOrIndexesWhatCouldBeRead) {
  fs::path folder = freshFolder("damaged");
  std::vector<std::string> files;
  for (const char* name : {"truncated.doc", "bad-record.ppt", "missing-slide.pptx", "inflates.docx",
                           "zip-bomb.docx", "deep.docx", "encrypted-open.pdf", "encrypted-locked.pdf",
                           "pages-1000.pdf"})
    files.push_back(kFixtures + "/" + name);
  IndexRun run = indexFiles(folder / "index", files, true);
  ASSERT_TRUE(run.ok);
  // Compared whole, so the reasons' wording and the order count too: the refused files come in the
  // order they were given.
  EXPECT_EQ(run.skipped, (std::vector<std::string>{
                             kFixtures + "/truncated.doc: not an OLE2 compound file, or a damaged one",
                             kFixtures + "/zip-bomb.docx: the document expands past 64 MB with no text before that",
                             kFixtures + "/deep.docx: the document's XML nests deeper than 1000 levels",
                             kFixtures + "/encrypted-locked.pdf: the PDF is encrypted and needs a password"}));
  // Nine files less the four skipped; partly read documents count as indexed.
  EXPECT_EQ(run.documentsInIndex, 5);

  struct Case {
    const char* file;
    const char* query;
    // Counts words, not occurrences: "banana shipping" found once makes 2.
    size_t hits;
  };
  // "pickers" stands in the notes of the last slide, so its hit shows that reading went on past
  // the missing one.
  const Case kCases[] = {
      {"bad-record.ppt", "banana shipping", 2},
      {"missing-slide.pptx", "pickers", 1},
      {"inflates.docx", "inflated", 1},
      {"encrypted-open.pdf", "watermelon", 1},
      {"pages-1000.pdf", "zurich", 1000},  // once on each page
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    std::vector<Found> found = searchIndex(folder / "index", c.query, c.file);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].hits.size(), c.hits);
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace kavra_test
