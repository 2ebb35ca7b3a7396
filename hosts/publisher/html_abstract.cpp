#include "hosts/publisher/html_abstract.h"

#include <exception>

#include "hosts/publisher/document_facts.h"
#include "platform/dtengine/extract.h"

namespace publisher {

namespace {

// A paragraph shorter than this is not enough of an abstract: the next one is added.
constexpr size_t kShortParagraph = 80;

// Gathers the candidates in the order of preference as the engine's reader walks the page.
// The pieces' text is what a browser shows (white space collapsed), so pieces are joined as
// they come; a line break ends a paragraph.
class AbstractSink final : public dtengine::ExtractSink {
 public:
  void title(std::string_view) override {}
  void property(std::string_view, std::string_view) override {}
  void piece(const dtengine::TextPiece& piece) override {
    if (piece.text.empty()) return;  // a word break between tags: the text says where blanks are
    if (piece.text == "\n") {
      endBlock();
      return;
    }
    const bool own = piece.zone == dtengine::TextZone::body;
    const bool paragraph = own && (piece.context & dtengine::kInParagraph);
    const Kind kind = !own ? Kind::none
                      : paragraph ? ((piece.context & dtengine::kInMain) ? Kind::mainParagraph : Kind::paragraph)
                                  : Kind::text;
    if (kind != kind_) endBlock();
    kind_ = kind;
    if (kind != Kind::none) block_ += piece.text;
  }
  bool stopRequested() override { return enough(gathered_[static_cast<int>(Kind::mainParagraph)]); }

  std::string best() {
    endBlock();
    for (const std::string& text : gathered_)
      if (!text.empty()) return TidyBlanks(text);
    return {};
  }

 private:
  // In order of preference; none: navigation, headings and the like.
  enum class Kind { mainParagraph, paragraph, text, none };

  static bool enough(const std::string& text) { return text.size() >= kShortParagraph; }

  void endBlock() {
    if (kind_ != Kind::none && TidyBlanks(block_).size() > 0) {
      std::string& gathered = gathered_[static_cast<int>(kind_)];
      if (!enough(gathered)) {
        if (!gathered.empty()) gathered += ' ';
        gathered += block_;
      }
    }
    block_.clear();
    kind_ = Kind::none;
  }

  std::string gathered_[3];
  std::string block_;
  Kind kind_ = Kind::none;
};

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::string ReadHtmlAbstractText(const std::string& path) {
  const dtengine::FormatReader* reader = dtengine::findReader(path);
  if (!reader) return {};
  AbstractSink sink;
  try {
    const dtengine::ExtractResult result = reader->extract(path, sink);
    if (result.status == dtengine::ExtractStatus::unsupported || result.status == dtengine::ExtractStatus::failed)
      return {};
  } catch (const std::exception&) {
    return {};
  }
  return sink.best();
}

std::string CutAtWord(std::string_view text, size_t characters) {
  // The byte where character number `characters` starts, if the text goes that far.
  auto byteOf = [text](size_t wanted) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if (IsContinuation(static_cast<unsigned char>(text[i]))) continue;
      if (count++ == wanted) return i;
    }
    return text.size();
  };
  if (characters == 0) return {};
  if (byteOf(characters) == text.size()) return std::string(text);
  // One character goes to the ellipsis.
  size_t end = byteOf(characters - 1);
  const size_t blank = text.rfind(' ', end);
  // A word boundary, unless the text is one long word (a URL, say).
  if (blank != std::string_view::npos && blank > end / 2) end = blank;
  std::string out(text.substr(0, end));
  while (!out.empty() && (out.back() == ' ' || out.back() == ',' || out.back() == ';' || out.back() == ':'))
    out.pop_back();
  return out + "\xE2\x80\xA6";  // "…"
}

}  // namespace publisher
