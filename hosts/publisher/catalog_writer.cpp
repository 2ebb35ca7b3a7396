/*
 * Builds three linked binary files from fields, their values and the documents that hold them.
 * AddField must precede AddValue for the same field; AddValue only collects document numbers under
 * the case-folded value. Build then lays out everything in memory: the directory gives each field
 * the position of its pages, and each key on a page gives the position of its posting list. Write
 * calls Build and puts the results on disk under temporary names before replacing the old files.
 */
#include "hosts/publisher/catalog_writer.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "search/engine/case_fold.h"
#include "search/engine/text_util.h"

namespace {

constexpr size_t kPageHeader = 8;  // u32 entries on the page, u32 offset of the last entry
constexpr size_t kEntryOverhead = 5;  // the key's 0x00 and its u32 posting position
// Positions are stored as u32, so Build checks the size of the pages and postings against this
// before it stores one.
constexpr uint64_t kMaxOffset = UINT32_MAX;

void PutU16(std::string& out, uint32_t v) {
  out += char(v & 0xFF);
  out += char(v >> 8 & 0xFF);
}

// Low byte first. Bits above 32 are dropped without notice, so the range has to be checked
// beforehand.
void PutU32(std::string& out, uint64_t v) {
  for (int shift = 0; shift < 32; shift += 8) out += char(v >> shift & 0xFF);
}

// Overwrites four bytes that must already exist; Build uses it to fill in a page header
// afterwards.
void StoreU32(std::string& out, size_t at, uint64_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = char(v >> (8 * i) & 0xFF);
}

// A length in the directory's string format. 0xFFFE is never written as a u16 length:
// after 0xFF it announces UTF-16 text.
void PutLength(std::string& out, uint64_t n) {
  // 254 is the single byte FE, 255 becomes FF FF 00, and 65534 becomes FF FF FF FE FF 00 00.
  if (n < 0xFF) {
    out += char(n);
  } else if (n < 0xFFFE) {
    out += '\xFF';
    PutU16(out, uint32_t(n));
  } else {
    out += '\xFF';
    PutU16(out, 0xFFFF);
    PutU32(out, n);
  }
}

// UTF-8 to UTF-16LE code units; false for text that is not well-formed UTF-8.
bool Utf8ToUtf16(std::string_view text, std::string& units) {
  for (size_t i = 0; i < text.size();) {
    uint8_t lead = uint8_t(text[i]);
    int extra = lead < 0x80                 ? 0
                : lead >= 0xC2 && lead < 0xE0 ? 1
                : lead >= 0xE0 && lead < 0xF0 ? 2
                : lead >= 0xF0 && lead < 0xF5 ? 3
                                              : -1;
    // Refuses a stray continuation byte, a lead that cannot occur, and a sequence cut off by the
    // end of the text.
    if (extra < 0 || i + size_t(extra) >= text.size()) return false;
    // The mask keeps the lead's payload: 0x1F, 0x0F or 0x07 for one, two or three further bytes.
    uint32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      uint8_t b = uint8_t(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = cp << 6 | (b & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, values past U+10FFFF and lone surrogates. E0 80 80 decodes to 0,
    // below the 0x800 that three bytes must reach.
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, which gives the pair D83D DE00.
      cp -= 0x10000;
      PutU16(units, 0xD800 + (cp >> 10));
      PutU16(units, 0xDC00 + (cp & 0x3FF));
    } else {
      PutU16(units, cp);
    }
    i += size_t(extra) + 1;
  }
  return true;
}

// Appends nothing to out when it fails, because both checks come before the first byte is added.
CatalogStatus PutString(std::string& out, std::string_view text, bool utf16) {
  if (!utf16) {
    if (text.size() > kMaxOffset) return CatalogStatus::Failed("a field name or type is too long");
    PutLength(out, text.size());
    out += text;
    return {};
  }
  std::string units;
  if (!Utf8ToUtf16(text, units))
    return CatalogStatus::Failed("field name or type \"" + std::string(text) + "\" is not UTF-8");
  out += '\xFF';
  PutU16(out, 0xFFFE);
  // Counts UTF-16 code units, not bytes, hence the halving.
  PutLength(out, units.size() / 2);
  out += units;
  return {};
}

CatalogStatus WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), std::streamsize(bytes.size()));
  // Closing writes out the buffer, so the test below also catches a disk that fills up at the last
  // moment. A failed open shows there as well.
  file.close();
  if (!file) return CatalogStatus::Failed("cannot write " + path.string());
  return {};
}

}  // namespace

CatalogStatus CCatalogWriter::AddField(std::string_view name, std::string_view type) {
  // An empty name marks the end of the directory, so no field may have one.
  if (name.empty()) return CatalogStatus::Failed("a catalogue field needs a name");
  if (name.find('\0') != name.npos || type.find('\0') != type.npos)
    return CatalogStatus::Failed("catalogue field names and types cannot contain NUL");
  // Names differing only in ASCII case are one field. Adding a field again replaces its type and
  // keeps its values.
  m_fields[ToLowerAscii(name)].type = type;
  return {};
}

CatalogStatus CCatalogWriter::AddValue(std::string_view field, std::string_view value,
                                       uint32_t doc) {
  auto it = m_fields.find(ToLowerAscii(field));
  if (it == m_fields.end())
    return CatalogStatus::Failed("unknown catalogue field \"" + std::string(field) + "\"");
  if (value.empty()) return CatalogStatus::Failed("empty value for field \"" + it->first + "\"");
  if (value.find('\0') != value.npos)
    return CatalogStatus::Failed("a value of field \"" + it->first + "\" contains NUL");
  std::string key = FoldCase(value);
  // Measured on the folded key, which is what gets stored. An entry never spans pages: with pages
  // of 1024 bytes a key may have 1011. Build relies on this for the tails of a value too, as they
  // are no longer.
  if (key.size() + kPageHeader + kEntryOverhead > m_options.pageSize)
    return CatalogStatus::Failed("a value of " + std::to_string(key.size()) +
                                 " bytes does not fit a page of " +
                                 std::to_string(m_options.pageSize) + " bytes");
  // Documents may arrive in any order and more than once; Build sorts them and removes repeats.
  it->second.values[std::move(key)].push_back(doc);
  return {};
}

// Works on a local copy and moves it out at the end, so a failure leaves the caller's files
// untouched.
CatalogStatus CCatalogWriter::Build(Files& files) const {
  const size_t pageSize = m_options.pageSize;
  Files out;
  for (const auto& [name, field] : m_fields) {
    if (out.pages.size() > kMaxOffset) return CatalogStatus::Failed("the value pages pass 4 GiB");
    for (const std::string* text : {&name, &field.type})
      if (CatalogStatus s = PutString(out.directory, *text, m_options.utf16Directory); !s)
        return s;
    PutU32(out.directory, out.pages.size());

    // Pages are filled in key order, each with as many whole entries as fit.
    // A text field's keys: each value, and the value from each later word of it on.
    std::map<std::string, std::vector<uint32_t>> suffixed;
    if (field.type != "Choice") {
      for (const auto& [value, docs] : field.values)
        for (size_t start : WordStarts(value)) {
          // Values that share a tail pool their documents under one key.
          std::vector<uint32_t>& to = suffixed[value.substr(start)];
          to.insert(to.end(), docs.begin(), docs.end());
        }
      for (const auto& [value, docs] : field.values) {
        std::vector<uint32_t>& to = suffixed[value];
        to.insert(to.end(), docs.begin(), docs.end());
      }
    }
    const std::map<std::string, std::vector<uint32_t>>& keys = field.type != "Choice" ? suffixed : field.values;

    std::string block;
    uint32_t pageCount = 0;
    size_t start = 0, offset = 0, last = 0, entries = 0;
    // Closes the current page: the entry count and the last entry's offset are known only now, so
    // they go into the header left blank at the start. Padding to the full size keeps each page at
    // a multiple of pageSize within the block.
    auto finish_page = [&] {
      StoreU32(block, start, entries | kFoldedKeys);
      StoreU32(block, start + 4, last);
      block.resize(start + pageSize, '\0');
    };
    for (const auto& [key, added] : keys) {
      size_t need = key.size() + kEntryOverhead;
      // With 64-byte pages and 20-byte keys an entry needs 25: two bring the offset from 8 to 58,
      // and the third, which would reach 83, opens a new page.
      if (entries == 0 || offset + need > pageSize) {
        if (entries > 0) finish_page();
        start = block.size();
        block.resize(start + kPageHeader, '\0');
        offset = kPageHeader;
        entries = 0;
        ++pageCount;
      }
      if (out.postings.size() > kMaxOffset)
        return CatalogStatus::Failed("the posting lists pass 4 GiB");
      block += key;
      block += '\0';
      // Taken before the list is appended below, so it is the position where this key's list
      // begins.
      PutU32(block, out.postings.size());
      // Counted from the start of the page, not of the block.
      last = offset;
      offset += need;
      ++entries;

      std::vector<uint32_t> docs = added;
      std::sort(docs.begin(), docs.end());
      // unique drops only neighbours that are equal, so the sort has to come first.
      docs.erase(std::unique(docs.begin(), docs.end()), docs.end());
      // A list is its count followed by the documents in ascending order; three documents take 16
      // bytes.
      PutU32(out.postings, docs.size());
      for (uint32_t doc : docs) PutU32(out.postings, doc);
    }
    if (entries > 0) finish_page();

    // The directory's position for the field leads here: page count, page size, then the pages. A
    // field without values has just these 8 bytes, with a count of 0.
    PutU32(out.pages, pageCount);
    PutU32(out.pages, pageSize);
    out.pages += block;
  }
  out.directory += '\0';  // the end record: an empty name
  files = std::move(out);
  return {};
}

CatalogStatus CCatalogWriter::Write(const std::string& folder) const {
  Files files;
  if (CatalogStatus s = Build(files); !s) return s;
  namespace fs = std::filesystem;
  const fs::path dir(folder);
  // The directory goes last: it names positions in the other two.
  const std::pair<const char*, const std::string*> outputs[] = {
      {"kavraf.wdf", &files.postings}, {"kavraf.idx", &files.pages},
      {"kavraf.dat", &files.directory}};
  // All three are written in full under ".new" names before any old file is replaced, so a failure
  // here leaves the existing catalogue as it was.
  for (const auto& [name, bytes] : outputs) {
    if (CatalogStatus s = WriteFile(dir / (std::string(name) + ".new"), *bytes); !s) {
      for (const auto& [other, unused] : outputs) {
        std::error_code ignored;
        // Also tried for files not yet written; the error is ignored so that the caller gets the
        // write failure itself.
        fs::remove(dir / (std::string(other) + ".new"), ignored);
      }
      return s;
    }
  }
  for (const auto& [name, bytes] : outputs) {
    std::error_code error;
    fs::rename(dir / (std::string(name) + ".new"), dir / name, error);
    if (error) return CatalogStatus::Failed("cannot replace " + (dir / name).string() + ": " +
                                            error.message());
  }
  return {};
}
