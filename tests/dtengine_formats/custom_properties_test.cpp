// Custom (user-defined) document properties: what each reader delivers from the fixtures,
// the property set walker on hand-made sections of every value type and code page, and on
// damaged and forged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/dtengine/formats/formats.h"
#include "tests/dtengine_formats/engine_support.h"

namespace dtengine::formats {
namespace {

namespace fs = std::filesystem;
using Properties = std::multimap<std::string, std::string>;
const std::string kFixtures = KAVRA_FIXTURES;

class PropertySink : public ExtractSink {
 public:
  void title(std::string_view text) override { title_ = text; }
  void property(std::string_view name, std::string_view value) override {
    properties_.emplace(std::string(name), std::string(value));
  }
  void piece(const TextPiece& piece) override { text_ += std::string(piece.text) + " "; }

  // Everything but the core properties every format has.
  Properties custom() const {
    Properties out;
    for (const auto& [name, value] : properties_)
      if (name != "title" && name != "author" && name != "subject" && name != "keywords") out.emplace(name, value);
    return out;
  }

  std::string title_, text_;
  Properties properties_;
};

ExtractResult extract(const std::string& path, PropertySink& sink) {
  std::string extension = path.substr(path.rfind('.') + 1);
  for (const FormatReader* reader : {&wordBinaryReader(), &powerPointBinaryReader(), &wordXmlReader(),
                                     &powerPointXmlReader(), &openDocumentReader(), &pdfReader()})
    if (reader->handlesExtension(extension)) return reader->extract(path, sink);
  return {ExtractStatus::unsupported, "no reader"};
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Names in lower case, every value as text. The PDF's information dictionary holds only
// text, and its Creator, Producer and dates are not the author's properties.
TEST(CustomProperties, EveryReaderDeliversThemAsText) {
  const Properties kReport = {{"type", "Fruit"},   {"year", "2003"},
                              {"yield", "2.75"},   {"organic", "true"},
                              {"picked", "2003-09-14T00:00:00Z"}, {"région", "Zürich"}};
  const Properties kReportPdf = {{"type", "Fruit"}, {"year", "2003"}, {"région", "Zürich"}};
  const Properties kSlides = {
      {"type", "Fruit"}, {"year", "2004"}, {"shown", "false"}, {"talk date", "2004-03-01T18:30:00Z"}};
  // OpenDocument writes dates without a zone, as the author gave them.
  const Properties kReportOdf = {{"type", "Fruit"},   {"year", "2003"},
                                 {"yield", "2.75"},   {"organic", "true"},
                                 {"picked", "2003-09-14T00:00:00"}, {"région", "Zürich"}};
  const Properties kSlidesOdf = {
      {"type", "Fruit"}, {"year", "2004"}, {"shown", "false"}, {"talk date", "2004-03-01T18:30:00"}};
  const Properties kStock = {{"type", "Fruit"}, {"year", "2005"}};
  const struct {
    const char* file;
    const Properties& expected;
  } kCases[] = {
      {"report.doc", kReport},           {"report.docx", kReport},  {"report.pdf", kReportPdf},
      {"encrypted-open.pdf", kReportPdf}, {"slides.ppt", kSlides},   {"slides.pptx", kSlides},
      {"report.odt", kReportOdf},         {"slides.odp", kSlidesOdf}, {"stock.ods", kStock},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    PropertySink sink;
    ExtractResult result = extract(kFixtures + "/" + c.file, sink);
    EXPECT_EQ(result.status, ExtractStatus::ok) << result.reason;
    EXPECT_EQ(sink.custom(), c.expected);
  }
}

// ---- the property set walker on hand-made streams ---------------------------------------------

void put16(std::vector<uint8_t>& b, uint16_t v) { b.push_back(v & 0xFF), b.push_back(v >> 8); }
void put32(std::vector<uint8_t>& b, uint32_t v) { put16(b, v & 0xFFFF), put16(b, v >> 16); }
void pad4(std::vector<uint8_t>& b) {
  while (b.size() % 4) b.push_back(0);
}
std::vector<uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }
std::vector<uint8_t> utf16(std::u16string_view s) {
  std::vector<uint8_t> b;
  for (char16_t c : s) put16(b, c);
  return b;
}

// A typed value as the stream stores it.
std::vector<uint8_t> typed(uint16_t type, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> b;
  put16(b, type), put16(b, 0);
  b.insert(b.end(), payload.begin(), payload.end());
  pad4(b);
  return b;
}
std::vector<uint8_t> counted(uint16_t type, uint32_t count, const std::vector<uint8_t>& text) {
  std::vector<uint8_t> payload;
  put32(payload, count);
  payload.insert(payload.end(), text.begin(), text.end());
  return typed(type, payload);
}
std::vector<uint8_t> le(uint64_t value, int bytes) {
  std::vector<uint8_t> b;
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return b;
}
std::vector<uint8_t> real(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  return le(bits, 8);
}

// A DocumentSummaryInformation stream: an empty first section, then the user-defined one
// with its code page, its dictionary (names given as stored, NUL included) and its values.
struct PropertyStream {
  uint16_t codePage = 1252;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> names;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> values;
  uint32_t repeats = 1;  // how often the table lists the last value

  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> section;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> entries;
    std::vector<uint8_t> dictionary;
    put32(dictionary, static_cast<uint32_t>(names.size()));
    for (const auto& [id, name] : names) {
      put32(dictionary, id);
      put32(dictionary, static_cast<uint32_t>(codePage == 1200 ? name.size() / 2 : name.size()));
      dictionary.insert(dictionary.end(), name.begin(), name.end());
      if (codePage == 1200) pad4(dictionary);
    }
    pad4(dictionary);
    entries.emplace_back(0, dictionary);
    entries.emplace_back(1, typed(0x02, le(codePage, 2)));
    entries.insert(entries.end(), values.begin(), values.end());

    const uint32_t count = static_cast<uint32_t>(entries.size()) + repeats - 1;
    const uint32_t offset = 8 + 8 * count;
    std::vector<uint8_t> table, body;
    for (size_t i = 0; i < entries.size(); ++i) {
      for (uint32_t r = 0; r < (i + 1 == entries.size() ? repeats : 1); ++r)
        put32(table, entries[i].first), put32(table, offset + static_cast<uint32_t>(body.size()));
      body.insert(body.end(), entries[i].second.begin(), entries[i].second.end());
    }
    put32(section, static_cast<uint32_t>(8 + table.size() + body.size()));
    put32(section, count);
    section.insert(section.end(), table.begin(), table.end());
    section.insert(section.end(), body.begin(), body.end());

    std::vector<uint8_t> stream;
    put16(stream, 0xFFFE), put16(stream, 0), put32(stream, 0x00020006);
    stream.resize(24, 0);
    put32(stream, 2);
    const uint8_t kDocumentSummary[16] = {0x02, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                          0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};
    stream.insert(stream.end(), kDocumentSummary, kDocumentSummary + 16);
    put32(stream, 68);
    stream.insert(stream.end(), kDocumentSummary, kDocumentSummary + 16);
    stream[48] = 0x05;  // the user-defined section's id differs in its first byte only
    put32(stream, 76);
    put32(stream, 8), put32(stream, 0);  // the first section, empty
    stream.insert(stream.end(), section.begin(), section.end());
    return stream;
  }
};

Properties walk(const std::vector<uint8_t>& stream, ExtractStatus* status = nullptr) {
  std::vector<NamedValue> found;
  WalkResult result = walkUserProperties(stream, found);
  if (status != nullptr) *status = result.status;
  Properties out;
  for (const NamedValue& v : found) out.emplace(v.name, v.value);
  return out;
}

TEST(UserPropertyWalk, TurnsEveryValueTypeIntoText) {
  const struct {
    const char* name;
    std::vector<uint8_t> value;
    const char* text;  // nullptr: left out
  } kCases[] = {
      {"i2", typed(0x02, le(static_cast<uint16_t>(-7), 2)), "-7"},
      {"i4", typed(0x03, le(static_cast<uint32_t>(-2003), 4)), "-2003"},
      {"ui4", typed(0x13, le(4000000000u, 4)), "4000000000"},
      {"i8", typed(0x14, le(static_cast<uint64_t>(-5000000000), 8)), "-5000000000"},
      {"r4", typed(0x04, le(0x40300000, 4)), "2.75"},
      {"r8", typed(0x05, real(2003)), "2003"},
      {"r8 nan", typed(0x05, real(std::nan(""))), nullptr},
      {"currency", typed(0x06, le(static_cast<uint64_t>(-123450), 8)), "-12.345"},
      {"bool true", typed(0x0B, le(0xFFFF, 2)), "true"},
      {"bool false", typed(0x0B, le(0, 2)), "false"},
      {"date", typed(0x07, real(37878.75)), "2003-09-14T18:00:00"},
      {"date before 1899", typed(0x07, real(-1.25)), "1899-12-29T06:00:00"},
      {"filetime", typed(0x40, le(127079712000000000ull, 8)), "2003-09-14T00:00:00Z"},
      {"lpstr", counted(0x1E, 6, bytesOf(std::string("Fruit\0", 6))), "Fruit"},
      {"lpstr western", counted(0x1E, 5, {'c', 'a', 'f', 0xE9, 0}), "café"},
      {"lpwstr", counted(0x1F, 4, utf16(std::u16string(u"Kiwi\0", 4))), "Kiwi"},
      {"lpwstr pair", counted(0x1F, 3, utf16(std::u16string(u"\U0001F95D\0", 3))), "\U0001F95D"},
      {"blob", counted(0x41, 4, {1, 2, 3, 4}), nullptr},
      {"empty string", counted(0x1E, 1, {0}), nullptr},
  };
  PropertyStream stream;
  Properties expected;
  uint32_t id = 2;
  for (const auto& c : kCases) {
    stream.names.emplace_back(id, bytesOf(std::string(c.name) + '\0'));
    stream.values.emplace_back(id++, c.value);
    if (c.text != nullptr) expected.emplace(c.name, c.text);
  }
  ExtractStatus status;
  EXPECT_EQ(walk(stream.bytes(), &status), expected);
  EXPECT_EQ(status, ExtractStatus::ok);
}

// Names and 8-bit strings are written in the section's code page.
TEST(UserPropertyWalk, ReadsNamesAndStringsInTheSectionsCodePage) {
  const struct {
    uint16_t codePage;
    std::vector<uint8_t> name, value;  // as stored
    const char* expectedName;
    const char* expectedValue;
  } kCases[] = {
      {1252, {'R', 0xE9, 'g', 'i', 'o', 'n', 0}, {'Z', 0xFC, 'r', 'i', 'c', 'h', 0}, "Région", "Zürich"},
      {65001, bytesOf(std::string("Région\0", 8)), bytesOf(std::string("Zürich\0", 8)), "Région", "Zürich"},
      {1200, utf16(std::u16string(u"Région\0", 7)), utf16(std::u16string(u"Zürich\0", 7)), "Région", "Zürich"},
      {1251, {0xC3, 0xEE, 0xF0, 0xEE, 0xE4, 0}, {0xCC, 0xEE, 0xF1, 0xEA, 0xE2, 0xE0, 0}, "Город", "Москва"},
      {65001, {'b', 'a', 'd', 0xC3, 0}, {'x', 0xFF, 'y', 0}, "bad\uFFFD", "x\uFFFDy"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.codePage);
    PropertyStream stream;
    stream.codePage = c.codePage;
    stream.names.emplace_back(2, c.name);
    stream.values.emplace_back(2, counted(0x1E, static_cast<uint32_t>(c.value.size()), c.value));
    EXPECT_EQ(walk(stream.bytes()), (Properties{{c.expectedName, c.expectedValue}}));
  }
}

// The user-defined section of the report's own stream, cut and broken in the ways a damaged
// file breaks it: what the damage does not touch is still read, and the walk says partial.
TEST(UserPropertyWalk, DamageCostsOnlyWhatItTouches) {
  OleDocument doc = readOleDocument(kFixtures + "/report.doc", {"\005DocumentSummaryInformation"}, 1 << 20);
  ASSERT_TRUE(doc.error.empty());
  const std::vector<uint8_t> good = doc.streams[0];
  const Properties all = walk(good);
  ASSERT_EQ(all.size(), 6u);

  // Every cut: never a value that is not in the whole stream, partial unless nothing is cut.
  for (size_t length = 0; length < good.size(); ++length) {
    SCOPED_TRACE("cut at " + std::to_string(length));
    ExtractStatus status;
    for (const auto& entry : walk({good.begin(), good.begin() + length}, &status)) {
      auto range = all.equal_range(entry.first);
      EXPECT_TRUE(std::any_of(range.first, range.second, [&](const auto& e) { return e.second == entry.second; }));
    }
    EXPECT_EQ(status, length == 0 ? ExtractStatus::ok : ExtractStatus::partial);
  }

  // Fields of the stream overwritten: the section's offset and size, a string's length, the
  // length of a name in the dictionary (found by what follows them).
  auto patched = [&](size_t offset, uint32_t value) {
    std::vector<uint8_t> bytes = good;
    for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
    return bytes;
  };
  auto before = [&](std::string_view text) {
    auto at = std::search(good.begin(), good.end(), text.begin(), text.end());
    EXPECT_NE(at, good.end()) << text;
    return static_cast<size_t>(at - good.begin()) - 4;
  };
  const size_t kSectionOffset = 64;  // after the second section's format id
  const size_t section = le32(good, kSectionOffset);
  auto without = [&](std::initializer_list<const char*> names) {
    Properties kept = all;
    for (const char* name : names) kept.erase(name);
    return kept;
  };
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    Properties expected;
  } kCases[] = {
      {"section past the stream", patched(kSectionOffset, 0xFFFFFFF0), {}},
      {"section longer than the stream", patched(section, 0xFFFFFF00), all},
      {"a string longer than the stream", patched(before("Fruit"), 0x7FFFFFFF), without({"Type"})},
      {"a name longer than the stream", patched(before("Type"), 0xFFFFFFFF), without({"Type", "Year", "Yield"})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ExtractStatus status;
    EXPECT_EQ(walk(c.bytes, &status), c.expected);
    EXPECT_EQ(status, ExtractStatus::partial);
  }
}

// A forged table that lists one long string thousands of times: the walk stops at its budget
// instead of copying the string for every entry.
TEST(UserPropertyWalk, AForgedTableCostsNoMoreThanItsBudget) {
  PropertyStream stream;
  stream.names.emplace_back(2, bytesOf(std::string("Notes\0", 6)));
  std::vector<uint8_t> text(200 * 1024, 'a');
  text.back() = 0;
  stream.values.emplace_back(2, counted(0x1E, static_cast<uint32_t>(text.size()), text));
  stream.repeats = 20000;
  std::vector<NamedValue> found;
  WalkResult result = walkUserProperties(stream.bytes(), found);
  EXPECT_EQ(result.status, ExtractStatus::partial);
  ASSERT_FALSE(found.empty());
  size_t bytes = 0;
  for (const NamedValue& v : found) bytes += v.value.size();
  EXPECT_LE(bytes, 1u << 20);
}

// The reader of a Word file whose property stream is damaged still reads its text, title and
// the custom properties the damage leaves.
TEST(CustomProperties, ADamagedStreamLeavesTheDocumentReadable) {
  fs::path folder = kavra_test::freshFolder("damaged-properties");
  std::string bytes = readFile(kFixtures + "/report.doc");
  size_t fruit = bytes.find(std::string("\x06\0\0\0Fruit", 9));
  ASSERT_NE(fruit, std::string::npos);
  bytes.replace(fruit, 4, "\xFF\xFF\xFF\x7F");
  const fs::path damaged = folder / "damaged.doc";
  std::ofstream(damaged, std::ios::binary) << bytes;

  PropertySink sink;
  ExtractResult result = extract(damaged.string(), sink);
  EXPECT_EQ(result.status, ExtractStatus::ok) << result.reason;
  EXPECT_EQ(sink.title_, "Café Orchard Report");
  EXPECT_NE(sink.text_.find("Zürich"), std::string::npos);
  Properties custom = sink.custom();
  EXPECT_EQ(custom.count("type"), 0u);
  EXPECT_EQ(custom.count("year"), 1u);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace dtengine::formats
