// Highlighted copies of PDF documents. The words are found again exactly as they were
// indexed (readPdf, then the engine's tokenizer), so a hit position names the same word here;
// poppler-glib then adds one highlight annotation per hit word and saves the copy.
#include <poppler.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/dtengine/abi_guard.h"
#include "platform/dtengine/dtengine.h"
#include "platform/dtengine/engine_state.h"
#include "platform/dtengine/formats/formats.h"
#include "platform/dtengine/result_store.h"
#include "platform/dtengine/tokenizer.h"

namespace dtengine::formats {
namespace {

namespace fs = std::filesystem;

// A highlighted word: on its page, one box per piece it touches (two when a font change
// split it), in points from the top left.
struct Mark {
  int32_t page = 0;
  std::vector<PageBox> boxes;
};

PageBox unite(const PageBox& a, const PageBox& b) {
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// Index of the code point that starts at byte offset in UTF-8 text.
size_t codePointIndex(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  return static_cast<size_t>(std::count_if(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset),
                                           [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
}

// Follows readPdf's pieces through the tokenizer and keeps the boxes of the hit words.
class HitBoxes : public ExtractSink {
 public:
  explicit HitBoxes(std::span<const int32_t> hits) : hits_(hits.begin(), hits.end()) {
    std::sort(hits_.begin(), hits_.end());
  }

  void title(std::string_view text) override { titleWords_ = countWords(text); }
  void property(std::string_view, std::string_view) override {}
  void piece(const TextPiece& piece) override {
    if (!body_)
      body_.emplace([this](const Word& word) { onWord(word); }, firstBodyPosition(titleWords_));
    pieces_[next_++] = {std::string(piece.text), piece.page, piece.box, glyphs_};
    body_->feed(piece);
  }

  void finish() {
    if (body_) body_->finish();
  }
  std::vector<PageBox>* glyphs() { return &glyphs_; }
  const std::vector<Mark>& marks() const { return marks_; }

 private:
  struct Seen {
    std::string text;
    int32_t page;
    PageBox box;
    std::vector<PageBox> glyphs;
  };

  // The part of a piece's box that the bytes [begin, end) of its text cover.
  static PageBox partOf(const Seen& piece, size_t begin, size_t end) {
    if (piece.glyphs.empty()) return piece.box;
    size_t first = codePointIndex(piece.text, begin), last = codePointIndex(piece.text, end);
    if (first >= last || last > piece.glyphs.size()) return piece.box;
    PageBox box = piece.glyphs[first];
    for (size_t i = first + 1; i < last; ++i) box = unite(box, piece.glyphs[i]);
    return box;
  }

  void onWord(const Word& word) {
    // Pieces before this word's first one are no longer needed.
    pieces_.erase(pieces_.begin(), pieces_.lower_bound(word.firstPiece));
    if (!std::binary_search(hits_.begin(), hits_.end(), static_cast<int32_t>(word.position))) return;
    Mark mark;
    for (uint64_t index = word.firstPiece; index <= word.lastPiece; ++index) {
      auto found = pieces_.find(index);
      if (found == pieces_.end()) continue;
      const Seen& piece = found->second;
      if (mark.page == 0) mark.page = piece.page;
      if (piece.page != mark.page) continue;
      size_t begin = index == word.firstPiece ? word.beginInFirst : 0;
      size_t end = index == word.lastPiece ? word.endInLast : piece.text.size();
      mark.boxes.push_back(partOf(piece, begin, end));
    }
    if (mark.page > 0 && !mark.boxes.empty()) marks_.push_back(std::move(mark));
  }

  std::vector<int32_t> hits_;
  uint32_t titleWords_ = 0;
  std::optional<Tokenizer> body_;
  std::map<uint64_t, Seen> pieces_;
  uint64_t next_ = 0;
  std::vector<PageBox> glyphs_;
  std::vector<Mark> marks_;
};

template <typename T>
struct Unref {
  void operator()(T* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, Unref<T>>;

std::string uriOf(const fs::path& path, std::string& error) {
  GError* failure = nullptr;
  char* uri = g_filename_to_uri(fs::absolute(path).c_str(), nullptr, &failure);
  if (uri == nullptr) {
    error = failure != nullptr ? failure->message : "bad path";
    if (failure != nullptr) g_error_free(failure);
    return {};
  }
  std::string result(uri);
  g_free(uri);
  return result;
}

// One highlight annotation for a mark. Annotation coordinates are PDF points from the
// bottom left of the page, so the top-left boxes are turned upside down.
void addHighlight(PopplerPage* page, const Mark& mark, PopplerDocument* doc) {
  double width = 0, height = 0;
  poppler_page_get_size(page, &width, &height);
  GArray* quads = g_array_new(FALSE, FALSE, sizeof(PopplerQuadrilateral));
  PopplerRectangle area{mark.boxes[0].x0, height - mark.boxes[0].y1, mark.boxes[0].x1, height - mark.boxes[0].y0};
  for (const PageBox& box : mark.boxes) {
    PopplerQuadrilateral quad;
    quad.p1 = {box.x0, height - box.y0};
    quad.p2 = {box.x1, height - box.y0};
    quad.p3 = {box.x0, height - box.y1};
    quad.p4 = {box.x1, height - box.y1};
    g_array_append_val(quads, quad);
    area = {std::min(area.x1, box.x0), std::min(area.y1, height - box.y1), std::max(area.x2, box.x1),
            std::max(area.y2, height - box.y0)};
  }
  GPtr<PopplerAnnot> annot(poppler_annot_text_markup_new_highlight(doc, &area, quads));
  g_array_unref(quads);
  PopplerColor yellow{65535, 65535, 0};
  poppler_annot_set_color(annot.get(), &yellow);
  poppler_page_add_annot(page, annot.get());
}

// Where EnginePdfHighlight puts the copy of a document: one name per original, so that
// opening the same document again replaces its copy instead of piling up files.
fs::path copyPathFor(const std::string& original) {
  fs::path folder = engineWorkFolder();
  char tag[17];
  snprintf(tag, sizeof tag, "%016zx", std::hash<std::string>{}(original));
  return folder / (fs::path(original).stem().string() + "-hits-" + tag + ".pdf");
}

// Writes the record through a temporary file, so a reader never sees half of it.
bool recordCopy(const std::string& original, const fs::path& copy) {
  fs::path record = fs::temp_directory_path() / kPdfHitsRecordName;
  fs::path temporary = record;
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << original << '\n' << copy.string() << '\n';
    if (!out) return false;
  }
  std::error_code error;
  fs::rename(temporary, record, error);
  return !error;
}

}  // namespace

PdfHighlightResult writePdfHighlights(const std::string& pdfPath, std::span<const int32_t> hits,
                                      const std::string& outPath) {
  PdfHighlightResult result;
  HitBoxes boxes(hits);
  ExtractResult read = readPdf(pdfPath, boxes, nullptr, boxes.glyphs());
  boxes.finish();
  if (read.status == ExtractStatus::failed || read.status == ExtractStatus::unsupported) {
    result.error = read.reason;
    return result;
  }

  std::string inUri = uriOf(pdfPath, result.error);
  fs::path temporary = outPath + ".part";
  std::string outUri = uriOf(temporary, result.error);
  if (inUri.empty() || outUri.empty()) return result;
  GError* failure = nullptr;
  GPtr<PopplerDocument> doc(poppler_document_new_from_file(inUri.c_str(), nullptr, &failure));
  if (!doc) {
    result.error = failure != nullptr ? failure->message : "cannot open the PDF";
    if (failure != nullptr) g_error_free(failure);
    return result;
  }
  for (const Mark& mark : boxes.marks()) {
    GPtr<PopplerPage> page(poppler_document_get_page(doc.get(), mark.page - 1));
    if (!page) continue;
    addHighlight(page.get(), mark, doc.get());
    ++result.highlighted;
  }
  if (!poppler_document_save(doc.get(), outUri.c_str(), &failure)) {
    result.error = failure != nullptr ? failure->message : "cannot write the copy";
    if (failure != nullptr) g_error_free(failure);
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return result;
  }
  std::error_code error;
  fs::rename(temporary, outPath, error);
  if (error) {
    result.error = error.message();
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace dtengine::formats

extern "C" DTENGINE_EXPORT int32_t EnginePdfHighlight(int32_t handle, int32_t item, int32_t flags) {
  (void)flags;
  return dtengine::abiGuard<int32_t>(-1, [&]() -> int32_t {
    namespace fs = std::filesystem;
    std::optional<dtengine::StoredResult> found = dtengine::storedResult(handle, item);
    if (!found) return -1;
    fs::path copy = dtengine::formats::copyPathFor(found->path);
    std::error_code error;
    fs::create_directories(copy.parent_path(), error);
    if (!dtengine::formats::writePdfHighlights(found->path, found->hits, copy.string()).ok) return -1;
    return dtengine::formats::recordCopy(found->path, copy) ? 0 : -1;
  });
}
