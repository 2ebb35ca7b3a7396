// The table of format readers. A file goes to the first reader that claims its extension,
// else to the first whose sniff() accepts its first bytes; sniffing goes in table order, so
// the text reader, which takes any text, stays last.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dtengine/extract.h"
#include "platform/dtengine/formats/formats.h"
#include "platform/dtengine/html/html.h"
#include "platform/dtengine/text_reader.h"

namespace dtengine {

namespace {

constexpr size_t kSniffBytes = 4096;

const FormatReader* const* readerTable(size_t& count) {
  static const FormatReader* const kReaders[] = {
      &formats::wordBinaryReader(),
      &formats::wordXmlReader(),
      &formats::powerPointBinaryReader(),
      &formats::powerPointXmlReader(),
      &formats::pdfReader(),
      &htmlReader(),
      &textReader(),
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
