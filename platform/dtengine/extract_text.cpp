#include <cctype>

#include "platform/dtengine/document_words.h"
#include "platform/dtengine/encoding.h"
#include "platform/dtengine/engine_core.h"

namespace dtengine {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

class TextSink final : public ExtractSink {
 public:
  explicit TextSink(size_t maxBytes) : max_bytes_(maxBytes) {}

  void title(std::string_view text) override {
    if (title_.empty()) title_.assign(text.substr(0, 4096));
  }
  void property(std::string_view, std::string_view) override {}
  void piece(const TextPiece& piece) override {
    if (max_bytes_ == 0 || full()) return;
    std::string_view text = piece.text;
    if (!text.empty() && !text_.empty() && !joined_ && !isBlank(text_.back()) && !isBlank(text.front())) text_ += ' ';
    text_.append(text.substr(0, max_bytes_ + 4 - std::min(text_.size(), max_bytes_ + 4)));
    joined_ = piece.joinsNext;
  }
  // With no room for text, only the title is wanted: stop as soon as it is known.
  bool stopRequested() override { return max_bytes_ == 0 ? !title_.empty() : full(); }

  std::string takeText() {
    if (text_.size() > max_bytes_) text_.resize(utf8CompletePrefix(std::string_view(text_).substr(0, max_bytes_)));
    return std::move(text_);
  }
  const std::string& ownTitle() const { return title_; }

 private:
  bool full() const { return text_.size() > max_bytes_; }

  size_t max_bytes_;
  std::string text_;
  std::string title_;
  bool joined_ = false;
};

}  // namespace

ExtractedText extractPlainText(const std::string& path, size_t maxBytes) {
  ExtractedText out;
  const FormatReader* reader = findReader(path);
  if (!reader) {
    out.reason = "unknown binary file or unreadable file";
    return out;
  }
  TextSink sink(maxBytes);
  ExtractResult result = reader->extract(path, sink);
  out.ok = result.status == ExtractStatus::ok || result.status == ExtractStatus::partial;
  out.reason = result.reason;
  out.text = sink.takeText();
  bool ownTitle = sink.ownTitle().find_first_not_of(" \t\r\n\f") != std::string::npos;
  out.title = ownTitle ? sink.ownTitle() : fileNameOf(path);
  return out;
}

}  // namespace dtengine
