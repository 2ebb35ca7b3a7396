#include "platform/dtengine/formats/formats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dtengine::formats {
namespace {

const std::string kFixtures = KAVRA_FIXTURES;

// Records what a reader delivers: the title, the properties and the pieces as text.
class CollectingSink : public ExtractSink {
 public:
  void title(std::string_view text) override { title_ = text; }
  void property(std::string_view name, std::string_view value) override {
    properties_[std::string(name)] = value;
  }
  void piece(const TextPiece& piece) override {
    pieces_.push_back({std::string(piece.text), piece.page, piece.box, piece.joinsNext});
    text_ += std::string(piece.text) + (piece.joinsNext ? "" : "|");
  }

  struct Piece {
    std::string text;
    int32_t page;
    PageBox box;
    bool joinsNext;
  };
  std::string title_;
  std::map<std::string, std::string> properties_;
  std::vector<Piece> pieces_;
  std::string text_;
};

TEST(Dump, All) {
  for (auto* name : {"report.doc", "report.docx", "slides.ppt", "slides.pptx", "report.pdf", "truncated.doc", "bad-record.ppt", "inflates.docx", "missing-slide.pptx", "encrypted-open.pdf", "encrypted-locked.pdf", "pages-1000.pdf"}) {
    CollectingSink sink;
    std::string path = kFixtures + "/" + name;
    std::string ext = path.substr(path.rfind('.') + 1);
    const FormatReader* readers[] = {&wordBinaryReader(), &powerPointBinaryReader(), &wordXmlReader(),
                                     &powerPointXmlReader(), &pdfReader()};
    for (auto* r : readers) {
      if (!r->handlesExtension(ext)) continue;
      ExtractResult result = r->extract(path, sink);
      printf("%s: status %d %s\n title=%s\n", name, int(result.status), result.reason.c_str(), sink.title_.c_str());
      for (auto& [k, v] : sink.properties_) printf(" %s=%s\n", k.c_str(), v.c_str());
      printf(" %.600s\n", sink.text_.c_str());
    }
  }
}

}  // namespace
}  // namespace dtengine::formats
