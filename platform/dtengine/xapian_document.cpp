#include "platform/dtengine/position_store.h"
#include "platform/dtengine/ranking.h"
#include "platform/dtengine/tokenizer.h"
#include "platform/dtengine/xapian_index.h"

namespace dtengine {

namespace {

// Xapian refuses terms longer than 245 bytes.
constexpr size_t kMaxBooleanTermBytes = 200;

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
      if (!count || term.size() + 1 > kMaxBooleanTermBytes) continue;
      field.assign(1, prefix).append(term);
      doc.add_term(field, count);
    }
  }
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

std::string makePositionRecord(const DocumentWords& words) {
  // The record holds the markers' positions with the words', and the boilerplate runs.
  TermPositions markers = {{std::string(kFirstWordTerm), {0}}, {std::string(kLastWordTerm), {words.words + 1}}};
  std::vector<uint32_t> boilerplate;
  for (const ZoneRun& run : words.zones) {
    if (run.zone != TextZone::boilerplate) continue;
    if (!boilerplate.empty() && boilerplate.back() == run.first) boilerplate.back() = run.end;  // adjacent: one run
    else boilerplate.insert(boilerplate.end(), {run.first, run.end});
  }
  if (!boilerplate.empty()) markers.emplace(std::string(kBoilerplateTerm), std::move(boilerplate));
  std::vector<const TermPositions::value_type*> entries;
  entries.reserve(words.terms.size() + markers.size());
  for (const TermPositions* map : {&words.terms, static_cast<const TermPositions*>(&markers)})
    for (const auto& entry : *map) entries.push_back(&entry);
  return encodePositions(std::move(entries));
}

}  // namespace dtengine
