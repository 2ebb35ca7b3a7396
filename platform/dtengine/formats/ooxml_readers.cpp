// Word and PowerPoint 2007+ readers (zip_package.h). The parts are found through the
// package's relationships, as Office does, not by fixed names.
#include <algorithm>

#include "platform/dtengine/formats/zip_package.h"

namespace dtengine::formats {
namespace {

// An attribute by local name (r:id and id are told apart by the prefix test).
const char* attributeValue(pugi::xml_node node, std::string_view local, bool prefixed) {
  // The caller says which of two attributes sharing a local name it wants. On <p:sldId id="256"
  // r:id="rId2"/>, local "id" gives "rId2" when prefixed is true and "256" when it is false. No
  // match gives an empty string, not null, so the result can go straight into a std::string.
  for (pugi::xml_attribute a : node.attributes()) {
    std::string_view name(a.name());
    if (localName(a.name()) == local && (name.find(':') != std::string_view::npos) == prefixed)
      return a.value();
  }
  return "";
}

// ---- relationships -----------------------------------------------------------------------

struct Relationship {
  std::string id, type, part;  // type: the last segment of the type URI; part: zip name
};

// "word/document.xml" + "media/x.png" -> "word/media/x.png"; "/ppt/slides/a.xml" is absolute.
std::string resolvePart(const std::string& source, const std::string& target) {
  // For source "ppt/slides/slide1.xml" and target "../notesSlides/notesSlide1.xml", the joined
  // path is "ppt/slides/../notesSlides/notesSlide1.xml"; ".." takes "slides" off again and
  // "ppt/notesSlides/notesSlide1.xml" remains.
  std::vector<std::string> segments;
  // With no slash in source, rfind gives npos and npos + 1 wraps to 0, so the base is empty. The
  // package's own relationships, whose source is "", resolve from the root this way.
  std::string base = target.starts_with('/') ? "" : source.substr(0, source.rfind('/') + 1);
  std::string joined = base + target;
  size_t at = 0;
  while (at <= joined.size()) {
    size_t slash = joined.find('/', at);
    if (slash == std::string::npos) slash = joined.size();
    std::string segment = joined.substr(at, slash - at);
    if (segment == "..") {
      // A ".." at the root is dropped, so the result never climbs above the package.
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    at = slash + 1;
  }
  std::string part;
  for (const std::string& s : segments) part += (part.empty() ? "" : "/") + s;
  return part;
}

// The relationships of a part lie in a _rels folder beside it: "word/document.xml" has
// "word/_rels/document.xml.rels", and the package itself, source "", has "_rels/.rels".
std::vector<Relationship> readRelationships(Package& package, const std::string& source) {
  size_t slash = source.rfind('/');
  std::string folder = slash == std::string::npos ? "" : source.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? source : source.substr(slash + 1);
  XmlPart rels;
  std::vector<Relationship> result;
  // An empty list is no error here: partOfType then answers with its fallback name.
  if (!loadPart(package, folder + "_rels/" + file + ".rels", rels)) return result;
  for (pugi::xml_node r : rels.document.document_element().children()) {
    if (localName(r.name()) != "Relationship") continue;
    // External targets are addresses outside the package, not zip names.
    if (std::string_view(r.attribute("TargetMode").value()) == "External") continue;
    std::string type = r.attribute("Type").value();
    // Comparing the last segment alone lets the transitional and strict forms of the type URI
    // match the same word. A type without a slash is kept whole.
    type = type.substr(type.rfind('/') + 1);
    result.push_back({r.attribute("Id").value(), type, resolvePart(source, r.attribute("Target").value())});
  }
  return result;
}

// The first relationship of the type wins. Callers pass the customary part name as fallback where
// the part is expected, and "" where its absence is normal.
std::string partOfType(const std::vector<Relationship>& rels, std::string_view type,
                       const std::string& fallback) {
  for (const Relationship& r : rels)
    if (r.type == type) return r.part;
  return fallback;
}

// ---- text --------------------------------------------------------------------------------

// Placeholders of a notes page that are not the speaker's notes.
bool isNotesFurniture(pugi::xml_node shape) {
  // A shape that is no placeholder, or whose placeholder states no type, has an empty type here
  // and is kept as text.
  pugi::xml_node ph = childNamed(childNamed(childNamed(shape, "nvSpPr"), "nvPr"), "ph");
  std::string_view type = ph.attribute("type").value();
  return type == "sldNum" || type == "dt" || type == "ftr" || type == "hdr" || type == "sldImg";
}

}  // namespace

// <t> runs joined within a paragraph, a break at each paragraph, cell, tab and line break.
// Deleted text, field instructions and the fallback copy of alternate content are left out.
void addOfficeXmlText(const XmlPart& part, TextBuilder& out, bool notesPage) {
  // Returning false keeps the walk out of a node's children, which is how whole subtrees are left
  // out below.
  auto enter = [&](pugi::xml_node node) {
    if (out.stopped()) return false;
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
      // Text outside a <t> element, such as white space between tags, is never added.
      if (localName(node.parent().name()) == "t") out.addUtf8(node.value());
      return false;
    }
    if (node.type() != pugi::node_element) return false;
    std::string_view name = localName(node.name());
    if (name == "p" || name == "tc") {
      // Breaking on entry as well as in leave matters for nesting: a text box paragraph inside
      // another paragraph is joined neither to the text before it nor to the text after it.
      out.breakPiece();
    } else if (name == "tab" || name == "br" || name == "cr") {
      // A space keeps the words on both sides apart without ending the paragraph's piece.
      out.add(U' ');
    } else if (name == "noBreakHyphen") {
      out.add(U'-');
    } else if (name == "delText" || name == "instrText" || name == "delInstrText" ||
               name == "Fallback") {
      // Alternate content holds the same text in its Choice and its Fallback; taking both would
      // deliver the words twice.
      return false;
    } else if (notesPage && name == "sp" && isNotesFurniture(node)) {
      return false;
    }
    return true;
  };
  auto leave = [&](pugi::xml_node node) {
    if (node.type() == pugi::node_element) {
      std::string_view name = localName(node.name());
      if (name == "p" || name == "tc") out.breakPiece();
    }
  };
  walkNodes(part.document, enter, leave);
  // The builder is shared by several parts, so the last text of this one must not run into the
  // next.
  out.breakPiece();
}

namespace {

// ---- properties and results --------------------------------------------------------------

void deliverCoreProperties(Package& package, const std::vector<Relationship>& packageRels,
                           ExtractSink& sink) {
  XmlPart core;
  if (!loadPart(package, partOfType(packageRels, "core-properties", "docProps/core.xml"), core)) return;
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"title", "title"}, {"creator", "author"}, {"subject", "subject"}, {"keywords", "keywords"}};
  for (pugi::xml_node field : core.document.document_element().children()) {
    for (auto [local, property] : kNames) {
      if (localName(field.name()) != local) continue;
      std::string value = field.child_value();
      if (value.empty()) continue;
      // The title goes out twice, as the document's title and as an ordinary property.
      if (property == "title") sink.title(value);
      sink.property(property, value);
    }
  }
}

// The value of a custom property as text: the scalar types of docPropsVTypes as written,
// a boolean as "true" or "false". Vectors, arrays, blobs, streams and the like give nothing.
std::string customValueText(pugi::xml_node value) {
  static constexpr std::string_view kScalars[] = {
      "lpwstr", "lpstr", "bstr", "i1", "i2", "i4", "i8", "int", "ui1", "ui2", "ui4", "ui8", "uint",
      "r4", "r8", "decimal", "cy", "date", "filetime"};
  std::string_view type = localName(value.name());
  std::string text = value.child_value();
  if (type == "bool") {
    // Both spellings of an XML boolean end up as one word, so "1" and "true" give the same
    // property value. Anything else gives an empty text, which the caller drops.
    if (text == "1" || text == "true") return "true";
    if (text == "0" || text == "false") return "false";
    return {};
  }
  return std::find(std::begin(kScalars), std::end(kScalars), type) != std::end(kScalars) ? text : std::string();
}

// docProps/custom.xml: <property name="Type"><vt:lpwstr>Fruit</vt:lpwstr></property>. Read
// after the core properties, within the package's inflation budget like every part.
void deliverCustomProperties(Package& package, const std::vector<Relationship>& packageRels, ExtractSink& sink) {
  XmlPart custom;
  if (!loadPart(package, partOfType(packageRels, "custom-properties", "docProps/custom.xml"), custom)) return;
  for (pugi::xml_node property : custom.document.document_element().children()) {
    if (localName(property.name()) != "property") continue;
    std::string_view name = property.attribute("name").value();
    // The typed value is the first child element; other nodes before it are passed over.
    pugi::xml_node value = property.first_child();
    while (value && value.type() != pugi::node_element) value = value.next_sibling();
    if (name.empty() || !value) continue;
    std::string text = customValueText(value);
    // Names are delivered in lower case: "Type" holding "Fruit" arrives as "type" with "Fruit".
    if (!text.empty()) sink.property(lowerAscii(name), text);
  }
}

// Delivers properties, then the body, then footnotes and endnotes, all through one TextBuilder. It
// has no fields: the state of an extraction is local to extract, so one const instance can serve
// all callers.
class WordXmlReader final : public FormatReader {
 public:
  bool handlesExtension(std::string_view extension) const override { return extension == "docx"; }

  ExtractResult extract(const std::string& path, ExtractSink& sink) const override {
    Package package;
    if (!package.open(path)) return notAPackage(path);
    auto packageRels = readRelationships(package, "");
    // Properties go before any text, because a sink may number body words from the title: HitBoxes
    // in pdf_hits.cpp fixes its first body position when the first piece arrives.
    deliverCoreProperties(package, packageRels, sink);
    deliverCustomProperties(package, packageRels, sink);

    std::string main = partOfType(packageRels, "officeDocument", "word/document.xml");
    XmlPart document;
    // Without the main part there is no text at all, so this is a failure; damage found later is
    // only noted and reported with the result.
    if (!loadPart(package, main, document)) return {ExtractStatus::failed, "no document part"};
    Damage damage;
    damage.note(document);
    TextBuilder out(&sink);
    addOfficeXmlText(document, out, false);
    // Footnotes and endnotes hang on the main document's relationships, not on the package's.
    auto rels = readRelationships(package, main);
    for (std::string_view story : {"footnotes", "endnotes"}) {
      std::string name = partOfType(rels, story, "");
      XmlPart part;
      // The stop and cut tests come before loadPart, so no further part is loaded once the sink
      // has had enough or a part was cut.
      if (name.empty() || out.stopped() || damage.cut || !loadPart(package, name, part)) continue;
      damage.note(part);
      addOfficeXmlText(part, out, false);
    }
    return damage.result(out);
  }
};

// Works as WordXmlReader does, but walks the slide list and follows each slide with its speaker's
// notes.
class PowerPointXmlReader final : public FormatReader {
 public:
  bool handlesExtension(std::string_view extension) const override { return extension == "pptx"; }

  ExtractResult extract(const std::string& path, ExtractSink& sink) const override {
    Package package;
    if (!package.open(path)) return notAPackage(path);
    auto packageRels = readRelationships(package, "");
    deliverCoreProperties(package, packageRels, sink);
    deliverCustomProperties(package, packageRels, sink);

    std::string main = partOfType(packageRels, "officeDocument", "ppt/presentation.xml");
    XmlPart presentation;
    if (!loadPart(package, main, presentation)) return {ExtractStatus::failed, "no presentation part"};
    Damage damage;
    damage.note(presentation);
    auto rels = readRelationships(package, main);
    TextBuilder out(&sink);
    // This list holds the order of the show, which the numbers in the slide file names need not
    // follow.
    pugi::xml_node list = childNamed(presentation.document.document_element(), "sldIdLst");
    for (pugi::xml_node slideId : list.children()) {
      if (out.stopped() || damage.cut) break;
      // The prefixed r:id names the relationship; the plain id is the slide's own number and would
      // match none.
      std::string id = attributeValue(slideId, "id", true);
      auto rel = std::find_if(rels.begin(), rels.end(), [&](const Relationship& r) { return r.id == id; });
      XmlPart slide;
      if (rel == rels.end() || !loadPart(package, rel->part, slide)) {
        // One lost slide marks the result as incomplete, and the remaining slides are still read.
        damage.missing = true;
        continue;
      }
      damage.note(slide);
      addOfficeXmlText(slide, out, false);
      // Notes are found through the slide's own relationships. Many slides have none, so an empty
      // name is not damage.
      std::string notesName = partOfType(readRelationships(package, rel->part), "notesSlide", "");
      XmlPart notes;
      if (notesName.empty() || damage.cut || !loadPart(package, notesName, notes)) continue;
      damage.note(notes);
      // The notes page flag leaves out slide numbers, dates, headers and footers, which would
      // otherwise be indexed with the notes.
      addOfficeXmlText(notes, out, true);
    }
    return damage.result(out);
  }
};

}  // namespace

const FormatReader& wordXmlReader() {
  // Built on the first call, which C++ guards against concurrent callers, and alive until the
  // program ends, so the reference can be kept.
  static const WordXmlReader reader;
  return reader;
}

const FormatReader& powerPointXmlReader() {
  static const PowerPointXmlReader reader;
  return reader;
}

}  // namespace dtengine::formats
