#include "platform/dtengine/formats/formats.h"
#include "platform/dtengine/formats/zip_package.h"

#include <glib-object.h>
#include <gtest/gtest.h>

#include "tests/dtengine_formats/engine_support.h"

#include <cstdlib>
#include <filesystem>
#include <latch>
#include <thread>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace dtengine::formats {
namespace {

namespace fs = std::filesystem;
const std::string kFixtures = KAVRA_FIXTURES;

// Records what a reader delivers; text() joins the pieces with a space unless a piece says
// it continues, so a word cut between two pieces shows up as two words.
class CollectingSink : public ExtractSink {
 public:
  explicit CollectingSink(size_t stopAfterPieces = SIZE_MAX) : stopAfter_(stopAfterPieces) {}
  void title(std::string_view text) override { title_ = text; }
  void property(std::string_view name, std::string_view value) override {
    properties_[std::string(name)] = value;
  }
  void piece(const TextPiece& piece) override {
    pieces_.push_back({std::string(piece.text), piece.page, piece.box});
    joined_ += std::string(piece.text) + (piece.joinsNext ? "" : " ");
  }
  bool stopRequested() override { return pieces_.size() >= stopAfter_; }

  // The text with runs of blanks made one space.
  std::string text() const {
    std::string out;
    for (char c : joined_) {
      if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
      out += c;
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }

  struct Piece {
    std::string text;
    int32_t page;
    PageBox box;
  };
  std::string title_;
  std::map<std::string, std::string> properties_;
  std::vector<Piece> pieces_;

 private:
  size_t stopAfter_;
  std::string joined_;
};

const FormatReader& readerFor(const std::string& name) {
  std::string extension = name.substr(name.rfind('.') + 1);
  for (const FormatReader* reader : {&wordBinaryReader(), &powerPointBinaryReader(), &wordXmlReader(),
                                     &powerPointXmlReader(), &openDocumentReader(), &pdfReader()})
    if (reader->handlesExtension(extension)) return *reader;
  throw std::runtime_error("no reader for " + name);
}

ExtractResult extract(const std::string& path, CollectingSink& sink) {
  return readerFor(path).extract(path, sink);
}

const char* const kReportText =
    "Orchard Report The kiwi harvest in Zürich was early this year. Crème brûlée and a naïve "
    "façade are words with accents. Greek Αθήνα and Russian Москва travel well. A split "
    "watermelon stays one word. Banana shipments left São Paulo in spring. plum cherry The "
    "quick brown fox jumps over the lazy dog. Apple and pear trees closed the season. Kiwi "
    "again at the very end.";
// Poppler reads the table's second cell after the paragraph beside it.
const char* const kReportPdfText =
    "Orchard Report The kiwi harvest in Zürich was early this year. Crème brûlée and a naïve "
    "façade are words with accents. Greek Αθήνα and Russian Москва travel well. A split "
    "watermelon stays one word. Banana shipments left São Paulo in spring. plum The quick "
    "brown fox jumps over the lazy dog. cherry Apple and pear trees closed the season. Kiwi "
    "again at the very end.";
// Slides in order, each followed by its notes; the loose text box of slide 2 included.
const char* const kSlidesText =
    "Orchard overview Kiwi vines in Zürich Crème brûlée for the façade Speaker reminder: greet "
    "the growers Banana shipping Crates left São Paulo Loose box about plum jam Mention the "
    "Москва order Season closing Apple and pear trees rest Thank the pickers";

TEST(FormatReaders, DeliverTitlePropertiesAndTextInReadingOrder) {
  struct Case {
    const char* file;
    const char* title;
    const char* subject;
    const char* keywords;
    const char* text;
  };
  const Case kCases[] = {
      {"report.doc", "Café Orchard Report", "Orchard harvest", "fruit, season", kReportText},
      {"report.docx", "Café Orchard Report", "Orchard harvest", "fruit season", kReportText},
      {"report.pdf", "Café Orchard Report", "Orchard harvest", "fruit, season", kReportPdfText},
      {"encrypted-open.pdf", "Café Orchard Report", "Orchard harvest", "fruit, season", kReportPdfText},
      {"slides.ppt", "Harvest Slides", "Orchard season", "fruit", kSlidesText},
      {"slides.pptx", "Harvest Slides", "Orchard season", "fruit", kSlidesText},
      {"report.odt", "Café Orchard Report", "Orchard harvest", "fruit, season", kReportText},
      {"slides.odp", "Harvest Slides", "Orchard season", "fruit", kSlidesText},
      {"stock.ods", "Orchard Stock", "Crates in store", "fruit, stock",
       "Fruit Crates Kiwi from Zürich 42 Quince 7 Pears wait for autumn"},
      // The flat XML forms: the sources of the fixtures above.
      {"src/report.fodt", "Café Orchard Report", "Orchard harvest", "fruit, season", kReportText},
      {"src/slides.fodp", "Harvest Slides", "Orchard season", "fruit", kSlidesText},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    CollectingSink sink;
    ExtractResult result = extract(kFixtures + "/" + c.file, sink);
    EXPECT_EQ(result.status, ExtractStatus::ok) << result.reason;
    EXPECT_EQ(sink.title_, c.title);
    EXPECT_EQ(sink.properties_["title"], c.title);
    EXPECT_EQ(sink.properties_["author"], "Marta Nuñez");
    EXPECT_EQ(sink.properties_["subject"], c.subject);
    EXPECT_EQ(sink.properties_["keywords"], c.keywords);
    EXPECT_EQ(sink.text(), c.text);
  }
}

TEST(PdfReader, GivesEveryWordItsPageAndBox) {
  CollectingSink sink;
  ASSERT_EQ(extract(kFixtures + "/report.pdf", sink).status, ExtractStatus::ok);
  std::map<std::string, int> pageOf;
  for (const auto& piece : sink.pieces_) {
    SCOPED_TRACE(piece.text);
    EXPECT_GE(piece.page, 1);
    EXPECT_LE(piece.page, 3);
    // A4 in points, origin top left.
    EXPECT_LT(piece.box.x0, piece.box.x1);
    EXPECT_LT(piece.box.y0, piece.box.y1);
    EXPECT_GE(piece.box.x0, 0);
    EXPECT_LE(piece.box.x1, 596);
    EXPECT_LE(piece.box.y1, 842);
    pageOf.emplace(piece.text, piece.page);
  }
  EXPECT_EQ(pageOf["Zürich"], 1);
  EXPECT_EQ(pageOf["Banana"], 2);
  EXPECT_EQ(pageOf["Kiwi"], 3);
}

// Regression: poppler makes its colour profiles when it reads its first page, without a
// lock; the first PDFs of a process read on several threads at once could both install them
// and corrupt the heap (a publisher crashed so, now and then, reading titles on all cores).
// ThreadSanitizer (./run tsan) saw the race here; each test runs in a fresh process.
TEST(PdfReader, TheFirstPdfsOfAProcessReadSafelyOnManyThreadsAtOnce) {
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<std::string> texts(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      CollectingSink sink;
      start.arrive_and_wait();
      if (extract(kFixtures + "/report.pdf", sink).status == ExtractStatus::ok) texts[i] = sink.text();
    });
  for (auto& thread : threads) thread.join();
  ASSERT_FALSE(texts[0].empty());
  for (const std::string& text : texts) EXPECT_EQ(text, texts[0]);
}

TEST(PdfReader, ReadsAThousandPagesPageByPageAndStopsWhenAsked) {
  const std::string path = kFixtures + "/pages-1000.pdf";
  CollectingSink all;
  ASSERT_EQ(extract(path, all).status, ExtractStatus::ok);
  ASSERT_FALSE(all.pieces_.empty());
  EXPECT_EQ(all.pieces_.back().page, 1000);
  EXPECT_EQ(all.pieces_.size() % 1000, 0u);

  CollectingSink stopping(10);
  EXPECT_EQ(extract(path, stopping).status, ExtractStatus::partial);
  EXPECT_LT(stopping.pieces_.size(), all.pieces_.size() / 100);
}

// Damaged and refused documents: never a crash; a clear reason; what could be read is kept.
TEST(FormatReaders, DamagedDocumentsAreSkippedOrReadAsFarAsTheyGo) {
  struct Case {
    const char* file;
    ExtractStatus status;
    const char* reasonHas;
    const char* textHas;      // delivered despite the damage
    const char* textHasNot;   // lost with the damage
  };
  const Case kCases[] = {
      {"truncated.doc", ExtractStatus::failed, "OLE2", "", nullptr},
      {"bad-record.ppt", ExtractStatus::partial, "damaged", "Banana shipping", "Orchard overview"},
      {"missing-slide.pptx", ExtractStatus::partial, "missing",
       "Orchard overview Kiwi vines in Zürich", "Banana"},
      {"inflates.docx", ExtractStatus::partial, "64 MB", "Inflated start kiwi banana", nullptr},
      {"zip-bomb.docx", ExtractStatus::failed, "expands past 64 MB with no text", "", nullptr},
      {"deep.docx", ExtractStatus::failed, "nests deeper than 1000 levels", "", "kiwi"},
      {"encrypted.odt", ExtractStatus::failed, "encrypted and needs a password", "", nullptr},
      {"encrypted-locked.pdf", ExtractStatus::failed, "password", "", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    CollectingSink sink;
    ExtractResult result = extract(kFixtures + "/" + c.file, sink);
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.reason.find(c.reasonHas), std::string::npos) << result.reason;
    std::string text = sink.text();
    EXPECT_NE(text.find(c.textHas), std::string::npos);
    if (c.textHasNot != nullptr) {
      EXPECT_EQ(text.find(c.textHasNot), std::string::npos);
    }
  }
}

// Office keeps a password-protected .docx or .pptx in an OLE2 file, not in a zip.
TEST(WordXmlReader, SaysWhenAPackageIsAnEncryptedOle2File) {
  fs::path folder = kavra_test::freshFolder("ole2");
  fs::copy_file(kFixtures + "/report.doc", folder / "locked.docx", fs::copy_options::overwrite_existing);
  CollectingSink sink;
  ExtractResult result = extract((folder / "locked.docx").string(), sink);
  EXPECT_EQ(result.status, ExtractStatus::failed);
  EXPECT_EQ(result.reason, "the document is encrypted and needs a password");
  fs::remove_all(folder);
}

TEST(WordXmlReader, StopsInflatingAtTheBudget) {
  CollectingSink sink;
  extract(kFixtures + "/inflates.docx", sink);
  size_t bytes = 0;
  for (const auto& piece : sink.pieces_) bytes += piece.text.size();
  EXPECT_GT(bytes, 32u << 20);
  EXPECT_LE(bytes, kMaxInflatedBytes);
}

// The bounds are counted on the bytes: what is not mark-up does not nest.
TEST(ZipPackage, MeasuresDepthAndElementsOfXmlText) {
  struct Case {
    const char* xml;
    uint32_t depth;
    uint64_t elements;
  };
  const Case kCases[] = {
      {"<a><b/><b>t</b></a>", 2, 3},
      {"<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"<x>\">]><a/>", 0, 1},
      {"<a><!-- <b><b><b> --><![CDATA[<c><c>]]></a>", 1, 1},
      {"<a x='>' y=\"/>\"><b></b></a>", 2, 2},
      {"</a></a><a><a>", 2, 2},  // damaged: never below zero
      {"<a><b", 2, 2},           // cut inside a tag
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.xml);
    XmlShape shape = measureXml(c.xml);
    EXPECT_EQ(shape.depth, c.depth);
    EXPECT_EQ(shape.elements, c.elements);
  }
}

// Every good document cut short at many lengths: each cut is refused or read in part.
TEST(FormatReaders, SurviveEveryTruncation) {
  fs::path folder = kavra_test::freshFolder("truncations");
  for (const char* file : {"report.doc", "slides.ppt", "report.docx", "slides.pptx", "report.odt", "slides.odp",
                           "report.pdf"}) {
    std::ifstream in(kFixtures + "/" + file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    size_t step = std::max<size_t>(512, bytes.size() / 64);
    for (size_t length = 0; length < bytes.size(); length += step) {
      SCOPED_TRACE(std::string(file) + " cut at " + std::to_string(length));
      fs::path cut = folder / file;
      std::ofstream(cut, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(length));
      CollectingSink sink;
      ExtractResult result = extract(cut.string(), sink);
      if (result.status != ExtractStatus::ok) {
        EXPECT_FALSE(result.reason.empty());
      }
    }
  }
  fs::remove_all(folder);
}

// ---- the Word piece table, built by hand ---------------------------------------------------

// A minimal Word 97 file: a header whose piece table (in the "1Table" stream) maps the text
// to pieces of 8-bit and of UTF-16 text.
struct WordStreams {
  std::vector<uint8_t> document = std::vector<uint8_t>(4096, 0);
  std::vector<uint8_t> table;

  static void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { b[at] = v & 0xFF, b[at + 1] = v >> 8; }
  static void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    put16(b, at, v & 0xFFFF), put16(b, at + 2, v >> 16);
  }

  struct PieceText {
    std::u16string text;
    bool eightBit;
    uint32_t offset;  // where its bytes go in the document stream
  };

  explicit WordStreams(const std::vector<PieceText>& pieces) {
    put16(document, 0, 0xA5EC);
    put16(document, 2, 0x00C1);
    put16(document, 0x0A, 0x0200);  // the table is "1Table"
    put16(document, 32, 14);        // 14 shorts
    put16(document, 62, 22);        // 22 longs
    put16(document, 152, 93);       // 93 offset/length pairs
    uint32_t cp = 0;
    std::vector<uint32_t> cps{0};
    for (const PieceText& p : pieces) {
      for (size_t i = 0; i < p.text.size(); ++i) {
        if (p.eightBit) document.at(p.offset + i) = static_cast<uint8_t>(p.text[i]);
        else if (p.offset + 2 * i + 1 < document.size()) put16(document, p.offset + 2 * i, p.text[i]);
      }
      cp += static_cast<uint32_t>(p.text.size());
      cps.push_back(cp);
    }
    put32(document, 64 + 4 * 3, cp);  // characters of the main text
    uint32_t plcBytes = static_cast<uint32_t>(4 * cps.size() + 8 * pieces.size());
    table = {0x02, 0, 0, 0, 0};
    put32(table, 1, plcBytes);
    table.resize(5 + plcBytes);
    for (size_t i = 0; i < cps.size(); ++i) put32(table, 5 + 4 * i, cps[i]);
    for (size_t i = 0; i < pieces.size(); ++i) {
      uint32_t fc = pieces[i].eightBit ? (pieces[i].offset * 2) | 0x40000000u : pieces[i].offset;
      put32(table, 5 + 4 * cps.size() + 8 * i + 2, fc);
    }
    put32(document, 154 + 8 * 33, 0);                               // fcClx
    put32(document, 154 + 8 * 33 + 4, static_cast<uint32_t>(table.size()));  // lcbClx
  }

  WalkResult walk(CollectingSink& sink) const {
    TextBuilder out(&sink);
    return walkWordText(document, {}, table, out);
  }
};

TEST(WordTextWalk, JoinsEightBitAndUnicodePiecesAndDropsFieldCodes) {
  // "kiwi" is cut between the pieces; the field's instruction is not text, its result is.
  WordStreams streams({{u"Caf\u00E9 \u0093kiw", true, 1024},
                       {u"i\u201D w\u00F6rld \u0013 HYPERLINK \"x\" \u0014shown\u0015 soft\u001Fhyphen\r", false, 2048}});
  CollectingSink sink;
  WalkResult result = streams.walk(sink);
  EXPECT_EQ(result.status, ExtractStatus::ok) << result.reason;
  EXPECT_EQ(sink.text(), "Café \u201Ckiwi\u201D wörld shown softhyphen");
}

TEST(WordTextWalk, KeepsTheTextBeforeAPiecePastTheStream) {
  WordStreams streams({{u"before the damage ", true, 1024}, {u"lost text", false, 4090}});
  CollectingSink sink;
  WalkResult result = streams.walk(sink);
  EXPECT_EQ(result.status, ExtractStatus::partial);
  EXPECT_EQ(sink.text(), "before the damage los");  // three UTF-16 units fit
}

TEST(WordTextWalk, RefusesWhatIsNotAWord97Document) {
  struct Case {
    const char* name;
    size_t offset;
    uint16_t value;
    const char* reasonHas;
  };
  const Case kCases[] = {
      {"magic", 0, 0x1234, "not a Word document"},
      {"Word 95", 2, 0x0068, "Word 95"},
      {"encrypted", 0x0A, 0x0300, "encrypted"},
      {"header cut", 152, 10, "damaged"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WordStreams streams({{u"text", true, 1024}});
    WordStreams::put16(streams.document, c.offset, c.value);
    CollectingSink sink;
    WalkResult result = streams.walk(sink);
    EXPECT_EQ(result.status, ExtractStatus::failed);
    EXPECT_NE(result.reason.find(c.reasonHas), std::string::npos) << result.reason;
  }
}

// Without "Current User" the walker cannot find the current edit: it reads every text atom
// outside the masters instead.
TEST(PowerPointTextWalk, FallsBackToTheRecordTreeWithoutTheCurrentEdit) {
  OleDocument doc = readOleDocument(kFixtures + "/slides.ppt", {"PowerPoint Document"}, 1 << 20);
  ASSERT_TRUE(doc.error.empty());
  CollectingSink sink;
  TextBuilder out(&sink);
  WalkResult result = walkPowerPointText(doc.streams[0], {}, out);
  out.breakPiece();
  EXPECT_EQ(result.status, ExtractStatus::partial);
  std::string text = sink.text();
  EXPECT_NE(text.find("Orchard overview"), std::string::npos);
  EXPECT_NE(text.find("Thank the pickers"), std::string::npos);
  EXPECT_EQ(text.find("Click to edit"), std::string::npos);
}

// The value types a summary's dates and lists are read into are registered before any two
// readers can race to register them (libgsf does it lazily, without a lock; a publish of many
// Word files on all cores once freed the same block twice that way).
TEST(OleFile, RegistersLibgsfValueTypesBeforeTheFirstSummaryIsRead) {
  OleDocument doc = readOleDocument(kFixtures + "/no-such-file.doc", {"WordDocument"}, 1 << 20);
  EXPECT_FALSE(doc.error.empty());
  EXPECT_NE(g_type_from_name("GsfTimestamp"), G_TYPE_INVALID);
}

}  // namespace
}  // namespace dtengine::formats
