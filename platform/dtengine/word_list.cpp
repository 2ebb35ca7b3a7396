#include "platform/dtengine/word_list.h"

#include <xapian.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "platform/dtengine/encoding.h"

namespace dtengine {

int allowedEdits(size_t length, int fuzziness) {
  if (length <= 3 || fuzziness <= 0) return 0;
  int byLength = 1 + static_cast<int>((length - 4) / 3);
  return std::min(std::min(fuzziness, 10), byLength);
}

int editDistance(std::u32string_view a, std::u32string_view b, int maxDistance) {
  const int over = maxDistance + 1;
  int la = static_cast<int>(a.size()), lb = static_cast<int>(b.size());
  if (std::abs(la - lb) > maxDistance) return over;
  if (la == 0 || lb == 0) return std::max(la, lb) > maxDistance ? over : std::max(la, lb);
  // Three rows of the optimal-string-alignment table; words are short (kMaxWordBytes), so
  // the rows fit on the stack.
  constexpr int kStackRow = 80;
  int stackRows[3 * kStackRow];
  std::vector<int> heapRows;
  int* rows = stackRows;
  if (lb + 1 > kStackRow) {
    heapRows.resize(3 * (lb + 1));
    rows = heapRows.data();
  }
  int* twoBack = rows;
  int* previous = twoBack + (lb + 1);
  int* current = previous + (lb + 1);
  for (int j = 0; j <= lb; ++j) previous[j] = j;
  for (int i = 1; i <= la; ++i) {
    current[0] = i;
    int rowMin = current[0];
    for (int j = 1; j <= lb; ++j) {
      int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      int value = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) value = std::min(value, twoBack[j - 2] + 1);
      current[j] = value;
      rowMin = std::min(rowMin, value);
    }
    if (rowMin > maxDistance) return over;
    std::swap(twoBack, previous);
    std::swap(previous, current);
  }
  return previous[lb] > maxDistance ? over : previous[lb];
}

std::string soundexCode(std::string_view word) {
  // Codes of a..z; 0 for letters that are not coded (vowels, h, w, y).
  static constexpr char kCodes[] = "01230120022455012623010202";
  if (word.empty() || word[0] < 'a' || word[0] > 'z') return {};
  std::string code(1, static_cast<char>(word[0] - 'a' + 'A'));
  char last = kCodes[word[0] - 'a'];
  for (size_t i = 1; i < word.size() && code.size() < 4; ++i) {
    char c = word[i];
    if (c < 'a' || c > 'z') continue;
    char digit = kCodes[c - 'a'];
    if (digit != '0' && digit != last) code.push_back(digit);
    // h and w do not separate two letters of the same code; vowels do.
    if (c != 'h' && c != 'w') last = digit;
  }
  code.resize(4, '0');
  return code;
}

namespace {

bool globMatch(std::u32string_view pattern, std::u32string_view text) {
  // Iterative matcher with one backtrack point for the last '*': linear in practice.
  size_t p = 0, t = 0, starP = std::u32string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == U'*') {
      starP = p++;
      starT = t;
    } else if (starP != std::u32string_view::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

}  // namespace

bool wildcardMatch(std::string_view pattern, std::string_view term) {
  return globMatch(toCodePoints(pattern), toCodePoints(term));
}

std::string englishStem(std::string_view word) {
  thread_local Xapian::Stem stemmer("english");
  return stemmer(std::string(word));
}

std::u32string toCodePoints(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) out.push_back(decodeUtf8(utf8, i));
  return out;
}

// The characters a word holds, as bits. One edit changes at most two bits (a substitution
// drops one character and brings another; a swap changes none), so words whose signatures
// differ in more than 2d bits are more than d edits apart.
uint64_t signature(std::u32string_view word) {
  uint64_t bits = 0;
  for (char32_t c : word) bits |= uint64_t{1} << ((c * 2654435761u) >> 26 & 63);
  return bits;
}

// The words of one length in code points, for the fuzzy scan: their signatures, first
// letters and letters in arrays of their own, so that the scan reads memory in order.
struct LengthBucket {
  std::vector<uint64_t> signatures;
  std::vector<char32_t> firstLetters;
  std::vector<uint32_t> entries;  // into WordList::entries()
  std::u32string letters;         // every word's letters, one after the other
};

// Lookup structures, each built on first use.
struct WordList::Lookups {
  std::once_flag fuzzyOnce;
  std::vector<LengthBucket> byLength;

  std::once_flag soundexOnce;
  std::unordered_map<std::string, std::vector<uint32_t>> bySoundex;

  std::once_flag stemOnce;
  std::unordered_map<std::string, std::vector<uint32_t>> byStem;
};

WordList::WordList(std::vector<Entry> entries)
    : entries_(std::move(entries)), lookups_(std::make_unique<Lookups>()) {}

WordList::~WordList() = default;

const WordList::Lookups& WordList::lookups() const { return *lookups_; }

std::vector<uint32_t> WordList::wildcardMatches(std::string_view pattern) const {
  std::vector<uint32_t> found;
  std::u32string compiled = toCodePoints(pattern);
  // The literal part before the first wildcard narrows the range of the sorted list.
  size_t literal = pattern.find_first_of("*?");
  std::string_view prefix = pattern.substr(0, literal);
  auto it = std::lower_bound(entries_.begin(), entries_.end(), prefix,
                             [](const Entry& e, std::string_view p) { return e.term < p; });
  std::u32string term;
  for (; it != entries_.end() && std::string_view(it->term).substr(0, prefix.size()) == prefix; ++it) {
    term.clear();
    size_t i = 0;
    while (i < it->term.size()) term.push_back(decodeUtf8(it->term, i));
    if (globMatch(compiled, term)) found.push_back(static_cast<uint32_t>(it - entries_.begin()));
  }
  return found;
}

std::vector<WordList::FuzzyMatch> WordList::fuzzyMatches(std::string_view word, int maxDistance,
                                                         bool keepFirstLetter) const {
  Lookups& l = *lookups_;
  std::call_once(l.fuzzyOnce, [&] {
    for (uint32_t i = 0; i < entries_.size(); ++i) {
      std::u32string letters = toCodePoints(entries_[i].term);
      if (letters.empty() || letters.size() > kMaxFuzzyLetters) continue;
      if (l.byLength.size() <= letters.size()) l.byLength.resize(letters.size() + 1);
      LengthBucket& bucket = l.byLength[letters.size()];
      bucket.signatures.push_back(signature(letters));
      bucket.firstLetters.push_back(letters[0]);
      bucket.entries.push_back(i);
      bucket.letters += letters;
    }
  });
  std::vector<FuzzyMatch> found;
  if (maxDistance <= 0) return found;
  const std::u32string query = toCodePoints(word);
  if (query.empty() || query.size() > kMaxFuzzyLetters) return found;
  const uint64_t querySignature = signature(query);
  const int maxBits = 2 * maxDistance;
  const size_t low = query.size() > static_cast<size_t>(maxDistance) ? query.size() - maxDistance : 1;
  const size_t high = query.size() + maxDistance;
  for (size_t length = low; length <= high && length < l.byLength.size(); ++length) {
    const LengthBucket& bucket = l.byLength[length];
    const size_t count = bucket.entries.size();
    for (size_t k = 0; k < count; ++k) {
      // The signatures of one length lie side by side: this loop is the scan's whole cost.
      if (__builtin_popcountll(querySignature ^ bucket.signatures[k]) > maxBits) continue;
      if (keepFirstLetter && bucket.firstLetters[k] != query[0]) continue;
      std::u32string_view term(bucket.letters.data() + k * length, length);
      int distance = editDistance(query, term, maxDistance);
      if (distance >= 1 && distance <= maxDistance) found.push_back({bucket.entries[k], distance});
    }
  }
  std::sort(found.begin(), found.end(), [](const FuzzyMatch& a, const FuzzyMatch& b) { return a.entry < b.entry; });
  return found;
}

std::vector<uint32_t> WordList::soundexMatches(std::string_view word) const {
  Lookups& l = *lookups_;
  std::call_once(l.soundexOnce, [&] {
    for (uint32_t i = 0; i < entries_.size(); ++i) {
      std::string code = soundexCode(entries_[i].term);
      if (!code.empty()) l.bySoundex[code].push_back(i);
    }
  });
  std::vector<uint32_t> found;
  auto it = l.bySoundex.find(soundexCode(word));
  if (it == l.bySoundex.end()) return found;
  for (uint32_t entry : it->second)
    if (entries_[entry].term != word) found.push_back(entry);
  return found;
}

std::vector<uint32_t> WordList::stemMatches(std::string_view word) const {
  Lookups& l = *lookups_;
  std::call_once(l.stemOnce, [&] {
    Xapian::Stem stemmer("english");
    for (uint32_t i = 0; i < entries_.size(); ++i) l.byStem[stemmer(entries_[i].term)].push_back(i);
  });
  std::vector<uint32_t> found;
  auto it = l.byStem.find(englishStem(word));
  if (it == l.byStem.end()) return found;
  for (uint32_t entry : it->second)
    if (entries_[entry].term != word) found.push_back(entry);
  return found;
}

}  // namespace dtengine
