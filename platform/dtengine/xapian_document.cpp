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

std::string encodeDocumentData(const DocumentData& data) { return data.path + '\n' + data.title; }

DocumentData decodeDocumentData(const std::string& data) {
  size_t newline = data.find('\n');
  if (newline == std::string::npos) return {data, {}};
  return {data.substr(0, newline), data.substr(newline + 1)};
}

Xapian::Document makeXapianDocument(const DocumentWords& words) {
  Xapian::Document doc;
  for (const auto& [term, positions] : words.terms)
    for (uint32_t p : positions) doc.add_posting(term, p, p <= words.titleWords ? kTitleWdf : 1);
  doc.add_posting(std::string(kFirstWordTerm), 0, 0);
  doc.add_posting(std::string(kLastWordTerm), words.words + 1, 0);
  doc.set_data(encodeDocumentData({words.path, words.title}));
  doc.add_boolean_term(pathTerm(words.path));
  doc.add_boolean_term(fileNameTerm(lowerFileName(words.path)));
  return doc;
}

}  // namespace dtengine
