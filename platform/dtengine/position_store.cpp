#include "platform/dtengine/position_store.h"

#include <algorithm>

namespace dtengine {

namespace {

void putVarint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

bool getVarint(std::string_view bytes, size_t& offset, uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 64 && offset < bytes.size(); shift += 7) {
    auto byte = static_cast<unsigned char>(bytes[offset++]);
    value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if (!(byte & 0x80)) return true;
  }
  return false;
}

void putFixed32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

uint32_t getFixed32(std::string_view bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
  return value;
}

}  // namespace

std::string encodePositions(std::vector<const TermPositions::value_type*> sorted) {
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });

  std::string entries, positions;
  std::vector<uint32_t> restarts;
  std::string_view previous;
  for (size_t i = 0; i < sorted.size(); ++i) {
    const std::string& term = sorted[i]->first;
    size_t shared = 0;
    if (i % kRestartInterval == 0) {
      restarts.push_back(static_cast<uint32_t>(entries.size()));
    } else {
      while (shared < previous.size() && shared < term.size() && previous[shared] == term[shared]) ++shared;
    }
    putVarint(entries, shared);
    putVarint(entries, term.size() - shared);
    entries.append(term, shared, std::string::npos);
    positions.clear();
    uint32_t last = 0;
    bool first = true;
    for (uint32_t p : sorted[i]->second) {
      putVarint(positions, first ? p : p - last);
      last = p;
      first = false;
    }
    putVarint(entries, sorted[i]->second.size());
    putVarint(entries, positions.size());
    entries += positions;
    previous = term;
  }
  std::string out;
  putVarint(out, sorted.size());
  putVarint(out, restarts.size());
  for (uint32_t r : restarts) putFixed32(out, r);
  out += entries;
  return out;
}

PositionRecord::PositionRecord(std::string_view bytes) : bytes_(bytes) {
  size_t offset = 0;
  if (!getVarint(bytes_, offset, term_count_) || !getVarint(bytes_, offset, restart_count_)) return;
  if (restart_count_ != (term_count_ + kRestartInterval - 1) / kRestartInterval) return;
  if (restart_count_ > (bytes_.size() - offset) / 4) return;
  restarts_at_ = offset;
  entries_at_ = offset + 4 * restart_count_;
  valid_ = true;
}

bool PositionRecord::readEntry(size_t& offset, Entry& entry) const {
  std::string_view entries = bytes_.substr(entries_at_);
  uint64_t shared = 0, suffix = 0;
  if (!getVarint(entries, offset, shared) || !getVarint(entries, offset, suffix)) return false;
  if (shared > entry.term.size() || suffix > entries.size() - offset) return false;
  entry.term.resize(shared);
  entry.term.append(entries.substr(offset, suffix));
  offset += suffix;
  if (!getVarint(entries, offset, entry.count) || !getVarint(entries, offset, entry.length)) return false;
  if (entry.length > entries.size() - offset) return false;
  entry.positionsAt = entries_at_ + offset;
  offset += entry.length;
  return true;
}

bool PositionRecord::decodePositions(const Entry& entry, std::vector<uint32_t>& positions) const {
  std::string_view data = bytes_.substr(entry.positionsAt, entry.length);
  positions.clear();
  if (entry.count > data.size()) return false;  // every position takes a byte at least
  positions.reserve(entry.count);
  size_t offset = 0;
  uint64_t last = 0;
  for (uint64_t i = 0; i < entry.count; ++i) {
    uint64_t value = 0;
    if (!getVarint(data, offset, value)) return false;
    last = i == 0 ? value : last + value;
    if (last > UINT32_MAX) return false;
    positions.push_back(static_cast<uint32_t>(last));
  }
  return true;
}

bool PositionRecord::find(std::string_view term, std::vector<uint32_t>& positions) const {
  if (!valid_ || term_count_ == 0) return false;
  // The last restart whose term is not after the one sought, then a walk of its block.
  uint64_t low = 0, high = restart_count_;
  Entry entry;
  while (high - low > 1) {
    uint64_t mid = (low + high) / 2;
    size_t offset = getFixed32(bytes_, restarts_at_ + 4 * mid);
    entry.term.clear();
    if (!readEntry(offset, entry)) return false;
    if (entry.term <= term) low = mid;
    else high = mid;
  }
  size_t offset = getFixed32(bytes_, restarts_at_ + 4 * low);
  entry.term.clear();
  for (uint64_t i = low * kRestartInterval; i < std::min<uint64_t>(term_count_, (low + 1) * kRestartInterval); ++i) {
    if (!readEntry(offset, entry)) return false;
    if (entry.term == term) return decodePositions(entry, positions);
    if (entry.term > term) return false;
  }
  return false;
}

void PositionRecord::findSorted(const std::vector<std::string_view>& terms,
                                const std::function<void(size_t, std::vector<uint32_t>&)>& found) const {
  if (!valid_) return;
  Entry entry;
  size_t offset = 0, next = 0;
  std::vector<uint32_t> positions;
  for (uint64_t i = 0; i < term_count_ && next < terms.size(); ++i) {
    if (!readEntry(offset, entry)) return;
    while (next < terms.size() && terms[next] < entry.term) ++next;
    if (next < terms.size() && terms[next] == entry.term) {
      if (decodePositions(entry, positions)) found(next, positions);
      ++next;
    }
  }
}

}  // namespace dtengine
