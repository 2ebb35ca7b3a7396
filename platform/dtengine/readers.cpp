// The table of format readers. A file goes to the first reader that claims its extension,
// else to the first whose sniff() accepts its first bytes; sniffing goes in table order, so
// the text reader, which takes any text, stays last.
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

class ModuleReader final : public FormatReader {
 public:
  using Slot = const FormatReader* ReaderModule::*;
  ModuleReader(Slot slot, std::array<std::string_view, 3> extensions, std::string_view magic = {})
      : slot_(slot), extensions_(extensions), magic_(magic) {}

  bool handlesExtension(std::string_view extension) const override {
    return std::find(extensions_.begin(), extensions_.end(), extension) != extensions_.end();
  }
  bool sniff(std::string_view head) const override { return !magic_.empty() && head.starts_with(magic_); }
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
  std::string_view magic_;
};

const FormatReader* const* readerTable(size_t& count) {
  static const ModuleReader wordBinary(&ReaderModule::wordBinary, {"doc", "dot"});
  static const ModuleReader wordXml(&ReaderModule::wordXml, {"docx"});
  static const ModuleReader powerPointBinary(&ReaderModule::powerPointBinary, {"ppt", "pps"});
  static const ModuleReader powerPointXml(&ReaderModule::powerPointXml, {"pptx"});
  static const ModuleReader openDocument(&ReaderModule::openDocument, {"odt", "odp", "ods"});
  static const ModuleReader pdf(&ReaderModule::pdf, {"pdf"}, "%PDF-");
  static const FormatReader* const kReaders[] = {
      &wordBinary, &wordXml, &powerPointBinary, &powerPointXml, &openDocument, &pdf, &htmlReader(), &textReader(),
  };
  count = std::size(kReaders);
  return kReaders;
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
  const FormatReader* const* readers = readerTable(count);
  std::string extension = lowerExtension(path);
  if (!extension.empty())
    for (size_t i = 0; i < count; ++i)
      if (readers[i]->handlesExtension(extension)) return readers[i];
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::string head(kSniffBytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  for (size_t i = 0; i < count; ++i)
    if (readers[i]->sniff(head)) return readers[i];
  return nullptr;
}

}  // namespace dtengine
