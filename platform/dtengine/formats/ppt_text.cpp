// PowerPoint 97-2003 text. The stream is a tree of records (8-byte header: version and
// instance, type, length). The current edit, named by the "Current User" stream, leads to
// the persist directory, which maps the ids used by the document container's slide lists to
// stream offsets. A file saved many times holds stale copies of slides: only the directory
// says which records are current, so the linear walk is only the fallback.
#include <algorithm>
#include <map>
#include <set>

#include "platform/dtengine/formats/formats.h"

namespace dtengine::formats {
namespace {

enum : uint16_t {
  kDocument = 0x03E8,
  kSlide = 0x03EE,
  kSlideAtom = 0x03EF,
  kNotes = 0x03F0,
  kNotesAtom = 0x03F1,
  kSlidePersistAtom = 0x03F3,
  kMainMaster = 0x03F8,
  kTextCharsAtom = 0x0FA0,
  kTextBytesAtom = 0x0FA8,
  kSlideListWithText = 0x0FF0,
  kUserEditAtom = 0x0FF5,
  kCurrentUserAtom = 0x0FF6,
  kPersistDirectoryAtom = 0x1772,
};

constexpr uint32_t kHeaderTokenEncrypted = 0xF3D1C4DF;
constexpr int kMaxDepth = 32;
constexpr size_t kMaxEdits = 4096;
constexpr uint16_t kSlideList = 0, kNotesList = 2;

struct Record {
  uint16_t version = 0, instance = 0, type = 0;
  uint64_t bodyBegin = 0, bodyEnd = 0;  // clipped to the enclosing range
  bool clipped = false;                 // the length ran past its container or the stream
  bool container() const { return version == 0xF; }
};

class Walker {
 public:
  Walker(std::span<const uint8_t> stream, TextBuilder& out) : stream_(stream), out_(out) {}

  bool damaged() const { return damaged_; }
  void markDamaged() { damaged_ = true; }

  // The record whose header starts at offset, inside [offset, limit).
  bool recordAt(uint64_t offset, uint64_t limit, Record& record) {
    if (limit > stream_.size() || offset > limit || limit - offset < 8) return false;
    uint16_t head = le16(stream_, offset);
    record.version = head & 0xF;
    record.instance = head >> 4;
    record.type = le16(stream_, offset + 2);
    uint64_t length = le32(stream_, offset + 4);
    record.bodyBegin = offset + 8;
    record.clipped = length > limit - record.bodyBegin;
    record.bodyEnd = record.clipped ? limit : record.bodyBegin + length;
    if (record.clipped) damaged_ = true;
    return true;
  }

  // Calls visit(record) for each child record of [begin, end), in order.
  template <typename Visit>
  void forEachChild(uint64_t begin, uint64_t end, Visit&& visit) {
    Record record;
    for (uint64_t at = begin; !out_.stopped() && recordAt(at, end, record); at = record.bodyEnd) {
      if (!visit(record)) return;
      if (record.clipped) return;
    }
  }

  void addTextAtom(const Record& record) {
    // A length that runs past its container would read the records after it as text.
    if (record.clipped) return;
    auto body = stream_.subspan(record.bodyBegin, record.bodyEnd - record.bodyBegin);
    if (record.type == kTextCharsAtom) {
      addUtf16le(out_, body);
    } else {
      for (uint8_t byte : body) out_.add(byte);  // the low bytes of UTF-16: Latin-1
    }
    out_.breakPiece();
  }

  // Every text atom below a record, in stream order; masters are skipped when asked.
  void addTextBelow(const Record& record, int depth, bool skipMasters) {
    if (record.type == kTextCharsAtom || record.type == kTextBytesAtom) return addTextAtom(record);
    if (!record.container()) return;
    if (skipMasters && (record.type == kMainMaster ||
                        (record.type == kSlideListWithText && record.instance == 1)))
      return;
    if (depth >= kMaxDepth) {
      damaged_ = true;
      return;
    }
    forEachChild(record.bodyBegin, record.bodyEnd, [&](const Record& child) {
      addTextBelow(child, depth + 1, skipMasters);
      return true;
    });
  }

  std::span<const uint8_t> stream() const { return stream_; }

 private:
  std::span<const uint8_t> stream_;
  TextBuilder& out_;
  bool damaged_ = false;
};

// One entry of a slide list: the slide (or notes) record and the text kept in the list.
struct ListEntry {
  uint32_t persistId = 0;
  uint32_t slideId = 0;
  std::vector<Record> texts;
};

struct Directory {
  std::map<uint32_t, uint32_t> offsets;  // persist id -> stream offset
  uint32_t documentId = 0;
  bool encrypted = false;
};

// Follows the chain of edits from the newest one; the newest entry of an id wins.
bool readDirectory(Walker& walker, std::span<const uint8_t> currentUser, Directory& directory) {
  auto stream = walker.stream();
  if (!fits(currentUser, 0, 20) || le16(currentUser, 2) != kCurrentUserAtom) return false;
  if (le32(currentUser, 12) == kHeaderTokenEncrypted) {
    directory.encrypted = true;
    return false;
  }
  uint64_t edit = le32(currentUser, 16);
  std::set<uint64_t> seen;
  bool newest = true;
  while (seen.size() < kMaxEdits && seen.insert(edit).second) {
    Record atom;
    if (!walker.recordAt(edit, stream.size(), atom) || atom.type != kUserEditAtom ||
        !fits(stream, atom.bodyBegin, 20))
      return !newest;
    uint64_t body = atom.bodyBegin;
    uint32_t lastEdit = le32(stream, body + 8);
    uint32_t persistDirectory = le32(stream, body + 12);
    if (newest) directory.documentId = le32(stream, body + 16);
    if (newest && fits(stream, body, 32) && atom.bodyEnd - body >= 32 && le32(stream, body + 28) != 0)
      directory.encrypted = true;
    Record dir;
    if (!walker.recordAt(persistDirectory, stream.size(), dir) || dir.type != kPersistDirectoryAtom)
      return !newest;
    for (uint64_t at = dir.bodyBegin; at + 4 <= dir.bodyEnd;) {
      uint32_t head = le32(stream, at);
      uint32_t first = head & 0xFFFFF, count = head >> 20;
      at += 4;
      for (uint32_t i = 0; i < count && at + 4 <= dir.bodyEnd; ++i, at += 4)
        directory.offsets.emplace(first + i, le32(stream, at));
    }
    newest = false;
    if (lastEdit == 0) break;
    edit = lastEdit;
  }
  return directory.offsets.count(directory.documentId) != 0;
}

// The entries of the document container's slide list with the given instance.
std::vector<ListEntry> readSlideList(Walker& walker, const Record& document, uint16_t instance) {
  std::vector<ListEntry> entries;
  auto stream = walker.stream();
  walker.forEachChild(document.bodyBegin, document.bodyEnd, [&](const Record& list) {
    if (list.type != kSlideListWithText || list.instance != instance || !list.container()) return true;
    walker.forEachChild(list.bodyBegin, list.bodyEnd, [&](const Record& child) {
      if (child.type == kSlidePersistAtom && fits(stream, child.bodyBegin, 16) &&
          child.bodyEnd - child.bodyBegin >= 16) {
        entries.push_back({le32(stream, child.bodyBegin), le32(stream, child.bodyBegin + 12), {}});
      } else if ((child.type == kTextCharsAtom || child.type == kTextBytesAtom) && !entries.empty()) {
        entries.back().texts.push_back(child);
      }
      return true;
    });
    return true;
  });
  return entries;
}

// The slide (or notes) container of a list entry, when the directory has it.
bool containerOf(Walker& walker, const Directory& directory, uint32_t persistId, uint16_t type,
                 Record& record) {
  auto found = directory.offsets.find(persistId);
  return found != directory.offsets.end() &&
         walker.recordAt(found->second, walker.stream().size(), record) && record.type == type &&
         record.container();
}

// The id of the slide a notes container belongs to, from its notes atom.
uint32_t notesSlideId(Walker& walker, const Record& notes) {
  uint32_t slideId = 0;
  walker.forEachChild(notes.bodyBegin, notes.bodyEnd, [&](const Record& child) {
    if (child.type == kNotesAtom && child.bodyEnd - child.bodyBegin >= 4) {
      slideId = le32(walker.stream(), child.bodyBegin);
      return false;
    }
    return true;
  });
  return slideId;
}

void addEntry(Walker& walker, const ListEntry& entry, const Record* container) {
  for (const Record& text : entry.texts) walker.addTextAtom(text);
  if (container != nullptr) walker.addTextBelow(*container, 0, true);
}

bool walkByDirectory(Walker& walker, const Directory& directory) {
  Record document;
  if (!containerOf(walker, directory, directory.documentId, kDocument, document)) return false;
  std::vector<ListEntry> slides = readSlideList(walker, document, kSlideList);
  std::vector<ListEntry> notes = readSlideList(walker, document, kNotesList);

  std::multimap<uint32_t, std::pair<const ListEntry*, Record>> notesBySlide;
  for (const ListEntry& entry : notes) {
    Record record;
    if (containerOf(walker, directory, entry.persistId, kNotes, record))
      notesBySlide.emplace(notesSlideId(walker, record), std::make_pair(&entry, record));
    else
      walker.markDamaged();
  }
  // A damaged list may name one container many times: each is walked once.
  std::set<uint64_t> walked;
  auto once = [&](const Record& record) { return walked.insert(record.bodyBegin).second; };
  for (const ListEntry& slide : slides) {
    Record record;
    bool present = containerOf(walker, directory, slide.persistId, kSlide, record);
    if (!present) walker.markDamaged();
    if (present && !once(record)) continue;
    addEntry(walker, slide, present ? &record : nullptr);
    auto [first, last] = notesBySlide.equal_range(slide.slideId);
    for (auto it = first; it != last; ++it)
      if (once(it->second.second)) addEntry(walker, *it->second.first, &it->second.second);
  }
  return true;
}

}  // namespace

WalkResult walkPowerPointText(std::span<const uint8_t> document, std::span<const uint8_t> currentUser,
                              TextBuilder& out) {
  Walker walker(document, out);
  Directory directory;
  bool byDirectory = readDirectory(walker, currentUser, directory);
  if (directory.encrypted) return {ExtractStatus::failed, "encrypted presentation"};
  if (!byDirectory || !walkByDirectory(walker, directory)) {
    // No usable directory: every top-level record, masters left out.
    walker.markDamaged();
    walker.forEachChild(0, document.size(), [&](const Record& record) {
      walker.addTextBelow(record, 0, true);
      return true;
    });
  }
  if (walker.damaged()) {
    if (out.codePoints() == 0) return {ExtractStatus::failed, "the presentation is damaged"};
    return {ExtractStatus::partial, "the presentation is damaged; some text may be missing"};
  }
  return {};
}

}  // namespace dtengine::formats
