// The marked copy of an HTML page: EngineHighlightFile.
//
// Two steps over the file: the lexer and the engine's tokenizer find the byte ranges of the
// hit words (stopping as soon as the last hit is placed), then the file is copied with the
// mark-up inserted at those ranges. Only the ranges are kept, at most one per hit the caller
// gave, so memory does not grow with the page; a large page is streamed. When the page is
// the one the last folder search on this thread read (the filter searches its capture file,
// then marks it), the first step takes the ranges that search kept (page_words.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dtengine/abi_guard.h"
#include "platform/dtengine/dtengine.h"
#include "platform/dtengine/engine_core.h"
#include "platform/dtengine/html/html.h"
#include "platform/dtengine/html/html_file.h"
#include "platform/dtengine/html/page_words.h"
#include "platform/dtengine/tokenizer.h"

namespace dtengine {
namespace {

struct HitRange {
  uint64_t begin, end;
  int32_t position;  // the hit's word position
};

// Buffered writes to a descriptor. The buffer is the thread's, kept from one copy to the
// next (it never grows far past kFlushAt), so a copy costs no allocation; it is raw memory
// that writers fill through room() and commit(), so mark-up costs no per-piece checks.
class Output {
 public:
  explicit Output(int fd) : fd_(fd), buffer_(threadBuffer()) {}
  ~Output() {
    if (buffer_.capacity > 4 * kFlushAt) buffer_ = {};  // a long mark-up grew it: let it go
  }

  // At least `size` writable bytes at the end of what is buffered.
  char* room(size_t size) {
    if (size_ + size > buffer_.capacity) {
      const size_t capacity = std::max(size_ + size, std::max<size_t>(kFlushAt + 64 * 1024, 2 * buffer_.capacity));
      auto grown = std::make_unique_for_overwrite<char[]>(capacity);
      std::copy(buffer_.data.get(), buffer_.data.get() + size_, grown.get());
      buffer_.data = std::move(grown);
      buffer_.capacity = capacity;
    }
    return buffer_.data.get() + size_;
  }
  void commit(size_t size) { size_ += size; }
  void append(const char* data, size_t size) {
    std::copy(data, data + size, room(size));
    size_ += size;
  }

  bool flushIfFull() { return size_ < kFlushAt || flush(); }

  bool flush() {
    size_t done = 0;
    while (done < size_) {
      const ssize_t wrote = ::write(fd_, buffer_.data.get() + done, size_ - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return false;
      done += static_cast<size_t>(wrote);
    }
    size_ = 0;
    return true;
  }

 private:
  struct Buffer {
    std::unique_ptr<char[]> data;
    size_t capacity = 0;
  };
  static Buffer& threadBuffer() {
    thread_local Buffer buffer;
    return buffer;
  }

  static constexpr size_t kFlushAt = 256 * 1024;
  int fd_;
  Buffer& buffer_;
  size_t size_ = 0;
};

// Mark-up with the hit variables, cut once into literal text and variables.
class MarkupTemplate {
 public:
  explicit MarkupTemplate(std::string_view text) {
    static constexpr std::string_view kNames[] = {"%%ThisHit%%", "%%PrevHit%%", "%%NextHit%%"};
    size_t literal = 0;
    for (size_t at = text.find("%%"); at != std::string_view::npos; at = text.find("%%", at)) {
      int variable = -1;
      for (int v = 0; v < 3; ++v) {
        if (text.substr(at).starts_with(kNames[v])) variable = v;
      }
      if (variable < 0) {
        ++at;
        continue;
      }
      parts_.push_back({std::string(text.substr(literal, at - literal)), variable});
      at += kNames[variable].size();
      literal = at;
    }
    parts_.push_back({std::string(text.substr(literal)), -1});
    for (const Part& part : parts_) max_size_ += part.literal.size() + (part.variable >= 0 ? kMaxDigits : 0);
  }

  bool empty() const { return parts_.size() == 1 && parts_[0].literal.empty(); }

  // The mark-up of hit number `hit` (from 1) of `count`; the neighbours wrap around.
  void append(Output& out, size_t hit, size_t count) const {
    const size_t values[] = {hit, hit == 1 ? count : hit - 1, hit == count ? 1 : hit + 1};
    char* const start = out.room(max_size_);
    char* at = start;
    for (const Part& part : parts_) {
      at = std::copy(part.literal.begin(), part.literal.end(), at);
      if (part.variable >= 0) at = std::to_chars(at, at + kMaxDigits, values[part.variable]).ptr;
    }
    out.commit(static_cast<size_t>(at - start));
  }

 private:
  static constexpr size_t kMaxDigits = 20;  // of a size_t

  struct Part {
    std::string literal;  // text before the variable
    int variable;         // index into kNames; -1 after the last one
  };
  std::vector<Part> parts_;
  size_t max_size_ = 0;
};

// Walks the page's words and keeps the ranges of those at the hit positions.
class HitFinder final : public html::TokenizingHandler {
 public:
  // hits: ascending, no repeats, all > 0. titleWords: the page's title word count when a
  // first walk found the title after body words; unset: not known yet.
  HitFinder(const std::vector<int32_t>& hits, std::optional<uint32_t> titleWords)
      : hits_(hits), titleKnown_(titleWords.has_value()) {
    startTokenizer(firstBodyPosition(titleWords.value_or(0)));
  }

  void title(std::string_view text) override {
    titleWords_ = countWords(clipTitle(text));  // as the index counts them
    if (titleKnown_) return;
    titleKnown_ = true;
    // Title words come first: body words already numbered from 1 are numbered wrong.
    if (tokenizer_->wordCount() == 0) {
      startTokenizer(firstBodyPosition(titleWords_));
    } else {
      walkAgain_ = true;
    }
  }

  // Nothing more to learn: every hit is placed and no title can come to shift them.
  bool done() const { return walkAgain_ || (titleKnown_ && next_ >= hits_.size()); }
  bool walkAgain() const { return walkAgain_; }
  uint32_t titleWords() const { return titleWords_; }
  std::vector<HitRange>& ranges() { return ranges_; }

 private:
  void startTokenizer(uint32_t firstPosition) {
    body_.emplace([this](const Word& word) { onWord(word); }, firstPosition, Terms::none);
    tokenizer_ = &*body_;
  }

  void onWord(const Word& word) {
    while (next_ < hits_.size() && static_cast<uint32_t>(hits_[next_]) < word.position) ++next_;
    if (next_ < hits_.size() && static_cast<uint32_t>(hits_[next_]) == word.position) {
      ranges_.push_back({word.sourceBegin, word.sourceEnd, static_cast<int32_t>(word.position)});
      ++next_;
    }
  }

  const std::vector<int32_t>& hits_;
  std::optional<Tokenizer> body_;
  bool titleKnown_;
  bool walkAgain_ = false;
  uint32_t titleWords_ = 0;
  size_t next_ = 0;  // the first hit not yet passed
  std::vector<HitRange> ranges_;
};

// Copies the file with the mark-up around each range.
bool copyWithMarkup(const html::HtmlFile& file, const std::vector<HitRange>& ranges,
                    const MarkupTemplate& before, const MarkupTemplate& after, int outputFd) {
  Output out(outputFd);
  uint64_t position = 0;
  size_t next = 0;      // the range being marked
  bool inside = false;  // its before-mark-up is written, its after-mark-up not yet
  // Writes the mark-up due at `position`; ranges are ascending and do not overlap.
  auto markDue = [&] {
    while (next < ranges.size() && (inside ? ranges[next].end : ranges[next].begin) == position) {
      (inside ? after : before).append(out, next + 1, ranges.size());
      if (inside) ++next;
      inside = !inside;
    }
  };
  // Copies the next `size` bytes of the file, which are at `data`.
  auto copy = [&](const char* data, size_t size) {
    const uint64_t start = position, end = position + size;
    while (position < end) {
      markDue();
      uint64_t stop = std::min(end, position + html::kReadChunk);  // the buffer stays small
      if (next < ranges.size()) stop = std::min(stop, inside ? ranges[next].end : ranges[next].begin);
      out.append(data + (position - start), stop - position);
      position = stop;
      if (!out.flushIfFull()) return false;
    }
    return true;
  };
  if (file.inMemory()) {
    if (!copy(file.bytes().data(), file.bytes().size())) return false;
  } else {
    auto chunk = std::make_unique_for_overwrite<char[]>(html::kReadChunk);
    while (true) {
      const long got = file.readAt(position, chunk.get(), html::kReadChunk);
      if (got < 0) return false;
      if (got == 0) break;
      if (!copy(chunk.get(), static_cast<size_t>(got))) return false;
    }
  }
  markDue();
  // A range past the end: the file changed between the two steps.
  return next == ranges.size() && out.flush();
}

// Sorted, without repeats, the ones that can name a word.
std::vector<int32_t> hitPositions(std::span<const int32_t> hits) {
  std::vector<int32_t> positions;
  positions.reserve(hits.size());
  for (int32_t hit : hits) {
    if (hit > 0) positions.push_back(hit);
  }
  // A search gives them in order already.
  if (!std::is_sorted(positions.begin(), positions.end())) std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  return positions;
}

// The ranges of the hit words, from the words a search placed; nothing when a hit names a
// body word whose range that search did not keep (hits of another query).
std::optional<std::vector<HitRange>> placedRanges(const html::PlacedPage& page, const std::vector<int32_t>& positions) {
  std::vector<HitRange> ranges;
  const uint32_t first = firstBodyPosition(page.titleWords);
  for (int32_t hit : positions) {
    const auto position = static_cast<uint32_t>(hit);
    if (position < first) continue;  // a title word: never marked
    if (position - first >= page.bodyWords) break;  // past the last word
    const html::PlacedPage::Range* range = page.find(position - first);
    if (!range) return std::nullopt;
    ranges.push_back({range->begin, range->end, hit});
  }
  return ranges;
}

// The ranges of the hit words, from a walk over the page.
bool walkRanges(const html::HtmlFile& file, const std::vector<int32_t>& positions, std::vector<HitRange>& ranges) {
  std::optional<HitFinder> finder(std::in_place, positions, std::nullopt);
  auto walk = [&] { return file.lex(*finder, [&] { return finder->done(); }); };
  if (walk() == html::HtmlFile::LexResult::readError) return false;
  if (finder->walkAgain()) {
    const uint32_t titleWords = finder->titleWords();
    finder.emplace(positions, titleWords);
    if (walk() == html::HtmlFile::LexResult::readError) return false;
  }
  ranges = std::move(finder->ranges());
  return true;
}

// Joins each hit that goes on from the one before it (`joined`: a phrase occurrence, a query
// word the tokenizer split) to that one, when only spaces and punctuation stand between them:
// one mark for the run. Mark-up never spans a tag, a comment or a reference's neighbours
// cut apart, so any '<' between them keeps the two apart.
void joinRanges(const html::HtmlFile& file, std::span<const int32_t> joined, std::vector<HitRange>& ranges) {
  constexpr uint64_t kMaxGap = 64;
  if (joined.empty() || ranges.size() < 2) return;
  std::vector<HitRange> out;
  out.reserve(ranges.size());
  char gap[kMaxGap];
  for (const HitRange& range : ranges) {
    if (!out.empty() && out.back().position + 1 == range.position &&
        std::binary_search(joined.begin(), joined.end(), range.position) && range.begin >= out.back().end &&
        range.begin - out.back().end <= kMaxGap) {
      const uint64_t size = range.begin - out.back().end;
      std::string_view between;
      if (file.inMemory()) {
        between = std::string_view(file.bytes()).substr(out.back().end, size);
      } else if (file.readAt(out.back().end, gap, size) == static_cast<long>(size)) {
        between = std::string_view(gap, size);
      }
      if (between.size() == size && between.find('<') == std::string_view::npos) {
        out.back().end = range.end;
        out.back().position = range.position;
        continue;
      }
    }
    out.push_back(range);
  }
  ranges = std::move(out);
}

bool highlightFile(const html::HtmlFile& file, std::span<const int32_t> hits, std::span<const int32_t> joined,
                   std::string_view beforeHit, std::string_view afterHit, int outputFd) {
  // Only pages that are not UTF-16 are placed by a search.
  const html::PlacedPage* placed = file.inMemory() ? html::placedPage(file.bytes()) : nullptr;
  // The mark-up of a UTF-16 page would have to be converted too; we leave those unmarked.
  if (!placed && file.encoding().utf16) return false;

  const MarkupTemplate before(beforeHit), after(afterHit);
  const std::vector<int32_t> positions = hitPositions(hits);
  std::vector<HitRange> ranges;
  if (!positions.empty() && !(before.empty() && after.empty())) {
    std::optional<std::vector<HitRange>> found;
    if (placed) found = placedRanges(*placed, positions);
    if (found) ranges = std::move(*found);
    else if (!walkRanges(file, positions, ranges)) return false;
    joinRanges(file, joined, ranges);
  }
  return copyWithMarkup(file, ranges, before, after, outputFd);
}

bool sameFile(const char* a, const char* b) {
  struct stat first, second;
  return ::stat(a, &first) == 0 && ::stat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace

bool writeHighlightedHtml(const std::string& inputPath, std::span<const int32_t> hits,
                          std::string_view beforeHit, std::string_view afterHit, int outputFd,
                          std::span<const int32_t> joined) {
  html::HtmlFile file;
  return file.open(inputPath, html::kSearchedWholeFileBytes) && highlightFile(file, hits, joined, beforeHit, afterHit, outputFd);
}

}  // namespace dtengine

using namespace dtengine;

extern "C" DTENGINE_EXPORT void EngineHighlightFile(EngineHighlightJob* job, int16_t* status) {
  abiGuardStatus(status, [&] {
    if (!recordFits(job) || !recordFits(job->output)) return false;
    const EngineOutputSpec& output = *job->output;
    if (!job->inputPath || !output.outputPath || !*output.outputPath) return false;
    if (job->hitCount < 0 || (job->hitCount > 0 && !job->hits)) return false;
    if (job->inputFormat != 0 && job->inputFormat != ENGINE_INPUT_HTML) return false;
    if (output.outputFormat != 0 && output.outputFormat != ENGINE_OUTPUT_HTML) return false;

    html::HtmlFile input;
    if (!input.open(job->inputPath, html::kSearchedWholeFileBytes)) return false;
    // Truncating the output would destroy the input it is read from.
    if (sameFile(job->inputPath, output.outputPath)) return false;
    // A private output goes into a folder others may share: a name planted there, a
    // link above all, must not have its target written.
    const bool fresh = output.createMode == ENGINE_CREATE_PRIVATE;
    const int fd = fresh ? ::open(output.outputPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                         : ::open(output.outputPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // Hits a search on this thread handed out say which of them join into one mark.
    const std::vector<int32_t>* joined = joinedHitsOf(job->hits, job->hitCount);
    bool ok = highlightFile(input, std::span(job->hits, static_cast<size_t>(job->hitCount)),
                            joined ? std::span<const int32_t>(*joined) : std::span<const int32_t>(),
                            output.beforeHit ? output.beforeHit : "",
                            output.afterHit ? output.afterHit : "", fd);
    struct stat info;
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ok = ::close(fd) == 0 && ok;
    // No half-written copy is left behind for a caller to send.
    if (!ok && regular) ::unlink(output.outputPath);
    return ok;
  });
}
