// The word positions of one indexed document, stored with the document rather than per term:
// a search reads them with the document's one record (phrases, w/N, hit positions) instead of
// one look-up per term, and an index run writes one record instead of one per term.
//
// Layout (integers are LEB128 varints unless said otherwise):
//   term count, restart count, restart offsets (4-byte little-endian, from the start of the
//   entries), then the entries in term order: shared prefix length with the previous term
//   (0 at every kRestartInterval-th entry), suffix length, suffix, position count, byte
//   length of the positions, positions (the first as is, then the gaps).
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
  // For terms sorted ascending: calls found(i, positions) for each terms[i] the document
  // holds, in one walk over the record.
  void findSorted(const std::vector<std::string_view>& terms,
                  const std::function<void(size_t, std::vector<uint32_t>&)>& found) const;

 private:
  struct Entry {
    std::string term;
    size_t positionsAt = 0;  // offset of the position bytes in bytes_
    uint64_t count = 0;
    uint64_t length = 0;
  };
  // Reads the entry at offset (relative to the entries); previous holds the last term read.
  bool readEntry(size_t& offset, Entry& entry) const;
  bool decodePositions(const Entry& entry, std::vector<uint32_t>& positions) const;

  std::string_view bytes_;
  size_t entries_at_ = 0;
  uint64_t term_count_ = 0;
  uint64_t restart_count_ = 0;
  size_t restarts_at_ = 0;
  bool valid_ = false;
};

}  // namespace dtengine

#endif  // KAVRA_PLATFORM_DTENGINE_POSITION_STORE_H
