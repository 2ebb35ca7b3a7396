/*
 * Reads XML parts out of a zip package under one byte budget, parses them, and sums up what went
 * wrong as a single result. loadPart() takes a part through Package::read(), then parsePart()
 * measures it and gives it to pugixml; the outcome travels in part.status, which Damage::note()
 * collects. Parts share the budget, so those read first leave less for later ones.
 * Damage::result() looks at how much text came out, so it belongs after the text has been added.
 */
#include "platform/dtengine/formats/zip_package.h"

#include <zip.h>

#include <algorithm>
#include <fstream>
#include <memory>

namespace dtengine::formats {

// ---- the package ---------------------------------------------------------------------------

Package::~Package() {
  // Nothing was changed, so the archive is discarded rather than closed; this also frees the
  // handle. zip_ is null when open() failed or was not called.
  if (zip_ != nullptr) zip_discard(zip_);
}

bool Package::open(const std::string& path) {
  int error = 0;
  zip_ = zip_open(path.c_str(), ZIP_RDONLY, &error);
  return zip_ != nullptr;
}

PartStatus Package::read(const std::string& name, std::string& out) {
  out.clear();
  // Needs a package that open() accepted. Case is ignored, so a part is found even if its name is
  // written in other capitals.
  zip_int64_t index = zip_name_locate(zip_, name.c_str(), ZIP_FL_NOCASE);
  if (index < 0) return PartStatus::missing;
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(zip_, index, 0), zip_fclose);
  // The entry is listed but cannot be opened, which counts as damage and not as a missing part.
  if (!file) return PartStatus::damaged;
  char chunk[64 * 1024];
  for (;;) {
    // Once the budget is spent, each later part that exists comes back cut, with no bytes.
    if (budget_ == 0) return PartStatus::cut;
    // Asks for no more than the budget holds: with 1000 bytes left it wants 1000, not 65536, so
    // the subtraction below cannot wrap.
    zip_uint64_t want = std::min<uint64_t>(sizeof chunk, budget_);
    zip_int64_t got = zip_fread(file.get(), chunk, want);
    if (got < 0) return PartStatus::damaged;
    if (got == 0) return PartStatus::ok;
    out.append(chunk, static_cast<size_t>(got));
    budget_ -= static_cast<uint64_t>(got);
  }
}

ExtractResult notAPackage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[8] = {};
  in.read(head, sizeof head);
  // A file shorter than 8 bytes, or one that cannot be opened, leaves the stream failed and gets
  // the general message below.
  if (in && std::string_view(head, 8) == std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))
    return {ExtractStatus::failed, "the document is encrypted and needs a password"};
  return {ExtractStatus::failed, "not a zip package, or a damaged one"};
}

// ---- parts -------------------------------------------------------------------------------

XmlShape measureXml(std::string_view bytes) {
  XmlShape shape;
  uint32_t depth = 0;
  size_t at = 0;
  const size_t size = bytes.size();
  auto skipPast = [&](std::string_view end) {
    // Without an end marker the position goes to the end of the text, which also ends the outer
    // loop.
    size_t found = bytes.find(end, at);
    at = found == std::string_view::npos ? size : found + end.size();
  };
  while ((at = bytes.find('<', at)) != std::string_view::npos) {
    ++at;
    if (at >= size) break;
    char next = bytes[at];
    if (bytes.substr(at).starts_with("!--")) {
      skipPast("-->");
    } else if (bytes.substr(at).starts_with("![CDATA[")) {
      skipPast("]]>");
    } else if (next == '?') {
      skipPast("?>");
    } else if (next == '!') {
      // A declaration (DOCTYPE): its internal subset may hold '>' inside brackets.
      int brackets = 0;
      for (; at < size; ++at) {
        if (bytes[at] == '[') ++brackets;
        if (bytes[at] == ']') --brackets;
        if (bytes[at] == '>' && brackets <= 0) break;
      }
    } else if (next == '/') {
      // The floor keeps stray end tags from wrapping the unsigned depth round to a huge value.
      if (depth > 0) --depth;
      skipPast(">");
    } else {
      // A start tag: to its '>', past quoted attribute values; "/>" leaves the depth.
      char quote = 0;
      bool empty = false;
      for (; at < size; ++at) {
        char c = bytes[at];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          // at - 1 is valid here, since a '<' stands before the tag at the least.
          empty = bytes[at - 1] == '/';
          break;
        }
      }
      ++shape.elements;
      // For <a><b/><c> the depth goes 1, 1, 2, while elements reaches 3.
      if (!empty) shape.depth = std::max(shape.depth, ++depth);
    }
  }
  return shape;
}

bool loadPart(Package& package, const std::string& name, XmlPart& part) {
  part.status = package.read(name, part.bytes);
  // Only a missing part gives false; a cut, damaged or refused one gives true, so callers must
  // look at part.status as well.
  if (part.status == PartStatus::missing) return false;
  parsePart(part);
  return true;
}

void parsePart(XmlPart& part) {
  // Measured before parsing: pugixml would build the whole tree first.
  XmlShape shape = measureXml(part.bytes);
  if (shape.depth > kMaxXmlDepth || shape.elements > kMaxXmlElements) {
    part.status = shape.depth > kMaxXmlDepth ? PartStatus::tooDeep : PartStatus::tooManyElements;
    // The document has not been touched yet, so a freshly made part keeps an empty tree.
    part.bytes.clear();
    return;
  }
  // A cut or damaged part still gives the elements before the damage.
  pugi::xml_parse_result parsed = part.document.load_buffer_inplace(
      part.bytes.data(), part.bytes.size(), pugi::parse_default | pugi::parse_ws_pcdata);
  // A cut part often fails to parse as well; the earlier status stays, as it names the cause.
  if (!parsed && part.status == PartStatus::ok) part.status = PartStatus::damaged;
}

std::string_view localName(const char* name) {
  // The result points into name and is valid only as long as name is.
  std::string_view n(name);
  size_t colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Looks at direct children only and returns the first match. The null node returned otherwise can
// be queried further in pugixml and yields empty results.
pugi::xml_node childNamed(pugi::xml_node node, std::string_view local) {
  for (pugi::xml_node child : node.children())
    if (localName(child.name()) == local) return child;
  return {};
}

// ---- results -----------------------------------------------------------------------------

void Damage::note(const XmlPart& part) {
  switch (part.status) {
    // Leaves the flags alone: a good part does not clear the trouble noted for an earlier one.
    case PartStatus::ok: break;
    case PartStatus::missing: missing = true; break;
    case PartStatus::cut: cut = true; break;
    case PartStatus::damaged: damaged = true; break;
    case PartStatus::tooDeep: tooDeep = true; break;
    case PartStatus::tooManyElements: tooManyElements = true; break;
  }
}

ExtractResult Damage::result(const TextBuilder& out) const {
  const bool none = out.codePoints() == 0;
  // The first flag that is set in this order gives the reason, so a package both cut and damaged
  // is reported as cut.
  std::string reason =
      tooDeep           ? "the document's XML nests deeper than " + std::to_string(kMaxXmlDepth) + " levels"
      : tooManyElements ? "the document's XML has more than " + std::to_string(kMaxXmlElements) + " elements"
      : cut             ? std::string(none ? "the document expands past 64 MB with no text before that"
                                           : "the document expands past 64 MB; only its start was read")
      : missing         ? "a part of the document is missing"
      : damaged         ? "a part of the document is damaged"
                        : "";
  // A document with no text and no noted trouble also returns here, so lack of text alone is not
  // reported as a failure.
  if (reason.empty()) return {};
  return {none ? ExtractStatus::failed : ExtractStatus::partial, reason};
}

}  // namespace dtengine::formats
