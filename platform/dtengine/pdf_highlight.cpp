// Highlighted copies of PDF documents. The words are found again exactly as they were
// indexed (the reader module's readPdf, then the engine's tokenizer), so a hit position names
// the same word here; the module then adds one highlight annotation per hit word and saves
// the copy.
#include "platform/dtengine/pdf_highlight.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/dtengine/abi_guard.h"
#include "platform/dtengine/dtengine.h"
#include "platform/dtengine/engine_state.h"
#include "platform/dtengine/reader_module.h"
#include "platform/dtengine/result_store.h"
#include "platform/dtengine/tokenizer.h"

namespace dtengine {
namespace {

namespace fs = std::filesystem;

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
  const std::vector<PdfMark>& marks() const { return marks_; }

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
    PdfMark mark;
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
  std::vector<PdfMark> marks_;
};

// Where EnginePdfHighlight puts the copy of a document: one name per original, so that
// opening the same document again replaces its copy instead of piling up files.
fs::path copyPathFor(const std::string& original) {
  fs::path folder = engineWorkFolder();
  char tag[17];
  snprintf(tag, sizeof tag, "%016zx", std::hash<std::string>{}(original));
  return folder / (fs::path(original).stem().string() + "-hits-" + tag + ".pdf");
}

// Whether folder is this user's alone, made (mode 0700) when missing: a user who could write
// in it could put a link where the copy goes, or read or change the copy.
bool isPrivateFolder(const fs::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    std::error_code ignored;
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ignored);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (::lstat(folder.c_str(), &info) != 0) return false;
  }
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & S_IWOTH) == 0 &&
         ((info.st_mode & S_IWGRP) == 0 || info.st_gid == ::getegid());
}

// Writes the record through a file of its own, made anew, so that a reader never sees half
// of it and a link planted in the shared temporary folder leads nowhere. An earlier record
// of another user's stays theirs: the rename fails.
bool recordCopy(const std::string& original, const fs::path& copy) {
  std::error_code error;
  fs::path record = fs::temp_directory_path(error) / kPdfHitsRecordName;
  if (error) return false;
  std::string temporary = record.string() + ".XXXXXX";
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // O_EXCL, mode 0600
  if (fd < 0) return false;
  const std::string text = original + '\n' + copy.string() + '\n';
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  written = ::close(fd) == 0 && written;
  if (written && ::rename(temporary.c_str(), record.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

}  // namespace

PdfHighlightResult writePdfHighlights(const std::string& pdfPath, std::span<const int32_t> hits,
                                      const std::string& outPath) {
  PdfHighlightResult result;
  std::string error;
  const ReaderModule* module = readerModule(&error);
  if (module == nullptr) {
    result.error = error;
    return result;
  }
  HitBoxes boxes(hits);
  ExtractResult read = module->readPdf(pdfPath, boxes, nullptr, boxes.glyphs());
  boxes.finish();
  if (read.status == ExtractStatus::failed || read.status == ExtractStatus::unsupported) {
    result.error = read.reason;
    return result;
  }
  return module->annotatePdf(pdfPath, boxes.marks(), outPath);
}

}  // namespace dtengine

extern "C" DTENGINE_EXPORT int32_t EnginePdfHighlight(int32_t handle, int32_t item, int32_t flags) {
  (void)flags;
  return dtengine::abiGuard<int32_t>(-1, [&]() -> int32_t {
    namespace fs = std::filesystem;
    std::optional<dtengine::StoredResult> found = dtengine::storedResult(handle, item);
    if (!found) return -1;
    fs::path copy = dtengine::copyPathFor(found->path);
    if (!dtengine::isPrivateFolder(copy.parent_path())) return -1;
    if (!dtengine::writePdfHighlights(found->path, found->hits, copy.string()).ok) return -1;
    return dtengine::recordCopy(found->path, copy) ? 0 : -1;
  });
}
