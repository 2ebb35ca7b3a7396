// The HTML format reader: the page's title, meta properties and text through the lexer.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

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

// Where the lexer is in the page's landmarks, headings and paragraphs, from the elements it
// reports: the zone and context of the text that follows (extract.h). Pages are not always
// well formed: a landmark ends at the end tag that closes the element it began with, counted
// by name; a paragraph ends at its end tag or at the next block element; a heading at its end
// tag or the next heading.
class ZoneTracker {
 public:
  void element(std::string_view name, bool endTag, std::string_view role) {
    const bool heading = name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
    if (heading) heading_ = !endTag && name[1] <= '3';
    if (name == "a") {
      link_ = !endTag;
      return;
    }
    if (name == "p") {
      paragraph_ = !endTag;
    } else if (name != "br") {
      paragraph_ = false;
    }
    if (!tracked(name)) return;
    int& open = depth(name);
    if (endTag) {
      if (!landmarks_.empty() && landmarks_.back().name == name && landmarks_.back().depth == open) landmarks_.pop_back();
      if (mainDepth_ && mainName_ == name && mainDepth_ == open) mainDepth_ = 0;
      if (name == "article" && articles_ > 0) --articles_;
      if (open > 0) --open;
      return;
    }
    ++open;
    if (role == "main" || name == "main") {
      if (!mainDepth_) {
        mainName_ = name;
        mainDepth_ = open;
      }
    } else if (isLandmark(name, role)) {
      landmarks_.push_back({name, open});
    }
    if (name == "article") ++articles_;
  }
  void blockBreak() { repeated_ = false; }
  void repeatedBlock() { repeated_ = true; }

  TextZone zone() const {
    if (repeated_ || !landmarks_.empty()) return TextZone::boilerplate;
    return heading_ ? TextZone::heading : TextZone::body;
  }
  uint8_t context() const {
    return (paragraph_ ? kInParagraph : 0) | (mainDepth_ ? kInMain : 0) | (link_ ? kInLink : 0);
  }

 private:
  struct Open {
    std::string_view name;
    int depth;
  };
  // The containers whose nesting is counted: those that can be or hold a landmark.
  static bool tracked(std::string_view name) {
    static constexpr std::string_view kTracked[] = {"article", "aside", "div", "footer", "form", "header",
                                                    "main", "nav", "section", "table", "ul"};
    return std::find(std::begin(kTracked), std::end(kTracked), name) != std::end(kTracked);
  }
  bool isLandmark(std::string_view name, std::string_view role) const {
    if (role == "navigation" || role == "banner" || role == "contentinfo" || role == "complementary" ||
        role == "search")
      return true;
    if (name == "nav" || name == "aside") return true;
    // A header or footer of the page, not one of an article or of the main content.
    return (name == "header" || name == "footer") && !mainDepth_ && !articles_;
  }
  int& depth(std::string_view name) {
    for (auto& [n, d] : depths_)
      if (n == name) return d;
    depths_.push_back({name, 0});
    return depths_.back().second;
  }

  std::vector<std::pair<std::string_view, int>> depths_;  // names of the static element table
  std::vector<Open> landmarks_;
  std::string_view mainName_;
  int mainDepth_ = 0;
  int articles_ = 0;
  bool heading_ = false;
  bool paragraph_ = false;
  bool link_ = false;
  bool repeated_ = false;
};

// Turns what the lexer reports into the pieces of extract.h. White space reads as a
// browser shows it: a run of it is one space, and there is none at the start or end of a
// line. A tag becomes a piece that ends a word, a block element a line break (one per
// run of them). A space held back goes out in front of the next text, so words that the
// space separated stay apart.
class SinkAdapter final : public html::LexerHandler {
 public:
  explicit SinkAdapter(ExtractSink& sink) : sink_(sink) {}

  void text(const TextPiece& given, bool) override {
    const std::string_view in = given.text;
    if (in.empty()) return;
    TextPiece piece = given;
    piece.zone = zones_.zone();
    piece.context = zones_.context();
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
    if (block) zones_.blockBreak();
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
  void element(std::string_view name, bool endTag, std::string_view role) override {
    zones_.element(name, endTag, role);
  }
  void repeatedBlock() override { zones_.repeatedBlock(); }

 private:
  ExtractSink& sink_;
  ZoneTracker zones_;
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
