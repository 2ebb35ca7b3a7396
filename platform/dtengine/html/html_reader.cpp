// The HTML format reader: the page's title, meta properties and text through the lexer.
#include <algorithm>
#include <cctype>

#include "platform/dtengine/encoding.h"
#include "platform/dtengine/html/html.h"
#include "platform/dtengine/html/html_file.h"
#include "platform/dtengine/text_reader.h"

namespace dtengine {
namespace {

// Turns what the lexer reports into the pieces of extract.h: breaks become pieces that end
// a word, and a line break for block elements (one per run of them).
class SinkAdapter final : public html::LexerHandler {
 public:
  explicit SinkAdapter(ExtractSink& sink) : sink_(sink) {}

  void text(const TextPiece& piece, bool) override {
    sink_.piece(piece);
    wordOpen_ = true;
    lineEmpty_ = false;
  }

  void breakAt(uint64_t offset, bool block) override {
    const bool newLine = block && !lineEmpty_;
    if (!newLine && !wordOpen_) return;
    TextPiece piece;
    piece.text = newLine ? "\n" : "";
    piece.sourceBegin = piece.sourceEnd = offset;
    sink_.piece(piece);
    wordOpen_ = false;
    if (newLine) lineEmpty_ = true;
  }

  void title(std::string_view text) override { sink_.title(text); }
  void meta(std::string_view name, std::string_view content) override {
    sink_.property(name, content);
  }

 private:
  ExtractSink& sink_;
  bool wordOpen_ = false;   // the last piece may end inside a word
  bool lineEmpty_ = true;   // no text since the last line break
};

class HtmlReader final : public FormatReader {
 public:
  bool handlesExtension(std::string_view extension) const override {
    return extension == "htm" || extension == "html";
  }
  bool sniff(std::string_view head) const override { return looksLikeHtml(head); }

  ExtractResult extract(const std::string& path, ExtractSink& sink) const override {
    html::HtmlFile file;
    if (!file.open(path)) return {ExtractStatus::failed, "unreadable file"};
    // A file named .htm that holds binary data is not indexed as garbage.
    if (!looksLikeText(file.head())) return {ExtractStatus::unsupported, "binary file"};
    SinkAdapter adapter(sink);
    switch (file.lex(adapter, [&sink] { return sink.stopRequested(); })) {
      case html::HtmlFile::LexResult::ok: return {};
      case html::HtmlFile::LexResult::stopped: return {ExtractStatus::partial, "stopped"};
      case html::HtmlFile::LexResult::readError: break;
    }
    return {ExtractStatus::partial, "read error"};
  }
};

}  // namespace

bool looksLikeHtml(std::string_view head) {
  if (!looksLikeText(head)) return false;
  std::string text;
  const ByteOrderMark mark = detectByteOrderMark(head);
  head = head.substr(mark.length, 2048);
  if (mark.charset == Charset::utf16le || mark.charset == Charset::utf16be) {
    text = toUtf8(head, mark.charset);
  } else {
    text = head.substr(0, 1024);
  }
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const size_t start = text.find_first_not_of(" \t\r\n\f");
  if (start == std::string::npos) return false;
  if (text.compare(start, 14, "<!doctype html") == 0) return true;
  for (std::string_view tag : {"<html", "<head", "<body", "<title"}) {
    if (text.find(tag) != std::string::npos) return true;
  }
  return false;
}

const FormatReader& htmlReader() {
  static const HtmlReader reader;
  return reader;
}

}  // namespace dtengine
