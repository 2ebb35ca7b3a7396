#include "platform/dtengine/word_list.h"

#include <xapian.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/dtengine/encoding.h"
#include "platform/dtengine/term_positions.h"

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

uint64_t letterSignature(std::u32string_view word) { return signature(word); }

namespace {

// Bits set in x, without a call where the build does not assume the instruction.
inline int bitCount(uint64_t x) {
#if defined(__POPCNT__)
  return __builtin_popcountll(x);
#else
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<int>((x * 0x0101010101010101ULL) >> 56);
#endif
}

}  // namespace

namespace {

// The fuzzy index: the group count, then for each group its letter count, letter width (1
// or 4 bytes), word count and the offset of its arrays (8 bytes each, little-endian); each
// group's arrays at a multiple of 8 from the start: the signatures (8 bytes each), the
// entries (4 bytes each), the letters, word after word.
constexpr size_t kGroupFields = 4;

uint64_t load64(const char* at) {
  uint64_t value;
  std::memcpy(&value, at, 8);
  return value;  // the machines we run on are little-endian, as the file
}

void put64(std::string& out, uint64_t value) { out.append(reinterpret_cast<const char*>(&value), 8); }

struct FuzzyGroup {
  uint64_t letters = 0, width = 0, count = 0;
  const char* signatures = nullptr;
  const char* entries = nullptr;
  const char* text = nullptr;
};

// The groups of a fuzzy index; none when it is damaged.
std::vector<FuzzyGroup> fuzzyGroups(std::string_view index) {
  std::vector<FuzzyGroup> groups;
  if (index.size() < 8) return groups;
  const uint64_t count = load64(index.data());
  if (count > (index.size() - 8) / (8 * kGroupFields)) return groups;
  for (uint64_t g = 0; g < count; ++g) {
    const char* field = index.data() + 8 + 8 * kGroupFields * g;
    FuzzyGroup group;
    group.letters = load64(field);
    group.width = load64(field + 8);
    group.count = load64(field + 16);
    const uint64_t at = load64(field + 24);
    if (group.letters == 0 || group.letters > WordList::kMaxFuzzyLetters || (group.width != 1 && group.width != 4) ||
        at > index.size() || group.count > (index.size() - at) / (12 + group.width * group.letters))
      return {};
    group.signatures = index.data() + at;
    group.entries = group.signatures + 8 * group.count;
    group.text = group.entries + 4 * group.count;
    groups.push_back(group);
  }
  return groups;
}

}  // namespace

// The edit distance of one word (the pattern, up to 64 letters) to many others, a column of
// the table at a time in the bits of a word: Hyyro's bit-vector form of the same distance
// as editDistance (insertions, deletions, substitutions and swaps of neighbours).
class PatternDistance {
 public:
  static constexpr size_t kMaxLetters = 64;

  explicit PatternDistance(std::u32string_view pattern) : length_(pattern.size()) {
    for (size_t i = 0; i < pattern.size(); ++i) {
      const char32_t c = pattern[i];
      if (c < 256) {
        narrow_[c] |= uint64_t{1} << i;
        continue;
      }
      auto it = std::find_if(wide_.begin(), wide_.end(), [&](const auto& w) { return w.first == c; });
      if (it == wide_.end()) wide_.push_back({c, uint64_t{1} << i});
      else it->second |= uint64_t{1} << i;
    }
    mask_ = length_ == 64 ? ~uint64_t{0} : (uint64_t{1} << length_) - 1;
  }

  // The distance to text, or maxDistance + 1 when it is more.
  int distance(const char32_t* text, size_t n, int maxDistance) const {
    const int over = maxDistance + 1;
    const int difference = static_cast<int>(n) - static_cast<int>(length_);
    if (std::abs(difference) > maxDistance) return over;
    if (length_ == 0) return static_cast<int>(n) > maxDistance ? over : static_cast<int>(n);
    const uint64_t high = uint64_t{1} << (length_ - 1);
    uint64_t vp = mask_, vn = 0, previousEq = 0, previousD0 = 0;
    int score = static_cast<int>(length_);
    for (size_t j = 0; j < n; ++j) {
      const uint64_t eq = positions(text[j]);
      const uint64_t swap = ((~previousD0 & eq) << 1) & previousEq;
      const uint64_t d0 = ((((eq & vp) + vp) ^ vp) | eq | vn | swap) & mask_;
      uint64_t hp = vn | ~(d0 | vp);
      uint64_t hn = vp & d0;
      if (hp & high) ++score;
      if (hn & high) --score;
      // The rest of the text can lower the score by one a letter at most.
      if (score - static_cast<int>(n - 1 - j) > maxDistance) return over;
      hp = (hp << 1) | 1;
      hn <<= 1;
      vp = (hn | ~(d0 | hp)) & mask_;
      vn = hp & d0 & mask_;
      previousEq = eq;
      previousD0 = d0;
    }
    return score > maxDistance ? over : score;
  }

 private:
  uint64_t positions(char32_t c) const {
    if (c < 256) return narrow_[c];
    for (const auto& [letter, bits] : wide_)
      if (letter == c) return bits;
    return 0;
  }

  size_t length_;
  uint64_t mask_ = 0;
  uint64_t narrow_[256] = {};
  std::vector<std::pair<char32_t, uint64_t>> wide_;
};

namespace {

// Appends to candidates the indexes of the signatures (8 bytes each, count of them) that
// differ from query in at most maxBits bits. A version with the processor's own popcount is
// chosen at load time where it has one: the scan is little else.
// Under ThreadSanitizer the resolver that makes that choice is instrumented and runs before
// the sanitizer's runtime is ready (the library then crashes as it loads): one version there.
#if defined(__SANITIZE_THREAD__)
#define KAVRA_POPCOUNT_VERSIONS
#else
#define KAVRA_POPCOUNT_VERSIONS __attribute__((target_clones("popcnt", "default")))
#endif
KAVRA_POPCOUNT_VERSIONS void
filterSignatures(const char* signatures, uint64_t count, uint64_t query, int maxBits, std::vector<uint32_t>& candidates) {
  for (uint64_t k = 0; k < count; ++k)
    if (__builtin_popcountll(query ^ load64(signatures + 8 * k)) <= maxBits) candidates.push_back(static_cast<uint32_t>(k));
}

}  // namespace

FuzzyNeighbourhood::FuzzyNeighbourhood(std::string_view word, int fuzziness) : word_(toCodePoints(word)) {
  // As the search expands a word (search.cpp): no expansion past kMaxFuzzyLetters letters.
  edits_ = word_.empty() || word_.size() > WordList::kMaxFuzzyLetters ? 0 : allowedEdits(word_.size(), fuzziness);
  keep_first_ = word_.size() <= 5;
  signature_ = signature(word_);
  if (edits_ > 0 && word_.size() <= PatternDistance::kMaxLetters) pattern_ = std::make_unique<PatternDistance>(word_);
}

FuzzyNeighbourhood::~FuzzyNeighbourhood() = default;
FuzzyNeighbourhood::FuzzyNeighbourhood(FuzzyNeighbourhood&&) noexcept = default;
FuzzyNeighbourhood& FuzzyNeighbourhood::operator=(FuzzyNeighbourhood&&) noexcept = default;

bool FuzzyNeighbourhood::finds(std::u32string_view candidate, uint64_t candidateSignature) const {
  if (edits_ <= 0 || candidate.empty() || candidate.size() > WordList::kMaxFuzzyLetters) return false;
  const size_t gap = candidate.size() > word_.size() ? candidate.size() - word_.size() : word_.size() - candidate.size();
  if (gap > static_cast<size_t>(edits_)) return false;
  if (keep_first_ && candidate[0] != word_[0]) return false;
  if (bitCount(signature_ ^ candidateSignature) > 2 * edits_) return false;
  const int distance = pattern_ ? pattern_->distance(candidate.data(), candidate.size(), edits_)
                                : editDistance(word_, candidate, edits_);
  return distance >= 1 && distance <= edits_;
}

std::string makeFuzzyIndex(const WordSource& words) {
  // Groups by length, then width: a byte a letter where every letter is below 256.
  constexpr size_t kGroups = 2 * (WordList::kMaxFuzzyLetters + 1);
  auto groupOf = [](std::u32string_view letters) {
    bool wide = false;
    for (char32_t c : letters) wide = wide || c > 0xFF;
    return 2 * letters.size() + (wide ? 1 : 0);
  };
  auto eachWord = [&](const std::function<void(uint32_t, std::u32string_view)>& found) {
    std::u32string letters;
    words([&](uint32_t entry, std::string_view word) {
      if (!isIndexWord(word)) return;
      letters.clear();
      for (size_t i = 0; i < word.size() && letters.size() <= WordList::kMaxFuzzyLetters;) letters.push_back(decodeUtf8(word, i));
      if (letters.empty() || letters.size() > WordList::kMaxFuzzyLetters) return;
      found(entry, letters);
    });
  };
  // First the size of each group, then the words straight into their places.
  std::vector<uint64_t> counts(kGroups, 0);
  eachWord([&](uint32_t, std::u32string_view letters) { ++counts[groupOf(letters)]; });
  std::vector<size_t> used;
  for (size_t g = 0; g < kGroups; ++g)
    if (counts[g]) used.push_back(g);
  std::string out;
  put64(out, used.size());
  std::vector<uint64_t> at(kGroups, 0), filled(kGroups, 0);
  uint64_t size = 8 + 8 * kGroupFields * used.size();
  for (size_t g : used) {
    const uint64_t letters = g / 2, bytes = g % 2 ? 4 : 1;
    at[g] = size;
    const uint64_t fields[kGroupFields] = {letters, bytes, counts[g], size};
    out.append(reinterpret_cast<const char*>(fields), sizeof fields);
    size += (counts[g] * (12 + bytes * letters) + 7) / 8 * 8;
  }
  out.resize(size, '\0');
  eachWord([&](uint32_t entry, std::u32string_view letters) {
    const size_t g = groupOf(letters);
    const uint64_t k = filled[g]++, count = counts[g], length = letters.size();
    char* base = out.data() + at[g];
    const uint64_t bits = signature(letters);
    std::memcpy(base + 8 * k, &bits, 8);
    std::memcpy(base + 8 * count + 4 * k, &entry, 4);
    char* text = base + 12 * count;
    if (g % 2) {
      std::memcpy(text + 4 * k * length, letters.data(), 4 * length);
    } else {
      for (size_t i = 0; i < length; ++i) text[k * length + i] = static_cast<char>(letters[i]);
    }
  });
  return out;
}

// Lookup structures, each built on first use.
struct WordList::Lookups {
  std::once_flag fuzzyOnce;
  std::string fuzzyIndex;  // made here when the list came without one
  std::vector<FuzzyGroup> groups;

  std::once_flag soundexOnce;
  std::unordered_map<std::string, std::vector<uint32_t>> bySoundex;

  std::once_flag stemOnce;
  std::unordered_map<std::string, std::vector<uint32_t>> byStem;
};

WordList::WordList(std::vector<Entry> entries)
    : entries_(std::move(entries)), lookups_(std::make_unique<Lookups>()) {}

WordList::WordList(const TermLists& terms, std::string_view fuzzyIndex)
    : terms_(&terms), fuzzy_index_(fuzzyIndex), lookups_(std::make_unique<Lookups>()) {}

WordList::~WordList() = default;

std::string WordList::term(uint32_t entry) const {
  if (!terms_) return entry < entries_.size() ? entries_[entry].term : std::string();
  std::string term;
  uint32_t documents = 0;
  return terms_->termAt(entry, term, documents) ? term : std::string();
}

uint32_t WordList::frequency(uint32_t entry) const {
  if (!terms_) return entry < entries_.size() ? entries_[entry].frequency : 0;
  std::string term;
  uint32_t documents = 0;
  return terms_->termAt(entry, term, documents) ? documents : 0;
}

std::optional<uint32_t> WordList::find(std::string_view word) const {
  if (!terms_) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), word,
                               [](const Entry& e, std::string_view w) { return e.term < w; });
    if (it == entries_.end() || it->term != word) return std::nullopt;
    return static_cast<uint32_t>(it - entries_.begin());
  }
  TermLists::List list;
  if (!isIndexWord(word) || !terms_->find(word, list)) return std::nullopt;
  return static_cast<uint32_t>(list.ordinal);
}

template <typename Found>
void WordList::forEachWord(std::string_view from, Found&& found) const {
  if (!terms_) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), from,
                               [](const Entry& e, std::string_view w) { return e.term < w; });
    for (; it != entries_.end(); ++it)
      if (!found(static_cast<uint32_t>(it - entries_.begin()), std::string_view(it->term), it->frequency)) return;
    return;
  }
  TermLists::Walk walk(*terms_);
  if (!from.empty()) walk.seek(from);
  while (walk.next())
    if (isIndexWord(walk.term()) &&
        !found(static_cast<uint32_t>(walk.list().ordinal), walk.term(), walk.list().documents))
      return;
}

void WordList::withPrefix(std::string_view prefix, const std::function<void(uint32_t, std::string_view)>& found) const {
  forEachWord(prefix, [&](uint32_t entry, std::string_view word, uint32_t) {
    if (!word.starts_with(prefix)) return false;
    found(entry, word);
    return true;
  });
}

namespace {

// Whether text matches a pattern of '*' and literal bytes only: on UTF-8, where no
// character's bytes start inside another's, that is the match by code point.
bool starMatch(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] != '*' && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

void WordList::forEachWildcardMatch(std::string_view pattern,
                                    const std::function<void(uint32_t, std::string_view, uint32_t)>& found) const {
  // The literal part before the first wildcard narrows the range of the sorted list; the
  // one after the last must end the word.
  const std::string_view prefix = pattern.substr(0, pattern.find_first_of("*?"));
  const size_t last = pattern.find_last_of("*?");
  const std::string_view suffix = last == std::string_view::npos ? std::string_view() : pattern.substr(last + 1);
  const bool stars = pattern.find('?') == std::string_view::npos;
  const std::u32string compiled = stars ? std::u32string() : toCodePoints(pattern);
  std::u32string term;
  forEachWord(prefix, [&](uint32_t entry, std::string_view word, uint32_t documents) {
    if (!word.starts_with(prefix)) return false;
    if (!word.ends_with(suffix)) return true;
    bool match;
    if (stars) {
      match = starMatch(pattern, word);
    } else {
      term.clear();
      size_t i = 0;
      while (i < word.size()) term.push_back(decodeUtf8(word, i));
      match = globMatch(compiled, term);
    }
    if (match) found(entry, word, documents);
    return true;
  });
}

std::vector<uint32_t> WordList::wildcardMatches(std::string_view pattern) const {
  std::vector<uint32_t> found;
  forEachWildcardMatch(pattern, [&](uint32_t entry, std::string_view, uint32_t) { found.push_back(entry); });
  return found;
}

std::string_view WordList::fuzzyIndex() const { return fuzzy_index_; }

std::vector<WordList::FuzzyMatch> WordList::fuzzyMatches(std::string_view word, int maxDistance,
                                                         bool keepFirstLetter) const {
  Lookups& l = *lookups_;
  std::call_once(l.fuzzyOnce, [&] {
    std::string_view index = fuzzy_index_;
    if (index.empty()) {
      l.fuzzyIndex = makeFuzzyIndex([&](const std::function<void(uint32_t, std::string_view)>& add) {
        forEachWord({}, [&](uint32_t entry, std::string_view w, uint32_t) {
          add(entry, w);
          return true;
        });
      });
      index = l.fuzzyIndex;
    }
    l.groups = fuzzyGroups(index);
  });
  std::vector<FuzzyMatch> found;
  if (maxDistance <= 0) return found;
  const std::u32string query = toCodePoints(word);
  if (query.empty() || query.size() > kMaxFuzzyLetters) return found;
  const uint64_t querySignature = signature(query);
  const int maxBits = 2 * maxDistance;
  const size_t low = query.size() > static_cast<size_t>(maxDistance) ? query.size() - maxDistance : 1;
  const size_t high = query.size() + maxDistance;
  char32_t letters[kMaxFuzzyLetters];
  std::optional<PatternDistance> pattern;
  if (query.size() <= PatternDistance::kMaxLetters) pattern.emplace(query);
  std::vector<uint32_t> candidates;
  for (const FuzzyGroup& group : l.groups) {
    if (group.letters < low || group.letters > high) continue;
    const size_t length = group.letters;
    candidates.clear();
    filterSignatures(group.signatures, group.count, querySignature, maxBits, candidates);
    for (uint32_t k : candidates) {
      if (group.width == 1) {
        const auto* text = reinterpret_cast<const unsigned char*>(group.text) + size_t{k} * length;
        for (size_t i = 0; i < length; ++i) letters[i] = text[i];
      } else {
        std::memcpy(letters, group.text + 4 * size_t{k} * length, 4 * length);
      }
      if (keepFirstLetter && letters[0] != query[0]) continue;
      const int distance = pattern ? pattern->distance(letters, length, maxDistance)
                                   : editDistance(query, std::u32string_view(letters, length), maxDistance);
      if (distance < 1 || distance > maxDistance) continue;
      uint32_t entry;
      std::memcpy(&entry, group.entries + 4 * size_t{k}, 4);
      found.push_back({entry, distance});
    }
  }
  std::sort(found.begin(), found.end(), [](const FuzzyMatch& a, const FuzzyMatch& b) { return a.entry < b.entry; });
  return found;
}

std::vector<uint32_t> WordList::soundexMatches(std::string_view word) const {
  Lookups& l = *lookups_;
  std::call_once(l.soundexOnce, [&] {
    forEachWord({}, [&](uint32_t entry, std::string_view w, uint32_t) {
      std::string code = soundexCode(w);
      if (!code.empty()) l.bySoundex[code].push_back(entry);
      return true;
    });
  });
  std::vector<uint32_t> found;
  auto it = l.bySoundex.find(soundexCode(word));
  if (it == l.bySoundex.end()) return found;
  const std::optional<uint32_t> self = find(word);
  for (uint32_t entry : it->second)
    if (entry != self) found.push_back(entry);
  return found;
}

std::vector<uint32_t> WordList::stemMatches(std::string_view word) const {
  Lookups& l = *lookups_;
  std::call_once(l.stemOnce, [&] {
    Xapian::Stem stemmer("english");
    forEachWord({}, [&](uint32_t entry, std::string_view w, uint32_t) {
      l.byStem[stemmer(std::string(w))].push_back(entry);
      return true;
    });
  });
  std::vector<uint32_t> found;
  auto it = l.byStem.find(englishStem(word));
  if (it == l.byStem.end()) return found;
  const std::optional<uint32_t> self = find(word);
  for (uint32_t entry : it->second)
    if (entry != self) found.push_back(entry);
  return found;
}

}  // namespace dtengine
