/*
 * Turns one document into terms with word positions, and tests words against a query's terms.
 * readDocumentWords checks the path, finds a reader and gives it a sink; the sink feeds the text
 * to a tokenizer, which hands each word back for the builder and, when text is kept, for the
 * snippet text. Body words are numbered from 1 while the title is held apart, so finish must run
 * once, after the last piece, to put the title's words first and move the body behind them. A
 * TermSet limits which terms are stored, not how words are numbered.
 */
#include "platform/dtengine/document_words.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/dtengine/encoding.h"
#include "platform/dtengine/snippet_text.h"
#include "platform/dtengine/tokenizer.h"

namespace dtengine {

namespace {

// Collects a document from its reader.
class CollectingSink final : public ExtractSink {
 public:
  // The tokenizer calls back through `this`, so the sink must stay where it was built.
  CollectingSink(DocumentWords& out, bool indexNumbers, BuildControl* control, const TermSet* only, bool keepText)
      : out_(out), builder_(out, indexNumbers, only), control_(control),
        tokenizer_([this](const Word& word) { addBodyWord(word); }) {
    if (keepText) text_.emplace();
  }

  void title(std::string_view text) override { builder_.title(text); }
  void property(std::string_view name, std::string_view value) override {
    if (name == "description" || name == "keywords" || name == "subject") builder_.describe(value);
  }
  void piece(const TextPiece& piece) override {
    if (stopped_) return;
    if (text_) text_->piece(piece);
    tokenizer_.feed(piece);
  }
  // A stop is final: once stopped_ is set, control_ is not asked again and later pieces are
  // dropped. Without a control, only the word limit stops the reading.
  bool stopRequested() override {
    if (!stopped_ && control_ && !control_->keepGoing(bodyWords())) stopped_ = true;
    return stopped_;
  }

  void finish() {
    // The tokenizer ends first, so that any word it still holds reaches the builder while body
    // positions count from 1, and its word count is final.
    tokenizer_.finish();
    builder_.finish(tokenizer_.wordCount());
    // The zones now hold document positions, but the snippet text counts body words from 0. With 3
    // title words, the run [4, 9) becomes weak(0, 5).
    if (text_) {
      // Navigation and the site's other repeated text are quoted only when nothing else holds a hit.
      for (const ZoneRun& run : out_.zones)
        if (run.zone == TextZone::boilerplate && run.first > out_.titleWords)
          text_->weak(run.first - out_.titleWords - 1, run.end - run.first);
      out_.snippetText = text_->finish(out_.path, out_.titleWords);
    }
  }

  bool truncated() const { return builder_.truncated(); }

 private:
  uint32_t bodyWords() const { return std::min(tokenizer_.wordCount(), kMaxWordsPerDocument); }

  // A word past the limit stays out of the snippet text too. A word taken only as a position still
  // goes in, which keeps the text's word numbers in step with the body's.
  void addBodyWord(const Word& word) {
    if (builder_.addBodyWord(word) == DocumentWordsBuilder::Added::full) stopped_ = true;
    else if (text_) text_->word(word);
  }

  DocumentWords& out_;
  DocumentWordsBuilder builder_;
  std::optional<SnippetTextBuilder> text_;
  BuildControl* control_;
  Tokenizer tokenizer_;
  bool stopped_ = false;
};

// The runs of `zones` with every position of `over` (runs of one zone) in over's zone.
std::vector<ZoneRun> overlayZones(const std::vector<ZoneRun>& zones, const std::vector<ZoneRun>& over) {
  // Cutting at every start and end leaves intervals in which neither list changes zone. Lead [1,
  // 5) under boilerplate [3, 8) gives the bounds 1, 3, 5, 8 and the result lead [1, 3),
  // boilerplate [3, 8), the last two intervals being joined.
  std::vector<uint32_t> bounds;
  for (const auto* runs : {&zones, &over})
    for (const ZoneRun& run : *runs) bounds.insert(bounds.end(), {run.first, run.end});
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  std::vector<ZoneRun> out;
  auto inZone = zones.begin(), inOver = over.begin();
  for (size_t k = 0; k + 1 < bounds.size(); ++k) {
    // Both iterators only move forward, which relies on each list being ascending and without
    // overlaps.
    const uint32_t first = bounds[k], end = bounds[k + 1];
    while (inZone != zones.end() && inZone->end <= first) ++inZone;
    while (inOver != over.end() && inOver->end <= first) ++inOver;
    TextZone zone = TextZone::body;
    if (inOver != over.end() && inOver->first <= first) zone = inOver->zone;
    else if (inZone != zones.end() && inZone->first <= first) zone = inZone->zone;
    if (zone == TextZone::body) continue;
    if (!out.empty() && out.back().zone == zone && out.back().end == first) out.back().end = end;
    else out.push_back({first, end, zone});
  }
  return out;
}

}  // namespace

// hashed_ holds views into terms_, so terms_ must not change once it is filled.
TermSet::TermSet(std::vector<std::string> terms, int fuzziness) : terms_(std::move(terms)) {
  // A few terms are compared one by one; a long query's are hashed.
  if (terms_.size() > 8) hashed_.insert(terms_.begin(), terms_.end());
  // Terms of 64 bytes or more get no bit, as the shift would be undefined; contains() compares
  // words that long without the mask.
  for (const std::string& term : terms_) exact_lengths_ |= term.size() < 64 ? uint64_t{1} << term.size() : 0;
  lengths_ = exact_lengths_;
  if (fuzziness <= 0) return;
  for (const std::string& term : terms_) {
    FuzzyNeighbourhood near(term, fuzziness);
    if (near.edits() <= 0) continue;
    // An ASCII word has as many letters as bytes.
    const size_t low = near.letters() > static_cast<size_t>(near.edits()) ? near.letters() - near.edits() : 1;
    const size_t high = near.letters() + near.edits();
    // A term of 6 letters with 2 edits sets bits 4 to 8.
    for (size_t length = low; length <= high && length < 64; ++length) lengths_ |= uint64_t{1} << length;
    fewest_letters_ = std::min(fewest_letters_, low);
    most_letters_ = std::max(most_letters_, high);
    fuzzy_.push_back(std::move(near));
  }
  for (const std::string& term : terms_) {
    const std::u32string letters = toCodePoints(term);
    if (letters.size() > 5) {  // finds words with any first letter
      first_letters_.clear();
      break;
    }
    FuzzyNeighbourhood near(term, fuzziness);
    if (near.edits() > 0) first_letters_.push_back(letters[0]);
  }
  // With no first letters listed, every byte may start a word. Otherwise only the lead bytes may:
  // U+0436 is D0 B6 in UTF-8, so D0 is let through, and near() decodes the letter because others
  // share that byte.
  for (int byte = 0; byte < 256; ++byte) first_bytes_[byte] = first_letters_.empty();
  for (char32_t letter : first_letters_) {
    std::string bytes;
    appendUtf8(bytes, letter);
    first_bytes_[static_cast<unsigned char>(bytes[0])] = true;
  }
}

TermSet::~TermSet() = default;

// The tests run from cheap to costly. The letter limits span all fuzzy terms together, so a word
// that passes them may still match none.
bool TermSet::near(std::string_view word) const {
  // A word has at most as many letters as bytes, and at least a quarter as many.
  if (word.size() < fewest_letters_ || word.size() > 4 * most_letters_) return false;
  if (!first_letters_.empty() && static_cast<unsigned char>(word[0]) >= 0x80) {
    // Every term asks for its own first letter (words of 4 or 5 letters); an ASCII one is
    // told by its byte already.
    size_t at = 0;
    const char32_t first = decodeUtf8(word, at);
    if (std::find(first_letters_.begin(), first_letters_.end(), first) == first_letters_.end()) return false;
  }
  // Its letters are the bytes that do not go on a character.
  size_t letters = 0;
  bool ascii = true;
  for (unsigned char c : word) {
    letters += (c & 0xC0) != 0x80;
    ascii = ascii && c < 0x80;
  }
  // The last test also bounds the decoded array below.
  if (letters < fewest_letters_ || letters > most_letters_ || letters > WordList::kMaxFuzzyLetters) return false;
  char32_t decoded[WordList::kMaxFuzzyLetters];
  size_t count = 0;
  if (ascii) {
    for (unsigned char c : word) decoded[count++] = c;
  } else {
    for (size_t i = 0; i < word.size() && count < letters;) decoded[count++] = decodeUtf8(word, i);
  }
  const std::u32string_view view(decoded, count);
  const uint64_t signature = letterSignature(view);
  for (const FuzzyNeighbourhood& near : fuzzy_)
    if (near.finds(view, signature)) return true;
  return false;
}

DocumentWordsBuilder::DocumentWordsBuilder(DocumentWords& out, bool indexNumbers, const TermSet* only)
    : out_(out), index_numbers_(indexNumbers), only_(only) {}

// A title that clips to nothing does not count as the first, so a later one can still be taken.
void DocumentWordsBuilder::title(std::string_view text) {
  if (title_.empty()) title_.assign(clipTitle(text));
}

void DocumentWordsBuilder::describe(std::string_view text) {
  // A page that stuffs its meta tags gets no more from them than a few lines' worth.
  constexpr size_t kMaxDescribedBytes = 1024;
  Tokenizer tokenizer([&](const Word& word) {
    if (keeps(word)) ++out_.described[std::string(word.term)];
    if (keepsPair(word)) ++out_.described[std::string(word.pairTerm)];
  });
  // The cut may fall inside a character, so the text is shortened to whole ones.
  tokenizer.feedText(text.substr(0, utf8CompletePrefix(text.substr(0, kMaxDescribedBytes))));
  tokenizer.finish();
}

void DocumentWordsBuilder::addTerm(const Word& word) {
  // key_ is reused so that a term already in the map needs no new string.
  key_.assign(word.term);
  out_.terms[key_].push_back(word.position);
}

void DocumentWordsBuilder::addPairTerm(const Word& word) {
  key_.assign(word.pairTerm);
  out_.terms[key_].push_back(word.position);
}

void DocumentWordsBuilder::finish(uint32_t bodyWords) {
  if (bodyWords > kMaxWordsPerDocument) {
    truncated_ = true;
    bodyWords = kMaxWordsPerDocument;
  }
  // The body's terms are set aside so that the title's positions enter each list first.
  std::unordered_map<std::string, std::vector<uint32_t>> body;
  body.swap(out_.terms);
  uint32_t titleWords = 0;
  Tokenizer titleTokenizer([&](const Word& word) {
    ++titleWords;
    if (keeps(word)) out_.terms[std::string(word.term)].push_back(word.position);
    if (keepsPair(word)) out_.terms[std::string(word.pairTerm)].push_back(word.position);
  });
  titleTokenizer.feedText(title_);
  titleTokenizer.finish();
  // With 200 content words, 120 link words reach the 60 percent and 119 do not. The overlay comes
  // before the shift because both lists still count from the first body word.
  if (link_words_ > 0 && uint64_t{link_words_} * 100 >= uint64_t{content_words_} * kLinkPagePercent)
    out_.zones = overlayZones(out_.zones, link_runs_);
  std::vector<ZoneRun>().swap(link_runs_);
  const uint32_t shift = firstBodyPosition(titleWords) - 1;
  for (ZoneRun& run : out_.zones) {
    run.first += shift;
    run.end += shift;
  }
  // Title positions are the smaller ones, so appending keeps a list ascending: with a shift of 3,
  // title position 2 and body positions 1 and 5 give 2, 4, 8.
  for (auto& [term, positions] : body) {
    if (shift)
      for (uint32_t& p : positions) p += shift;
    auto [it, fresh] = out_.terms.try_emplace(term);
    if (fresh) it->second = std::move(positions);
    else it->second.insert(it->second.end(), positions.begin(), positions.end());
  }
  out_.titleWords = titleWords;
  out_.words = titleWords + bodyWords;
  // A blank title counts as none. The file name then only serves as the title: its words are not
  // added to the terms.
  out_.ownTitle = title_.find_first_not_of(" \t\r\n\f") != std::string::npos;
  out_.title = out_.ownTitle ? title_ : fileNameOf(out_.path);
}

std::string fileNameOf(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string lowerFileName(std::string_view path) {
  std::string name = fileNameOf(path);
  // Bytes outside A to Z stay as they are, so UTF-8 sequences are kept whole.
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

DocumentWords readDocumentWords(const std::string& path, bool indexNumbers, BuildControl* control,
                                const TermSet* only, bool keepText) {
  DocumentWords doc;
  doc.path = path;
  // This moves doc out, so its result must be returned at once.
  auto skip = [&](ExtractStatus status, std::string reason) {
    doc.status = status;
    doc.reason = std::move(reason);
    return std::move(doc);
  };
  // With an error code these checks do not throw; an error reads as false and skips the document.
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return skip(ExtractStatus::failed, "file not found");
  if (!std::filesystem::is_regular_file(path, ec)) return skip(ExtractStatus::failed, "not a file");
  if (!std::ifstream(path, std::ios::binary)) return skip(ExtractStatus::failed, "unreadable file");
  const FormatReader* reader = findReader(path);
  if (!reader) return skip(ExtractStatus::unsupported, "unknown binary file");
  CollectingSink sink(doc, indexNumbers, control, only, keepText);
  ExtractResult result = reader->extract(path, sink);
  if (result.status == ExtractStatus::unsupported || result.status == ExtractStatus::failed) {
    // Terms collected before the reader gave up are dropped; finish does not run for them.
    doc.terms.clear();
    return skip(result.status, result.reason.empty() ? "unreadable document" : result.reason);
  }
  doc.status = result.status;
  doc.reason = result.reason;
  if (sink.truncated()) {
    doc.status = ExtractStatus::partial;
    doc.reason = "too many words: the rest is not indexed";
  }
  sink.finish();
  return doc;
}

}  // namespace dtengine
