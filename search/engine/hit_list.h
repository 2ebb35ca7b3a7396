// Search results and search input carried between the engine binding, the site catalogue,
// the result pages and the viewer's search window.
#ifndef KAVRA_SEARCH_ENGINE_HIT_LIST_H
#define KAVRA_SEARCH_ENGINE_HIT_LIST_H

#include <cstdint>
#include <list>
#include <string>
#include <vector>

// A set of site document numbers, as a catalogue query produces it. Ascending without
// repeats when filled by InsertSorted, Union or Intersect.
class CDocSet {
 public:
  std::vector<uint32_t> docs;

  bool Contains(uint32_t doc) const;       // any order
  void InsertSorted(uint32_t doc);         // keeps ascending order, no repeats
  void Assign(const CDocSet& other);
  void Union(const CDocSet& a, const CDocSet& b);      // a, b ascending
  void Intersect(const CDocSet& a, const CDocSet& b);  // a, b ascending
  std::string describe() const;            // "{1, 4, 8}"
};

// What a result tells the reader besides its hits: flags of CHitList::notices.
enum HitNotice : uint32_t {
  kNoticeIndexUnreadable = 1,      // the index is missing or damaged: the text was not searched
  kNoticeCatalogueUnreadable = 2,  // the catalogue files are missing or damaged
  kNoticeCutShort = 4,             // the search ran out of time: what it found until then
};

// A ranked list of hits: entry i is (docs[i], scores[i], titles[i]); the arrays always have
// the same length. After a search, entries are in descending score order and equal scores
// keep the order in which they were added.
class CHitList : public CDocSet {
 public:
  int maxScore = 0;   // best raw engine score of the current search
  int total = 0;      // matching documents to report; may exceed the entries
  uint32_t notices = 0;  // HitNotice flags
  std::vector<uint32_t> scores;
  std::vector<std::string> titles;

  void Clear();
  void Truncate(int from);  // drops entries from index `from`; total = entries left
  void AddHit(uint32_t doc, uint32_t score, const std::string& title);
  void CopyFrom(const CHitList& src);
  void SetFromDocSet(const CDocSet& set);                     // every entry score 100
  void AppendDocSet(const CHitList& hits, const CDocSet& set);  // union, hits first
  void IntersectDocSet(const CHitList& hits, const CDocSet& set);
  int Count() const { return static_cast<int>(docs.size()); }
  std::string describe() const;  // "total 3: 12/100 7/55 9/1"
};

// Recent query texts of the search dialog: lower-case, most recent first, no repeats.
class CSearchHistory {
 public:
  std::list<std::string> entries;
  void Add(const std::string& text);
};

#endif  // KAVRA_SEARCH_ENGINE_HIT_LIST_H
