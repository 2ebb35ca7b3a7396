#include "platform/dtengine/document_words.h"

#include <filesystem>
#include <fstream>

#include "platform/dtengine/tokenizer.h"

namespace dtengine {

namespace {

// Collects a document from its reader: the title apart, the body words with positions
// counted from 1, shifted behind the title at the end (a title may come late).
class CollectingSink final : public ExtractSink {
 public:
  CollectingSink(DocumentWords& out, bool indexNumbers, BuildControl* control)
      : out_(out), index_numbers_(indexNumbers), control_(control),
        tokenizer_([this](const Word& word) { addBodyWord(word); }) {}

  void title(std::string_view text) override {
    if (title_.empty()) title_.assign(clipTitle(text));
  }
  void property(std::string_view, std::string_view) override {}
  void piece(const TextPiece& piece) override {
    if (!stopped_) tokenizer_.feed(piece);
  }
  bool stopRequested() override {
    if (!stopped_ && control_ && !control_->keepGoing(body_words_)) stopped_ = true;
    return stopped_;
  }

  void finish() {
    tokenizer_.finish();
    std::unordered_map<std::string, std::vector<uint32_t>> body;
    body.swap(out_.terms);
    uint32_t titleWords = 0;
    Tokenizer titleTokenizer([&](const Word& word) {
      ++titleWords;
      if (isIndexedWord(word, index_numbers_)) out_.terms[std::string(word.term)].push_back(word.position);
    });
    titleTokenizer.feedText(title_);
    titleTokenizer.finish();
    const uint32_t shift = firstBodyPosition(titleWords) - 1;
    for (auto& [term, positions] : body) {
      if (shift)
        for (uint32_t& p : positions) p += shift;
      auto [it, fresh] = out_.terms.try_emplace(term);
      if (fresh) it->second = std::move(positions);
      else it->second.insert(it->second.end(), positions.begin(), positions.end());
    }
    out_.titleWords = titleWords;
    out_.words = titleWords + body_words_;
    out_.ownTitle = title_.find_first_not_of(" \t\r\n\f") != std::string::npos;
    out_.title = out_.ownTitle ? title_ : fileNameOf(out_.path);
  }

  bool truncated() const { return truncated_; }

 private:
  void addBodyWord(const Word& word) {
    if (body_words_ >= kMaxWordsPerDocument) {
      truncated_ = stopped_ = true;
      return;
    }
    ++body_words_;
    if (!isIndexedWord(word, index_numbers_)) return;
    key_.assign(word.term);
    out_.terms[key_].push_back(word.position);
  }

  DocumentWords& out_;
  bool index_numbers_;
  BuildControl* control_;
  Tokenizer tokenizer_;
  std::string title_;
  std::string key_;
  uint32_t body_words_ = 0;
  bool stopped_ = false;
  bool truncated_ = false;
};

}  // namespace

std::string fileNameOf(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string lowerFileName(std::string_view path) {
  std::string name = fileNameOf(path);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

DocumentWords readDocumentWords(const std::string& path, bool indexNumbers, BuildControl* control) {
  DocumentWords doc;
  doc.path = path;
  auto skip = [&](ExtractStatus status, std::string reason) {
    doc.status = status;
    doc.reason = std::move(reason);
    return std::move(doc);
  };
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return skip(ExtractStatus::failed, "file not found");
  if (!std::filesystem::is_regular_file(path, ec)) return skip(ExtractStatus::failed, "not a file");
  if (!std::ifstream(path, std::ios::binary)) return skip(ExtractStatus::failed, "unreadable file");
  const FormatReader* reader = findReader(path);
  if (!reader) return skip(ExtractStatus::unsupported, "unknown binary file");
  CollectingSink sink(doc, indexNumbers, control);
  ExtractResult result = reader->extract(path, sink);
  if (result.status == ExtractStatus::unsupported || result.status == ExtractStatus::failed) {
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
