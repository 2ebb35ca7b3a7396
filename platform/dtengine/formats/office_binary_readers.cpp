// Word and PowerPoint 97-2003 readers: libgsf opens the container, our walkers read the text.
#include "platform/dtengine/formats/formats.h"

namespace dtengine::formats {
namespace {

// Office binary streams beyond this are not real documents; reading stops there.
constexpr uint64_t kMaxStreamBytes = 256ull << 20;

void deliverProperties(const OleDocument& doc, ExtractSink& sink) {
  if (!doc.title.empty()) {
    sink.title(doc.title);
    sink.property("title", doc.title);
  }
  if (!doc.author.empty()) sink.property("author", doc.author);
  if (!doc.subject.empty()) sink.property("subject", doc.subject);
  if (!doc.keywords.empty()) sink.property("keywords", doc.keywords);
  for (const NamedValue& custom : doc.customProperties) sink.property(lowerAscii(custom.name), custom.value);
}

ExtractResult finish(const OleDocument& doc, const WalkResult& walk) {
  if (walk.status == ExtractStatus::failed) return {walk.status, walk.reason};
  if (doc.truncated)
    return {ExtractStatus::partial, walk.status == ExtractStatus::ok
                                        ? std::string("the file is cut short; its text may be incomplete")
                                        : walk.reason};
  return {walk.status, walk.reason};
}

class WordBinaryReader final : public FormatReader {
 public:
  bool handlesExtension(std::string_view extension) const override {
    return extension == "doc" || extension == "dot";
  }
  ExtractResult extract(const std::string& path, ExtractSink& sink) const override {
    OleDocument doc = readOleDocument(path, {"WordDocument", "0Table", "1Table"}, kMaxStreamBytes);
    if (!doc.error.empty()) return {ExtractStatus::failed, doc.error};
    if (doc.streams[0].empty()) return {ExtractStatus::failed, "no Word text stream"};
    deliverProperties(doc, sink);
    TextBuilder out(&sink);
    WalkResult walk = walkWordText(doc.streams[0], doc.streams[1], doc.streams[2], out);
    return finish(doc, walk);
  }
};

class PowerPointBinaryReader final : public FormatReader {
 public:
  bool handlesExtension(std::string_view extension) const override {
    return extension == "ppt" || extension == "pps";
  }
  ExtractResult extract(const std::string& path, ExtractSink& sink) const override {
    OleDocument doc =
        readOleDocument(path, {"PowerPoint Document", "Current User"}, kMaxStreamBytes);
    if (!doc.error.empty()) return {ExtractStatus::failed, doc.error};
    if (doc.streams[0].empty()) return {ExtractStatus::failed, "no PowerPoint document stream"};
    deliverProperties(doc, sink);
    TextBuilder out(&sink);
    WalkResult walk = walkPowerPointText(doc.streams[0], doc.streams[1], out);
    return finish(doc, walk);
  }
};

}  // namespace

const FormatReader& wordBinaryReader() {
  static const WordBinaryReader reader;
  return reader;
}

const FormatReader& powerPointBinaryReader() {
  static const PowerPointBinaryReader reader;
  return reader;
}

}  // namespace dtengine::formats
