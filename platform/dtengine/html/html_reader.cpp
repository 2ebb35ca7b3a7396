// The HTML format reader: the page's title, meta properties and text through the lexer.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "platform/dtengine/encoding.h"
#include "platform/dtengine/html/html.h"
#include "platform/dtengine/html/html_file.h"
#include "platform/dtengine/text_reader.h"

namespace dtengine {
namespace {

constexpr std::array<bool, 256> kSpace = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : {' ', '\t', '\n', '\r', '\f'}) table[c] = true;
  return table;
}();

bool isSpace(char c) { return kSpace[static_cast<unsigned char>(c)]; }

// Whether text has white space other than single spaces between other characters.
bool needsCollapsing(std::string_view text) {
  if (isSpace(text.front()) || isSpace(text.back())) return true;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    if (isSpace(text[i]) && (text[i] != ' ' || isSpace(text[i + 1]))) return true;
  }
  return false;
}

// Turns what the lexer reports into the pieces of extract.h. White space reads as a
// browser shows it: a run of it is one space, and there is none at the start or end of a
// line. A tag becomes a piece that ends a word, a block element a line break (one per
// run of them). A space held back goes out in front of the next text, so words that the
// space separated stay apart.
class SinkAdapter final : public html::LexerHandler {
 public:
  explicit SinkAdapter(ExtractSink& sink) : sink_(sink) {}

  void text(const TextPiece& piece, bool) override {
    const std::string_view in = piece.text;
    if (in.empty()) return;
    if (!pendingSpace_ && !needsCollapsing(in)) {  // the common case: words and single spaces
      sink_.piece(piece);
      wordOpen_ = true;
      lineEmpty_ = false;
      return;
    }
    collapsed_.clear();
    for (size_t i = 0; i < in.size();) {
      if (isSpace(in[i])) {
        pendingSpace_ = true;
        ++i;
        continue;
      }
      if (pendingSpace_ && !lineEmpty_) collapsed_ += ' ';
      pendingSpace_ = false;
      lineEmpty_ = false;
      const size_t start = i;
      while (i < in.size() && !isSpace(in[i])) ++i;
      collapsed_.append(in.substr(start, i - start));
    }
    if (collapsed_.empty()) return;
    TextPiece out = piece;
    out.text = collapsed_;
    sink_.piece(out);
    wordOpen_ = true;
  }

  void breakAt(uint64_t offset, bool block) override {
    const bool newLine = block && !lineEmpty_;
    if (block) pendingSpace_ = false;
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
  std::string collapsed_;   // text with its white space collapsed
  bool wordOpen_ = false;      // the last piece may end inside a word
  bool lineEmpty_ = true;      // no text since the last line break
  bool pendingSpace_ = false;  // white space seen since the last text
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
  // A fragment without a document frame (a captured "<p>...</p>" page, say) that starts with
  // one of the common elements, the way browsers sniff untyped content.
  static constexpr std::string_view kFragmentTags[] = {
      "a", "b", "blockquote", "br", "center", "div", "em", "font", "form", "h1", "h2",
      "h3", "h4", "h5", "h6", "hr", "i", "img", "li", "meta", "ol", "p", "pre", "script",
      "section", "span", "strong", "style", "table", "td", "tr", "ul"};
  if (text[start] == '<') {
    for (std::string_view tag : kFragmentTags) {
      const size_t after = start + 1 + tag.size();
      if (text.compare(start + 1, tag.size(), tag) == 0 && after < text.size() &&
          std::string_view(" \t\r\n/>").find(text[after]) != std::string_view::npos)
        return true;
    }
  }
  return false;
}

const FormatReader& htmlReader() {
  static const HtmlReader reader;
  return reader;
}

}  // namespace dtengine
