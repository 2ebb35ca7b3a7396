/*
 * Reads and writes an index as one file: a header, then the word positions, text records, fuzzy
 * word lookup and an embedded Xapian database. Opening maps the file, checks the header's offsets
 * against each other, points the sections at the mapping and has Xapian open the database through
 * a duplicated descriptor. Writing gives each source a new docid range, then lays the sections
 * down in file order, since each one starts where the one before it ended. The positions, the
 * texts and the database share no ids except through that numbering, so all three must apply the
 * same mapping. The header is written last, and the finished file is opened and checked before it
 * takes the final name.
 */
#include "platform/dtengine/index_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "platform/dtengine/word_list.h"
#include "platform/dtengine/xapian_index.h"

namespace fs = std::filesystem;

namespace dtengine {

namespace {

// The last byte is the layout's version: 3 since positions are kept by term
// (term_positions.h). An index of another version does not open.
constexpr char kMagic[8] = {'K', 'A', 'V', 'R', 'A', 'I', 'X', '3'};
// The magic and the seven fields take 64 bytes of this; the rest is written as zeros. The
// positions start right after it.
constexpr size_t kHeaderBytes = 4096;
constexpr uint64_t kDatabaseAlignment = 64 * 1024;
// The positions go to the file in writes of about this many bytes.
constexpr size_t kWriteBuffer = 1 << 20;

// Header fields after the magic, little-endian 64-bit each.
// Files written before the text section hold zeros in its two fields.
enum HeaderField {
  // These values are slots on disk: field i sits at byte 8 + 8 * i, so renumbering one changes the
  // format.
  kPositionsOffset = 0,
  kPositionsBytes = 1,
  kDatabaseOffset = 2,
  kTextOffset = 3,
  kTextBytes = 4,
  kWordsOffset = 5,
  kWordsBytes = 6,
  kFieldCount = 7
};

// Going byte by byte makes the result independent of the host's byte order and of the alignment of
// `out`: 0x0102 is stored as 02 01 followed by six zeros.
void putFixed64(unsigned char* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t getFixed64(const unsigned char* in) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(in[i]) << (8 * i);
  return value;
}

// A file descriptor closed on scope exit unless released.
struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Leaves -1 behind, so the destructor closes nothing. Used where Xapian takes over the
  // descriptor and closes it itself.
  int release() {
    int value = fd;
    fd = -1;
    return value;
  }
};

// Loops because pwrite may write less than asked. The explicit offset leaves the descriptor's own
// file position alone, so sections can be filled in out of order.
void writeAll(int fd, const void* data, size_t size, uint64_t offset) {
  auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
    if (written <= 0) throw std::runtime_error(std::string("cannot write the index: ") + std::strerror(errno));
    bytes += written;
    size -= static_cast<size_t>(written);
    offset += static_cast<uint64_t>(written);
  }
}

// Only used to compare a merged document with its source.
std::string pathOf(const Xapian::Database& db, Xapian::docid doc) {
  std::string data = db.get_document(doc).get_data();
  return std::string(decodeDocumentData(data).path);
}

}  // namespace

IndexFile::IndexFile(const std::string& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) throw std::runtime_error("no index file: " + path);
  struct stat info {};
  if (::fstat(file.fd, &info) != 0 || static_cast<uint64_t>(info.st_size) < kHeaderBytes)
    throw std::runtime_error("damaged index file: " + path);
  map_size_ = static_cast<size_t>(info.st_size);
  // The mapping outlives the descriptor, which closes when the constructor ends, and keeps showing
  // this inode after another file is renamed over the path.
  void* map = ::mmap(nullptr, map_size_, PROT_READ, MAP_SHARED, file.fd, 0);
  if (map == MAP_FAILED) throw std::runtime_error("cannot map the index file: " + path);
  map_ = static_cast<const char*>(map);
  // The destructor does not run for a constructor that throws, so any failure from here on has to
  // unmap by hand.
  try {
    auto* header = reinterpret_cast<const unsigned char*>(map_);
    // Seven matching bytes with a different eighth mean an index of another layout, which deserves
    // its own message; this must come before the full comparison, which would call it no index at
    // all.
    if (std::memcmp(header, kMagic, sizeof kMagic - 1) == 0 && header[sizeof kMagic - 1] != kMagic[sizeof kMagic - 1])
      throw std::runtime_error("an index of another version (the site must be published again): " + path);
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0) throw std::runtime_error("not an index file: " + path);
    uint64_t fields[kFieldCount];
    for (int i = 0; i < kFieldCount; ++i) fields[i] = getFixed64(header + sizeof kMagic + 8 * i);
    uint64_t positionsAt = fields[kPositionsOffset], positionsBytes = fields[kPositionsBytes];
    uint64_t databaseAt = fields[kDatabaseOffset];
    uint64_t textAt = fields[kTextOffset], textBytes = fields[kTextBytes];
    uint64_t wordsAt = fields[kWordsOffset], wordsBytes = fields[kWordsBytes];
    if (positionsAt < kHeaderBytes || positionsAt + positionsBytes > databaseAt ||
        databaseAt >= map_size_)
      throw std::runtime_error("damaged index file: " + path);
    if (!positions_.open(std::string_view(map_ + positionsAt, positionsBytes)))
      throw std::runtime_error("damaged index file: " + path);
    // With offset zero, text_ keeps its default max_docid of 0, and every lookup in it returns an
    // empty record.
    if (textAt != 0) {
      if (textAt < positionsAt + positionsBytes || textBytes < 8 || textAt + textBytes > databaseAt)
        throw std::runtime_error("damaged index file: " + path);
      text_ = readSection(map_ + textAt, textBytes, path);
    }
    if (wordsAt != 0) {
      // The size is checked first so that the subtraction cannot wrap below zero.
      if (wordsAt < positionsAt + positionsBytes || wordsBytes > databaseAt || wordsAt > databaseAt - wordsBytes)
        throw std::runtime_error("damaged index file: " + path);
      fuzzy_words_ = std::string_view(map_ + wordsAt, wordsBytes);
    }

    // The database starts inside the same file (the same inode, whatever renames follow).
    Fd database(::dup(file.fd));
    // Xapian opens an embedded database at the descriptor's current position, so the seek must
    // come first. The duplicate shares that position with `file`, which is not read through it.
    if (database.fd < 0 || ::lseek(database.fd, static_cast<off_t>(databaseAt), SEEK_SET) < 0)
      throw std::runtime_error("cannot open the index database: " + path);
    db_ = Xapian::Database(database.release());
  } catch (...) {
    ::munmap(const_cast<char*>(map_), map_size_);
    throw;
  }
}

// Views handed out by text() and fuzzyWords() point into the mapping and end with it.
IndexFile::~IndexFile() {
  if (map_) ::munmap(const_cast<char*>(map_), map_size_);
}

// The caller has checked that at least 8 bytes are there. With a highest docid of 3, the count and
// five offsets take 8 + 8 * 5 = 48 bytes, and the records start there.
IndexFile::Section IndexFile::readSection(const char* at, uint64_t bytes, const std::string& path) {
  Section section;
  auto* start = reinterpret_cast<const unsigned char*>(at);
  section.max_docid = getFixed64(start);
  // The first test bounds max_docid, so the multiplication in the second cannot overflow.
  if (section.max_docid > (bytes - 8) / 8 || 8 + 8 * (section.max_docid + 2) > bytes)
    throw std::runtime_error("damaged index file: " + path);
  section.offsets = start + 8;
  const size_t recordsAt = 8 + 8 * (section.max_docid + 2);
  section.records = std::string_view(at + recordsAt, bytes - recordsAt);
  return section;
}

// A record ends where the next docid's begins, which is why the table has a slot N + 1. Offsets
// are checked here on each lookup rather than at opening; a pair that is out of order or past the
// records gives an empty view.
std::string_view IndexFile::Section::get(Xapian::docid doc) const {
  if (doc == 0 || doc > max_docid) return {};
  uint64_t begin = getFixed64(offsets + 8 * doc), end = getFixed64(offsets + 8 * (doc + 1));
  if (begin > end || end > records.size()) return {};
  return records.substr(begin, end - begin);
}

void writeIndexFile(const std::string& path, const std::vector<IndexSource>& sources) {
  // New document ids follow Xapian's renumbering when it merges: each source's ids move
  // by one offset, so that its first used id comes right after the previous source's last.
  struct Mapped {
    // Zero in `first` marks a source without documents, as docids start at 1; the later loops skip
    // such sources.
    Xapian::docid first = 0, last = 0;
    // For sources with ids 3..7 and 1..4, the offsets are 1 and 6: old id 7 becomes 5, and the
    // second source's id 3 becomes 8. Gaps inside a source stay gaps.
    Xapian::docid offset = 0;  // new id = old id - first + offset
  };
  std::vector<Mapped> mapped(sources.size());
  uint64_t highest = 0;
  for (size_t i = 0; i < sources.size(); ++i) {
    const Xapian::Database& db = sources[i].db;
    if (db.get_doccount() == 0) continue;
    // The empty term's posting list runs over all documents in docid order, so its first and last
    // entries bound the range.
    Xapian::PostingIterator all = db.postlist_begin("");
    mapped[i].first = *all;
    for (; all != db.postlist_end(""); ++all) mapped[i].last = *all;
    mapped[i].offset = static_cast<Xapian::docid>(highest + 1);
    highest += mapped[i].last - mapped[i].first + 1;
  }
  // Keeps highest + 1, used below as a docid for the end slot, within 32 bits.
  if (highest >= UINT32_MAX) throw std::runtime_error("too many documents for one index");

  std::string fresh = path + ".new";
  ::unlink(fresh.c_str());
  Fd file(::open(fresh.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (file.fd < 0) throw std::runtime_error("cannot create " + fresh + ": " + std::strerror(errno));
  try {
    // The positions: every source's sections merged term by term, the documents renumbered
    // as the database is. Documents a source no longer holds (replaced ones) are left out.
    const uint64_t positionsAt = kHeaderBytes;
    uint64_t positionsBytes = 0;
    std::string fuzzyWords;
    {
      // Sized up front because the inputs hold pointers to its elements.
      std::vector<std::vector<bool>> kept(sources.size());
      std::vector<TermListsInput> inputs;
      for (size_t i = 0; i < sources.size(); ++i) {
        if (!mapped[i].first) continue;
        const Xapian::Database& db = sources[i].db;
        kept[i].assign(mapped[i].last - mapped[i].first + 1, false);
        Xapian::doccount count = 0;
        for (auto it = db.postlist_begin(""); it != db.postlist_end(""); ++it, ++count) kept[i][*it - mapped[i].first] = true;
        // A source without gaps needs no filter and passes null; ids 3..7 with only four documents
        // pass the bitmap.
        const bool every = count == kept[i].size();
        for (const TermLists* lists : sources[i].positions)
          inputs.push_back({lists, mapped[i].first, mapped[i].last, mapped[i].offset, every ? nullptr : &kept[i]});
      }
      std::string buffer;
      uint64_t at = positionsAt;
      auto flush = [&] {
        writeAll(file.fd, buffer.data(), buffer.size(), at);
        at += buffer.size();
        buffer.clear();
      };
      TermListsWriter writer([&](std::string_view bytes) {
        // The buffer goes out first, or the large piece would land ahead of bytes that precede it.
        if (bytes.size() >= kWriteBuffer) {  // a large piece goes as it is
          flush();
          writeAll(file.fd, bytes.data(), bytes.size(), at);
          at += bytes.size();
          return;
        }
        buffer.append(bytes);
        if (buffer.size() >= kWriteBuffer) flush();
      });
      // hardware_concurrency may return 0, so the thread count is held between 1 and 8.
      mergeTermLists(inputs, writer, std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
      const std::string header = writer.finish();
      flush();
      positionsBytes = writer.bytes();
      // Written after the flush, because the buffered bytes start at this same offset and would
      // overwrite it.
      writeAll(file.fd, header.data(), header.size(), positionsAt);
      // The fuzzy lookup of the words, made once here rather than by each search process.
      fuzzyWords = makeFuzzyIndex([&](const std::function<void(uint32_t, std::string_view)>& add) {
        writer.forEachTerm([&](uint64_t ordinal, std::string_view term) { add(static_cast<uint32_t>(ordinal), term); });
      });
    }

    // A section by docid: the count, the offsets (written once the records are), the records.
    auto writeSection = [&](uint64_t sectionAt, auto recordOf) {
      // Leaves room for the table, whose values are known only once the records are written: 96
      // bytes when `highest` is 9.
      const uint64_t recordsAt = sectionAt + 8 + 8 * (highest + 2);
      std::vector<unsigned char> offsets(8 + 8 * (highest + 2));
      putFixed64(offsets.data(), highest);
      uint64_t written = 0;
      Xapian::docid next = 1;
      auto markUpTo = [&](Xapian::docid doc) {  // ids without a document get empty records
        // `next` is the lowest id whose slot is not yet set. Giving a missing id the current end
        // makes its start equal the following start, hence an empty record.
        for (; next <= doc; ++next) putFixed64(offsets.data() + 8 + 8 * next, written);
      };
      for (size_t i = 0; i < sources.size(); ++i) {
        if (!mapped[i].first) continue;
        const Xapian::Database& db = sources[i].db;
        for (auto it = db.postlist_begin(""); it != db.postlist_end(""); ++it) {
          Xapian::docid id = *it - mapped[i].first + mapped[i].offset;
          markUpTo(id - 1);
          putFixed64(offsets.data() + 8 + 8 * id, written);
          next = id + 1;
          std::string_view record = recordOf(sources[i], *it);
          writeAll(file.fd, record.data(), record.size(), recordsAt + written);
          written += record.size();
        }
      }
      // Sets slot highest + 1, the end of the last record.
      markUpTo(static_cast<Xapian::docid>(highest + 1));
      writeAll(file.fd, offsets.data(), offsets.size(), sectionAt);
      return recordsAt + written - sectionAt;
    };
    const uint64_t textAt = positionsAt + positionsBytes;
    const uint64_t textBytes = writeSection(textAt, [](const IndexSource& source, Xapian::docid doc) {
      return source.text ? source.text(doc) : std::string_view();
    });

    // Rounds up to a multiple of 8, so 100001 becomes 100008.
    const uint64_t wordsAt = (textAt + textBytes + 7) / 8 * 8;
    writeAll(file.fd, fuzzyWords.data(), fuzzyWords.size(), wordsAt);

    // The database, merged by Xapian at the next 64 KiB boundary.
    const uint64_t databaseAt = (wordsAt + fuzzyWords.size() + kDatabaseAlignment - 1) / kDatabaseAlignment * kDatabaseAlignment;
    Xapian::Database merged;
    // The order must match `mapped`, since compaction numbers the documents in the order the
    // databases are added.
    for (const auto& source : sources) merged.add_database(source.db);
    {
      // compact closes the descriptor it is given, while `file` is still needed for the header and
      // the fsync.
      Fd output(::dup(file.fd));
      if (output.fd < 0 || ::lseek(output.fd, static_cast<off_t>(databaseAt), SEEK_SET) < 0)
        throw std::runtime_error("cannot write the index database");
      merged.compact(output.release(), Xapian::DBCOMPACT_SINGLE_FILE);
    }

    // Until this is written the file has no magic, so an unfinished one does not open.
    unsigned char header[kHeaderBytes] = {};
    std::memcpy(header, kMagic, sizeof kMagic);
    putFixed64(header + sizeof kMagic + 8 * kPositionsOffset, positionsAt);
    putFixed64(header + sizeof kMagic + 8 * kPositionsBytes, positionsBytes);
    putFixed64(header + sizeof kMagic + 8 * kDatabaseOffset, databaseAt);
    putFixed64(header + sizeof kMagic + 8 * kTextOffset, textAt);
    putFixed64(header + sizeof kMagic + 8 * kTextBytes, textBytes);
    putFixed64(header + sizeof kMagic + 8 * kWordsOffset, wordsAt);
    putFixed64(header + sizeof kMagic + 8 * kWordsBytes, fuzzyWords.size());
    writeAll(file.fd, header, sizeof header, 0);
    if (::fsync(file.fd) != 0) throw std::runtime_error("cannot flush " + fresh);

    // The ids must be the ones Xapian gave: check each source's first and last document.
    IndexFile check(fresh);
    // A wrong offset would attach positions and texts to other documents, so a mismatch aborts
    // before the rename.
    for (size_t i = 0; i < sources.size(); ++i) {
      if (!mapped[i].first) continue;
      for (Xapian::docid old : {mapped[i].first, mapped[i].last})
        if (pathOf(check.database(), old - mapped[i].first + mapped[i].offset) != pathOf(sources[i].db, old))
          throw std::logic_error("merged document ids do not follow their sources");
    }
    fs::rename(fresh, path);
    // Syncing the folder makes the rename itself durable. Failure to open it is ignored, as the
    // new index is already in place.
    int folder = ::open(fs::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      ::fsync(folder);
      ::close(folder);
    }
  } catch (...) {
    ::unlink(fresh.c_str());
    throw;
  }
}

}  // namespace dtengine
