// Searches: the query tree resolved against the index's word list, matched and ranked by
// Xapian, then checked word by word for phrases and w/N, and the hit positions of every
// retrieved document. A search over a folder without an index reads its files and matches
// them directly, with the same resolution and the same evaluation.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <unordered_map>

#include <sys/stat.h>

#include "platform/dtengine/document_words.h"
#include "platform/dtengine/engine_core.h"
#include "platform/dtengine/html/html.h"
#include "platform/dtengine/html/page_words.h"
#include "platform/dtengine/index_file.h"
#include "platform/dtengine/term_positions.h"
#include "platform/dtengine/query_match.h"
#include "platform/dtengine/query_parser.h"
#include "platform/dtengine/ranking.h"
#include "platform/dtengine/tokenizer.h"
#include "platform/dtengine/word_list.h"
#include "platform/dtengine/xapian_index.h"

namespace fs = std::filesystem;

namespace dtengine {

namespace {

// At most this many index words stand for one query word.
constexpr size_t kMaxExpansions = 2000;

// ---- Ranking (ranking.h) --------------------------------------------------------------------

// Weights are small numbers (a word in one tier weighs a few units): three decimals are
// kept, so that result pages can tell close documents apart.
int32_t rawScore(double weight) {
  double scaled = std::round(weight * 1000.0);
  if (scaled < 1) return 1;
  return scaled > INT32_MAX ? INT32_MAX : static_cast<int32_t>(scaled);
}

// ---- Vocabulary: where query words find their index words --------------------------------

class Vocabulary {
 public:
  virtual ~Vocabulary() = default;
  virtual uint32_t frequency(const std::string& term) = 0;  // 0: not indexed
  // Calls found(term, frequency) for every word starting with prefix.
  virtual void withPrefix(const std::string& prefix, const std::function<void(const std::string&, uint32_t)>& found) = 0;
  virtual const WordList& words() = 0;
};

class XapianVocabulary final : public Vocabulary {
 public:
  XapianVocabulary(Xapian::Database& db, const WordList& words) : db_(db), words_(words) {}
  uint32_t frequency(const std::string& term) override { return db_.get_termfreq(term); }
  void withPrefix(const std::string& prefix, const std::function<void(const std::string&, uint32_t)>& found) override {
    for (auto it = db_.allterms_begin(prefix); it != db_.allterms_end(prefix); ++it) found(*it, it.get_termfreq());
  }
  const WordList& words() override { return words_; }

 private:
  Xapian::Database& db_;
  const WordList& words_;
};

class ListVocabulary final : public Vocabulary {
 public:
  explicit ListVocabulary(const WordList& list) : list_(list) {}
  uint32_t frequency(const std::string& term) override {
    const std::optional<uint32_t> entry = list_.find(term);
    return entry ? list_.frequency(*entry) : 0;
  }
  void withPrefix(const std::string& prefix, const std::function<void(const std::string&, uint32_t)>& found) override {
    std::string term;
    list_.withPrefix(prefix, [&](uint32_t entry, std::string_view word) {
      term.assign(word);
      found(term, list_.frequency(entry));
    });
  }
  const WordList& words() override { return list_; }

 private:
  const WordList& list_;
};

// ---- Resolution: query words to index words ------------------------------------------------

class Resolver {
 public:
  Resolver(Vocabulary& vocabulary, int32_t flags, int32_t fuzziness)
      : vocabulary_(vocabulary), flags_(flags),
        fuzziness_(effectiveFuzziness(fuzziness)) {}

  MatchTree resolve(const QueryNode& root, const std::vector<std::vector<QueryWord>>& joinedWords = {}) {
    MatchTree tree;
    tree_ = &tree;
    tree.root = resolveNode(root);
    for (const std::vector<QueryWord>& run : joinedWords) {
      std::vector<MatchWord> words;
      for (const QueryWord& word : run) words.push_back(resolveWord(word));
      tree.joinedWords.push_back(std::move(words));
    }
    return tree;
  }

 private:
  std::unique_ptr<MatchNode> resolveNode(const QueryNode& node) {
    auto out = std::make_unique<MatchNode>();
    out->kind = node.kind;
    out->distance = node.distance;
    if (node.kind == QueryNode::Kind::phrase || node.kind == QueryNode::Kind::near) tree_->positional = true;
    for (const QueryWord& word : node.words) out->words.push_back(resolveWord(word));
    if (node.left) out->left = resolveNode(*node.left);
    if (node.right) out->right = resolveNode(*node.right);
    return out;
  }

  uint32_t termId(const std::string& term) {
    auto [it, fresh] = term_ids_.try_emplace(term, static_cast<uint32_t>(tree_->terms.size()));
    if (fresh) tree_->terms.push_back(term);
    return it->second;
  }

  // Each distinct query word is expanded once, however often the query repeats it.
  MatchWord resolveWord(const QueryWord& word) {
    std::string key = std::to_string(static_cast<int>(word.kind)) + (word.pair ? "p" : "") + word.text;
    auto cached = resolved_.find(key);
    if (cached != resolved_.end()) return cached->second;
    MatchWord out;
    out.pair = word.pair;
    std::vector<Candidate> candidates;
    switch (word.kind) {
      case QueryWord::Kind::firstMarker:
      case QueryWord::Kind::lastMarker:
        out.marker = true;
        candidates.push_back({std::string(word.kind == QueryWord::Kind::firstMarker ? kFirstWordTerm : kLastWordTerm), kTierExact, 1});
        break;
      case QueryWord::Kind::wildcard:
        expandWildcard(word.text, candidates);
        break;
      case QueryWord::Kind::word:
        expandWord(word.text, candidates);
        break;
    }
    // Closest first, then the most frequent; the bound keeps any query word cheap.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
      if (a.tier != b.tier) return a.tier < b.tier;
      if (a.frequency != b.frequency) return a.frequency > b.frequency;
      return a.term < b.term;
    });
    if (candidates.size() > kMaxExpansions) candidates.resize(kMaxExpansions);
    for (const Candidate& c : candidates) out.choices.push_back({termId(c.term), c.tier});
    resolved_.emplace(key, out);
    return out;
  }

  struct Candidate {
    std::string term;
    int tier;
    uint32_t frequency;
  };

  void expandWildcard(const std::string& pattern, std::vector<Candidate>& out) {
    std::string prefix = pattern.substr(0, pattern.find_first_of("*?"));
    if (!prefix.empty()) {
      vocabulary_.withPrefix(prefix, [&](const std::string& term, uint32_t frequency) {
        if (!term.empty() && term[0] >= 'A' && term[0] <= 'Z') return;
        if (wildcardMatch(pattern, term)) out.push_back({term, kTierExact, frequency});
      });
      return;
    }
    vocabulary_.words().forEachWildcardMatch(pattern, [&](uint32_t, std::string_view term, uint32_t frequency) {
      out.push_back({std::string(term), kTierExact, frequency});
    });
  }

  void expandWord(const std::string& text, std::vector<Candidate>& out) {
    std::unordered_map<std::string, size_t> seen;  // term -> index in out
    auto add = [&](const std::string& term, int tier, uint32_t frequency) {
      auto [it, fresh] = seen.try_emplace(term, out.size());
      if (fresh) out.push_back({term, tier, frequency});
      else out[it->second].tier = std::min(out[it->second].tier, tier);
    };
    if (uint32_t frequency = vocabulary_.frequency(text)) add(text, kTierExact, frequency);
    if (!(flags_ & (ENGINE_SEARCH_FUZZY | ENGINE_SEARCH_SOUNDEX | ENGINE_SEARCH_STEMMING))) return;
    const WordList& words = vocabulary_.words();
    if (flags_ & ENGINE_SEARCH_STEMMING)
      for (uint32_t e : words.stemMatches(text)) add(words.term(e), kTierStem, words.frequency(e));
    if (flags_ & ENGINE_SEARCH_FUZZY) {
      // Short words change meaning with any letter: up to 3 letters they get no expansions,
      // of 4 or 5 only those that keep the first letter ("uber" does not find "user").
      const size_t letters = toCodePoints(text).size();
      const int edits = allowedEdits(letters, fuzziness_);
      for (const auto& match : words.fuzzyMatches(text, edits, /*keepFirstLetter=*/letters <= 5))
        add(words.term(match.entry), fuzzyTier(match.distance), words.frequency(match.entry));
    }
    if (flags_ & ENGINE_SEARCH_SOUNDEX)
      for (uint32_t e : words.soundexMatches(text)) add(words.term(e), kTierSoundex, words.frequency(e));
  }

  Vocabulary& vocabulary_;
  const int32_t flags_;
  const int fuzziness_;
  MatchTree* tree_ = nullptr;
  std::unordered_map<std::string, uint32_t> term_ids_;
  std::unordered_map<std::string, MatchWord> resolved_;
};

// ---- Xapian query of a resolved tree ---------------------------------------------------------

Xapian::Query wordQuery(const MatchTree& tree, const MatchWord& word) {
  if (word.choices.empty()) return Xapian::Query::MatchNothing;
  if (word.marker) return Xapian::Query(Xapian::Query::OP_SCALE_WEIGHT, Xapian::Query(tree.terms[word.choices[0].term]), 0.0);
  // Choices come sorted by tier; the k-th group present weighs kTierStep^k, and only for
  // documents that hold none of the nearer groups' words: a document is weighed by the
  // nearest way it holds the query word, so a typo beside the exact word adds nothing.
  std::vector<Xapian::Query> groups;
  std::vector<Xapian::Query> nearer;
  double factor = 1.0;
  size_t i = 0;
  while (i < word.choices.size()) {
    int tier = word.choices[i].tier;
    std::vector<Xapian::Query> terms;
    for (; i < word.choices.size() && word.choices[i].tier == tier; ++i) terms.emplace_back(tree.terms[word.choices[i].term]);
    Xapian::Query group = terms.size() == 1 ? terms[0] : Xapian::Query(Xapian::Query::OP_SYNONYM, terms.begin(), terms.end());
    if (!groups.empty()) {
      group = Xapian::Query(Xapian::Query::OP_AND_NOT, group, Xapian::Query(Xapian::Query::OP_OR, nearer.begin(), nearer.end()));
      group = Xapian::Query(Xapian::Query::OP_SCALE_WEIGHT, group, factor);
    }
    groups.push_back(group);
    nearer.insert(nearer.end(), terms.begin(), terms.end());
    factor *= kTierStep;
  }
  return groups.size() == 1 ? groups[0] : Xapian::Query(Xapian::Query::OP_OR, groups.begin(), groups.end());
}

// Phrases and w/N match here as "all their words"; the decider then checks the positions.
Xapian::Query nodeQuery(const MatchTree& tree, const MatchNode& node) {
  switch (node.kind) {
    case QueryNode::Kind::word:
      return wordQuery(tree, node.words[0]);
    case QueryNode::Kind::phrase: {
      std::vector<Xapian::Query> parts;
      for (const MatchWord& w : node.words) parts.push_back(wordQuery(tree, w));
      return Xapian::Query(Xapian::Query::OP_AND, parts.begin(), parts.end());
    }
    case QueryNode::Kind::near:
    case QueryNode::Kind::all:
      return Xapian::Query(Xapian::Query::OP_AND, nodeQuery(tree, *node.left), nodeQuery(tree, *node.right));
    case QueryNode::Kind::any:
      return Xapian::Query(Xapian::Query::OP_OR, nodeQuery(tree, *node.left), nodeQuery(tree, *node.right));
    case QueryNode::Kind::without:
      return Xapian::Query(Xapian::Query::OP_AND_NOT, nodeQuery(tree, *node.left), nodeQuery(tree, *node.right));
  }
  return Xapian::Query::MatchNothing;
}

// ---- Positions of documents ------------------------------------------------------------------

// The position lists of a tree's terms, found in the index once per search.
class TreeLists {
 public:
  TreeLists(const TermLists& index, const MatchTree& tree) : lists_(tree.terms.size()) {
    std::vector<uint32_t> ids(tree.terms.size());
    for (uint32_t i = 0; i < ids.size(); ++i) ids[i] = i;
    std::sort(ids.begin(), ids.end(), [&](uint32_t a, uint32_t b) { return tree.terms[a] < tree.terms[b]; });
    std::vector<std::string_view> sorted;
    sorted.reserve(ids.size());
    for (uint32_t id : ids) sorted.emplace_back(tree.terms[id]);
    index.findSorted(sorted, [&](size_t i, const TermLists::List& list) { lists_[ids[i]] = list; });
  }
  size_t size() const { return lists_.size(); }
  const TermLists::List& operator[](uint32_t term) const { return lists_[term]; }

 private:
  std::vector<TermLists::List> lists_;
};

// The positions of the tree's terms in one document after another: a cursor on each term's
// list moves to the document when the evaluation first asks for the term. Documents in
// ascending order cost one walk of each list (going back costs a new start).
class CursorPositions final : public PositionSource {
 public:
  explicit CursorPositions(const TreeLists& lists)
      : loaded_for_(lists.size(), 0), lists_(lists.size()) {
    cursors_.reserve(lists.size());
    for (uint32_t term = 0; term < lists.size(); ++term) cursors_.emplace_back(lists[term]);
  }

  void moveTo(Xapian::docid doc) { doc_ = doc; }

  const std::vector<uint32_t>& positions(uint32_t term) override {
    std::vector<uint32_t>& list = lists_[term];
    if (loaded_for_[term] == doc_) return list;
    loaded_for_[term] = doc_;
    if (!cursors_[term].seek(doc_) || !cursors_[term].positions(list)) list.clear();
    return list;
  }

 private:
  Xapian::docid doc_ = 0;
  std::vector<TermCursor> cursors_;
  std::vector<Xapian::docid> loaded_for_;  // the document lists_[term] holds (0: none)
  std::vector<std::vector<uint32_t>> lists_;
};

// Keeps the candidates whose words really stand as the phrases and w/N ask. Xapian offers
// them in docid order, so the term cursors only move forward.
class PositionalDecider final : public Xapian::MatchDecider {
 public:
  PositionalDecider(const TermLists& index, const MatchTree& tree, Deadline& deadline)
      : tree_(tree), lists_(index, tree), positions_(lists_), deadline_(deadline) {}
  // Past the deadline every further candidate is turned down at once.
  bool operator()(const Xapian::Document& doc) const override {
    if (deadline_.passedNow()) return false;
    positions_.moveTo(doc.get_docid());
    return evaluateMatch(tree_, positions_, false, &deadline_).matched;
  }

 private:
  const MatchTree& tree_;
  TreeLists lists_;
  mutable CursorPositions positions_;
  Deadline& deadline_;
};

Deadline deadlineOf(const SearchRequest& request) {
  if (request.timeLimitMs <= 0) return Deadline();
  return Deadline(Deadline::Clock::now() + std::chrono::milliseconds(request.timeLimitMs));
}

// ---- Proximity (ranking.h) -------------------------------------------------------------------

// A query word whose occurrences count for the proximity reward and the fields: its exact terms.
struct ProximityUnit {
  std::vector<uint32_t> terms;
};

// The positive words of a query (not under not), in words, phrases and w/N: the exact terms of
// each. Wildcards that stand for many words have none.
std::vector<ProximityUnit> positiveWords(const MatchTree& tree) {
  constexpr size_t kMostTerms = 4;
  std::vector<ProximityUnit> units;
  if (!tree.root) return units;
  std::vector<const MatchNode*> pending{tree.root.get()};
  while (!pending.empty()) {
    const MatchNode* node = pending.back();
    pending.pop_back();
    for (const MatchWord& word : node->words) {
      if (word.marker) continue;
      ProximityUnit unit;
      for (const TermChoice& choice : word.choices)
        if (choice.tier == kTierExact) unit.terms.push_back(choice.term);
      if (unit.terms.empty() || unit.terms.size() > kMostTerms) continue;
      units.push_back(std::move(unit));
    }
    if (node->right && node->kind != QueryNode::Kind::without) pending.push_back(node->right.get());
    if (node->left) pending.push_back(node->left.get());
  }
  return units;
}

// The words of a query of several words joined by and / or (natural-language queries are
// such), when there are two or more: a query with phrases or w/N has none (their words
// already stand together).
std::vector<ProximityUnit> proximityUnits(const MatchTree& tree) {
  if (tree.positional) return {};
  std::vector<ProximityUnit> units = positiveWords(tree);
  if (units.size() < 2) units.clear();
  return units;
}

// The title and heading terms of the query's positive words (ranking.h), to weigh the
// documents the query matches: they never match by themselves.
Xapian::Query fieldQuery(const MatchTree& tree) {
  std::vector<Xapian::Query> fields;
  std::vector<uint32_t> seen;
  for (const ProximityUnit& unit : positiveWords(tree))
    for (uint32_t term : unit.terms) {
      if (std::find(seen.begin(), seen.end(), term) != seen.end()) continue;
      seen.push_back(term);
      fields.emplace_back(std::string(1, kTitlePrefix) + tree.terms[term], kTitleWqf);
      fields.emplace_back(std::string(1, kHeadingPrefix) + tree.terms[term], kHeadingWqf);
    }
  if (fields.empty()) return Xapian::Query();
  return Xapian::Query(Xapian::Query::OP_OR, fields.begin(), fields.end());
}

// ---- Hit rarity (snippet_text.h) -------------------------------------------------------------

inline constexpr uint8_t kNoRarity = 255;  // above kMaxHitRarity: a term no positive word has

// The rarity of each term of the tree for snippets, from the documents that hold its word: a
// word's terms all take the rarity of its closest choices (the word as typed, else its best
// expansions), so that a rare misspelt expansion does not outweigh the word itself. Empty
// when every positive word is alike (one word, or words equally rare).
std::vector<uint8_t> termRarity(const MatchTree& tree, const Xapian::Database& db) {
  constexpr size_t kMostLookups = 4;
  std::vector<uint8_t> rarity(tree.terms.size(), kNoRarity);
  if (!tree.root) return {};
  const Xapian::doccount all = db.get_doccount();
  bool alike = true;
  int seen = -1;
  std::vector<const MatchNode*> pending{tree.root.get()};
  while (!pending.empty()) {
    const MatchNode* node = pending.back();
    pending.pop_back();
    for (const MatchWord& word : node->words) {
      if (word.marker || word.choices.empty()) continue;
      int best = INT_MAX;
      for (const TermChoice& choice : word.choices) best = std::min(best, choice.tier);
      Xapian::doccount most = 0;
      size_t looked = 0;
      for (const TermChoice& choice : word.choices)
        if (choice.tier == best && looked++ < kMostLookups) most = std::max(most, db.get_termfreq(tree.terms[choice.term]));
      const uint8_t r = hitRarity(most, all);
      alike = alike && (seen < 0 || seen == r);
      seen = r;
      for (const TermChoice& choice : word.choices)
        if (rarity[choice.term] == kNoRarity || rarity[choice.term] < r) rarity[choice.term] = r;
    }
    if (node->right && node->kind != QueryNode::Kind::without) pending.push_back(node->right.get());
    if (node->left) pending.push_back(node->left.get());
  }
  if (alike) rarity.clear();
  return rarity;
}

// The least rarity of termRarity's terms: that of the query's commonest word.
uint8_t leastRarity(const std::vector<uint8_t>& termRarity) {
  uint8_t least = kNoRarity;
  for (uint8_t r : termRarity) least = std::min(least, r);
  return least == kNoRarity ? 1 : least;
}

// The first kSnippetRareHits hits of the terms rarer than `least`. The commonest word's terms,
// those with the most positions, are not looked at.
std::vector<RareHit> rareHits(const std::vector<uint8_t>& termRarity, uint8_t least, PositionSource& positions,
                              const std::vector<int32_t>& hits) {
  std::vector<RareHit> out;
  if (termRarity.empty() || hits.empty()) return out;
  size_t terms = 0;
  for (uint32_t term = 0; term < termRarity.size(); ++term) {
    const uint8_t r = termRarity[term];
    if (r == kNoRarity || r <= least) continue;
    ++terms;
    auto at = hits.begin();
    const auto end = hits.end();
    size_t taken = 0;
    for (uint32_t position : positions.positions(term)) {
      // Galloping: most positions of a term are hits, a few hits on.
      const auto wanted = static_cast<int32_t>(position);
      ptrdiff_t step = 1;
      while (step < end - at && at[step] < wanted) step *= 2;
      at = std::lower_bound(at + step / 2, at + std::min(step + 1, end - at), wanted);
      if (at == end) break;
      if (*at != wanted) continue;
      out.push_back({wanted, r});
      if (++taken == kSnippetRareHits) break;
    }
  }
  if (terms > 1) {
    // In position order; the rarest word's where two stand at one position.
    std::sort(out.begin(), out.end(), [](const RareHit& a, const RareHit& b) {
      return a.position != b.position ? a.position < b.position : a.rarity > b.rarity;
    });
    out.erase(std::unique(out.begin(), out.end(), [](const RareHit& a, const RareHit& b) { return a.position == b.position; }),
              out.end());
    if (out.size() > kSnippetRareHits) out.resize(kSnippetRareHits);
  }
  return out;
}

// ---- Open indexes ----------------------------------------------------------------------------

// Bumped when any open index may be stale (a run rewrote one, the engine stopped).
std::atomic<uint64_t> g_index_generation{0};

struct OpenIndex {
  std::unique_ptr<IndexFile> index;
  struct stat file {};                     // the index file when opened: a run replaces it
  std::unique_ptr<WordList> words;  // over the index's terms
};

struct IndexCache {
  uint64_t generation = 0;
  std::map<std::string, std::unique_ptr<OpenIndex>> indexes;
};

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// One cache per thread: a Xapian::Database must not be used by two threads at once. An
// index is reopened when its file was replaced (by a run here or in another process).
OpenIndex& openIndex(const std::string& folder) {
  thread_local IndexCache cache;
  uint64_t generation = g_index_generation.load();
  if (cache.generation != generation || cache.indexes.size() > 16) {
    cache.indexes.clear();
    cache.generation = generation;
  }
  std::string file = (fs::path(folder) / kIndexFileName).string();
  struct stat now {};
  if (::stat(file.c_str(), &now) != 0) {
    cache.indexes.erase(folder);
    throw std::runtime_error("no index in " + folder);
  }
  auto it = cache.indexes.find(folder);
  if (it != cache.indexes.end() && sameFile(it->second->file, now)) return *it->second;
  auto index = std::make_unique<OpenIndex>();
  index->index = std::make_unique<IndexFile>(file);
  index->words = std::make_unique<WordList>(index->index->positions(), index->index->fuzzyWords());
  index->file = now;
  auto& slot = cache.indexes[folder];
  slot = std::move(index);
  return *slot;
}

// The folder as given, or, when it does not exist, the same path with each component
// matched ignoring case (callers may pass paths lower-cased, as on a case-blind disc).
std::string resolveFolderCase(const std::string& folder) {
  std::error_code ec;
  if (folder.empty() || fs::exists(folder, ec)) return folder;
  fs::path given(folder), found = given.root_path();
  for (const auto& part : given.relative_path()) {
    if (part.empty() || part == ".") continue;
    fs::path exact = found / part;
    if (fs::exists(exact, ec)) {
      found = exact;
      continue;
    }
    std::string wanted = lowerFileName(part.string());
    bool matched = false;
    for (auto entry = fs::directory_iterator(found.empty() ? "." : found, ec); !ec && entry != fs::directory_iterator(); entry.increment(ec)) {
      if (lowerFileName(entry->path().filename().string()) == wanted) {
        found = entry->path();
        matched = true;
        break;
      }
    }
    if (!matched) return folder;
  }
  return found.string();
}

// ---- The two kinds of search ---------------------------------------------------------------

SearchOutcome searchIndex(const SearchRequest& request, const ParsedQuery& parsed) {
  SearchOutcome outcome;
  Deadline deadline = deadlineOf(request);
  OpenIndex& index = openIndex(resolveFolderCase(request.indexFolder));
  Xapian::Database& db = index.index->database();
  XapianVocabulary vocabulary(db, *index.words);
  MatchTree tree = Resolver(vocabulary, request.flags, request.fuzziness).resolve(*parsed.root, parsed.joinedWords);

  Xapian::Query query = nodeQuery(tree, *tree.root);
  if (Xapian::Query fields = fieldQuery(tree); !fields.empty())
    query = Xapian::Query(Xapian::Query::OP_AND_MAYBE, query, fields);
  if (!request.fileNames.empty()) {
    std::vector<Xapian::Query> names;
    for (const auto& name : request.fileNames) names.emplace_back(fileNameTerm(name));
    query = Xapian::Query(Xapian::Query::OP_FILTER, query, Xapian::Query(Xapian::Query::OP_OR, names.begin(), names.end()));
  }
  Xapian::Enquire enquire(db);
  enquire.set_query(query);
  enquire.set_weighting_scheme(TieredWeight());
  // Equal scores rank by path, not by document id: ids follow whichever thread of the index
  // run wrote first.
  enquire.set_sort_by_relevance_then_value(kPathSlot, false);
  std::unique_ptr<PositionalDecider> decider;
  if (tree.positional) decider = std::make_unique<PositionalDecider>(index.index->positions(), tree, deadline);
  // Xapian's own part of the match keeps to the time too (it then stops counting for the total).
  if (deadline.set()) enquire.set_time_limit(deadline.secondsLeft());
  Xapian::doccount all = db.get_doccount();
  Xapian::doccount wanted = std::min<Xapian::doccount>(std::max(request.maxDocuments, 0), all);
  const std::vector<ProximityUnit> units = proximityUnits(tree);
  // The candidates for the proximity reward come from the best by BM25.
  Xapian::doccount fetched = units.empty() ? wanted : std::max<Xapian::doccount>(wanted, kProximityCandidates);
  // Checking every candidate makes the total exact, not an estimate.
  Xapian::MSet mset = enquire.get_mset(0, fetched, all, nullptr, decider.get());
  outcome.total = mset.get_matches_estimated();

  struct Ranked {
    Xapian::MSetIterator it;
    double weight;
  };
  std::vector<Ranked> ranked;
  for (auto it = mset.begin(); it != mset.end(); ++it) ranked.push_back({it, it.get_weight()});
  const TreeLists lists(index.index->positions(), tree);
  // Documents are read in docid order, so that the term cursors move forward only.
  auto byDocid = [&](size_t count) {
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return *ranked[a].it < *ranked[b].it; });
    return order;
  };
  // How rare the hits' words are, for the snippets.
  const std::vector<uint8_t> rarity = ranked.empty() ? std::vector<uint8_t>() : termRarity(tree, db);
  const uint8_t least = leastRarity(rarity);
  std::vector<MatchResult> matches(ranked.size());
  std::vector<std::vector<RareHit>> rare(ranked.size());
  std::vector<bool> evaluated(ranked.size());  // before the deadline passed
  // The hits of the documents at `order`; each document's positions are read once for its
  // hits and, when weigh says so, its proximity reward.
  auto readDocuments = [&](const std::vector<size_t>& order, const std::function<void(size_t, CursorPositions&)>& weigh) {
    CursorPositions positions(lists);
    for (size_t r : order) {
      if (deadline.passedNow()) break;  // the rest keep the weight they had, and are left out
      positions.moveTo(*ranked[r].it);
      if (weigh) weigh(r, positions);
      matches[r] = evaluateMatch(tree, positions, true, &deadline);
      rare[r] = rareHits(rarity, least, positions, matches[r].hits);
      evaluated[r] = true;
    }
  };
  if (!units.empty()) {
    // Only the first candidates are weighed: every later one weighs at most what they weighed
    // before, so the order stays one of falling weights.
    const size_t weighed = std::min(ranked.size(), kProximityCandidates);
    std::vector<double> idf;
    for (const ProximityUnit& unit : units) {
      Xapian::doccount most = 0;
      for (uint32_t term : unit.terms) most = std::max(most, db.get_termfreq(tree.terms[term]));
      idf.push_back(inverseFrequency(most, all));
    }
    std::vector<std::vector<uint32_t>> unitLists(units.size());
    std::vector<ProximityWord> words(units.size());
    auto weigh = [&](size_t r, CursorPositions& positions) {
      for (size_t u = 0; u < units.size(); ++u) {
        unitLists[u].clear();
        for (uint32_t term : units[u].terms) {
          const std::vector<uint32_t>& p = positions.positions(term);
          unitLists[u].insert(unitLists[u].end(), p.begin(), p.end());
        }
        if (units[u].terms.size() > 1) std::sort(unitLists[u].begin(), unitLists[u].end());
        words[u] = {&unitLists[u], idf[u]};
      }
      ranked[r].weight += proximityReward(words);
    };
    std::vector<size_t> shown(ranked.size());
    for (size_t r = 0; r < shown.size(); ++r) shown[r] = r;
    if (ranked.size() <= wanted) {
      // Every document weighed stays in the list: its hits come from the same reading.
      readDocuments(byDocid(ranked.size()), [&](size_t r, CursorPositions& positions) {
        if (r < weighed) weigh(r, positions);
      });
    } else {
      CursorPositions positions(lists);
      for (size_t r : byDocid(weighed)) {
        if (deadline.passedNow()) break;  // the rest keep the weight they had
        positions.moveTo(*ranked[r].it);
        weigh(r, positions);
      }
    }
    // Equal weights keep Xapian's order (by path).
    std::stable_sort(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(weighed),
                     [&](size_t a, size_t b) { return ranked[a].weight > ranked[b].weight; });
    if (shown.size() > wanted) shown.resize(wanted);
    auto reorder = [&](auto& list) {
      std::remove_reference_t<decltype(list)> out;
      out.reserve(shown.size());
      for (size_t r : shown) out.push_back(std::move(list[r]));
      list = std::move(out);
    };
    const bool read = ranked.size() <= wanted;
    reorder(ranked);
    reorder(matches);
    reorder(rare);
    std::vector<bool> flags(shown.size());
    for (size_t i = 0; i < shown.size(); ++i) flags[i] = evaluated[shown[i]];
    evaluated = std::move(flags);
    if (!read) readDocuments(byDocid(ranked.size()), {});
  } else {
    readDocuments(byDocid(ranked.size()), {});
  }
  for (size_t r = 0; r < ranked.size(); ++r) {
    if (!evaluated[r]) continue;  // left out: the time was up
    const Xapian::MSetIterator& it = ranked[r].it;
    FoundDocument found;
    found.docId = static_cast<int32_t>(*it);
    found.score = rawScore(ranked[r].weight);
    Xapian::Document doc = it.get_document();
    std::string dataBytes = doc.get_data();
    DocumentData data = decodeDocumentData(dataBytes);
    found.path = std::string(data.path);
    found.title = std::string(data.title);
    found.hits = std::move(matches[r].hits);
    found.joined = std::move(matches[r].joined);
    found.rarity = least;
    found.rare = std::move(rare[r]);
    outcome.documents.push_back(std::move(found));
  }
  outcome.cutShort = deadline.expired();
  outcome.ok = true;
  return outcome;
}

class DocumentPositions final : public PositionSource {
 public:
  DocumentPositions(const DocumentWords& doc, const MatchTree& tree) : doc_(doc), tree_(tree) {}
  const std::vector<uint32_t>& positions(uint32_t term) override {
    const std::string& name = tree_.terms[term];
    if (name == kFirstWordTerm) return first_;
    if (name == kLastWordTerm) {
      last_.assign(1, doc_.words + 1);
      return last_;
    }
    auto it = doc_.terms.find(name);
    return it == doc_.terms.end() ? empty_ : it->second;
  }

 private:
  const DocumentWords& doc_;
  const MatchTree& tree_;
  std::vector<uint32_t> first_{0}, last_, empty_;
};

// What of a document a search can use when only the query's words, and with fuzzy search
// their neighbours within the allowed edits, can match it (no wildcard, sound-alike or
// stemming): a document's other words need not be collected.
std::optional<TermSet> usableTerms(const QueryNode& root, int32_t flags, int32_t fuzziness) {
  if (flags & (ENGINE_SEARCH_SOUNDEX | ENGINE_SEARCH_STEMMING)) return std::nullopt;
  std::vector<std::string> terms;
  bool wildcard = false;
  std::vector<const QueryNode*> pending{&root};
  while (!pending.empty()) {
    const QueryNode* node = pending.back();
    pending.pop_back();
    for (const QueryWord& word : node->words) {
      if (word.kind == QueryWord::Kind::wildcard) wildcard = true;
      if (word.kind == QueryWord::Kind::word) terms.push_back(word.text);
    }
    if (node->left) pending.push_back(node->left.get());
    if (node->right) pending.push_back(node->right.get());
  }
  if (wildcard) return std::nullopt;
  return std::optional<TermSet>(std::in_place, std::move(terms),
                                (flags & ENGINE_SEARCH_FUZZY) ? effectiveFuzziness(fuzziness) : 0);
}

// Reads the folder's files (only the named ones when the request names files) and matches
// each on its own words: no index is built, so one captured page is searched in the time
// it takes to read it. HTML pages are read as the highlighter reads them, which keeps the
// places of their words for the marked copy that usually follows (page_words.h).
SearchOutcome searchFolder(const SearchRequest& request, const ParsedQuery& parsed) {
  SearchOutcome outcome;
  Deadline deadline = deadlineOf(request);
  std::string folder = resolveFolderCase(request.filesFolder);
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return outcome;
  std::vector<std::string> files;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code fileError;
    if (!it->is_regular_file(fileError)) continue;
    std::string name = lowerFileName(it->path().filename().string());
    if (!request.fileNames.empty() &&
        std::find(request.fileNames.begin(), request.fileNames.end(), name) == request.fileNames.end())
      continue;
    files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());

  const std::optional<TermSet> only = usableTerms(*parsed.root, request.flags, request.fuzziness);
  const TermSet* keep = only ? &*only : nullptr;
  int32_t docId = 0;
  for (const std::string& file : files) {
    if (deadline.passedNow()) break;
    ++docId;
    DocumentWords doc = findReader(file) == &htmlReader() ? html::readPageWords(file, keep)
                                                          : readDocumentWords(file, /*indexNumbers=*/true, nullptr, keep);
    if (!doc.indexable()) continue;
    std::vector<WordList::Entry> entries;
    entries.reserve(doc.terms.size());
    for (const auto& [term, positions] : doc.terms) entries.push_back({term, 1});
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.term < b.term; });
    WordList words(std::move(entries));
    ListVocabulary vocabulary(words);
    MatchTree tree = Resolver(vocabulary, request.flags, request.fuzziness).resolve(*parsed.root, parsed.joinedWords);
    DocumentPositions positions(doc, tree);
    MatchResult match = evaluateMatch(tree, positions, true, &deadline);
    if (!match.matched) continue;
    ++outcome.total;
    FoundDocument found;
    found.docId = docId;
    found.score = std::max<int32_t>(1, static_cast<int32_t>(std::min<size_t>(match.hits.size(), INT32_MAX)));
    found.path = file;
    found.title = doc.title;
    found.hits = std::move(match.hits);
    found.joined = std::move(match.joined);
    outcome.documents.push_back(std::move(found));
  }
  std::stable_sort(outcome.documents.begin(), outcome.documents.end(),
                   [](const FoundDocument& a, const FoundDocument& b) { return a.score > b.score; });
  size_t wanted = static_cast<size_t>(std::max(request.maxDocuments, 0));
  if (outcome.documents.size() > wanted) outcome.documents.resize(wanted);
  outcome.cutShort = deadline.expired();
  outcome.ok = true;
  return outcome;
}

}  // namespace

void forgetOpenIndexes() { ++g_index_generation; }

void documentSnippets(const std::string& indexFolder, std::span<const SnippetDocument> documents,
                      const SnippetOptions& options, const std::function<void(size_t, const std::string&)>& found) {
  OpenIndex& index = openIndex(resolveFolderCase(indexFolder));
  for (size_t i = 0; i < documents.size(); ++i) {
    const SnippetDocument& document = documents[i];
    const std::string_view record =
        document.docId > 0 ? index.index->text(static_cast<Xapian::docid>(document.docId)) : std::string_view();
    found(i, makeSnippet(record, document.path, document.hits, options));
  }
}

std::vector<std::string> nearWords(const std::string& indexFolder, std::string_view word, size_t maxWords) {
  std::vector<std::string> out;
  const std::string folded = foldWord(word);
  if (folded.empty() || maxWords == 0) return out;
  OpenIndex& index = openIndex(resolveFolderCase(indexFolder));
  const WordList& list = *index.words;
  const size_t letters = toCodePoints(folded).size();
  const int edits = letters <= 4 ? 1 : letters <= 8 ? 2 : 3;
  std::vector<WordList::FuzzyMatch> found = list.fuzzyMatches(folded, edits);
  std::vector<uint32_t> frequency(found.size());
  for (size_t i = 0; i < found.size(); ++i) frequency[i] = list.frequency(found[i].entry);
  // The likeliest meant first: a word's documents, divided by kNearEditCost for each edit, so
  // that a common word one edit further ("commit", 345 documents) comes before a rare one
  // ("committ", 2), and a close word before a common one further off ("thread", not "the").
  constexpr double kNearEditCost = 20;
  std::vector<double> likelihood(found.size());
  for (size_t i = 0; i < found.size(); ++i)
    likelihood[i] = static_cast<double>(frequency[i]) * std::pow(kNearEditCost, -found[i].distance);
  std::vector<size_t> order(found.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (likelihood[a] != likelihood[b]) return likelihood[a] > likelihood[b];
    if (found[a].distance != found[b].distance) return found[a].distance < found[b].distance;
    return found[a].entry < found[b].entry;
  });
  for (size_t i : order) {
    if (out.size() == maxWords) break;
    out.push_back(list.term(found[i].entry));
  }
  return out;
}

size_t countFuzzyExpansions(const std::string& indexFolder, const std::string& word, int32_t fuzziness) {
  OpenIndex& index = openIndex(resolveFolderCase(indexFolder));
  XapianVocabulary vocabulary(index.index->database(), *index.words);
  QueryNode node;
  node.kind = QueryNode::Kind::word;
  node.words.push_back({QueryWord::Kind::word, word});
  MatchTree tree = Resolver(vocabulary, ENGINE_SEARCH_FUZZY, fuzziness).resolve(node);
  return tree.root->words[0].choices.size();
}

SearchOutcome runSearch(const SearchRequest& request) {
  ParsedQuery parsed = parseQuery(request.query, (request.flags & ENGINE_SEARCH_NATURAL) != 0);
  if (request.indexFolder.empty()) {
    if (!parsed.root) {
      SearchOutcome empty;
      std::error_code ec;
      empty.ok = fs::is_directory(resolveFolderCase(request.filesFolder), ec);
      return empty;
    }
    return searchFolder(request, parsed);
  }
  if (!parsed.root) {
    // Nothing to look for; still tell a missing index from an empty answer.
    SearchOutcome empty;
    openIndex(resolveFolderCase(request.indexFolder));
    empty.ok = true;
    return empty;
  }
  return searchIndex(request, parsed);
}

bool parseFileConditions(std::string_view text, std::vector<std::string>& lowerNames) {
  // Condition words are matched ignoring case: xfilter, name, or.
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  };
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  };
  auto expect = [&](std::string_view word) {
    skipBlanks();
    if (lower(text.substr(i, word.size())) != word) return false;
    i += word.size();
    return true;
  };
  skipBlanks();
  while (i < text.size()) {
    if (!expect("xfilter") || !expect("(") || !expect("name")) return false;
    skipBlanks();
    if (i >= text.size() || text[i] != '"') return false;
    size_t close = text.find('"', i + 1);
    if (close == std::string_view::npos) return false;
    lowerNames.push_back(lowerFileName(text.substr(i + 1, close - i - 1)));
    i = close + 1;
    if (!expect(")")) return false;
    skipBlanks();
    size_t before = i;
    if (!expect("or")) i = before;
    skipBlanks();
  }
  return true;
}

}  // namespace dtengine
