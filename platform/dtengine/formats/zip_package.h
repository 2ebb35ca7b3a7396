// Zip packages of XML parts, as Office Open XML and OpenDocument files are: libzip for the
// package, pugixml for its parts, with the bounds that keep a hostile file cheap (the bytes
// a package may inflate to, the depth and the number of elements of a part).
#ifndef KAVRA_PLATFORM_DTENGINE_FORMATS_ZIP_PACKAGE_H
#define KAVRA_PLATFORM_DTENGINE_FORMATS_ZIP_PACKAGE_H

#include <pugixml.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dtengine/formats/formats.h"

struct zip;

namespace dtengine::formats {

// A part nested deeper than this, or holding more elements, is not read: Office and
// LibreOffice write a few dozen levels, and a real part of kMaxInflatedBytes holds well under
// the element bound; a parsed element costs pugixml about 64 bytes.
inline constexpr uint32_t kMaxXmlDepth = 1000;
inline constexpr uint64_t kMaxXmlElements = 2'000'000;

enum class PartStatus { ok, missing, cut, damaged, tooDeep, tooManyElements };

class Package {
 public:
  Package() = default;
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;
  ~Package();

  bool open(const std::string& path);
  // Reads a part whole, or as much of it as the package's inflation budget allows (cut): a
  // small file can inflate to gigabytes. A damaged part keeps the bytes before the damage.
  PartStatus read(const std::string& name, std::string& out);

 private:
  struct zip* zip_ = nullptr;
  uint64_t budget_ = kMaxInflatedBytes;
};

// Why a file does not open as a package. Office saves a password-protected document as an
// OLE2 file holding the encrypted package, which deserves a plainer reason than "not a zip".
ExtractResult notAPackage(const std::string& path);

// A parsed part, and whether all of it could be read and parsed.
struct XmlPart {
  std::string bytes;  // pugixml parses in place: the tree points into it
  pugi::xml_document document;
  PartStatus status = PartStatus::missing;
  bool ok() const { return status == PartStatus::ok; }
};

// Reads and parses a part; false when the package has no such part. A cut or damaged part
// still gives the elements before the damage; one too deep or too large gives none.
bool loadPart(Package& package, const std::string& name, XmlPart& part);
// The parsing half of loadPart, over part.bytes as read with part.status.
void parsePart(XmlPart& part);

// The deepest nesting and the number of elements of XML text, counted on the bytes without
// building a tree (comments, CDATA, processing instructions and quoted values skipped).
struct XmlShape {
  uint32_t depth = 0;
  uint64_t elements = 0;
};
XmlShape measureXml(std::string_view bytes);

// Names without their namespace prefix ("w:t" -> "t").
std::string_view localName(const char* name);
pugi::xml_node childNamed(pugi::xml_node node, std::string_view local);

// Visits the nodes below root in document order without recursion (a hostile file can nest
// elements deeper than any stack): enter() says whether to descend, leave() follows every
// visited node once its children are done.
template <typename Enter, typename Leave>
void walkNodes(pugi::xml_node root, Enter&& enter, Leave&& leave) {
  pugi::xml_node node = root.first_child();
  while (node) {
    if (enter(node) && node.first_child()) {
      node = node.first_child();
      continue;
    }
    leave(node);
    while (!node.next_sibling()) {
      node = node.parent();
      if (!node || node == root) return;
      leave(node);
    }
    node = node.next_sibling();
  }
}

// The text of a part, a break at each paragraph: a WordprocessingML or DrawingML part
// (ooxml_readers.cpp; notesPage leaves out a notes page's slide number, date and footer),
// and the body of an OpenDocument content.xml (odf_reader.cpp).
void addOfficeXmlText(const XmlPart& part, TextBuilder& out, bool notesPage);
void addOpenDocumentText(const XmlPart& content, TextBuilder& out);

// What went wrong while reading the parts of one package, and the result it makes: a
// package that gave no text at all is skipped with the reason, one that gave some is
// indexed with what it gave.
struct Damage {
  bool cut = false, damaged = false, missing = false, tooDeep = false, tooManyElements = false;

  void note(const XmlPart& part);
  ExtractResult result(const TextBuilder& out) const;
};

}  // namespace dtengine::formats

#endif  // KAVRA_PLATFORM_DTENGINE_FORMATS_ZIP_PACKAGE_H
