/*
 * Encodes, reads, builds and merges sorted dictionaries of terms, each term carrying a list of
 * documents with position bytes. TermLists opens a section as views into the caller's bytes; its
 * lookups and its Walk yield a List, whose documents a TermCursor steps through. TermListsWriter
 * makes a section from ascending terms, with ascending documents in each, sending bytes to a sink
 * as terms end. TermListsBuilder gathers terms in any order in memory and feeds them sorted to a
 * writer. mergeTermLists joins sections, given enough bytes by merging term ranges on separate
 * threads and appending the results in order.
 */
#include "platform/dtengine/term_positions.h"

#include <algorithm>
#include <cstring>
#include <queue>
#include <stdexcept>
#include <thread>

namespace dtengine {

namespace {

// Seven bits a byte, lowest first, the top bit set on all bytes but the last: 300 goes out as 0xAC
// 0x02. Zero still takes one byte.
void putVarint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Reads a varint at p (before end); null when it runs past end or past 64 bits.
inline const unsigned char* getVarint(const unsigned char* p, const unsigned char* end, uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 64 && p < end; shift += 7) {
    const unsigned char byte = *p++;
    value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if (!(byte & 0x80)) return p;
  }
  return nullptr;
}

// offset moves only on success, and then stays within the bytes, so callers can subtract it from
// the size without wrapping. On failure value may still have been overwritten.
bool getVarint(std::string_view bytes, size_t& offset, uint64_t& value) {
  if (offset < bytes.size() && static_cast<unsigned char>(bytes[offset]) < 0x80) {  // most are one byte
    value = static_cast<unsigned char>(bytes[offset++]);
    return true;
  }
  if (offset > bytes.size()) return false;
  auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* p = getVarint(begin + offset, begin + bytes.size(), value);
  if (!p) return false;
  offset = static_cast<size_t>(p - begin);
  return true;
}

// Lowest byte first whatever the machine's own order. Higher bytes are dropped, so a value must be
// known to fit.
void putFixed(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

uint64_t getFixed(const unsigned char* in, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(in[i]) << (8 * i);
  return value;
}

// Nothing is checked here: the caller must know that eight bytes lie at offset, as open() does
// from the header size and restart() from the restart count.
uint64_t getFixed64(std::string_view bytes, size_t offset) {
  return getFixed(reinterpret_cast<const unsigned char*>(bytes.data()) + offset, 8);
}

// Two 8-byte numbers: where a block's first entry lies in the dictionary, and where that term's
// list starts among the lists.
constexpr size_t kRestartBytes = 16;

}  // namespace

// Positions must not descend. The first is written whole, the others as gaps: {3, 10, 300} becomes
// 3, 7, 290, in bytes 03 07 A2 02. A descending pair wraps, 5 then 3 giving 4294967294, which
// decodePositions refuses because the sum passes UINT32_MAX.
void encodePositions(const std::vector<uint32_t>& positions, std::string& out) {
  uint32_t last = 0;
  for (size_t i = 0; i < positions.size(); ++i) {
    putVarint(out, i == 0 ? positions[i] : positions[i] - last);
    last = positions[i];
  }
}

// Sums the gaps in 64 bits, so that a position too large is seen rather than wrapped. Empty bytes
// give true and no positions; a varint cut short or a position over UINT32_MAX gives false and an
// empty out.
bool decodePositions(std::string_view bytes, std::vector<uint32_t>& out) {
  // Every position takes a byte at least: the bytes bound the count.
  out.resize(bytes.size());
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto* const end = p + bytes.size();
  uint32_t* o = out.data();
  uint64_t last = 0;
  bool first = true;
  while (p < end) {
    uint64_t value;
    if (*p < 0x80) {
      value = *p++;
    } else {
      p = getVarint(p, end, value);
      if (!p || value > UINT32_MAX) {
        out.clear();
        return false;
      }
    }
    last = first ? value : last + value;
    first = false;
    if (last > UINT32_MAX) {
      out.clear();
      return false;
    }
    *o++ = static_cast<uint32_t>(last);
  }
  // Longer varints leave unused places at the end: 03 07 A2 02 made room for four positions and
  // holds three.
  out.resize(static_cast<size_t>(o - out.data()));
  return true;
}

// ---- TermLists ----------------------------------------------------------------------------------

bool TermLists::open(std::string_view bytes) {
  *this = TermLists();
  if (bytes.size() < TermListsWriter::kHeaderBytes) return false;
  const uint64_t terms = getFixed64(bytes, 0), restarts = getFixed64(bytes, 8);
  const uint64_t lists = getFixed64(bytes, 16), dictionary = getFixed64(bytes, 24);
  const uint64_t room = bytes.size() - TermListsWriter::kHeaderBytes;
  // The sizes are read from the bytes and can be anything, so the order of the tests matters:
  // lists is known to fit before room - lists is taken, and restarts before it is multiplied.
  // There is one restart per block, rounded up: at an interval of 16, 17 terms would need 2.
  if (restarts != (terms + kRestartInterval - 1) / kRestartInterval || lists > room ||
      restarts > (room - lists) / kRestartBytes || dictionary != room - lists - restarts * kRestartBytes)
    return false;
  size_t at = TermListsWriter::kHeaderBytes;
  // Views into the caller's bytes, which must outlive this object and the lists and cursors taken
  // from it.
  lists_ = bytes.substr(at, lists);
  at += lists;
  restarts_ = bytes.substr(at, restarts * kRestartBytes);
  at += restarts * kRestartBytes;
  dictionary_ = bytes.substr(at, dictionary);
  term_count_ = terms;
  restart_count_ = restarts;
  return true;
}

bool TermLists::restart(uint64_t i, size_t& entryAt, uint64_t& listAt) const {
  if (i >= restart_count_) return false;
  const uint64_t entry = getFixed64(restarts_, kRestartBytes * i);
  listAt = getFixed64(restarts_, kRestartBytes * i + 8);
  if (entry >= dictionary_.size() || listAt > lists_.size()) return false;
  entryAt = static_cast<size_t>(entry);
  return true;
}

// A block's first entry shares nothing with the term before it, so its text stands whole in the
// dictionary and term can be a view of it. This lets the searches bisect over blocks without
// decoding the entries between.
bool TermLists::restartTerm(uint64_t i, std::string_view& term) const {
  size_t offset = 0;
  uint64_t listAt = 0, shared = 0, suffix = 0;
  if (!restart(i, offset, listAt) || !getVarint(dictionary_, offset, shared) || !getVarint(dictionary_, offset, suffix))
    return false;
  if (shared != 0 || suffix > dictionary_.size() - offset) return false;
  term = dictionary_.substr(offset, suffix);
  return true;
}

// On entry term must hold the previous entry's term, or be empty at a block's start: after "car",
// shared 3 and suffix "t" give "cart". A failure can leave term and offset half moved, so callers
// stop at the first false.
bool TermLists::readEntry(size_t& offset, std::string& term, uint32_t& documents, uint64_t& listBytes) const {
  uint64_t shared = 0, suffix = 0, count = 0;
  if (!getVarint(dictionary_, offset, shared) || !getVarint(dictionary_, offset, suffix)) return false;
  if (shared > term.size() || suffix > dictionary_.size() - offset) return false;
  term.resize(shared);
  term.append(dictionary_.data() + offset, suffix);
  offset += suffix;
  if (!getVarint(dictionary_, offset, count) || !getVarint(dictionary_, offset, listBytes)) return false;
  if (count == 0 || count > UINT32_MAX) return false;
  documents = static_cast<uint32_t>(count);
  return true;
}

bool TermLists::listAt(uint64_t at, uint64_t bytes, uint32_t documents, uint64_t ordinal, List& list) const {
  // Subtracting at from the size, rather than adding bytes to at, keeps a huge length from
  // wrapping round and passing.
  if (at > lists_.size() || bytes > lists_.size() - at) return false;
  list.bytes = lists_.substr(at, bytes);
  list.documents = documents;
  list.ordinal = ordinal;
  return true;
}

// Entries can be decoded only from a restart on, so this reads from the block's first entry: at an
// interval of 16, ordinal 37 would start at 32 and read six entries.
bool TermLists::termAt(uint64_t ordinal, std::string& term, uint32_t& documents) const {
  if (ordinal >= term_count_) return false;
  size_t offset = 0;
  uint64_t listAt = 0, bytes = 0;
  if (!restart(ordinal / kRestartInterval, offset, listAt)) return false;
  term.clear();
  for (uint64_t i = ordinal / kRestartInterval * kRestartInterval; i <= ordinal; ++i)
    if (!readEntry(offset, term, documents, bytes)) return false;
  return true;
}

bool TermLists::find(std::string_view term, List& list) const {
  bool found = false;
  findSorted(std::span(&term, 1), [&](size_t, const List& l) {
    list = l;
    found = true;
  });
  return found;
}

// terms must ascend, for the search does not go back to an earlier block. A term given twice is
// reported twice, absent ones are passed over, and damage ends the search without a word on the
// remaining terms.
void TermLists::findSorted(std::span<const std::string_view> terms,
                           const std::function<void(size_t, const List&)>& found) const {
  if (restart_count_ == 0) return;
  // One pass in term order: each term's block is found by galloping over the restarts from
  // the last one, and a block is walked on from where the previous term left it.
  uint64_t block = restart_count_;  // none read yet
  uint64_t index = 0;               // of the entry read last, in the whole dictionary
  size_t offset = 0;
  std::string term;
  uint32_t documents = 0;
  uint64_t listBytes = 0, listStart = 0;
  for (size_t next = 0; next < terms.size(); ++next) {
    const std::string_view wanted = terms[next];
    uint64_t low = block == restart_count_ ? 0 : block;
    std::string_view first;
    if (!restartTerm(low, first)) return;
    if (wanted < first) continue;  // before the block: not in the section
    uint64_t step = 1;
    // Block low starts at or before wanted throughout. For a term in block 5 of 20, starting from
    // 0, low moves to 1 and then 3, block 7 proves to start after the term, and bisecting between
    // 3 and 7 ends at 5.
    while (low + step < restart_count_) {
      if (!restartTerm(low + step, first)) return;
      if (first > wanted) break;
      low += step;
      step *= 2;
    }
    uint64_t high = std::min(low + step, restart_count_);  // the first term of high is after wanted
    while (high - low > 1) {
      const uint64_t mid = (low + high) / 2;
      if (!restartTerm(mid, first)) return;
      if (first <= wanted) low = mid;
      else high = mid;
    }
    // Only a new block is entered at its restart. In the same block the entry in hand still
    // serves, as wanted is not before the previous term.
    if (low != block) {
      if (!restart(low, offset, listStart)) return;
      block = low;
      index = low * kRestartInterval;
      term.clear();
      if (!readEntry(offset, term, documents, listBytes)) return;
    }
    const uint64_t blockEnd = std::min<uint64_t>(term_count_, (block + 1) * kRestartInterval);
    while (std::string_view(term) < wanted && index + 1 < blockEnd) {
      // The dictionary holds list lengths, not starts, so the length must be added before
      // readEntry() overwrites it with the next one.
      listStart += listBytes;
      if (!readEntry(offset, term, documents, listBytes)) return;
      ++index;
    }
    List list;
    if (std::string_view(term) == wanted && listAt(listStart, listBytes, documents, index, list)) found(next, list);
  }
}

// A block's bytes run from its first list to the next block's first list, or to the end of the
// lists: starts 0, 70 and 100 among 130 bytes give 70, 30 and 30. No entry has to be decoded
// beyond each block's first term.
void TermLists::forEachBlock(const std::function<void(std::string_view, uint64_t)>& found) const {
  for (uint64_t i = 0; i < restart_count_; ++i) {
    std::string_view term;
    size_t entry = 0;
    uint64_t at = 0, next = lists_.size();
    if (!restartTerm(i, term) || !restart(i, entry, at)) return;
    if (i + 1 < restart_count_ && !restart(i + 1, entry, next)) return;
    found(term, next >= at ? next - at : 0);
  }
}

void TermLists::Walk::seek(std::string_view term) {
  // The last block that starts at or before term, then its terms up to term.
  uint64_t low = 0, high = lists_.restart_count_;
  while (high - low > 1) {
    const uint64_t mid = (low + high) / 2;
    std::string_view first;
    if (!lists_.restartTerm(mid, first)) {
      index_ = lists_.term_count_;  // damaged: nothing more
      return;
    }
    if (first <= term) low = mid;
    else high = mid;
  }
  pending_ = false;
  index_ = low * kRestartInterval;
  // next() finds offset_ by itself at a block's start, but it compares the restart's list offset
  // with list_at_, which must therefore be set here.
  size_t entry = 0;
  if (index_ < lists_.term_count_ && !lists_.restart(low, entry, list_at_)) index_ = lists_.term_count_;
  while (next()) {
    if (this->term() >= term) {
      // This entry is already read; the flag makes the following next() hand it out instead of
      // moving past it.
      pending_ = true;
      return;
    }
  }
}

// List starts are a running sum, checked against the restart at each block, so lengths that do not
// add up end the walk. False means the end or damage alike.
bool TermLists::Walk::next() {
  if (pending_) {
    pending_ = false;
    return true;
  }
  if (index_ >= lists_.term_count_) return false;
  if (index_ % kRestartInterval == 0) {
    uint64_t listAt = 0;
    if (!lists_.restart(index_ / kRestartInterval, offset_, listAt) || listAt != list_at_) return false;
    term_.clear();
  }
  uint32_t documents = 0;
  uint64_t bytes = 0;
  if (!lists_.readEntry(offset_, term_, documents, bytes) || !lists_.listAt(list_at_, bytes, documents, index_, list_))
    return false;
  list_at_ += bytes;
  ++index_;
  return true;
}

// ---- TermCursor ---------------------------------------------------------------------------------

TermCursor::TermCursor(const TermLists::List& list) {
  // A list is a varint count of skips, the skips at 8 bytes each, then the entries. A count that
  // fits neither the bytes nor the documents leaves the cursor at its end. Nothing is copied, so
  // the bytes must outlive the cursor.
  auto* data = reinterpret_cast<const unsigned char*>(list.bytes.data());
  auto* end = data + list.bytes.size();
  uint64_t skips = 0;
  const unsigned char* p = getVarint(data, end, skips);
  if (!p || skips > static_cast<uint64_t>(end - p) / 8 || skips > list.documents / kSkipBlock) {
    doc_ = kEnd;
    return;
  }
  skips_ = p;
  skip_count_ = skips;
  entries_ = p + 8 * skips;
  entries_size_ = static_cast<size_t>(end - entries_);
  documents_ = list.documents;
}

// doc_ 0 stands for the place before the first document; gaps count from it and may not be 0, so
// documents start at 1.
void TermCursor::reset() {
  sought_ = 0;
  read_ = 0;
  next_ = 0;
  at_ = length_ = 0;
  doc_ = 0;
}

bool TermCursor::skip(uint64_t k, uint32_t& base, uint32_t& offset) const {
  // Skip k (from 1) starts block k.
  const unsigned char* s = skips_ + 8 * (k - 1);
  // base is the last document before block k, from which the block's first gap counts; offset is
  // where its first entry lies.
  base = static_cast<uint32_t>(getFixed(s, 4));
  offset = static_cast<uint32_t>(getFixed(s + 4, 4));
  return offset <= entries_size_;
}

// An entry is the gap from the previous document, the length of the position bytes, then those
// bytes, which are stepped over undecoded. The end and damage both leave doc_ at kEnd.
bool TermCursor::readEntry() {
  if (read_ >= documents_) {
    doc_ = kEnd;
    return false;
  }
  const unsigned char* p = entries_ + next_;
  const unsigned char* const end = entries_ + entries_size_;
  uint64_t gap = 0, length = 0;
  if (p < end && *p < 0x80) gap = *p++;
  else p = getVarint(p, end, gap);
  if (p && p < end && *p < 0x80) length = *p++;
  else if (p) p = getVarint(p, end, length);
  // A zero gap would repeat a document, and the upper bound keeps doc_ from wrapping or reaching
  // kEnd, which marks the end.
  if (!p || gap == 0 || gap >= kEnd - static_cast<uint64_t>(doc_) || length > static_cast<uint64_t>(end - p)) {
    doc_ = kEnd;
    return false;
  }
  doc_ += static_cast<uint32_t>(gap);
  at_ = static_cast<size_t>(p - entries_);
  length_ = static_cast<size_t>(length);
  next_ = at_ + length_;
  ++read_;
  return true;
}

// With documents 3 and 9, seek(5) stops at 9 and gives false, seek(7) stays there without reading,
// and seek(9) gives true. A target before the last one starts over from the beginning.
bool TermCursor::seek(uint32_t doc) {
  // The current document is the first at or after every target from the last one up to it:
  // a term missing from the documents sought meanwhile stays where it is.
  if (doc >= sought_ && doc <= doc_) {
    sought_ = doc;
    return doc == doc_ && doc_ != kEnd;
  }
  if (doc < sought_) {
    if (!entries_) return false;
    reset();
  }
  sought_ = doc;
  // The blocks ahead whose base is before doc hold nothing at or after it but their last
  // document... which the next block's base names: jump to the last block based before doc.
  uint64_t k = read_ / kSkipBlock + 1;  // the first block that starts ahead
  uint32_t base = 0, offset = 0;
  // The test is strict because a base equal to doc means doc closes the block before. With bases
  // 500, 900 and 1400 for blocks 1 to 3, seek(900) from the start jumps to block 1 and seek(901)
  // to block 2.
  if (k <= skip_count_ && skip(k, base, offset) && base < doc) {
    uint64_t step = 1, good = k;
    while (good + step <= skip_count_ && skip(good + step, base, offset) && base < doc) {
      good += step;
      step *= 2;
    }
    uint64_t high = std::min<uint64_t>(good + step, skip_count_ + 1);  // high's base is not before doc
    while (high - good > 1) {
      const uint64_t mid = (good + high) / 2;
      if (skip(mid, base, offset) && base < doc) good = mid;
      else high = mid;
    }
    // base and offset hold whatever block was probed last, so the chosen one is read again. A base
    // behind the current document would take the cursor backwards.
    if (!skip(good, base, offset) || base < doc_) {
      doc_ = kEnd;
      return false;
    }
    doc_ = base;
    next_ = offset;
    // The entries jumped over count as read, which keeps the end test in readEntry() and the block
    // number above right.
    read_ = static_cast<uint32_t>(good * kSkipBlock);
  }
  while (doc_ < doc)
    if (!readEntry()) return false;
  return doc_ == doc;
}

bool TermCursor::next() {
  if (doc_ == kEnd) return false;
  const bool moved = readEntry();
  // The new document becomes the last target too, so a later seek() to something before it starts
  // over instead of taking this place for the answer.
  sought_ = doc_;
  return moved;
}

std::string_view TermCursor::positionBytes() const {
  if (doc_ == 0 || doc_ == kEnd) return {};
  return {reinterpret_cast<const char*>(entries_ + at_), length_};
}

// ---- TermListsWriter ------------------------------------------------------------------------------

TermListsWriter::TermListsWriter(Sink sink) : sink_(std::move(sink)) { put(std::string(kHeaderBytes, '\0')); }

void TermListsWriter::put(std::string_view bytes) {
  if (bytes.empty()) return;
  sink_(bytes);
  bytes_ += bytes.size();
}

// Nothing is written for a term until it ends with at least one document, so one that gets none
// leaves no trace. Its order against the previous term is checked only then, in putEntry().
void TermListsWriter::startTerm(std::string_view term) {
  endTerm();
  term_.assign(term);
}

void TermListsWriter::add(uint32_t doc, std::string_view positions) {
  if (doc <= last_ || doc == TermCursor::kEnd) throw std::logic_error("term list documents out of order");
  // A skip precedes each block but the first, and is made before last_ and entries_ take in the
  // new document. If kSkipBlock were 128, the 129th document would write the first one.
  if (documents_ > 0 && documents_ % kSkipBlock == 0) {
    if (entries_.size() > UINT32_MAX) throw std::runtime_error("a term's positions are too many for the index");
    putFixed(skips_, last_, 4);
    putFixed(skips_, entries_.size(), 4);
  }
  putVarint(entries_, doc - last_);
  putVarint(entries_, positions.size());
  entries_.append(positions);
  last_ = doc;
  ++documents_;
}

// Takes the documents from first to last out of an encoded list, renumbered so that first becomes
// offset. All shift alike, so the gaps between them hold and their bytes are copied in one piece.
// With documents 5, 8 and 12, first 8 and offset 1, 8 becomes 1 through add() and 12 becomes 5,
// its gap of 4 copied.
void TermListsWriter::addRun(std::string_view entries, uint32_t count, uint32_t first, uint32_t last,
                             uint32_t offset) {
  auto* const begin = reinterpret_cast<const unsigned char*>(entries.data());
  auto* const end = begin + entries.size();
  const unsigned char* p = begin;
  const unsigned char* copyFrom = begin;  // the entries from here on are copied as they are
  const unsigned char* stop = nullptr;    // the first entry past last
  uint32_t source = 0;
  bool started = false;
  for (uint32_t k = 0; k < count; ++k) {
    const unsigned char* const entry = p;
    uint64_t gap = 0, length = 0;
    p = getVarint(p, end, gap);
    if (p) p = getVarint(p, end, length);
    if (!p || gap == 0 || gap >= TermCursor::kEnd - source || length > static_cast<uint64_t>(end - p))
      throw std::runtime_error("damaged positions in the index");
    source += static_cast<uint32_t>(gap);
    if (source < first) {
      p += length;
      continue;
    }
    if (source > last) {
      stop = entry;
      break;
    }
    // In 64 bits, so that a shift past the document range meets the test below instead of
    // wrapping.
    const uint64_t doc = uint64_t{source} - first + offset;
    if (doc <= last_ || doc >= TermCursor::kEnd) throw std::logic_error("term list documents out of order");
    if (!started) {
      started = true;
      // Its gap is from the document before it here: written anew.
      add(static_cast<uint32_t>(doc), std::string_view(reinterpret_cast<const char*>(p), length));
      copyFrom = p + length;
    } else {
      // The source's own skips cannot serve, since blocks fall elsewhere here and bases are
      // renumbered. The bytes since copyFrom are not in entries_ yet, so their length is added to
      // get the offset this entry will have.
      if (documents_ % kSkipBlock == 0) {
        const uint64_t at = entries_.size() + static_cast<uint64_t>(entry - copyFrom);
        if (at > UINT32_MAX) throw std::runtime_error("a term's positions are too many for the index");
        putFixed(skips_, last_, 4);
        putFixed(skips_, at, 4);
      }
      last_ = static_cast<uint32_t>(doc);
      ++documents_;
    }
    p += length;
  }
  if (!started) return;
  if (!stop) stop = p;
  entries_.append(reinterpret_cast<const char*>(copyFrom), static_cast<size_t>(stop - copyFrom));
}

// The section's terms must come after those already written. Its lists are copied whole, as they
// hold nothing that depends on their place, but dictionary entries are made anew because shared
// prefixes and restarts depend on what came before.
void TermListsWriter::addSection(const TermLists& section) {
  endTerm();
  TermLists::Walk walk(section);
  uint64_t bytes = 0;
  while (walk.next()) {
    term_.assign(walk.term());
    putEntry(walk.list().documents, walk.list().bytes.size());
    bytes += walk.list().bytes.size();
  }
  term_.clear();
  // The walk stops at damage just as at the end; only the count of bytes shows that it was cut
  // short.
  if (bytes != section.listBytes().size()) throw std::logic_error("a section's lists do not add up");
  put(section.listBytes());
}

// Skips stand ahead of the entries in a list, so both are gathered apart and go out once the term
// is complete. With no documents it writes nothing, so a second call does no harm.
void TermListsWriter::endTerm() {
  if (documents_ > 0) {
    list_.clear();
    putVarint(list_, skips_.size() / 8);
    putList(documents_, list_, skips_, entries_);
  }
  term_.clear();
  entries_.clear();
  skips_.clear();
  documents_ = 0;
  last_ = 0;
}

void TermListsWriter::putList(uint32_t documents, std::string_view skipCount, std::string_view skips,
                              std::string_view entries) {
  const uint64_t size = skipCount.size() + skips.size() + entries.size();
  // The size given here moves lists_bytes_, where the next list is taken to start, so the three
  // pieces must come to exactly that many bytes.
  putEntry(documents, size);
  put(skipCount);
  put(skips);
  put(entries);
}

void TermListsWriter::putEntry(uint32_t documents, uint64_t bytes) {
  if (!previous_.empty() && term_ <= previous_) throw std::logic_error("term list terms out of order");
  size_t shared = 0;
  // Both offsets are noted before the entry and its list are counted, so they point at their
  // beginnings. shared stays 0 here, as restartTerm() requires.
  if (terms_ % kRestartInterval == 0) {
    restarts_.push_back(dictionary_.size());
    restarts_.push_back(lists_bytes_);
  } else {
    while (shared < previous_.size() && shared < term_.size() && previous_[shared] == term_[shared]) ++shared;
  }
  putVarint(dictionary_, shared);
  putVarint(dictionary_, term_.size() - shared);
  dictionary_.append(term_, shared, std::string::npos);
  putVarint(dictionary_, documents);
  putVarint(dictionary_, bytes);
  lists_bytes_ += bytes;
  ++terms_;
  previous_ = term_;
}

// The lists have gone out already; restarts and then dictionary complete the layout that
// TermLists::open() expects. The sizes are known only now, so the caller must write the returned
// header over the blank one the constructor sent first.
std::string TermListsWriter::finish() {
  endTerm();
  std::string restarts;
  for (uint64_t value : restarts_) putFixed(restarts, value, 8);
  put(restarts);
  put(dictionary_);
  std::string header;
  putFixed(header, terms_, 8);
  putFixed(header, restarts_.size() / 2, 8);
  putFixed(header, lists_bytes_, 8);
  putFixed(header, dictionary_.size(), 8);
  return header;
}

// Reads the dictionary kept in memory; a term still open is not in it yet. The view passed to
// found is of a buffer reused for the next term.
void TermListsWriter::forEachTerm(const std::function<void(uint64_t, std::string_view)>& found) const {
  std::string term;
  size_t offset = 0;
  for (uint64_t i = 0; i < terms_; ++i) {
    uint64_t shared = 0, suffix = 0, documents = 0, bytes = 0;
    getVarint(dictionary_, offset, shared);
    getVarint(dictionary_, offset, suffix);
    term.resize(shared);
    term.append(dictionary_, offset, suffix);
    offset += suffix;
    getVarint(dictionary_, offset, documents);
    getVarint(dictionary_, offset, bytes);
    found(i, term);
  }
}

// ---- TermListsBuilder -----------------------------------------------------------------------------

namespace {

// Slice sizes by level: the last 4 bytes of a slice link to the next one.
constexpr uint32_t kFirstSlice = 16, kLargestSlice = 4096;
// 16, 32, 64 and so on up to 4096 at level 8, then 4096 for each further level. Capping the level
// keeps the shift from overflowing.
uint32_t sliceBytes(uint32_t level) { return std::min(kFirstSlice << std::min(level, 12u), kLargestSlice); }

void putFixed32(char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>(value >> (8 * i));
}

uint32_t getFixed32(const char* at) { return static_cast<uint32_t>(getFixed(reinterpret_cast<const unsigned char*>(at), 4)); }

}  // namespace

TermListsBuilder::TermListsBuilder() = default;
TermListsBuilder::~TermListsBuilder() = default;

size_t TermListsBuilder::bytes() const {
  return names_.capacity() + terms_.capacity() * sizeof(Term) + slots_.capacity() * sizeof(uint32_t) +
         blocks_.size() * kBlockBytes;
}

// Offsets run through the blocks as if they were one array, block b starting at b * kBlockBytes.
// They must fit the 4-byte links, which is what limits the number of blocks.
uint32_t TermListsBuilder::newSlice(uint32_t level) {
  const uint32_t size = sliceBytes(level);
  if (uint64_t{pool_end_} + size > uint64_t{kBlockBytes} * blocks_.size()) {
    // A slice never crosses a block: the rest of this one stays unused.
    if (blocks_.size() >= UINT32_MAX / kBlockBytes) throw std::runtime_error("too many positions for one run");
    pool_end_ = static_cast<uint32_t>(blocks_.size()) * kBlockBytes;
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockBytes));
  }
  const uint32_t slice = pool_end_;
  pool_end_ += size;
  return slice;
}

// 20 bytes for a new term put 12 in its 16-byte slice, before the link, and 8 in a 32-byte one. A
// further slice is taken only when more bytes come, so write may rest at end with no link written.
void TermListsBuilder::append(Term& term, const char* data, size_t size) {
  while (size > 0) {
    if (term.write == term.end) {
      const uint32_t slice = newSlice(term.level + 1);
      putFixed32(at(term.end), slice);
      ++term.level;
      term.write = slice;
      term.end = slice + sliceBytes(term.level) - 4;
    }
    const size_t room = std::min<size_t>(size, term.end - term.write);
    std::memcpy(at(term.write), data, room);
    term.write += static_cast<uint32_t>(room);
    data += room;
    size -= room;
  }
}

// A slot holds a term's index plus one, 0 meaning free, and the scan moves on until it meets the
// name or a free slot. Table sizes are powers of two, so the mask does the work of a remainder.
uint32_t TermListsBuilder::findOrAdd(std::string_view name) {
  // Room is made before the scan, which needs a free slot to stop at. With 512 terms held, 2 * 513
  // passes 1024 and the table doubles to 2048.
  if (slots_.size() < 2 * (terms_.size() + 1)) {
    // Half free at most: probes stay short.
    std::vector<uint32_t> grown(std::max<size_t>(1024, 2 * slots_.size()), 0);
    const size_t mask = grown.size() - 1;
    for (uint32_t i = 0; i < terms_.size(); ++i) {
      size_t slot = std::hash<std::string_view>()(std::string_view(names_).substr(terms_[i].nameAt, terms_[i].nameLength)) & mask;
      while (grown[slot]) slot = (slot + 1) & mask;
      grown[slot] = i + 1;
    }
    slots_ = std::move(grown);
  }
  const size_t mask = slots_.size() - 1;
  for (size_t slot = std::hash<std::string_view>()(name) & mask;; slot = (slot + 1) & mask) {
    const uint32_t held = slots_[slot];
    if (held == 0) {
      if (names_.size() + name.size() > UINT32_MAX) throw std::runtime_error("too many terms for one run");
      const uint32_t slice = newSlice(0);
      terms_.push_back({static_cast<uint32_t>(names_.size()), static_cast<uint32_t>(name.size()), slice, slice,
                        slice + sliceBytes(0) - 4, 0, 0});
      names_.append(name);
      slots_[slot] = static_cast<uint32_t>(terms_.size());
      return static_cast<uint32_t>(terms_.size() - 1);
    }
    const Term& term = terms_[held - 1];
    if (term.nameLength == name.size() && std::memcmp(names_.data() + term.nameAt, name.data(), name.size()) == 0)
      return held - 1;
  }
}

void TermListsBuilder::add(uint32_t doc, std::string_view name, std::string_view positions) {
  const uint32_t index = findOrAdd(name);
  // Taken only after findOrAdd(), which may grow terms_ and move its elements.
  Term& term = terms_[index];
  if (doc <= term.last) throw std::logic_error("term list documents out of order");
  scratch_.clear();
  putVarint(scratch_, doc - term.last);
  putVarint(scratch_, positions.size());
  term.last = doc;
  append(term, scratch_.data(), scratch_.size());
  append(term, positions.data(), positions.size());
}

// Sorts the terms by their bytes, as the writer demands, and leaves the builder empty for reuse.
// The entries already have the writer's form, but passing them through add() lets it make the
// skips.
void TermListsBuilder::writeTo(TermListsWriter& writer) {
  std::vector<uint32_t> sorted(terms_.size());
  for (uint32_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
  auto name = [&](uint32_t i) { return std::string_view(names_).substr(terms_[i].nameAt, terms_[i].nameLength); };
  std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) { return name(a) < name(b); });
  std::string entries;
  for (uint32_t i : sorted) {
    const Term& term = terms_[i];
    // The slices one after the other: each full but the last, which ends at write.
    entries.clear();
    uint32_t slice = term.first;
    for (uint32_t level = 0;; ++level) {
      const uint32_t end = slice + sliceBytes(level) - 4;
      // Slices do not overlap, so the one write falls in is the last. A full last slice has write
      // equal to end, where no link was set.
      if (term.write >= slice && term.write <= end) {
        entries.append(at(slice), term.write - slice);
        break;
      }
      entries.append(at(slice), end - slice);
      slice = getFixed32(at(end));
    }
    writer.startTerm(name(i));
    // The slices were joined first because an entry, even a single varint, may be split between
    // two.
    size_t offset = 0;
    uint32_t doc = 0;
    while (offset < entries.size()) {
      uint64_t gap = 0, length = 0;
      getVarint(entries, offset, gap);
      getVarint(entries, offset, length);
      doc += static_cast<uint32_t>(gap);
      writer.add(doc, std::string_view(entries).substr(offset, length));
      offset += length;
    }
  }
  names_.clear();
  terms_.clear();
  // The slots index into terms_, so they must go with it; findOrAdd() builds a new table when the
  // next term comes.
  std::vector<uint32_t>().swap(slots_);
  blocks_.clear();
  pool_end_ = 0;
}

// ---- mergeTermLists -------------------------------------------------------------------------------

namespace {

// Merges the inputs' terms from `from` on and before `to` (empty: to the end).
void mergeRange(const std::vector<TermListsInput>& inputs, TermListsWriter& writer, std::string_view from,
                std::string_view to) {
  std::vector<TermLists::Walk> walks;
  walks.reserve(inputs.size());
  for (const TermListsInput& input : inputs) walks.emplace_back(*input.lists);
  // The inputs at their current terms, the smallest term first, and of equal terms the
  // first input first.
  auto later = [&](size_t a, size_t b) {
    // The queue orders inputs by their walks' current terms, so an input must be popped before its
    // walk moves, and pushed again only afterwards.
    const int order = walks[a].term().compare(walks[b].term());
    return order != 0 ? order > 0 : a > b;
  };
  // Advances and tests in one step: an input that reaches to, or its own end, is not pushed again.
  auto inRange = [&](size_t i) { return walks[i].next() && (to.empty() || walks[i].term() < to); };
  std::priority_queue<size_t, std::vector<size_t>, decltype(later)> queue(later);
  for (size_t i = 0; i < walks.size(); ++i) {
    if (!from.empty()) walks[i].seek(from);
    if (inRange(i)) queue.push(i);
  }
  std::string term;
  while (!queue.empty()) {
    term.assign(walks[queue.top()].term());
    writer.startTerm(term);
    // Equal terms arrive in input order, so each input's documents must land after those of the
    // inputs before it, or the writer throws.
    while (!queue.empty() && walks[queue.top()].term() == term) {
      const size_t i = queue.top();
      queue.pop();
      const TermListsInput& input = inputs[i];
      TermCursor cursor(walks[i].list());
      if (!input.kept) {
        writer.addRun(cursor.entries(), cursor.documents(), input.first, input.last, input.offset);
      } else {
        while (cursor.next()) {
          const uint32_t doc = cursor.doc();
          if (doc < input.first) continue;
          if (doc > input.last) break;
          // kept counts from first, and documents past its end are dropped. The others keep their
          // spacing: with first 100 and offset 1, document 103 becomes 4 even if 101 was dropped.
          if (doc - input.first >= input.kept->size() || !(*input.kept)[doc - input.first]) continue;
          writer.add(doc - input.first + input.offset, cursor.positionBytes());
        }
      }
      if (inRange(i)) queue.push(i);
    }
  }
}

}  // namespace

void mergeTermLists(const std::vector<TermListsInput>& inputs, TermListsWriter& writer, unsigned threads,
                    uint64_t bytesPerThread) {
  // Where the lists' bytes lie by term, to cut the terms into ranges of about equal bytes.
  std::vector<std::pair<std::string, uint64_t>> blocks;
  uint64_t total = 0;
  if (threads > 1)
    for (const TermListsInput& input : inputs)
      input.lists->forEachBlock([&](std::string_view term, uint64_t bytes) {
        blocks.emplace_back(term, bytes);
        total += bytes;
      });
  // Fewer threads when there is little to share out: 8 threads at 30 bytes each over 100 bytes
  // become 3. Where no blocks were gathered total is 0, which leads to the plain merge.
  threads = static_cast<unsigned>(std::min<uint64_t>(threads, total / std::max<uint64_t>(bytesPerThread, 1)));
  if (threads <= 1) {
    mergeRange(inputs, writer, {}, {});
    return;
  }
  std::sort(blocks.begin(), blocks.end());
  std::vector<std::string> bounds{""};  // each range from bounds[i] to bounds[i + 1]
  uint64_t sum = 0;
  for (const auto& [term, bytes] : blocks) {
    // With 90 bytes for 3 threads a share is 30: blocks a, f, m of 20 bytes and t of 30 start at
    // 0, 20, 40 and 60, so ranges begin at m and t. Cutting between terms keeps a term's lists
    // from all inputs in one range, and the second test avoids an empty range.
    if (sum >= total / threads * bounds.size() && term != bounds.back()) bounds.push_back(term);
    sum += bytes;
  }
  bounds.push_back("");
  const size_t ranges = bounds.size() - 1;
  std::vector<std::string> sections(ranges);
  std::vector<std::string> headers(ranges);
  std::vector<std::exception_ptr> failed(ranges);
  std::vector<std::thread> running;
  // Each thread writes only to its own element of vectors that are not resized meanwhile, so no
  // lock is needed.
  for (size_t r = 0; r < ranges; ++r) {
    running.emplace_back([&, r] {
      try {
        TermListsWriter part([&](std::string_view bytes) { sections[r].append(bytes); });
        mergeRange(inputs, part, bounds[r], bounds[r + 1]);
        headers[r] = part.finish();
      } catch (...) {
        // An exception leaving a thread would end the process; it is kept and thrown again once
        // all threads have been joined.
        failed[r] = std::current_exception();
      }
    });
  }
  for (auto& thread : running) thread.join();
  for (const auto& failure : failed)
    if (failure) std::rethrow_exception(failure);
  // Going through the ranges in order keeps the terms ascending for the writer. The header first
  // replaces the blank bytes at the front, without which open() could not read the section.
  for (size_t r = 0; r < ranges; ++r) {
    sections[r].replace(0, headers[r].size(), headers[r]);
    TermLists part;
    if (!part.open(sections[r])) throw std::logic_error("a merged range does not read back");
    TermLists::Walk walk(part);
    writer.addSection(part);
    // Frees the range's memory as soon as it is appended; part's views into it are not used after
    // this.
    std::string().swap(sections[r]);
  }
}

}  // namespace dtengine
