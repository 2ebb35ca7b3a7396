// The format readers. A file goes to the first reader that claims its extension, else to the
// first whose sniff() accepts its first bytes; sniffing goes in order, so the text reader,
// which takes any text, comes last.
//
// The Office and PDF readers stand here as proxies that know their extensions and the first
// bytes of their formats: the reader module with the real ones (and poppler, libgsf, libzip,
// pugixml behind them) is opened only when a document of theirs is read.
#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dtengine/extract.h"
#include "platform/dtengine/html/html.h"
#include "platform/dtengine/reader_module.h"
#include "platform/dtengine/text_reader.h"

namespace dtengine {

namespace {

constexpr size_t kSniffBytes = 4096;

// How a document format's files begin: the OLE2 container, a zip package, a PDF header
// (which may follow some bytes of junk, as readers allow).
struct Signature {
  std::string_view bytes;
  size_t within = 0;  // how far into the file it may start
};
constexpr Signature kOle2{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 0};
constexpr Signature kZip{"PK\x03\x04", 0};
constexpr Signature kPdf{"%PDF-", 1024};
constexpr Signature kFlatOpenDocument{"<office:document", 2048};  // after the XML declaration

class ModuleReader final : public FormatReader {
 public:
  using Slot = const FormatReader* ReaderModule::*;
  ModuleReader(Slot slot, std::array<std::string_view, 3> extensions, Signature signature, bool sniffs = false)
      : slot_(slot), extensions_(extensions), signature_(signature), sniffs_(sniffs) {}

  bool handlesExtension(std::string_view extension) const override {
    return std::find(extensions_.begin(), extensions_.end(), extension) != extensions_.end();
  }
  // Only PDF is recognised without its extension: a zip or OLE2 file is not a document as such.
  bool sniff(std::string_view head) const override { return sniffs_ && carriesSignature(head); }
  bool carriesSignature(std::string_view head) const {
    size_t at = head.find(signature_.bytes);
    return at != std::string_view::npos && at <= signature_.within;
  }
  ExtractResult extract(const std::string& path, ExtractSink& sink) const override {
    std::string error;
    const ReaderModule* module = readerModule(&error);
    if (module == nullptr) return {ExtractStatus::failed, error};
    const FormatReader* reader = module->*slot_;
    if (reader == nullptr) return {ExtractStatus::unsupported, "no reader for this format"};
    return reader->extract(path, sink);
  }

 private:
  Slot slot_;
  std::array<std::string_view, 3> extensions_;  // empty entries claim nothing
  Signature signature_;
  bool sniffs_;
};

const ModuleReader* const* moduleReaders(size_t& count) {
  static const ModuleReader wordBinary(&ReaderModule::wordBinary, {"doc", "dot"}, kOle2);
  static const ModuleReader wordXml(&ReaderModule::wordXml, {"docx"}, kZip);
  static const ModuleReader powerPointBinary(&ReaderModule::powerPointBinary, {"ppt", "pps"}, kOle2);
  static const ModuleReader powerPointXml(&ReaderModule::powerPointXml, {"pptx"}, kZip);
  static const ModuleReader openDocument(&ReaderModule::openDocument, {"odt", "odp", "ods"}, kZip);
  static const ModuleReader flatOpenDocument(&ReaderModule::openDocument, {"fodt", "fodp", "fods"},
                                             kFlatOpenDocument);
  static const ModuleReader pdf(&ReaderModule::pdf, {"pdf"}, kPdf, true);
  static const ModuleReader* const kReaders[] = {&wordBinary,   &wordXml,          &powerPointBinary, &powerPointXml,
                                                 &openDocument, &flatOpenDocument, &pdf};
  count = std::size(kReaders);
  return kReaders;
}

std::string readHead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(kSniffBytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  return head;
}

std::string lowerExtension(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

}  // namespace

const FormatReader* findReader(const std::string& path) {
  size_t count = 0;
  const ModuleReader* const* documents = moduleReaders(count);
  std::string extension = lowerExtension(path);
  if (!extension.empty()) {
    for (size_t i = 0; i < count; ++i) {
      if (!documents[i]->handlesExtension(extension)) continue;
      // Text in all but name (a .doc saved as plain text) is read as the text it is.
      std::string head = readHead(path);
      bool text = !head.empty() && !documents[i]->carriesSignature(head) && looksLikeText(head);
      return text ? &textReader() : documents[i];
    }
    for (const FormatReader* reader : {&htmlReader(), &textReader()})
      if (reader->handlesExtension(extension)) return reader;
  }
  std::ifstream probe(path, std::ios::binary);
  if (!probe) return nullptr;
  std::string head = readHead(path);
  for (size_t i = 0; i < count; ++i)
    if (documents[i]->sniff(head)) return documents[i];
  for (const FormatReader* reader : {&htmlReader(), &textReader()})
    if (reader->sniff(head)) return reader;
  return nullptr;
}

}  // namespace dtengine
