/*
 * Hands a document to the engine's reader with a sink that keeps the title and the properties and
 * counts the body pieces, so that the reading can end early. ReadDocumentFacts lends its own
 * result to the sink, so whatever arrived before a failure stays there beside the reason. The
 * title is tidied as it comes in, property values only when Values is asked for them.
 */
#include "hosts/publisher/document_facts.h"

#include "platform/dtengine/extract.h"
#include "search/engine/text_util.h"

namespace publisher {

namespace {

// Titles and properties come before the body, except that an HTML title may follow some
// text; a few pieces of body are read for it, not the whole document.
constexpr int kBodyPiecesForTitle = 64;

class FactsSink final : public dtengine::ExtractSink {
 public:
  explicit FactsSink(DocumentFacts& facts) : facts_(facts) {}
  void title(std::string_view text) override {
    // The first title that is not blank wins: one of blanks only tidies to nothing and leaves the
    // place open.
    if (facts_.title.empty()) facts_.title = TidyBlanks(std::string(text.substr(0, 4096)));
  }
  void property(std::string_view name, std::string_view value) override {
    facts_.properties.emplace_back(ToLowerAscii(name), std::string(value.substr(0, 65536)));
  }
  void piece(const dtengine::TextPiece&) override { ++pieces_; }
  // Before the first body piece no stop is asked for, even with a title, as properties may still
  // follow it.
  bool stopRequested() override {
    return pieces_ > 0 && (!facts_.title.empty() || pieces_ >= kBodyPiecesForTitle);
  }

 private:
  DocumentFacts& facts_;
  int pieces_ = 0;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

}  // namespace

std::string TidyBlanks(const std::string& text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (IsBlank(c)) {
      // A blank is only noted here and written before the next other character, so leading and
      // trailing ones vanish: " a \t b " gives "a b".
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

std::vector<std::string> DocumentFacts::Values(const std::string& name) const {
  std::vector<std::string> values;
  const std::string lower = ToLowerAscii(name);
  for (const auto& [key, value] : properties) {
    if (key != lower) continue;
    std::string tidy = TidyBlanks(value);
    if (!tidy.empty()) values.push_back(std::move(tidy));
  }
  return values;
}

bool EngineReads(const std::string& path) { return dtengine::findReader(path) != nullptr; }

DocumentFacts ReadDocumentFacts(const std::string& path) {
  DocumentFacts facts;
  const dtengine::FormatReader* reader = dtengine::findReader(path);
  if (!reader) {
    facts.reason = "not a format the engine reads";
    return facts;
  }
  FactsSink sink(facts);
  dtengine::ExtractResult result;
  try {
    result = reader->extract(path, sink);
  } catch (const std::exception& e) {
    result = {dtengine::ExtractStatus::failed, e.what()};
  }
  facts.readable = result.status == dtengine::ExtractStatus::ok || result.status == dtengine::ExtractStatus::partial;
  if (!facts.readable) facts.reason = result.reason.empty() ? "unreadable" : result.reason;
  return facts;
}

}  // namespace publisher
