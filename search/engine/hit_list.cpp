/*
 * Maintains sets of document numbers, the ranked hit lists built on them, and a list of recent
 * query texts. A hit list inherits its numbers from the set type and keeps scores and titles in
 * step by index, so a change to one array has to be matched in the other two. The DocSet methods
 * combine a list with a plain set of numbers, which brings no scores or titles of its own.
 */
#include "search/engine/hit_list.h"

#include <algorithm>
#include <unordered_set>

#include "search/engine/text_util.h"

bool CDocSet::Contains(uint32_t doc) const {
  return std::find(docs.begin(), docs.end(), doc) != docs.end();
}

void CDocSet::InsertSorted(uint32_t doc) {
  // Scanning from the end: catalogue postings mostly arrive in ascending order.
  size_t i = docs.size();
  while (i > 0 && docs[i - 1] > doc) --i;
  // The scan stopped just after the last number not above doc, so a duplicate can only be at i -
  // 1: adding 4 to {1, 4, 8} stops at i = 2 and changes nothing.
  if (i > 0 && docs[i - 1] == doc) return;
  docs.insert(docs.begin() + static_cast<std::ptrdiff_t>(i), doc);
}

void CDocSet::Assign(const CDocSet& other) {
  if (this != &other) docs = other.docs;
}

void CDocSet::Union(const CDocSet& a, const CDocSet& b) {
  std::vector<uint32_t> out;
  out.reserve(a.docs.size() + b.docs.size());
  std::set_union(a.docs.begin(), a.docs.end(), b.docs.begin(), b.docs.end(),
                 std::back_inserter(out));
  // The result is built apart and moved in last, so a or b may be this very set.
  docs = std::move(out);
}

void CDocSet::Intersect(const CDocSet& a, const CDocSet& b) {
  std::vector<uint32_t> out;
  std::set_intersection(a.docs.begin(), a.docs.end(), b.docs.begin(), b.docs.end(),
                        std::back_inserter(out));
  docs = std::move(out);
}

std::string CDocSet::describe() const {
  std::string out = "{";
  for (size_t i = 0; i < docs.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(docs[i]);
  }
  return out + "}";
}

void CHitList::Clear() {
  total = 0;
  maxScore = 0;
  notices = 0;
  docs.clear();
  scores.clear();
  titles.clear();
}

void CHitList::Truncate(int from) {
  // A negative index empties the list and one past the end keeps it whole, so resize never pads
  // the arrays.
  size_t keep = static_cast<size_t>(std::clamp(from, 0, Count()));
  docs.resize(keep);
  scores.resize(keep);
  titles.resize(keep);
  total = Count();
}

void CHitList::AddHit(uint32_t doc, uint32_t score, const std::string& title) {
  // After the last entry whose score is >= score, so equal scores keep their arrival order.
  size_t i = docs.size();
  while (i > 0 && scores[i - 1] < score) --i;
  // With scores 90, 70, 50, a new 70 goes in at index 2, behind the older 70.
  auto at = static_cast<std::ptrdiff_t>(i);
  docs.insert(docs.begin() + at, doc);
  scores.insert(scores.begin() + at, score);
  titles.insert(titles.begin() + at, title);
}

void CHitList::CopyFrom(const CHitList& src) {
  if (this == &src) return;
  Clear();
  total = src.total;
  notices = src.notices;
  docs = src.docs;
  scores = src.scores;
  titles = src.titles;
}

void CHitList::SetFromDocSet(const CDocSet& set) {
  Clear();
  total = static_cast<int>(set.docs.size());
  docs = set.docs;
  scores.assign(docs.size(), 100);
  titles.assign(docs.size(), std::string());
}

void CHitList::AppendDocSet(const CHitList& hits, const CDocSet& set) {
  if (hits.docs.empty()) {
    SetFromDocSet(set);
    return;
  }
  CopyFrom(hits);
  // Added documents take the lowest score present, which keeps the order descending: 12/100 7/55
  // joined with {7, 9} gives 12/100 7/55 9/55, total 3.
  uint32_t lowest = hits.scores.back();
  // A hashed copy of the entries keeps large unions linear.
  std::unordered_set<uint32_t> present(docs.begin(), docs.end());
  for (uint32_t doc : set.docs) {
    if (!present.insert(doc).second) continue;
    docs.push_back(doc);
    scores.push_back(lowest);
    titles.emplace_back();
  }
  total = Count();
}

void CHitList::IntersectDocSet(const CHitList& hits, const CDocSet& set) {
  std::unordered_set<uint32_t> selected(set.docs.begin(), set.docs.end());
  for (size_t i = 0; i < hits.docs.size(); ++i) {
    if (!selected.count(hits.docs[i])) continue;
    docs.push_back(hits.docs[i]);
    scores.push_back(hits.scores[i]);
    titles.emplace_back();
  }
  total = Count();
}

std::string CHitList::describe() const {
  std::string out = "total " + std::to_string(total) + ":";
  for (size_t i = 0; i < docs.size(); ++i)
    out += " " + std::to_string(docs[i]) + "/" + std::to_string(scores[i]);
  return out;
}

void CSearchHistory::Add(const std::string& text) {
  std::string lower = ToLowerAscii(text);
  auto it = std::find(entries.begin(), entries.end(), lower);
  // Removing the older entry first moves a repeated query to the front instead of listing it
  // twice.
  if (it != entries.end()) entries.erase(it);
  entries.push_front(lower);
}
