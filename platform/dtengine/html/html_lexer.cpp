#include "platform/dtengine/html/html_lexer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/dtengine/byte_scan.h"
#include "platform/dtengine/encoding.h"
#include "platform/dtengine/html/char_refs.h"

namespace dtengine::html {
namespace {

// Caps on what is kept of one construct; the rest is read and dropped.
constexpr size_t kMaxAttributeName = 32;
constexpr size_t kMaxAttributeValue = 16 * 1024;
constexpr size_t kMaxAttributes = 16;
constexpr size_t kMaxTitleBytes = 16 * 1024;

struct Element {
  std::string_view name;
  bool block;         // ends a line in the text
  bool rawText;       // content up to the matching end tag is not markup, and not text
  bool title;
};

// Sorted by name for the binary search.
constexpr Element kElements[] = {
    {"a", false, false, false},         {"address", true, false, false},
    {"article", true, false, false},
    {"aside", true, false, false},      {"blockquote", true, false, false},
    {"body", true, false, false},       {"br", true, false, false},
    {"caption", true, false, false},    {"center", true, false, false},
    {"dd", true, false, false},         {"details", true, false, false},
    {"dialog", true, false, false},     {"dir", true, false, false},
    {"div", true, false, false},        {"dl", true, false, false},
    {"dt", true, false, false},         {"fieldset", true, false, false},
    {"figcaption", true, false, false}, {"figure", true, false, false},
    {"footer", true, false, false},     {"form", true, false, false},
    {"frameset", true, false, false},   {"h1", true, false, false},
    {"h2", true, false, false},         {"h3", true, false, false},
    {"h4", true, false, false},         {"h5", true, false, false},
    {"h6", true, false, false},         {"head", true, false, false},
    {"header", true, false, false},     {"hgroup", true, false, false},
    {"hr", true, false, false},         {"html", true, false, false},
    {"iframe", false, true, false},     {"legend", true, false, false},
    {"li", true, false, false},         {"main", true, false, false},
    {"menu", true, false, false},       {"nav", true, false, false},
    {"noembed", false, true, false},    {"noframes", false, true, false},
    {"ol", true, false, false},         {"option", true, false, false},
    {"p", true, false, false},          {"pre", true, false, false},
    {"script", false, true, false},     {"section", true, false, false},
    {"style", false, true, false},      {"summary", true, false, false},
    {"table", true, false, false},      {"tbody", true, false, false},
    {"td", true, false, false},         {"textarea", true, true, false},
    {"tfoot", true, false, false},      {"th", true, false, false},
    {"thead", true, false, false},      {"title", false, true, true},
    {"tr", true, false, false},         {"ul", true, false, false},
    {"xmp", true, true, false},
};

// Where the elements of each first letter start in kElements (27 entries: 'a' to 'z', end).
constexpr std::array<uint8_t, 27> kElementsByLetter = [] {
  std::array<uint8_t, 27> starts{};
  size_t e = 0;
  for (int letter = 0; letter < 26; ++letter) {
    starts[letter] = static_cast<uint8_t>(e);
    while (e < std::size(kElements) && kElements[e].name[0] == 'a' + letter) ++e;
  }
  starts[26] = static_cast<uint8_t>(std::size(kElements));
  return starts;
}();

// Containers that may carry a landmark role: their start tags' attributes are read for it.
bool mayHoldRole(std::string_view name) {
  // article aside div footer form header main nav section table ul, told apart by length
  // first: every start tag asks.
  switch (name.size()) {
    case 2: return name == "ul";
    case 3: return name == "div" || name == "nav";
    case 4: return name == "form" || name == "main";
    case 5: return name == "aside" || name == "table";
    case 6: return name == "footer" || name == "header";
    case 7: return name == "article" || name == "section";
    default: return false;
  }
}

const Element* findElement(std::string_view name) {
  if (name.empty() || name[0] < 'a' || name[0] > 'z') return nullptr;
  const int letter = name[0] - 'a';
  for (size_t e = kElementsByLetter[letter]; e < kElementsByLetter[letter + 1]; ++e) {
    const std::string_view candidate = kElements[e].name;
    if (candidate.size() == name.size() && std::equal(candidate.begin(), candidate.end(), name.begin())) {
      return &kElements[e];
    }
  }
  return nullptr;
}

constexpr std::array<bool, 256> kSpace = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : {' ', '\t', '\n', '\r', '\f'}) table[c] = true;
  return table;
}();

// Bytes that end a tag name, and those that end an attribute name.
constexpr std::array<bool, 256> kTagNameEnd = [] {
  std::array<bool, 256> table = kSpace;
  table['/'] = table['>'] = true;
  return table;
}();
constexpr std::array<bool, 256> kAttributeNameEnd = [] {
  std::array<bool, 256> table = kTagNameEnd;
  table['='] = true;
  return table;
}();

bool isSpace(char c) { return kSpace[static_cast<unsigned char>(c)]; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isAlpha(c) || isDigit(c); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Length of the UTF-8 sequence at s: > 0 when valid, 0 when not, -1 when `available`
// bytes are a valid start that the next bytes may complete.
int utf8Length(const char* s, size_t available) {
  const auto lead = static_cast<unsigned char>(s[0]);
  int continuation;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation = 2;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation = 3;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  for (int k = 1; k <= continuation; ++k) {
    if (static_cast<size_t>(k) >= available) return -1;
    const auto c = static_cast<unsigned char>(s[k]);
    if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return 0;
  }
  return continuation + 1;
}

// Appends a decoded character: a no-break space is a space in the text.
void appendCharacter(std::string& out, char32_t c) {
  appendUtf8(out, c == 0xA0 ? U' ' : c);
}

}  // namespace

// ---- Encodings and whole-string decoding ---------------------------------------------

bool encodingFromLabel(std::string_view label, Encoding& encoding) {
  const std::optional<Charset> charset = charsetFromName(label);
  if (!charset) return false;
  // Browsers read the Latin-1 and ASCII labels as Windows-1252, and a UTF-16 label in a
  // page that was readable as ASCII as UTF-8.
  encoding = *charset == Charset::utf8 || *charset == Charset::utf16le ||
                     *charset == Charset::utf16be
                 ? Encoding::utf8
                 : Encoding::windows1252;
  return true;
}

DetectedEncoding detectEncoding(std::string_view head) {
  head = head.substr(0, kDetectionWindow);
  const ByteOrderMark mark = detectByteOrderMark(head);
  if (mark.length && mark.charset == Charset::utf8) return {Encoding::utf8, mark.length, {}};
  if (mark.length) return {Encoding::utf8, mark.length, mark.charset};

  // The first charset label we read wins; markup is ASCII, so any encoding lexes it. A
  // charset comes in the head: the look stops at the first text of the body.
  struct CharsetFinder : LexerHandler {
    bool found = false, bodyText = false;
    Encoding encoding = Encoding::utf8;
    void text(const TextPiece& piece, bool) override {
      if (piece.text.find_first_not_of(" \t\r\n\f") != std::string_view::npos) bodyText = true;
    }
    void breakAt(uint64_t, bool) override {}
    void charset(std::string_view label) override {
      if (!found && !bodyText) found = encodingFromLabel(label, encoding);
    }
  } finder;
  Lexer prescan(finder, Encoding::windows1252);
  constexpr size_t kStep = 4096;
  for (size_t at = 0; at < head.size() && !finder.found && !finder.bodyText; at += kStep) {
    prescan.feed(head.substr(at, kStep));
  }
  if (finder.found) return {finder.encoding, 0, {}};

  // A sequence cut by the end of the window is not held against UTF-8.
  return {guessCharset(head, true) == Charset::utf8 ? Encoding::utf8 : Encoding::windows1252, 0, {}};
}

std::string decodeHtmlText(std::string_view raw, Encoding encoding, bool attribute) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    const char c = raw[i];
    if (c == '&') {
      const std::string_view rest = raw.substr(i + 1);
      if (!rest.empty() && rest[0] == '#') {
        if (const NumericMatch m = matchNumericReference(rest); m.length > 0) {
          appendCharacter(out, m.character);
          i += 1 + m.length;
          continue;
        }
      } else if (const NamedMatch m = matchNamedReference(rest); m.length > 0) {
        const bool literal = attribute && !m.semicolon && m.length < rest.size() &&
                             (isAlnum(rest[m.length]) || rest[m.length] == '=');
        if (!literal) {
          appendCharacter(out, m.first);
          if (m.second) appendCharacter(out, m.second);
          i += 1 + m.length;
          continue;
        }
      }
      out += '&';
      ++i;
    } else if (static_cast<unsigned char>(c) < 0x80) {
      out += c == '\0' ? ' ' : c;
      ++i;
    } else if (int length = 0; encoding == Encoding::utf8 &&
                               (length = utf8Length(raw.data() + i, raw.size() - i)) > 0) {
      out.append(raw.substr(i, length));
      i += length;
    } else {
      appendCharacter(out, windows1252ToUnicode(static_cast<unsigned char>(c)));
      ++i;
    }
  }
  return out;
}

// ---- The streaming lexer --------------------------------------------------------------

Lexer::Lexer(LexerHandler& handler, Encoding encoding, uint64_t base)
    : handler_(handler), encoding_(encoding), base_(base) {}

void Lexer::feed(std::string_view chunk) {
  const char* p = chunk.data();
  const size_t n = chunk.size();
  size_t i = 0;
  while (i < n) {
    switch (state_) {
      case State::data: i = stepData(p, i, n); break;
      case State::reference: i = stepReference(p, i, n); break;
      case State::utf8Tail: i = stepUtf8Tail(p, i); break;
      case State::markupDeclaration:
      case State::comment:
      case State::cdata:
      case State::bogusComment: i = stepMarkup(p, i, n); break;
      case State::rawText: i = stepRawText(p, i, n); break;
      default: i = stepTag(p, i, n); break;
    }
  }
  base_ += n;
}

void Lexer::finish() {
  if (finished_) return;
  finished_ = true;
  switch (state_) {
    case State::data: break;
    case State::reference: finishReference(false, 0); break;
    case State::utf8Tail: flushUtf8Tail(); break;
    case State::tagOpen: emitVerbatim("<", tagStart_); break;
    case State::endTagOpen: emitVerbatim("</", tagStart_); break;
    case State::rawText:
      if (capturingTitle_) titleRawMark_ = titleRaw_.size();
      leaveRawText();
      break;
    default:
      // A tag, comment or declaration cut off by the end of the file is dropped; an end
      // tag of <title> cut off still ends the title.
      if (closingRawElement_) leaveRawText();
      break;
  }
  state_ = State::data;
  handler_.breakAt(base_, false);
}

void Lexer::emitVerbatim(std::string_view text, uint64_t at) {
  TextPiece piece;
  piece.text = text;
  piece.sourceBegin = at;
  piece.sourceEnd = at + text.size();
  piece.joinsNext = true;
  handler_.text(piece, true);
}

void Lexer::emitDecoded(uint64_t begin, uint64_t end, char32_t first, char32_t second) {
  scratch_.clear();
  appendCharacter(scratch_, first);
  if (second) appendCharacter(scratch_, second);
  TextPiece piece;
  piece.text = scratch_;
  piece.sourceBegin = begin;
  piece.sourceEnd = end;
  piece.joinsNext = true;
  handler_.text(piece, false);
}

void Lexer::emitConvertedByte(unsigned char byte, uint64_t at) {
  emitDecoded(at, at + 1, byte == 0 ? U' ' : windows1252ToUnicode(byte));
}

size_t Lexer::stepData(const char* p, size_t i, size_t n) {
  const size_t run = i;
  const auto* bytes = reinterpret_cast<const unsigned char*>(p);
  while (i < n) {
    i += scan::findMarkupOrWide(bytes + i, n - i);
    if (i == n || bytes[i] < 0x80) break;
    const int length = encoding_ == Encoding::utf8 ? utf8Length(p + i, n - i) : 0;
    if (length <= 0) break;
    i += static_cast<size_t>(length);
  }
  if (i > run) emitVerbatim(std::string_view(p + run, i - run), base_ + run);
  if (i == n) return n;

  const auto b = static_cast<unsigned char>(p[i]);
  if (b == '<') {
    tagStart_ = base_ + i;
    state_ = State::tagOpen;
  } else if (b == '&') {
    referenceStart_ = base_ + i;
    reference_.clear();
    numericValue_ = 0;
    numericDigits_ = 0;
    state_ = State::reference;
  } else if (encoding_ == Encoding::utf8 && b >= 0x80 && utf8Length(p + i, n - i) < 0) {
    // The chunk ends inside a sequence: keep its start until the next bytes come.
    utf8Tail_.assign(p + i, n - i);
    utf8TailStart_ = base_ + i;
    state_ = State::utf8Tail;
    return n;
  } else {
    emitConvertedByte(b, base_ + i);
  }
  return i + 1;
}

size_t Lexer::stepUtf8Tail(const char* p, size_t i) {
  utf8Tail_ += p[i];
  const int length = utf8Length(utf8Tail_.data(), utf8Tail_.size());
  if (length < 0) return i + 1;
  if (length > 0) {
    state_ = State::data;
    emitVerbatim(utf8Tail_, utf8TailStart_);
    return i + 1;
  }
  utf8Tail_.pop_back();  // not part of the sequence: read it again as data
  flushUtf8Tail();
  state_ = State::data;
  return i;
}

// An invalid or unfinished sequence: each of its bytes is read as Windows-1252.
void Lexer::flushUtf8Tail() {
  for (size_t k = 0; k < utf8Tail_.size(); ++k) {
    emitConvertedByte(static_cast<unsigned char>(utf8Tail_[k]), utf8TailStart_ + k);
  }
  utf8Tail_.clear();
}

size_t Lexer::stepReference(const char* p, size_t i, size_t n) {
  const char c = p[i];
  if (reference_.empty() && c == '#') {
    reference_ += c;
    return i + 1;
  }
  if (!reference_.empty() && reference_[0] == '#') {
    if (reference_.size() == 1 && numericDigits_ == 0 && (c == 'x' || c == 'X')) {
      reference_ += c;
      return i + 1;
    }
    const bool hex = reference_.size() == 2;
    const int digit = hex ? hexDigitValue(c) : (isDigit(c) ? c - '0' : -1);
    if (digit >= 0) {
      // Saturated: every value past U+10FFFF reads the same, however many digits follow.
      numericValue_ = std::min<unsigned long>(numericValue_ * (hex ? 16 : 10) + digit, 0x110000);
      ++numericDigits_;
      return i + 1;
    }
  } else {
    // A name: take its letters and digits in this chunk at once.
    size_t end = i;
    while (end < n && isAlnum(p[end]) && reference_.size() + (end - i) <= kMaxReferenceName) ++end;
    reference_.append(p + i, end - i);
    if (reference_.size() > kMaxReferenceName) {
      // No name is this long: what can still match is a legacy name at its start.
      state_ = State::data;
      finishReference(false, 0);
      return end;
    }
    if (end == n) return n;
    if (end > i) return end;  // the byte after the name comes next, through here again
    if (reference_.empty()) {  // "&" followed by no name: the '&' is text
      state_ = State::data;
      emitVerbatim("&", referenceStart_);
      return i;
    }
  }
  state_ = State::data;
  return finishReference(true, c) ? i + 1 : i;
}

// Ends the reference being read; `terminator` is the byte after it when there is one.
// Returns whether that byte (a ';') belonged to the reference.
bool Lexer::finishReference(bool hasTerminator, char terminator) {
  if (reference_.empty()) {  // a lone '&' at the end of the page
    emitVerbatim("&", referenceStart_);
    return false;
  }
  const bool semicolon = hasTerminator && terminator == ';';
  const uint64_t nameStart = referenceStart_ + 1;
  if (reference_[0] == '#') {
    if (numericDigits_ == 0) {
      scratch_ = "&" + reference_;
      emitVerbatim(scratch_, referenceStart_);
      return false;
    }
    const uint64_t end = nameStart + reference_.size() + numericDigits_ + (semicolon ? 1 : 0);
    emitDecoded(referenceStart_, end, numericReferenceCharacter(numericValue_));
    return semicolon;
  }
  std::string candidate = reference_;
  if (semicolon) candidate += ';';
  const NamedMatch m = matchNamedReference(candidate);
  if (m.length == 0) {
    scratch_ = "&" + reference_;
    emitVerbatim(scratch_, referenceStart_);
    return false;
  }
  emitDecoded(referenceStart_, nameStart + m.length, m.first, m.second);
  if (m.semicolon) return true;
  if (m.length < reference_.size()) {
    // "&copy2024": the letters and digits after a legacy name are plain text.
    scratch_ = reference_.substr(m.length);
    emitVerbatim(scratch_, nameStart + m.length);
  }
  return false;
}

void Lexer::startTag(char firstLetter, bool endTag) {
  tagName_[0] = lower(firstLetter);
  tagNameSize_ = 1;
  tagNameTooLong_ = false;
  endTag_ = endTag;
  closingRawElement_ = false;
  if (metaTag_) {  // only <meta> and landmark containers collect attributes
    metaTag_ = false;
    landmarkTag_ = false;
    attributes_.clear();
  }
}

// The states inside a tag run on until the tag ends or the chunk does, so that long
// attribute lists cost no more than a loop over their bytes.
size_t Lexer::stepTag(const char* p, size_t i, size_t n) {
  while (i < n) {
    const char c = p[i];
    switch (state_) {
      case State::tagOpen:
        if (isAlpha(c)) {
          startTag(c, false);
          state_ = State::tagName;
        } else if (c == '/') {
          state_ = State::endTagOpen;
        } else if (c == '!') {
          declaration_.clear();
          state_ = State::markupDeclaration;
          return i + 1;
        } else if (c == '?') {
          state_ = State::bogusComment;
          return i + 1;
        } else {
          state_ = State::data;  // "a < b": the '<' is text
          emitVerbatim("<", tagStart_);
          return i;
        }
        ++i;
        break;

      case State::endTagOpen:
        if (isAlpha(c)) {
          startTag(c, true);
          state_ = State::tagName;
          ++i;
          break;
        }
        if (c == '>') {  // "</>" is dropped
          state_ = State::data;
          handler_.breakAt(tagStart_, false);
          return i + 1;
        }
        state_ = State::bogusComment;
        return i;

      case State::tagName: {
        const size_t start = i;
        while (i < n && !kTagNameEnd[static_cast<unsigned char>(p[i])]) ++i;
        const size_t room = kMaxTagName - tagNameSize_;
        if (i - start > room) tagNameTooLong_ = true;
        const size_t had = tagNameSize_, take = std::min(i - start, room);
        for (size_t k = 0; k < take; ++k) tagName_[had + k] = lower(p[start + k]);
        tagNameSize_ = had + take;
        if (i == n) return n;
        if (p[i] == '>') {
          completeTag();
          return i + 1;
        }
        landmarkTag_ = !endTag_ && !tagNameTooLong_ && mayHoldRole(tagName());
        metaTag_ = landmarkTag_ || (!endTag_ && !tagNameTooLong_ && tagName() == "meta");
        state_ = p[i] == '/' ? State::selfClosing : State::beforeAttrName;
        ++i;
        break;
      }

      case State::beforeAttrName:
        if (!metaTag_) return skipAttributes(p, i, n);
        while (i < n && isSpace(p[i])) ++i;
        if (i == n) return n;
        if (p[i] == '/') {
          state_ = State::selfClosing;
          ++i;
        } else if (p[i] == '>') {
          completeTag();
          return i + 1;
        } else {
          attrName_.clear();
          attrValue_.clear();
          state_ = State::attrName;
          if (p[i] == '=') {  // a name may start with '='
            attrName_ += '=';
            ++i;
          }
        }
        break;

      case State::attrName:
        if (!metaTag_) {
          while (i < n && !kAttributeNameEnd[static_cast<unsigned char>(p[i])]) ++i;
        } else {
          for (; i < n && !kAttributeNameEnd[static_cast<unsigned char>(p[i])]; ++i) {
            if (attrName_.size() < kMaxAttributeName) attrName_ += lower(p[i]);
          }
        }
        if (i == n) return n;
        if (p[i] == '=') {
          state_ = State::beforeAttrValue;
          ++i;
        } else if (isSpace(p[i])) {
          state_ = State::afterAttrName;
          ++i;
        } else {
          endAttribute();
          state_ = State::beforeAttrName;
        }
        break;

      case State::afterAttrName:
        while (i < n && isSpace(p[i])) ++i;
        if (i == n) return n;
        if (p[i] == '=') {
          state_ = State::beforeAttrValue;
          ++i;
        } else {
          endAttribute();
          state_ = State::beforeAttrName;
        }
        break;

      case State::beforeAttrValue:
        while (i < n && isSpace(p[i])) ++i;
        if (i == n) return n;
        if (p[i] == '"' || p[i] == '\'') {
          state_ = p[i] == '"' ? State::attrValueDoubleQuoted : State::attrValueSingleQuoted;
          ++i;
        } else {
          state_ = State::attrValueUnquoted;
        }
        break;

      case State::attrValueDoubleQuoted:
      case State::attrValueSingleQuoted: {
        const char quote = state_ == State::attrValueDoubleQuoted ? '"' : '\'';
        const void* found = std::memchr(p + i, quote, n - i);
        const size_t end = found ? static_cast<const char*>(found) - p : n;
        if (metaTag_ && attrValue_.size() < kMaxAttributeValue) {
          attrValue_.append(p + i, std::min(end - i, kMaxAttributeValue - attrValue_.size()));
        }
        if (!found) return n;
        endAttribute();
        state_ = State::afterAttrValueQuoted;
        i = end + 1;
        break;
      }

      case State::attrValueUnquoted: {
        const size_t start = i;
        while (i < n && !isSpace(p[i]) && p[i] != '>') ++i;
        if (metaTag_ && attrValue_.size() < kMaxAttributeValue) {
          attrValue_.append(p + start, std::min(i - start, kMaxAttributeValue - attrValue_.size()));
        }
        if (i == n) return n;
        endAttribute();
        state_ = State::beforeAttrName;
        break;
      }

      case State::afterAttrValueQuoted:
        state_ = State::beforeAttrName;
        if (isSpace(c)) ++i;
        break;

      case State::selfClosing:
        if (c == '>') {
          completeTag();
          return i + 1;
        }
        state_ = State::beforeAttrName;
        break;

      default:
        return i;  // left the tag states: feed() takes over
    }
  }
  return n;
}

// The attributes of a tag other than <meta>, from the beforeAttrName state: nothing of them
// is kept, so they are only read to find the '>' that ends the tag, with the transitions of
// stepTag's states but without going through them byte by byte. Where the chunk ends, the
// state it ends in is left for stepTag to go on from.
size_t Lexer::skipAttributes(const char* p, size_t i, size_t n) {
  auto skipSpaces = [&] {
    while (i < n && isSpace(p[i])) ++i;
    return i < n;
  };
  while (true) {
    // Before a name.
    if (!skipSpaces()) return n;
    if (p[i] == '>') {
      completeTag();
      return i + 1;
    }
    if (p[i] == '/') {  // "/>" closes the tag; a '/' before anything else is dropped
      if (++i == n) {
        state_ = State::selfClosing;
        return n;
      }
      if (p[i] == '>') {
        completeTag();
        return i + 1;
      }
      continue;
    }
    // The name (it may start with '=').
    if (p[i] == '=') ++i;
    while (i < n && !kAttributeNameEnd[static_cast<unsigned char>(p[i])]) ++i;
    if (i == n) {
      state_ = State::attrName;
      return n;
    }
    if (isSpace(p[i])) {
      if (!skipSpaces()) {
        state_ = State::afterAttrName;
        return n;
      }
    }
    if (p[i] != '=') continue;  // '/', '>' or the next name
    // The value.
    ++i;
    if (!skipSpaces()) {
      state_ = State::beforeAttrValue;
      return n;
    }
    if (p[i] == '"' || p[i] == '\'') {
      const void* found = std::memchr(p + i + 1, p[i], n - i - 1);
      if (!found) {
        state_ = p[i] == '"' ? State::attrValueDoubleQuoted : State::attrValueSingleQuoted;
        return n;
      }
      i = static_cast<size_t>(static_cast<const char*>(found) - p) + 1;
      if (i == n) {
        state_ = State::afterAttrValueQuoted;
        return n;
      }
      if (isSpace(p[i])) ++i;
      continue;
    }
    while (i < n && !isSpace(p[i]) && p[i] != '>') ++i;
    if (i == n) {
      state_ = State::attrValueUnquoted;
      return n;
    }
  }
}

void Lexer::endAttribute() {
  if (!metaTag_ || attrName_.empty() || attributes_.size() >= kMaxAttributes) return;
  // The first of a repeated attribute counts.
  for (const auto& [name, value] : attributes_) {
    if (name == attrName_) return;
  }
  attributes_.emplace_back(std::move(attrName_), std::move(attrValue_));
  attrName_.clear();
  attrValue_.clear();
}

void Lexer::completeTag() {
  state_ = State::data;
  const Element* element = tagNameTooLong_ ? nullptr : findElement(tagName());
  handler_.breakAt(tagStart_, element && element->block);
  if (element) {
    std::string_view role;
    if (landmarkTag_) {
      for (auto& [key, value] : attributes_)
        if (key == "role") {
          value = lowerAscii(trimSpace(value));
          role = value;
          break;
        }
    }
    handler_.element(element->name, endTag_, role);
  }
  if (closingRawElement_) {
    closingRawElement_ = false;
    leaveRawText();
    return;
  }
  if (endTag_) return;
  if (metaTag_ && !landmarkTag_) handleMeta();
  if (element && element->rawText) {
    std::copy(tagName_, tagName_ + tagNameSize_, rawElement_);
    rawElementSize_ = tagNameSize_;
    rawMatch_ = 0;
    capturingTitle_ = element->title && !titleDone_;
    titleRaw_.clear();
    state_ = State::rawText;
  }
}

void Lexer::handleMeta() {
  auto find = [this](std::string_view name) -> const std::string* {
    for (const auto& [key, value] : attributes_) {
      if (key == name) return &value;
    }
    return nullptr;
  };
  if (const std::string* label = find("charset")) handler_.charset(trimSpace(*label));
  const std::string* content = find("content");
  const std::string* httpEquiv = find("http-equiv");
  if (content && httpEquiv && lowerAscii(trimSpace(*httpEquiv)) == "content-type") {
    // content="text/html; charset=windows-1252"
    const std::string lowered = lowerAscii(*content);
    if (size_t at = lowered.find("charset"); at != std::string::npos) {
      std::string_view rest = std::string_view(*content).substr(at + 7);
      rest = trimSpace(rest);
      if (!rest.empty() && rest[0] == '=') {
        rest = trimSpace(rest.substr(1));
        if (!rest.empty() && (rest[0] == '"' || rest[0] == '\'')) rest.remove_prefix(1);
        const size_t end = rest.find_first_of(" \t\r\n\f;\"'");
        handler_.charset(rest.substr(0, end));
      }
    }
  }
  if (const std::string* name = find("name"); name && content) {
    const std::string key = lowerAscii(trimSpace(decodeHtmlText(*name, encoding_, true)));
    if (!key.empty()) handler_.meta(key, decodeHtmlText(*content, encoding_, true));
  }
}

size_t Lexer::stepMarkup(const char* p, size_t i, size_t n) {
  const char c = p[i];
  switch (state_) {
    case State::markupDeclaration: {
      // "<!--" opens a comment and "<![CDATA[" a CDATA section; anything else after
      // "<!" (a doctype, say) runs to the next '>'.
      static constexpr std::string_view kComment = "--", kCdata = "[CDATA[";
      declaration_ += c;
      if (kComment.starts_with(declaration_)) {
        if (declaration_ == kComment) {
          state_ = State::comment;
          dashes_ = 2;  // "<!-->" and "<!--->" are whole comments
          bang_ = false;
          commentHead_.clear();
        }
        return i + 1;
      }
      if (kCdata.starts_with(declaration_)) {
        if (declaration_ == kCdata) {
          state_ = State::cdata;
          dashes_ = 0;
        }
        return i + 1;
      }
      state_ = State::bogusComment;
      return i;
    }

    case State::comment: {
      // The mark's text between "<!--" and "-->", and the two dashes that end it.
      static constexpr std::string_view kMarkBody = kRepeatedBlockMark.substr(4, kRepeatedBlockMark.size() - 5);
      const size_t from = i;
      for (; i < n; ++i) {
        const char b = p[i];
        if (b == '>' && dashes_ >= 2) {
          state_ = State::data;
          if (commentHead_.size() <= kMarkBody.size())
            commentHead_.append(p + from, std::min(i - from, kMarkBody.size() + 1 - commentHead_.size()));
          handler_.breakAt(tagStart_, false);
          if (commentHead_ == kMarkBody) handler_.repeatedBlock();
          return i + 1;
        }
        if (b == '-') {
          dashes_ = bang_ ? 1 : dashes_ + 1;
          bang_ = false;
        } else if (b == '!' && dashes_ >= 2 && !bang_) {
          bang_ = true;  // "--!>" also ends a comment
        } else {
          dashes_ = 0;
          bang_ = false;
        }
      }
      if (commentHead_.size() <= kMarkBody.size())
        commentHead_.append(p + from, std::min(n - from, kMarkBody.size() + 1 - commentHead_.size()));
      return n;
    }

    case State::cdata:
      for (; i < n; ++i) {
        const char b = p[i];
        if (b == '>' && dashes_ >= 2) {
          state_ = State::data;
          handler_.breakAt(tagStart_, false);
          return i + 1;
        }
        dashes_ = b == ']' ? dashes_ + 1 : 0;
      }
      return n;

    default: {  // bogus comment
      const void* end = std::memchr(p + i, '>', n - i);
      if (!end) return n;
      state_ = State::data;
      handler_.breakAt(tagStart_, false);
      return static_cast<const char*>(end) - p + 1;
    }
  }
}

void Lexer::appendTitle(std::string_view bytes) {
  if (titleRaw_.size() < kMaxTitleBytes) {
    titleRaw_.append(bytes.substr(0, kMaxTitleBytes - titleRaw_.size()));
  }
}

size_t Lexer::stepRawText(const char* p, size_t i, size_t n) {
  while (i < n) {
    const char c = p[i];
    if (rawMatch_ == 0) {
      const void* lt = std::memchr(p + i, '<', n - i);
      const size_t stop = lt ? static_cast<const char*>(lt) - p : n;
      if (capturingTitle_) appendTitle(std::string_view(p + i, stop - i));
      if (!lt) return n;
      titleRawMark_ = titleRaw_.size();
      if (capturingTitle_) appendTitle("<");
      rawMatch_ = 1;
      rawTagStart_ = base_ + stop;
      i = stop + 1;
      continue;
    }
    const size_t matched = rawMatch_ - 2;  // letters of the name matched
    if (rawMatch_ == 1 ? c == '/' : matched < rawElementSize_ && lower(c) == rawElement_[matched]) {
      ++rawMatch_;
      if (capturingTitle_) appendTitle(std::string_view(&c, 1));
      ++i;
      continue;
    }
    if (rawMatch_ >= 2 && matched == rawElementSize_ && (isSpace(c) || c == '/' || c == '>')) {
      // The end tag: read the rest of it as a tag, then leave raw text.
      startTag(rawElement_[0], true);
      std::copy(rawElement_, rawElement_ + rawElementSize_, tagName_);
      tagNameSize_ = rawElementSize_;
      tagStart_ = rawTagStart_;
      closingRawElement_ = true;
      rawMatch_ = 0;
      state_ = State::tagName;
      return i;
    }
    rawMatch_ = 0;  // not the end tag: read this byte again as raw text
  }
  return n;
}

void Lexer::leaveRawText() {
  state_ = State::data;
  if (!capturingTitle_) return;
  capturingTitle_ = false;
  titleDone_ = true;
  titleRaw_.resize(std::min(titleRawMark_, titleRaw_.size()));
  const std::string decoded = decodeHtmlText(titleRaw_, encoding_, false);
  std::string collapsed;
  for (char c : decoded) {
    if (!isSpace(c)) {
      collapsed += c;
    } else if (!collapsed.empty() && collapsed.back() != ' ') {
      collapsed += ' ';
    }
  }
  if (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
  handler_.title(collapsed);
  std::string().swap(titleRaw_);
}

}  // namespace dtengine::html
