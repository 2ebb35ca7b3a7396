/*
 * Lays out one file's words for storing, in two parts: a Xapian document, and a position record, a
 * byte string in which each term is followed by its encoded positions. addPositionRecord later
 * unpacks such a record into a TermListsBuilder under a document number. Lengths in both parts are
 * written seven bits a byte, lowest first, with the high bit set while more follow; the readers
 * hold each length against the bytes left before they cut.
 */
#include "platform/dtengine/ranking.h"
#include "platform/dtengine/tokenizer.h"
#include "platform/dtengine/xapian_index.h"

namespace dtengine {

namespace {

// Xapian refuses terms longer than 245 bytes.
constexpr size_t kMaxBooleanTermBytes = 200;

// Values up to 199 bytes stay whole; a longer one becomes the prefix, its first 182 bytes, '#' and
// 16 hex digits, 200 bytes in all. Writing and lookup must cut alike, so a change here makes the
// long terms of existing indexes unfindable.
std::string boundedTerm(char prefix, std::string_view value) {
  std::string term(1, prefix);
  if (value.size() + 1 <= kMaxBooleanTermBytes) {
    term.append(value);
    return term;
  }
  // FNV-1a over the whole value keeps long values apart.
  uint64_t hash = 1469598103934665603ULL;
  for (unsigned char c : value) hash = (hash ^ c) * 1099511628211ULL;
  static constexpr char kHex[] = "0123456789abcdef";
  term.append(value.substr(0, kMaxBooleanTermBytes - 18));
  term.push_back('#');
  for (int shift = 60; shift >= 0; shift -= 4) term.push_back(kHex[(hash >> shift) & 0xF]);
  return term;
}

}  // namespace

std::string pathTerm(std::string_view path) { return boundedTerm('P', path); }

std::string fileNameTerm(std::string_view fileName) { return boundedTerm('N', fileName); }

namespace {

void putLength(std::string& out, size_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// True promises that value bytes really follow offset, so callers take their substr without
// another check. At most five bytes are read, and offset may have moved even when the answer is
// false.
bool getLength(std::string_view data, size_t& offset, size_t& value) {
  value = 0;
  for (int shift = 0; shift < 35 && offset < data.size(); shift += 7) {
    auto byte = static_cast<unsigned char>(data[offset++]);
    value |= static_cast<size_t>(byte & 0x7F) << shift;
    if (!(byte & 0x80)) return value <= data.size() - offset;
  }
  return false;
}

}  // namespace

DocumentData decodeDocumentData(std::string_view data) {
  DocumentData out;
  size_t offset = 0, length = 0;
  if (!getLength(data, offset, length)) return out;
  out.path = data.substr(offset, length);
  offset += length;
  if (!getLength(data, offset, length)) return out;
  out.title = data.substr(offset, length);
  return out;
}

Xapian::Document makeXapianDocument(const DocumentWords& words) {
  Xapian::Document doc;
  const FieldWeights weights(words);
  std::string field;
  for (const auto& [term, positions] : words.terms) {
    const TermWeight weight = weights.weigh(term, positions);
    doc.add_term(term, weight.wdf);
    for (auto [prefix, count] : {std::pair{kTitlePrefix, weight.title}, std::pair{kHeadingPrefix, weight.headings}}) {
      // A field term is one byte longer than its word, so words over 199 bytes get only their
      // plain term.
      if (!count || term.size() + 1 > kMaxBooleanTermBytes) continue;
      field.assign(1, prefix).append(term);
      doc.add_term(field, count);
    }
  }
  // A wdf of 0 adds nothing to the document's length in Xapian, so the markers do not shift its
  // scores.
  doc.add_term(std::string(kFirstWordTerm), 0);
  doc.add_term(std::string(kLastWordTerm), 0);
  std::string data;
  putLength(data, words.path.size());
  data += words.path;
  putLength(data, words.title.size());
  data += words.title;
  doc.set_data(data);
  doc.add_value(kPathSlot, words.path);
  doc.add_boolean_term(pathTerm(words.path));
  doc.add_boolean_term(fileNameTerm(lowerFileName(words.path)));
  return doc;
}

namespace {

void putVarint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Unlike getLength, this does not hold the value against the bytes left; addPositionRecord does
// that itself.
bool getVarint(std::string_view bytes, size_t& offset, uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 64 && offset < bytes.size(); shift += 7) {
    const auto byte = static_cast<unsigned char>(bytes[offset++]);
    value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if (!(byte & 0x80)) return true;
  }
  return false;
}

void putTerm(std::string& record, std::string_view term, const std::vector<uint32_t>& positions) {
  putVarint(record, term.size());
  record += term;
  const size_t head = record.size();
  record.push_back('\0');  // the positions' length, once known
  encodePositions(positions, record);
  const size_t length = record.size() - head - 1;
  // The one reserved byte serves up to 127; a length of 200 needs C8 01, so the placeholder is
  // replaced and the positions move up by one byte.
  if (length < 0x80) {
    record[head] = static_cast<char>(length);
  } else {
    std::string count;
    putVarint(count, length);
    record.replace(head, 1, count);
  }
}

}  // namespace

std::string makePositionRecord(const DocumentWords& words) {
  // The markers' positions go with the words', and the boilerplate runs.
  std::string record;
  for (const auto& [term, positions] : words.terms) putTerm(record, term, positions);
  putTerm(record, kFirstWordTerm, {0});
  // The markers stand just outside the body: at 0 and, for 10 words, at 11.
  putTerm(record, kLastWordTerm, {words.words + 1});
  std::vector<uint32_t> boilerplate;
  for (const ZoneRun& run : words.zones) {
    if (run.zone != TextZone::boilerplate) continue;
    // Zones [5, 9) and [9, 12) become the single pair 5, 12. This relies on words.zones being in
    // ascending order.
    if (!boilerplate.empty() && boilerplate.back() == run.first) boilerplate.back() = run.end;  // adjacent: one run
    else boilerplate.insert(boilerplate.end(), {run.first, run.end});
  }
  if (!boilerplate.empty()) putTerm(record, kBoilerplateTerm, boilerplate);
  return record;
}

// Terms ahead of a damaged spot are already in builder when false comes back.
bool addPositionRecord(TermListsBuilder& builder, uint32_t doc, std::string_view record) {
  size_t offset = 0;
  while (offset < record.size()) {
    uint64_t length = 0;
    if (!getVarint(record, offset, length) || length > record.size() - offset) return false;
    const std::string_view term = record.substr(offset, length);
    offset += length;
    if (!getVarint(record, offset, length) || length > record.size() - offset) return false;
    builder.add(doc, term, record.substr(offset, length));
    offset += length;
  }
  return true;
}

}  // namespace dtengine
