// Word positions by term, as an index file keeps them: for every term, the documents that
// hold it in ascending docid order, each with the term's positions in it.
//
// A phrase or w/N is checked against every candidate document, and the candidates come in
// docid order: kept by term, the positions of one word for all its documents lie together
// and are read in order, where a record per document would cost a look-up (and the cache
// misses of one) for each document and term.
//
// A section of term lists (integers are LEB128 varints unless said otherwise; fixed-width
// ones are little-endian):
//   header:     term count, restart count, lists bytes, dictionary bytes (8 bytes each)
//   lists:      each term's list, in term order
//   restarts:   for every kRestartInterval-th term, the offset of its dictionary entry and of
//               its list (8 bytes each)
//   dictionary: in term order: shared prefix length with the previous term (0 at each
//               restart), suffix length, suffix, document count, list length in bytes
// A list: the skip count S, S skips (4-byte base docid, 4-byte entry offset: block k, from
// entry k * kSkipBlock on, starts at that offset of the entries, and its first docid is
// coded as the gap from the base, the last docid of block k - 1), then the entries: the
// docid (the gap from the previous one), the length in bytes of the positions, the
// positions (the first as is, then the gaps).
// Readers check every length against the section: damaged data reads as fewer documents or
// none, never out of bounds.
#ifndef KAVRA_PLATFORM_DTENGINE_TERM_POSITIONS_H
#define KAVRA_PLATFORM_DTENGINE_TERM_POSITIONS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dtengine {

inline constexpr size_t kRestartInterval = 16;
inline constexpr uint32_t kSkipBlock = 32;

// Positions as a list stores them: ascending, the first as is, then the gaps.
void encodePositions(const std::vector<uint32_t>& positions, std::string& out);
// False (and out empty) for bytes that are not such positions.
bool decodePositions(std::string_view bytes, std::vector<uint32_t>& out);

// A read-only view of a section.
class TermLists {
 public:
  TermLists() = default;  // no terms
  // False when bytes are not a whole section (the view is then empty).
  bool open(std::string_view bytes);

  uint64_t termCount() const { return term_count_; }

  struct List {
    std::string_view bytes;  // the skips and the entries
    uint32_t documents = 0;
    uint64_t ordinal = 0;  // of the term, in term order from 0
  };
  // The list of term; false when no document holds it.
  bool find(std::string_view term, List& list) const;
  // Term number `ordinal` in term order and its document count; false past the last.
  bool termAt(uint64_t ordinal, std::string& term, uint32_t& documents) const;
  // For terms sorted ascending: found(i, list) for each terms[i] the section holds, in one
  // pass over the dictionary.
  void findSorted(std::span<const std::string_view> terms, const std::function<void(size_t, const List&)>& found) const;

  // Every term in order, with its list.
  class Walk {
   public:
    explicit Walk(const TermLists& lists) : lists_(lists) {}
    // Moves to the next term; false past the last one (or at damage).
    bool next();
    // Makes the next term the first one not before term.
    void seek(std::string_view term);
    std::string_view term() const { return {term_.data(), term_.size()}; }
    const List& list() const { return list_; }

   private:
    const TermLists& lists_;
    uint64_t index_ = 0;  // terms read
    size_t offset_ = 0;   // in the dictionary
    uint64_t list_at_ = 0;
    std::string term_;
    List list_;
    bool pending_ = false;  // next() gives the term read already
  };

  // Calls found(term, bytes) for the first term of each block of kRestartInterval terms, with
  // the bytes of that block's lists: where a section's bulk lies, to share out its terms.
  void forEachBlock(const std::function<void(std::string_view, uint64_t)>& found) const;
  // Every list, one after the other in term order.
  std::string_view listBytes() const { return lists_; }

 private:
  bool restart(uint64_t i, size_t& entryAt, uint64_t& listAt) const;
  // The term of the restart entry at offset (restarts share no prefix).
  bool restartTerm(uint64_t i, std::string_view& term) const;
  // Reads the entry at offset: its term's suffix over `term`, its counts.
  bool readEntry(size_t& offset, std::string& term, uint32_t& documents, uint64_t& listBytes) const;
  bool listAt(uint64_t at, uint64_t bytes, uint32_t documents, uint64_t ordinal, List& list) const;

  std::string_view lists_, restarts_, dictionary_;
  uint64_t term_count_ = 0, restart_count_ = 0;
};

// Walks one term's list, forward mostly: candidates come in docid order.
class TermCursor {
 public:
  static constexpr uint32_t kEnd = UINT32_MAX;

  TermCursor() = default;  // no documents
  explicit TermCursor(const TermLists::List& list);

  // 0 before the first document, kEnd past the last.
  uint32_t doc() const { return doc_; }
  // Moves to the first document at or after doc (back too, from the start); whether it is doc.
  bool seek(uint32_t doc);
  // Moves to the next document; false past the last.
  bool next();
  // The entries of the list, from its first.
  std::string_view entries() const { return {reinterpret_cast<const char*>(entries_), entries_size_}; }
  uint32_t documents() const { return documents_; }
  // The current document's positions (encoded, decoded).
  std::string_view positionBytes() const;
  bool positions(std::vector<uint32_t>& out) const { return decodePositions(positionBytes(), out); }

 private:
  bool readEntry();
  void reset();
  bool skip(uint64_t k, uint32_t& base, uint32_t& offset) const;

  const unsigned char* entries_ = nullptr;
  size_t entries_size_ = 0;
  const unsigned char* skips_ = nullptr;
  uint64_t skip_count_ = 0;
  uint32_t documents_ = 0;
  uint32_t read_ = 0;     // entries read, the current one included
  size_t next_ = 0;       // offset of the entry after the current one
  size_t at_ = 0, length_ = 0;  // the current positions
  uint32_t doc_ = 0;
  uint32_t sought_ = 0;  // the last target of seek, or the document next() reached
};

// Writes a section term by term. Bytes go to sink in order, the section's first
// kHeaderBytes as a placeholder: finish() returns the header to write over it.
class TermListsWriter {
 public:
  static constexpr size_t kHeaderBytes = 32;
  using Sink = std::function<void(std::string_view)>;

  explicit TermListsWriter(Sink sink);
  // Terms ascending and distinct; a term given no document is left out.
  void startTerm(std::string_view term);
  // Documents ascending within the term, with their encoded positions.
  void add(uint32_t doc, std::string_view positions);
  // Adds every term of a section, whose terms all come after those written so far, with
  // their lists as they are.
  void addSection(const TermLists& section);
  // Adds the entries of a list (as TermCursor reads them, `count` of them) whose docids are
  // first..last, moved to offset..: walked for the skips, copied whole. Throws
  // std::runtime_error when they are damaged.
  void addRun(std::string_view entries, uint32_t count, uint32_t first, uint32_t last, uint32_t offset);
  std::string finish();
  uint64_t bytes() const { return bytes_; }
  // Every term written, in order, with its number; after finish().
  void forEachTerm(const std::function<void(uint64_t, std::string_view)>& found) const;

 private:
  void endTerm();
  void putList(uint32_t documents, std::string_view skipCount, std::string_view skips, std::string_view entries);
  // The dictionary entry of term_ (and the restart it starts), for a list of `bytes`.
  void putEntry(uint32_t documents, uint64_t bytes);
  void put(std::string_view bytes);

  Sink sink_;
  std::string term_, previous_;
  std::string entries_, skips_, list_, dictionary_;
  std::vector<uint64_t> restarts_;  // pairs: dictionary offset, list offset
  uint32_t documents_ = 0, last_ = 0;
  uint64_t terms_ = 0, bytes_ = 0;
  uint64_t lists_bytes_ = 0;  // of the lists of the dictionary's entries
};

// Positions gathered in memory by term, for documents that come in ascending docid order.
// Each term's entries grow in slices of a shared pool (from 16 bytes, doubling), and terms
// are found in an open-addressing table: a term costs a few dozen bytes besides its
// positions, not a map node and a string of its own.
class TermListsBuilder {
 public:
  TermListsBuilder();
  ~TermListsBuilder();
  // A document's positions of term, encoded (encodePositions).
  void add(uint32_t doc, std::string_view term, std::string_view positions);
  bool empty() const { return terms_.empty(); }
  // What the gathered lists take in memory.
  size_t bytes() const;
  // Writes every term, sorted, and forgets them.
  void writeTo(TermListsWriter& writer);

 private:
  struct Term {
    uint32_t nameAt, nameLength;  // in names_
    uint32_t first;               // the pool offset of its first slice
    uint32_t write;               // where its next byte goes
    uint32_t end;                 // the end of its current slice's bytes (its link follows)
    uint32_t last;                // the last docid added
    uint32_t level;               // of the current slice
  };
  uint32_t findOrAdd(std::string_view term);
  uint32_t newSlice(uint32_t level);
  void append(Term& term, const char* data, size_t size);
  char* at(uint32_t offset) { return blocks_[offset / kBlockBytes].get() + offset % kBlockBytes; }

  static constexpr uint32_t kBlockBytes = 64 * 1024;
  std::string names_;
  std::vector<Term> terms_;
  std::vector<uint32_t> slots_;  // term index + 1; 0: free
  std::vector<std::unique_ptr<char[]>> blocks_;
  uint32_t pool_end_ = 0;  // the pool offset of the first unused byte
  std::string scratch_;
};

// One section to merge, with how its docids become the new ones: first..last move to
// offset.., and only those marked in kept (by docid - first) when it is set (unset: all of
// them).
struct TermListsInput {
  const TermLists* lists = nullptr;
  uint32_t first = 1, last = UINT32_MAX - 1;
  uint32_t offset = 1;
  const std::vector<bool>* kept = nullptr;
};
// Writes the inputs' terms merged; for a term held by several, their documents in input
// order, which must be ascending new docids. Throws std::logic_error when they are not.
// With threads > 1, ranges of terms of about bytesPerThread of lists or more are merged side
// by side (in memory), then written in order.
void mergeTermLists(const std::vector<TermListsInput>& inputs, TermListsWriter& writer, unsigned threads = 1,
                    uint64_t bytesPerThread = 1 << 20);

}  // namespace dtengine

#endif  // KAVRA_PLATFORM_DTENGINE_TERM_POSITIONS_H
