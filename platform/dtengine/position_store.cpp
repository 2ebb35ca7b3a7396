/*
 * Packs a document's terms and positions into one byte string and looks terms up in it without
 * unpacking the rest. encodePositions writes the record; the PositionRecord constructor checks the
 * header and keeps offsets into the caller's bytes, which must outlive it. A lookup searches the
 * restarts by their first terms, then walks the entries of one block, adding up position lengths
 * on the way, so an entry can be read only after those before it in its block. Positions are
 * decoded only for a term that was found.
 */
#include "platform/dtengine/position_store.h"

#include <algorithm>
#include <cstring>

namespace dtengine {

namespace {

// Seven bits per byte, low bits first, the high bit set on all but the last: 300 becomes AC 02.
void putVarint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// False when the bytes end in mid-number or a tenth byte still announces another. offset has moved
// by then, so callers give up instead of retrying.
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

// Checks no bounds: the caller must know that four bytes follow offset. Going through unsigned
// char keeps a byte of 0x80 or more from sign-extending over the higher ones.
uint32_t getFixed32(std::string_view bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
  return value;
}

}  // namespace

std::string encodePositions(std::vector<const TermPositions::value_type*> sorted) {
  // Prefix sharing and the search over the restarts both depend on this order; the lookups compare
  // terms the same way.
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });

  std::string directory, positions;
  std::vector<uint32_t> restarts;  // pairs: directory offset, positions offset
  std::string_view previous;
  for (size_t i = 0; i < sorted.size(); ++i) {
    const std::string& term = sorted[i]->first;
    size_t shared = 0;
    // Entries 0, 16, 32 and so on spell their term out in full, so a reader can start there
    // without knowing the term before.
    if (i % kRestartInterval == 0) {
      restarts.push_back(static_cast<uint32_t>(directory.size()));
      restarts.push_back(static_cast<uint32_t>(positions.size()));
    } else {
      while (shared < previous.size() && shared < term.size() && previous[shared] == term[shared]) ++shared;
    }
    putVarint(directory, shared);
    putVarint(directory, term.size() - shared);
    directory.append(term, shared, std::string::npos);
    const size_t before = positions.size();
    uint32_t last = 0;
    bool first = true;
    for (uint32_t p : sorted[i]->second) {
      // Positions 5, 9, 300 are written as 5, 4, 291: four bytes. In a list that is not ascending
      // the gap would wrap around.
      putVarint(positions, first ? p : p - last);
      last = p;
      first = false;
    }
    // The byte length is known only after the positions are written; readers add it up to reach
    // the next term's positions.
    putVarint(directory, sorted[i]->second.size());
    putVarint(directory, positions.size() - before);
    previous = term;
  }
  std::string out;
  putVarint(out, sorted.size());
  putVarint(out, restarts.size() / 2);
  putVarint(out, directory.size());
  for (uint32_t r : restarts) putFixed32(out, r);
  out += directory;
  out += positions;
  return out;
}

PositionRecord::PositionRecord(std::string_view bytes) : bytes_(bytes) {
  size_t offset = 0;
  uint64_t directoryBytes = 0;
  if (!getVarint(bytes_, offset, term_count_) || !getVarint(bytes_, offset, restart_count_) ||
      !getVarint(bytes_, offset, directoryBytes))
    return;
  // One restart per started block: 33 terms need (33 + 15) / 16 = 3.
  if (restart_count_ != (term_count_ + kRestartInterval - 1) / kRestartInterval) return;
  // Dividing the bytes left, rather than multiplying the count, keeps 8 * restart_count_ below
  // from overflowing.
  if (restart_count_ > (bytes_.size() - offset) / 8) return;
  restarts_at_ = offset;
  entries_at_ = offset + 8 * restart_count_;
  if (directoryBytes > bytes_.size() - entries_at_) return;
  directory_ = bytes_.substr(entries_at_, directoryBytes);
  positions_at_ = entries_at_ + directoryBytes;
  // Set last, so each early return above leaves a record that reports no terms.
  valid_ = true;
}

// i must be below restart_count_. positionsAt may equal the end of the positions, since a term
// with an empty list takes no bytes there.
bool PositionRecord::restart(uint64_t i, size_t& entryAt, size_t& positionsAt) const {
  entryAt = getFixed32(bytes_, restarts_at_ + 8 * i);
  positionsAt = getFixed32(bytes_, restarts_at_ + 8 * i + 4);
  return entryAt < directory_.size() && positionsAt <= bytes_.size() - positions_at_;
}

// Rebuilds the term in place: after "apple", shared 4 and suffix "y" give "apply". On failure
// entry may be half overwritten and must not be used further.
bool PositionRecord::readEntry(size_t& offset, Entry& entry) const {
  uint64_t shared = 0, suffix = 0;
  if (!getVarint(directory_, offset, shared) || !getVarint(directory_, offset, suffix)) return false;
  // The first two tests bound both numbers, so their sum cannot wrap in the third.
  if (shared > entry.termLength || suffix > directory_.size() - offset || shared + suffix > kMaxTermBytes) return false;
  std::memcpy(entry.term + shared, directory_.data() + offset, suffix);
  entry.termLength = shared + suffix;
  offset += suffix;
  if (!getVarint(directory_, offset, entry.count) || !getVarint(directory_, offset, entry.length)) return false;
  return true;
}

bool PositionRecord::restartTerm(size_t offset, std::string_view& term) const {
  uint64_t shared = 0, suffix = 0;
  if (!getVarint(directory_, offset, shared) || !getVarint(directory_, offset, suffix)) return false;
  if (shared != 0 || suffix > directory_.size() - offset) return false;
  term = directory_.substr(offset, suffix);
  return true;
}

// The inverse of the gap coding: 5, 4, 291 gives 5, 9, 300. Failure leaves positions empty, never
// partly filled.
bool PositionRecord::decodePositions(const Entry& entry, std::vector<uint32_t>& positions) const {
  positions.clear();
  const size_t available = bytes_.size() - positions_at_;
  if (entry.positionsAt > available || entry.length > available - entry.positionsAt) return false;
  if (entry.count > entry.length) return false;  // every position takes a byte at least
  const auto* data = reinterpret_cast<const unsigned char*>(bytes_.data() + positions_at_ + entry.positionsAt);
  const auto* end = data + entry.length;
  positions.resize(entry.count);
  uint32_t* out = positions.data();
  uint64_t last = 0;
  for (uint64_t i = 0; i < entry.count; ++i) {
    uint64_t value = 0;
    int shift = 0;
    for (;;) {
      if (data == end || shift > 35) {
        positions.clear();
        return false;
      }
      unsigned char byte = *data++;
      value |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if (!(byte & 0x80)) break;
      shift += 7;
    }
    last = i == 0 ? value : last + value;
    // The sum is kept in 64 bits so that a total too large for a position shows here instead of
    // wrapping.
    if (last > UINT32_MAX) {
      positions.clear();
      return false;
    }
    out[i] = static_cast<uint32_t>(last);
  }
  return true;
}

// An absent term leaves positions as it was, so the result must be tested before reading it.
bool PositionRecord::find(std::string_view term, std::vector<uint32_t>& positions) const {
  if (!valid_ || term_count_ == 0) return false;
  // The last restart whose term is not after the one sought, then a walk of its block.
  uint64_t low = 0, high = restart_count_;
  size_t entryAt = 0, positionsAt = 0;
  // Block low starts at or before term, except that block 0 is taken untested; a term before the
  // whole record fails at the first comparison of the walk.
  while (high - low > 1) {
    uint64_t mid = (low + high) / 2;
    std::string_view first;
    if (!restart(mid, entryAt, positionsAt) || !restartTerm(entryAt, first)) return false;
    if (first <= term) low = mid;
    else high = mid;
  }
  if (!restart(low, entryAt, positionsAt)) return false;
  Entry entry;
  entry.positionsAt = positionsAt;
  size_t offset = entryAt;
  // The last block may be short: with 40 terms, block 2 holds entries 32 to 39.
  for (uint64_t i = low * kRestartInterval; i < std::min<uint64_t>(term_count_, (low + 1) * kRestartInterval); ++i) {
    if (!readEntry(offset, entry)) return false;
    int order = entry.view().compare(term);
    if (order == 0) return decodePositions(entry, positions);
    if (order > 0) return false;
    entry.positionsAt += entry.length;
  }
  return false;
}

// One vector serves all the calls, so found must copy or move out what it wants to keep. A term
// whose positions fail to decode is skipped.
void PositionRecord::findSorted(const std::vector<std::string_view>& terms,
                                const std::function<void(size_t, std::vector<uint32_t>&)>& found) const {
  std::vector<uint32_t> positions;
  locateSorted(terms, [&](size_t i, const Location& location) {
    if (decode(location, positions)) found(i, positions);
  });
}

// location must come from this same record; the term itself is not needed, as its offset and
// lengths suffice.
bool PositionRecord::decode(const Location& location, std::vector<uint32_t>& positions) const {
  Entry entry;
  entry.positionsAt = location.at;
  entry.count = location.count;
  entry.length = location.length;
  return decodePositions(entry, positions);
}

// The search never goes back, so unsorted terms would be missed. A repeated term is reported once
// per index. Damage ends the pass, but locations already reported stand.
void PositionRecord::locateSorted(const std::vector<std::string_view>& terms,
                                  const std::function<void(size_t, const Location&)>& found) const {
  if (!valid_ || term_count_ == 0) return;
  // One pass in term order: each term's block is found by galloping over the restarts from
  // the last one, and a block is walked on from where the previous term left it, so the
  // blocks between two query terms are never read.
  auto firstTerm = [&](uint64_t block, std::string_view& term) {
    size_t entryAt = 0, positionsAt = 0;
    return restart(block, entryAt, positionsAt) && restartTerm(entryAt, term);
  };
  Entry entry;
  uint64_t block = restart_count_;  // none read yet
  uint64_t index = 0;               // of the entry read last, in the whole record
  size_t offset = 0;
  for (size_t next = 0; next < terms.size(); ++next) {
    const std::string_view wanted = terms[next];
    uint64_t low = block == restart_count_ ? 0 : block;
    std::string_view first;
    if (!firstTerm(low, first)) return;
    if (wanted < first) continue;  // before the block: not in the record
    uint64_t step = 1;
    // From block 0 this tests blocks 1, 3, 7. If 7 starts after wanted, low is 3 and high 7, and
    // the halving below tests 5 first.
    while (low + step < restart_count_) {
      if (!firstTerm(low + step, first)) return;
      if (first > wanted) break;
      low += step;
      step *= 2;
    }
    uint64_t high = std::min(low + step, restart_count_);  // first term of high is after wanted
    while (high - low > 1) {
      uint64_t mid = (low + high) / 2;
      if (!firstTerm(mid, first)) return;
      if (first <= wanted) low = mid;
      else high = mid;
    }
    // Only a new block resets the walk. In the same block entry, offset and index carry on from
    // the previous term.
    if (low != block) {
      size_t positionsAt = 0;
      if (!restart(low, offset, positionsAt)) return;
      block = low;
      index = low * kRestartInterval;
      entry.termLength = 0;
      entry.positionsAt = positionsAt;
      if (!readEntry(offset, entry)) return;
    }
    const uint64_t blockEnd = std::min<uint64_t>(term_count_, (block + 1) * kRestartInterval);
    // Stops on the first entry not before wanted, or on the block's last. That entry stays loaded,
    // so the next term is compared with it first.
    while (entry.view() < wanted && index + 1 < blockEnd) {
      entry.positionsAt += entry.length;
      if (!readEntry(offset, entry)) return;
      ++index;
    }
    if (entry.view() == wanted) found(next, Location{entry.positionsAt, entry.count, entry.length});
  }
}

}  // namespace dtengine
