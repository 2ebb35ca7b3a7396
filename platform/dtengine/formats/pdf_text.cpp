// PDF text through poppler-cpp: the words of each page in poppler's reading order, each with
// its box, so that a hit position can be turned back into a place on a page.
#include <poppler-document.h>
#include <poppler-page.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/dtengine/encoding.h"
#include "platform/dtengine/formats/formats.h"

namespace dtengine::formats {
namespace {

std::string utf8(const poppler::ustring& text) {
  poppler::byte_array bytes = text.to_utf8();
  return std::string(bytes.begin(), bytes.end());
}

PageBox boxOf(const poppler::rectf& r) { return {r.left(), r.top(), r.right(), r.bottom()}; }

// Poppler splits a word in two where the font changes ("water" bold, "melon" plain) and
// marks neither with a following space. Such halves touch on one line; the last word of a
// line has no space after it either, but the next word starts elsewhere.
bool continuesWord(const poppler::text_box& word, const poppler::text_box& next) {
  if (word.has_space_after()) return false;
  poppler::rectf a = word.bbox(), b = next.bbox();
  double height = std::max(a.height(), b.height());
  double overlap = std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top());
  double gap = b.left() - a.right();
  return height > 0 && overlap > 0.5 * height && gap > -0.2 * height && gap < 0.15 * height;
}

size_t codePoints(std::string_view utf8Text) {
  return static_cast<size_t>(std::count_if(utf8Text.begin(), utf8Text.end(),
                                           [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
}

void fillGlyphBoxes(const poppler::text_box& word, std::string_view text, std::vector<PageBox>& boxes) {
  boxes.clear();
  size_t count = codePoints(text);
  for (size_t i = 0; i < count; ++i) {
    poppler::rectf r = word.char_bbox(i);
    if (r.width() <= 0 && r.height() <= 0) {  // poppler has fewer glyphs than code points
      boxes.clear();
      return;
    }
    boxes.push_back(boxOf(r));
  }
}

// Entries of the document information dictionary that are not the author's own properties:
// the core ones go out by their names above, the rest describe the file.
bool isStandardInfoKey(std::string_view key) {
  static constexpr std::string_view kStandard[] = {"Title",   "Author",       "Subject", "Keywords",
                                                   "Creator", "Producer",     "CreationDate",
                                                   "ModDate", "Trapped"};
  return std::find(std::begin(kStandard), std::end(kStandard), key) != std::end(kStandard);
}

// Any other entry with a text value is a custom property (/Type (Fruit), /Year (2003)).
// Poppler gives the key's bytes as the file spells them; UTF-8 is the usual choice.
void deliverCustomInfo(const poppler::document& doc, ExtractSink& sink) {
  for (const std::string& key : doc.info_keys()) {
    if (key.empty() || isStandardInfoKey(key)) continue;
    std::string value = utf8(doc.info_key(key));
    if (value.empty()) continue;  // not a text string: a number, a name, a dictionary
    std::string name = isValidUtf8(key) ? key : toUtf8(key, Charset::windows1252);
    sink.property(lowerAscii(name), value);
  }
}

// A title for a PDF whose document information has none: its first heading, the first run of
// words on the first page set in its largest type, when that type stands out from the text
// around it (a page all in one size has no heading). Empty when there is none.
std::string headingTitle(const std::vector<poppler::text_box>& words) {
  constexpr size_t kMaxTitleWords = 24;
  std::vector<double> sizes;
  for (const poppler::text_box& word : words)
    if (word.has_font_info() && word.get_font_size() > 0) sizes.push_back(word.get_font_size());
  if (sizes.size() < 2) return {};
  double largest = *std::max_element(sizes.begin(), sizes.end());
  std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2), sizes.end());
  double median = sizes[sizes.size() / 2];
  if (largest < 1.15 * median) return {};
  auto isHeading = [&](const poppler::text_box& word) {
    return word.has_font_info() && std::fabs(word.get_font_size() - largest) <= 0.05 * largest;
  };
  auto first = std::find_if(words.begin(), words.end(), isHeading);
  std::string title;
  size_t count = 0;
  for (auto it = first; it != words.end() && isHeading(*it) && count < kMaxTitleWords; ++it, ++count) {
    std::string text = utf8(it->text());
    if (text.empty()) continue;
    if (!title.empty() && it != first && !continuesWord(*(it - 1), *it)) title += ' ';
    title += text;
  }
  return title;
}

bool isBlank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f") == std::string_view::npos; }

class PdfReader final : public FormatReader {
 public:
  bool handlesExtension(std::string_view extension) const override { return extension == "pdf"; }
  bool sniff(std::string_view head) const override { return head.starts_with("%PDF-"); }
  ExtractResult extract(const std::string& path, ExtractSink& sink) const override {
    return readPdf(path, sink);
  }
};

// A one-page PDF with nothing on its page.
std::string emptyPdf() {
  const char* objects[] = {"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                           "<</Type/Page/Parent 2 0 R/MediaBox[0 0 10 10]>>"};
  std::string pdf = "%PDF-1.4\n";
  std::string xref = "xref\n0 4\n0000000000 65535 f \n";
  for (int i = 0; i < 3; ++i) {
    char entry[24];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", pdf.size());
    xref += entry;
    pdf += std::to_string(i + 1) + " 0 obj " + objects[i] + " endobj\n";
  }
  size_t start = pdf.size();
  return pdf + xref + "trailer <</Size 4/Root 1 0 R>>\nstartxref\n" + std::to_string(start) + "\n%%EOF\n";
}

// Once per process, before the first document: poppler reports every oddity of a damaged
// file on stderr (the status says enough), and it makes its colour profiles when it reads
// its first page, without a lock, so two threads reading their first pages at once could
// both install them and corrupt the heap. One empty page read here makes them first.
void preparePoppler() {
  static std::once_flag once;
  std::call_once(once, [] {
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    std::string bytes = emptyPdf();
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    std::unique_ptr<poppler::page> page(doc ? doc->create_page(0) : nullptr);
    if (page) page->text_list();
  });
}

}  // namespace

ExtractResult readPdf(const std::string& path, ExtractSink& sink, PdfInfo* info,
                      std::vector<PageBox>* glyphBoxes) {
  preparePoppler();

  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
  if (!doc) return {ExtractStatus::failed, "not a PDF file, or a damaged one"};
  if (doc->is_locked()) return {ExtractStatus::failed, "the PDF is encrypted and needs a password"};

  PdfInfo local;
  PdfInfo& meta = info != nullptr ? *info : local;
  meta = {utf8(doc->get_title()), utf8(doc->get_author()), utf8(doc->get_subject()),
          utf8(doc->get_keywords()), doc->pages()};
  // The first page is read before anything goes to the sink: without a title of its own, the
  // document's title is its first heading, and a title comes before the text.
  std::unique_ptr<poppler::page> firstPage(meta.pages > 0 ? doc->create_page(0) : nullptr);
  std::vector<poppler::text_box> firstWords;
  if (firstPage) firstWords = firstPage->text_list(poppler::page::text_list_include_font);
  if (!isBlank(meta.title)) {
    sink.title(meta.title);
    sink.property("title", meta.title);
  } else {
    meta.title.clear();
    if (std::string heading = headingTitle(firstWords); !heading.empty()) sink.title(heading);
  }
  if (!meta.author.empty()) sink.property("author", meta.author);
  if (!meta.subject.empty()) sink.property("subject", meta.subject);
  if (!meta.keywords.empty()) sink.property("keywords", meta.keywords);
  deliverCustomInfo(*doc, sink);

  bool damaged = false;
  for (int index = 0; index < meta.pages; ++index) {
    if (sink.stopRequested()) return {ExtractStatus::partial, "stopped"};
    std::unique_ptr<poppler::page> page(index == 0 ? firstPage.release() : doc->create_page(index));
    if (!page) {
      damaged = true;
      continue;
    }
    std::vector<poppler::text_box> words = index == 0 ? std::move(firstWords) : page->text_list();
    for (size_t i = 0; i < words.size(); ++i) {
      std::string text = utf8(words[i].text());
      TextPiece piece;
      piece.text = text;
      piece.page = index + 1;
      piece.box = boxOf(words[i].bbox());
      piece.joinsNext = i + 1 < words.size() && continuesWord(words[i], words[i + 1]);
      if (glyphBoxes != nullptr) fillGlyphBoxes(words[i], text, *glyphBoxes);
      sink.piece(piece);
    }
  }
  if (damaged) return {ExtractStatus::partial, "some pages of the PDF could not be read"};
  return {};
}

const FormatReader& pdfReader() {
  static const PdfReader reader;
  return reader;
}

}  // namespace dtengine::formats
