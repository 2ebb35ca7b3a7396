// The word positions of one indexed document, stored with the document rather than per term:
// a search reads them with the document's one record (phrases, w/N, hit positions) instead of
// one look-up per term, and an index run writes one record instead of one per term.
//
// Layout (integers are LEB128 varints unless said otherwise):
//   term count, restart count, directory length in bytes, the restarts (each two 4-byte
//   little-endian offsets: of its entry from the start of the directory, and of its
//   entry's positions from the start of the positions), the directory, the positions.
//   Directory entries, in term order: shared prefix length with the previous term (0 at
//   every kRestartInterval-th entry), suffix length, suffix, position count, byte length of
//   the positions. Positions, in the same order: the first as is, then the gaps.
// The directory is kept apart from the positions so that finding a term touches a few
// cache lines of small entries, not one line per term passed over.
// Readers check every length against the record: damaged records read as empty, never out
// of bounds.
#ifndef KAVRA_PLATFORM_DTENGINE_POSITION_STORE_H
#define KAVRA_PLATFORM_DTENGINE_POSITION_STORE_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dtengine {

inline constexpr size_t kRestartInterval = 16;

using TermPositions = std::unordered_map<std::string, std::vector<uint32_t>>;

// Encodes terms (distinct) with their ascending positions.
std::string encodePositions(std::vector<const TermPositions::value_type*> terms);

// A read-only view of an encoded record.
class PositionRecord {
 public:
  explicit PositionRecord(std::string_view bytes);

  size_t termCount() const { return valid_ ? term_count_ : 0; }
  // The positions of term; false when the document does not hold it.
  bool find(std::string_view term, std::vector<uint32_t>& positions) const;
  // Where a term's positions lie in the record, to decode them later (decode).
  struct Location {
    size_t at = 0;
    uint64_t count = 0, length = 0;
  };
  // For terms sorted ascending: calls found(i, location) for each terms[i] the document
  // holds, in one pass over the record.
  void locateSorted(const std::vector<std::string_view>& terms, const std::function<void(size_t, const Location&)>& found) const;
  bool decode(const Location& location, std::vector<uint32_t>& positions) const;
  // As locateSorted, with the positions decoded.
  void findSorted(const std::vector<std::string_view>& terms,
                  const std::function<void(size_t, std::vector<uint32_t>&)>& found) const;

 private:
  // One entry as read: its term is rebuilt in a fixed buffer (terms are short: Xapian takes
  // none longer than kMaxTermBytes), so that walking a record allocates nothing.
  static constexpr size_t kMaxTermBytes = 256;
  struct Entry {
    char term[kMaxTermBytes];
    size_t termLength = 0;
    size_t positionsAt = 0;  // offset of the position bytes from the start of the positions
    uint64_t count = 0;
    uint64_t length = 0;
    std::string_view view() const { return {term, termLength}; }
  };
  // Reads the directory entry at offset; entry holds the last term read and, on entry, the
  // offset of this entry's positions (the previous entry's end).
  bool readEntry(size_t& offset, Entry& entry) const;
  // The term of the restart entry at offset, without copying it (restarts share nothing).
  bool restartTerm(size_t offset, std::string_view& term) const;
  bool decodePositions(const Entry& entry, std::vector<uint32_t>& positions) const;

  // Reads restart i: the offset of its entry in the directory, of its positions.
  bool restart(uint64_t i, size_t& entryAt, size_t& positionsAt) const;

  std::string_view bytes_;
  std::string_view directory_;
  size_t positions_at_ = 0;  // of the positions, in bytes_
  size_t entries_at_ = 0;
  uint64_t term_count_ = 0;
  uint64_t restart_count_ = 0;
  size_t restarts_at_ = 0;
  bool valid_ = false;
};

}  // namespace dtengine

#endif  // KAVRA_PLATFORM_DTENGINE_POSITION_STORE_H
