// OpenDocument text, presentations and spreadsheets (.odt, .odp, .ods, and their flat XML
// forms .fodt, .fodp, .fods) through the same zip package and XML helpers as the Office Open
// XML readers: the text of content.xml in reading order, the title and properties of meta.xml.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/dtengine/formats/zip_package.h"

namespace dtengine::formats {
namespace {

// Elements whose text is not the document's: tracked deletions, comments, the number a
// note is cited by, the alternative texts of pictures (svg:title and svg:desc; text:title is
// a field that shows the title in the text), and declarations.
bool isLeftOut(pugi::xml_node node, std::string_view name) {
  static constexpr std::string_view kLeftOut[] = {
      "tracked-changes", "annotation", "annotation-end", "note-citation", "sequence-decls", "variable-decls",
      "user-field-decls", "named-expressions", "database-ranges", "forms", "scripts", "event-listeners"};
  std::string_view qualified = node.name();
  return qualified == "svg:title" || qualified == "svg:desc" ||
         std::find(std::begin(kLeftOut), std::end(kLeftOut), name) != std::end(kLeftOut);
}

// Paragraphs, headings, list items, cells and slides end a piece, so their words never join.
bool isBlock(std::string_view name) {
  static constexpr std::string_view kBlocks[] = {"p", "h", "list-item", "table-cell", "page", "notes", "frame"};
  return std::find(std::begin(kBlocks), std::end(kBlocks), name) != std::end(kBlocks);
}

}  // namespace

// The text of office:body: text:p and text:h in document order, a space for text:s, tabs
// and line breaks, a break at each block. A slide's notes follow the slide, as they stand.
void addOpenDocumentText(const XmlPart& content, TextBuilder& out) {
  pugi::xml_node body = childNamed(content.document.document_element(), "body");
  auto enter = [&](pugi::xml_node node) {
    if (out.stopped()) return false;
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
      out.addUtf8(node.value());
      return false;
    }
    if (node.type() != pugi::node_element) return false;
    std::string_view name = localName(node.name());
    if (isLeftOut(node, name)) return false;
    if (isBlock(name)) {
      out.breakPiece();
    } else if (name == "s") {
      // text:s stands for text:c spaces; one is enough to part words.
      out.add(U' ');
    } else if (name == "tab" || name == "line-break") {
      out.add(U' ');
    }
    return true;
  };
  auto leave = [&](pugi::xml_node node) {
    if (node.type() == pugi::node_element && isBlock(localName(node.name()))) out.breakPiece();
  };
  walkNodes(body, enter, leave);
  out.breakPiece();
}

namespace {

// meta.xml: the title, the author (the initial creator, else the last one to save), the
// subject, the keywords joined as one value, and the user-defined properties as written.
void deliverMeta(const XmlPart& meta, ExtractSink& sink) {
  pugi::xml_node properties = childNamed(meta.document.document_element(), "meta");
  std::string creator, initialCreator, keywords;
  for (pugi::xml_node field : properties.children()) {
    std::string_view name = localName(field.name());
    std::string value = field.child_value();
    if (value.empty()) continue;
    if (name == "title") {
      sink.title(value);
      sink.property("title", value);
    } else if (name == "subject") {
      sink.property("subject", value);
    } else if (name == "keyword") {
      keywords += (keywords.empty() ? "" : ", ") + value;
    } else if (name == "initial-creator") {
      initialCreator = value;
    } else if (name == "creator") {
      creator = value;
    } else if (name == "user-defined") {
      std::string_view property = field.attribute("meta:name").value();
      if (!property.empty()) sink.property(lowerAscii(property), value);
    }
  }
  if (!initialCreator.empty() || !creator.empty())
    sink.property("author", initialCreator.empty() ? creator : initialCreator);
  if (!keywords.empty()) sink.property("keywords", keywords);
}

// Whether the manifest says content.xml is encrypted (a document saved with a password).
bool contentIsEncrypted(Package& package) {
  XmlPart manifest;
  if (!loadPart(package, "META-INF/manifest.xml", manifest)) return false;
  for (pugi::xml_node entry : manifest.document.document_element().children()) {
    if (localName(entry.name()) != "file-entry") continue;
    if (std::string_view(entry.attribute("manifest:full-path").value()) != "content.xml") continue;
    return static_cast<bool>(childNamed(entry, "encryption-data"));
  }
  return false;
}

// A flat OpenDocument file (.fodt, .fodp, .fods) is the package's parts in one XML file:
// office:meta and office:body under its root, as meta.xml and content.xml have them.
ExtractResult readFlat(const std::string& path, ExtractSink& sink) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {ExtractStatus::failed, "unreadable file"};
  XmlPart document;
  document.bytes.resize(kMaxInflatedBytes);
  in.read(document.bytes.data(), static_cast<std::streamsize>(document.bytes.size()));
  document.bytes.resize(static_cast<size_t>(in.gcount()));
  document.status = in.peek() == std::char_traits<char>::eof() ? PartStatus::ok : PartStatus::cut;
  parsePart(document);
  deliverMeta(document, sink);
  Damage damage;
  damage.note(document);
  TextBuilder out(&sink);
  addOpenDocumentText(document, out);
  return damage.result(out);
}

class OpenDocumentReader final : public FormatReader {
 public:
  bool handlesExtension(std::string_view extension) const override {
    static constexpr std::string_view kExtensions[] = {"odt", "odp", "ods", "fodt", "fodp", "fods"};
    return std::find(std::begin(kExtensions), std::end(kExtensions), extension) != std::end(kExtensions);
  }

  ExtractResult extract(const std::string& path, ExtractSink& sink) const override {
    std::string extension = std::filesystem::path(path).extension().string();
    if (extension.size() == 5 && (extension[1] == 'f' || extension[1] == 'F')) return readFlat(path, sink);
    Package package;
    if (!package.open(path)) return notAPackage(path);
    if (contentIsEncrypted(package)) return {ExtractStatus::failed, "the document is encrypted and needs a password"};
    XmlPart meta;
    if (loadPart(package, "meta.xml", meta)) deliverMeta(meta, sink);
    XmlPart content;
    if (!loadPart(package, "content.xml", content)) return {ExtractStatus::failed, "no content part"};
    Damage damage;
    damage.note(content);
    TextBuilder out(&sink);
    addOpenDocumentText(content, out);
    return damage.result(out);
  }
};

}  // namespace

const FormatReader& openDocumentReader() {
  static const OpenDocumentReader reader;
  return reader;
}

}  // namespace dtengine::formats
