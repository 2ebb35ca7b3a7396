#include "search/engine/catalog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "search/engine/case_fold.h"
#include "search/engine/catalog_internal.h"
#include "search/engine/file_util.h"
#include "search/engine/text_util.h"

namespace {

// A posting list is read with one 16 KB read: the count and up to 4095 numbers; longer
// lists need a second read for the rest.
constexpr size_t kPostingFirstRead = 16384;
constexpr uint32_t kPostingFirstNumbers = (kPostingFirstRead - 4) / 4;

constexpr size_t kDirectoryBuffer = 4096;
constexpr size_t kPageHeader = 8;  // u32 entry count and marks, u32 offset of the last entry
// In the first u32 of a page: the writer folded the keys (hosts/publisher/catalog_writer.h).
constexpr uint32_t kFoldedKeysMark = 0x80000000u;

uint32_t LoadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// ---- Directory ------------------------------------------------------------------------

// Sequential reads through a 4096-byte buffer. A read past the end of the file sets the
// reader failed and yields zeros; callers check ok() once per record.
class DirectoryReader {
 public:
  explicit DirectoryReader(const CCatalogFile& file) : m_file(file) {}

  bool ok() const { return !m_failed; }
  uint64_t Remaining() const { return m_failed ? 0 : m_file.Size() - m_consumed; }

  bool Read(void* out, size_t count) {
    auto* dst = static_cast<uint8_t*>(out);
    while (count > 0 && !m_failed) {
      if (m_begin == m_end && !Fill()) break;
      size_t n = std::min(count, m_end - m_begin);
      std::memcpy(dst, m_buffer + m_begin, n);
      m_begin += n;
      m_consumed += n;
      dst += n;
      count -= n;
    }
    if (count > 0) {
      m_failed = true;
      std::memset(dst, 0, count);
    }
    return !m_failed;
  }

  uint8_t U8() { uint8_t b[1]; Read(b, 1); return b[0]; }
  uint16_t U16() { uint8_t b[2]; Read(b, 2); return uint16_t(b[0] | b[1] << 8); }
  uint32_t U32() { uint8_t b[4]; Read(b, 4); return LoadU32(b); }

 private:
  bool Fill() {
    size_t got = m_file.ReadAt(m_consumed, m_buffer, kDirectoryBuffer);
    m_begin = 0;
    m_end = got;
    return got > 0;
  }

  const CCatalogFile& m_file;
  uint8_t m_buffer[kDirectoryBuffer];
  size_t m_begin = 0, m_end = 0;
  uint64_t m_consumed = 0;  // file offset of the next unread byte
  bool m_failed = false;
};

// UTF-16LE to UTF-8 (our 8-bit text). A lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::string& units) {
  std::string out;
  size_t count = units.size() / 2;
  auto unit = [&](size_t i) {
    return uint32_t(uint8_t(units[2 * i])) | uint32_t(uint8_t(units[2 * i + 1])) << 8;
  };
  for (size_t i = 0; i < count; ++i) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < count && unit(i + 1) >= 0xDC00 &&
        unit(i + 1) < 0xE000) {
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

// A directory string: one length byte below 255; else 0xFF and a u16 below 0xFFFF; else
// 0xFF 0xFFFF and a u32. 0xFF 0xFFFE announces UTF-16LE text whose character count follows
// in the same encoding. False when the string runs past the end of the file.
bool ReadDirectoryString(DirectoryReader& in, std::string& text) {
  bool wide = false;
  uint64_t length = 0;
  for (;;) {
    uint8_t b = in.U8();
    if (b < 0xFF) { length = b; break; }
    uint16_t w = in.U16();
    if (w == 0xFFFE && !wide) { wide = true; continue; }
    length = w < 0xFFFF ? w : in.U32();
    break;
  }
  if (!in.ok()) return false;
  uint64_t bytes = wide ? length * 2 : length;
  if (bytes > in.Remaining()) return false;  // checked before allocating
  text.assign(static_cast<size_t>(bytes), '\0');
  if (!in.Read(text.data(), text.size())) return false;
  if (wide) text = Utf16ToUtf8(text);
  return true;
}

// The head of a field's page block. A block that does not lie wholly inside the pages file,
// or whose pages cannot hold their own header, leaves the field without pages (false).
bool ReadBlockHead(CCatalogField& field, const CCatalogFile& pages) {
  uint8_t head[8];
  if (pages.ReadAt(field.blockOffset, head, sizeof head) != sizeof head) return false;
  uint32_t count = LoadU32(head), size = LoadU32(head + 4);
  field.pageSize = size;
  if (count == 0) return true;
  uint64_t end = uint64_t(field.blockOffset) + 8 + uint64_t(count) * size;
  if (size < kPageHeader || end > pages.Size()) return false;
  field.pageCount = count;
  uint8_t mark[4];
  field.foldedKeys = pages.ReadAt(uint64_t(field.blockOffset) + 8, mark, 4) == 4 && (LoadU32(mark) & kFoldedKeysMark);
  return true;
}

// ---- Pages ----------------------------------------------------------------------------

// What examining one page tells the binary search.
enum class PageAnswer {
  kDone = 0,     // every match has been read
  kNotHere = 1,  // the value is not in the field
  kBefore = 2,   // the value sorts before this page
  kAfter = 3,    // the value sorts after this page
  kRunsOn = 4,   // prefix matches run to the end of this page
  kDamaged,      // the page or a posting list it names is malformed
};

struct Entry {
  std::string_view key;
  uint32_t posting = 0;  // position of the key's list in kavraf.wdf
  size_t next = 0;       // offset of the next entry
};

// The entry at `offset`: a key, its 0x00 and a u32, all inside the page.
bool EntryAt(const CCatalogPage& page, size_t offset, Entry& entry) {
  const std::vector<uint8_t>& b = page.buffer;
  if (offset >= b.size()) return false;
  const void* nul = std::memchr(b.data() + offset, 0, b.size() - offset);
  if (!nul) return false;
  size_t length = static_cast<const uint8_t*>(nul) - (b.data() + offset);
  if (b.size() - offset - length - 1 < 4) return false;
  entry.key = std::string_view(reinterpret_cast<const char*>(b.data() + offset), length);
  entry.posting = LoadU32(b.data() + offset + length + 1);
  entry.next = offset + length + 5;
  return true;
}

// key against value, bytes unsigned; a prefix field compares as many bytes as value has.
int CompareKey(std::string_view key, std::string_view value, bool exact) {
  if (!exact && key.size() > value.size()) key = key.substr(0, value.size());
  return key.compare(value);
}

// The documents of the posting lists one lookup reads. They are gathered here and handed
// over at the end, so that a lookup that meets damage adds nothing, and sorted in batches,
// so that lists in any order cost n log n rather than an insertion each.
class PostingCollector {
 public:
  explicit PostingCollector(const CCatalogFile& file) : m_file(file) {}

  // False when the list does not lie wholly inside the file.
  bool Read(uint32_t position) {
    m_buffer.resize(kPostingFirstRead);
    size_t got = m_file.ReadAt(position, m_buffer.data(), kPostingFirstRead);
    if (got < 4) return false;
    uint32_t count = LoadU32(m_buffer.data());
    uint32_t first = std::min(count, kPostingFirstNumbers);
    if (got < 4 + size_t(first) * 4) return false;
    Append(m_buffer.data() + 4, first);
    if (count > kPostingFirstNumbers) {
      uint64_t rest = uint64_t(count - kPostingFirstNumbers) * 4;
      uint64_t at = uint64_t(position) + kPostingFirstRead;
      if (at + rest > m_file.Size()) return false;
      m_buffer.resize(static_cast<size_t>(rest));
      if (m_file.ReadAt(at, m_buffer.data(), m_buffer.size()) != m_buffer.size()) return false;
      Append(m_buffer.data(), count - kPostingFirstNumbers);
    }
    if (m_docs.size() > std::max<size_t>(2 * m_sorted, 1 << 16)) Compact();
    return true;
  }

  // Adds everything read to `set` (ascending, no repeats).
  void MergeInto(CDocSet& set) {
    Compact();
    if (m_docs.empty()) return;
    CDocSet found, before;
    found.docs = std::move(m_docs);
    before.docs = std::move(set.docs);
    set.Union(before, found);
  }

 private:
  void Append(const uint8_t* numbers, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) m_docs.push_back(LoadU32(numbers + 4 * size_t(i)));
  }
  void Compact() {
    std::sort(m_docs.begin(), m_docs.end());
    m_docs.erase(std::unique(m_docs.begin(), m_docs.end()), m_docs.end());
    m_sorted = m_docs.size();
  }

  const CCatalogFile& m_file;
  std::vector<uint8_t> m_buffer;
  std::vector<uint32_t> m_docs;
  size_t m_sorted = 0;
};

// Reads the lists of the keys on this page that match, and says where to look next.
PageAnswer ExaminePage(const CCatalogPage& page, std::string_view value, bool exact,
                       PostingCollector& found) {
  uint32_t last = LoadU32(page.buffer.data() + 4);
  if (last == 0) return PageAnswer::kNotHere;
  Entry first, final_entry;
  if (last < kPageHeader || !EntryAt(page, kPageHeader, first) ||
      !EntryAt(page, last, final_entry))
    return PageAnswer::kDamaged;
  if (CompareKey(first.key, value, exact) > 0) return PageAnswer::kBefore;
  if (CompareKey(final_entry.key, value, exact) < 0) return PageAnswer::kAfter;

  bool matched = false;
  Entry entry;
  for (size_t offset = kPageHeader; offset <= last; offset = entry.next) {
    if (!EntryAt(page, offset, entry)) return PageAnswer::kDamaged;
    int order = CompareKey(entry.key, value, exact);
    if (order == 0) {
      if (!found.Read(entry.posting)) return PageAnswer::kDamaged;
      if (exact) return PageAnswer::kDone;
      matched = true;
    } else if (order > 0) {
      return matched ? PageAnswer::kDone : PageAnswer::kNotHere;
    }
  }
  return matched ? PageAnswer::kRunsOn : PageAnswer::kNotHere;
}

// True when the page's first key begins with value: for a prefix field the matching run
// may then have begun on an earlier page.
bool PageStartsInRun(const CCatalogPage& page, std::string_view value) {
  Entry first;
  return LoadU32(page.buffer.data() + 4) != 0 && EntryAt(page, kPageHeader, first) &&
         CompareKey(first.key, value, false) == 0;
}

// Examines the pages from `page` on while the prefix matches run to the end of each.
bool WalkPages(CCatalogField& field, uint32_t page, std::string_view value,
               const CCatalogFile& pages, PostingCollector& found) {
  for (; page < field.pageCount; ++page) {
    const CCatalogPage* next = field.GetPage(2, page, pages);
    if (!next) return false;
    PageAnswer answer = ExaminePage(*next, value, field.IsExact(), found);
    if (answer == PageAnswer::kDamaged) return false;
    if (answer != PageAnswer::kRunsOn) break;
  }
  return true;
}

// The binary search over a field's pages. False when it met damaged data.
bool SearchPages(CCatalogField& field, std::string_view value, const CCatalogFile& pages,
                 PostingCollector& found) {
  const bool exact = field.IsExact();
  int64_t low = 0, high = int64_t(field.pageCount) - 1;
  // A prefix field's matches can start on a page before the one the search lands on: a
  // landing page whose first key already matches sends the search further left, and the
  // walk begins at the leftmost such page unless a page before it holds the run's start.
  int64_t runStart = -1;
  for (int probe = 0; low <= high; ++probe) {
    int64_t mid = (low + high) / 2;
    const CCatalogPage* page = field.GetPage(probe, uint32_t(mid), pages);
    if (!page) return false;
    if (!exact && mid > low && PageStartsInRun(*page, value)) {
      runStart = mid;
      high = mid - 1;
      continue;
    }
    switch (ExaminePage(*page, value, exact, found)) {
      case PageAnswer::kDone:
        return true;
      case PageAnswer::kNotHere:
        return runStart < 0 || WalkPages(field, uint32_t(runStart), value, pages, found);
      case PageAnswer::kBefore:
        high = mid - 1;
        break;
      case PageAnswer::kAfter:
        low = mid + 1;
        break;
      case PageAnswer::kRunsOn:
        return WalkPages(field, uint32_t(mid + 1), value, pages, found);
      case PageAnswer::kDamaged:
        return false;
    }
  }
  return runStart < 0 || WalkPages(field, uint32_t(runStart), value, pages, found);
}

}  // namespace

// ---- CCatalogFile ---------------------------------------------------------------------

CCatalogFile::~CCatalogFile() { Close(); }

bool CCatalogFile::Open(const std::string& path) {
  Close();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  Adopt(fd);
  return IsOpen();
}

void CCatalogFile::Adopt(int fd) {
  Close();
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    return;
  }
  m_fd = fd;
  m_size = uint64_t(st.st_size);
}

void CCatalogFile::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_size = 0;
}

size_t CCatalogFile::ReadAt(uint64_t offset, void* buffer, size_t count) const {
  if (m_fd < 0) return 0;
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(m_fd, static_cast<char*>(buffer) + done, count - done,
                        off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  return done;
}

// ---- CCatalogField --------------------------------------------------------------------

const CCatalogPage* CCatalogField::GetPage(int probe, uint32_t page, const CCatalogFile& pages) {
  int empty = -1;
  for (int i = 0; i < kSlots; ++i) {
    if (slots[i].page < 0) {
      empty = i;
      break;
    }
    if (slots[i].page == page) return slots[i].data.get();
  }
  Slot& slot = slots[(probe >= 2 || empty < 0) ? kSlots - 1 : empty];
  slot.page = page;
  if (!slot.data) slot.data = std::make_unique<CCatalogPage>(pageSize);
  uint64_t at = uint64_t(blockOffset) + 8 + uint64_t(page) * pageSize;
  if (pages.ReadAt(at, slot.data->buffer.data(), pageSize) != pageSize) {
    slot.page = -1;  // never serve a partial page from the cache
    return nullptr;
  }
  return slot.data.get();
}

// ---- CCatalog -------------------------------------------------------------------------

CCatalog::CCatalog(const CCatalogFile& directory, const CCatalogFile& pages,
                   const CCatalogFile& postings)
    : m_pages(pages), m_postings(postings) {
  DirectoryReader in(directory);
  std::map<std::string, std::unique_ptr<CCatalogField>> fields;
  // Without its end record nothing of the directory can be trusted.
  m_bDamaged = true;
  for (;;) {
    std::string name;
    if (!ReadDirectoryString(in, name)) return;
    if (name.empty()) break;
    auto field = std::make_unique<CCatalogField>();
    if (!ReadDirectoryString(in, field->type)) return;
    field->blockOffset = in.U32();
    if (!in.ok()) return;
    if (!ReadBlockHead(*field, pages)) m_bDamagedField = true;
    fields[name] = std::move(field);  // a later record of the same name replaces it
  }
  m_bDamaged = m_bDamagedField;
  m_fields = std::move(fields);
}

CCatalog::~CCatalog() = default;

bool CCatalog::Lookup(const std::string& fieldName, const std::string& value, CDocSet& set) {
  CCatalogField* field = FindField(ToLowerAscii(fieldName));
  if (!field) return true;
  PostingCollector found(m_postings);
  const std::string asked = field->foldedKeys ? FoldCase(value) : ToLowerAscii(value);
  if (SearchPages(*field, asked, m_pages, found))
    found.MergeInto(set);
  else
    m_bDamaged = true;
  return true;
}

CCatalogField* CCatalog::FindField(const std::string& name) const {
  auto it = m_fields.find(name);
  return it == m_fields.end() ? nullptr : it->second.get();
}

std::vector<std::string> CCatalog::FieldNames() const {
  std::vector<std::string> names;
  for (const auto& [name, field] : m_fields) names.push_back(name);
  return names;
}

// ---- CCatalogOwner --------------------------------------------------------------------

CCatalogOwner::CCatalogOwner(std::string root) : m_strRoot(std::move(root)) {}

CCatalogOwner::~CCatalogOwner() = default;

void CCatalogOwner::Close() {
  m_pCatalog.reset();
  m_bFilesMissing = m_bReported = false;
  m_fileDirectory.Close();
  m_filePages.Close();
  m_filePostings.Close();
}

void CCatalogOwner::Open() {
  std::string index = JoinPath(m_strRoot, "index");
  // A file that is missing reads as empty: the catalogue then has no fields, or fields
  // without values, and every condition matches no document.
  // Every site carries the three files, also one without fields.
  bool opened = m_fileDirectory.Open(JoinPath(index, "kavraf.dat"));
  opened = m_filePages.Open(JoinPath(index, "kavraf.idx")) && opened;
  opened = m_filePostings.Open(JoinPath(index, "kavraf.wdf")) && opened;
  m_bFilesMissing = !opened;
  m_pCatalog = std::make_unique<CCatalog>(m_fileDirectory, m_filePages, m_filePostings);
}

bool CCatalogOwner::IsDamaged() const {
  return m_pCatalog && (m_bFilesMissing || m_pCatalog->IsDamaged());
}

bool CCatalogOwner::LookupField(const std::string& field, const std::string& value,
                                CDocSet& set) {
  if (!m_pCatalog) Open();
  bool ok = m_pCatalog->Lookup(field, value, set);
  // Said once on the host's standard error for each opening of the files.
  if (IsDamaged() && !m_bReported) {
    m_bReported = true;
    std::fprintf(stderr, "search: the catalogue in %s is missing or damaged: field conditions find too little\n",
                 JoinPath(m_strRoot, "index").c_str());
  }
  return ok;
}

bool CCatalogOwner::EvaluateConditions(std::span<const CFieldCondition> conditions,
                                       CDocSet& result) {
  bool counted = false;
  for (size_t i = 0; i < conditions.size(); ++i) {
    const CFieldCondition& condition = conditions[i];
    if (condition.value.empty()) continue;
    counted = true;
    CDocSet found;
    if (!LookupField(condition.field, condition.value, found)) return false;
    if (i == 0) {
      result.Assign(found);
      continue;
    }
    // The connector of the condition before, even one without a value, joins this one.
    CDocSet sofar;
    sofar.Assign(result);
    if (EqualsNoCase(conditions[i - 1].op, "or"))
      result.Union(found, sofar);
    else
      result.Intersect(found, sofar);
  }
  return counted;
}
