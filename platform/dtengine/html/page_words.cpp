#include "platform/dtengine/html/page_words.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dtengine/html/html_file.h"
#include "platform/dtengine/text_reader.h"

namespace dtengine::html {

namespace {

struct LastPage {
  bool valid = false;
  PlacedPage page;
};

LastPage& lastPage() {
  thread_local LastPage last;
  return last;
}

// Collects the page's words as readDocumentWords does, and their ranges into `placed`
// when it is set: of every word, or with `only` of the words it keeps.
class PageWordsReader final : public TokenizingHandler {
 public:
  PageWordsReader(DocumentWords& doc, const TermSet* only, PlacedPage* placed)
      : builder_(doc, /*indexNumbers=*/true, only), placed_(placed), every_(!only),
        body_([this](const Word& word) { onWord(word); }) {
    tokenizer_ = &body_;
    if (placed_) placed_->everyWord = every_;
    // Only the query's words count as terms: the others need not even be reported.
    if (only) body_.reportOnlyLengths(only->lengths());
  }

  void title(std::string_view text) override { builder_.title(text); }

  // The document is full (kMaxWordsPerDocument): the rest of the page is not read.
  bool full() const { return full_ || body_.wordCount() > kMaxWordsPerDocument; }

  void finish() {
    body_.finish();
    builder_.finish(body_.wordCount());
  }

  bool truncated() const { return builder_.truncated() || body_.wordCount() > kMaxWordsPerDocument; }

 private:
  void onWord(const Word& word) {
    if (full_) return;
    const auto added = builder_.addBodyWord(word);
    if (added == DocumentWordsBuilder::Added::full) {
      full_ = true;
      return;
    }
    if (!placed_ || (!every_ && added != DocumentWordsBuilder::Added::term)) return;
    placed_->ranges.push_back({static_cast<uint32_t>(word.sourceBegin), static_cast<uint32_t>(word.sourceEnd)});
    if (!every_) placed_->ordinals.push_back(word.position - 1);
  }

  DocumentWordsBuilder builder_;
  PlacedPage* placed_;
  bool every_;
  Tokenizer body_;
  bool full_ = false;
};

}  // namespace

void TokenizingHandler::text(const TextPiece& piece, bool) {
  tokenizer_->feed(piece);
  word_open_ = true;
}

void TokenizingHandler::breakAt(uint64_t offset, bool) {
  if (!word_open_) return;
  TextPiece end;  // an empty piece that does not join: the open word ends here
  end.sourceBegin = end.sourceEnd = offset;
  tokenizer_->feed(end);
  word_open_ = false;
}

DocumentWords readPageWords(const std::string& path, const TermSet* only) {
  DocumentWords doc;
  doc.path = path;
  auto skip = [&](ExtractStatus status, std::string reason) {
    doc.status = status;
    doc.reason = std::move(reason);
    doc.terms.clear();
    return std::move(doc);
  };
  LastPage& last = lastPage();
  last.valid = false;
  last.page.ranges.clear();
  last.page.ordinals.clear();

  HtmlFile file;
  if (!file.open(path, kSearchedWholeFileBytes)) {
    const int error = file.openError();
    if (error == ENOENT || error == ENOTDIR) return skip(ExtractStatus::failed, "file not found");
    return skip(ExtractStatus::failed, error == 0 ? "not a file" : "unreadable file");
  }
  // A file named .htm that holds binary data is not indexed as garbage.
  if (!looksLikeText(file.head())) return skip(ExtractStatus::unsupported, "binary file");
  // Ranges of a UTF-16 page would count bytes of its converted text.
  const bool keep = file.inMemory() && !file.encoding().utf16;
  PageWordsReader reader(doc, only, keep ? &last.page : nullptr);
  const HtmlFile::LexResult result = file.lex(reader, [&reader] { return reader.full(); });
  switch (result) {
    case HtmlFile::LexResult::ok: break;
    case HtmlFile::LexResult::stopped:
      doc.status = ExtractStatus::partial;
      doc.reason = "stopped";
      break;
    case HtmlFile::LexResult::readError:
      doc.status = ExtractStatus::partial;
      doc.reason = "read error";
      break;
  }
  if (reader.truncated()) {
    doc.status = ExtractStatus::partial;
    doc.reason = "too many words: the rest is not indexed";
  }
  reader.finish();
  if (keep && result == HtmlFile::LexResult::ok) {
    last.page.bytes = file.releaseBytes();
    last.page.titleWords = doc.titleWords;
    last.page.bodyWords = doc.words - doc.titleWords;
    last.valid = true;
  } else {
    last.page.ranges.clear();
    last.page.ordinals.clear();
  }
  return doc;
}

const PlacedPage::Range* PlacedPage::find(uint32_t k) const {
  if (everyWord) return k < ranges.size() ? &ranges[k] : nullptr;
  const auto it = std::lower_bound(ordinals.begin(), ordinals.end(), k);
  return it != ordinals.end() && *it == k ? &ranges[static_cast<size_t>(it - ordinals.begin())] : nullptr;
}

const PlacedPage* placedPage(std::string_view bytes) {
  const LastPage& last = lastPage();
  if (!last.valid || last.page.bytes.size() != bytes.size()) return nullptr;
  if (!bytes.empty() && std::memcmp(last.page.bytes.data(), bytes.data(), bytes.size()) != 0) return nullptr;
  return &last.page;
}

void forgetPlacedPage() {
  LastPage& last = lastPage();
  last.valid = false;
  std::string().swap(last.page.bytes);
  std::vector<PlacedPage::Range>().swap(last.page.ranges);
  std::vector<uint32_t>().swap(last.page.ordinals);
}

}  // namespace dtengine::html
