// The entry point of libdtengine-readers.so: the table the engine looks up after dlopen.
#include "platform/dtengine/formats/formats.h"

namespace dtengine::formats {
namespace {

ReaderModule makeTable() {
  ReaderModule table;
  table.wordBinary = &wordBinaryReader();
  table.wordXml = &wordXmlReader();
  table.powerPointBinary = &powerPointBinaryReader();
  table.powerPointXml = &powerPointXmlReader();
  table.openDocument = &openDocumentReader();
  table.pdf = &pdfReader();
  table.readPdf = &readPdf;
  table.annotatePdf = &annotatePdf;
  return table;
}

}  // namespace
}  // namespace dtengine::formats

extern "C" __attribute__((visibility("default"))) const dtengine::ReaderModule* KavraReaderModule(uint32_t version) {
  if (version != dtengine::kReaderModuleVersion) return nullptr;
  static const dtengine::ReaderModule table = dtengine::formats::makeTable();
  return &table;
}
