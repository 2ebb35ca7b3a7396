// The search options of a published site, stored with its index as "qfind.opt", and the two
// publishing-machine settings of PDF indexing, kept in the user's profile.
//
// qfind.opt is exactly six 32-bit little-endian signed values in field order, nothing else.
// A missing, empty, short or unreadable file gives the defaults; bytes after the first 24 are
// ignored.
#ifndef KAVRA_SEARCH_PUBLISHER_INDEX_OPT_H
#define KAVRA_SEARCH_PUBLISHER_INDEX_OPT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reads or writes the raw values of an options file: a storing archive appends to its
// bytes, a loading one consumes them and fails (Read gives false) when they run out.
class COptArchive {
 public:
  static COptArchive ForStoring() { return COptArchive(true, {}); }
  static COptArchive ForLoading(std::vector<unsigned char> bytes) {
    return COptArchive(false, std::move(bytes));
  }

  bool IsStoring() const { return storing_; }
  void Write(int32_t value);
  bool Read(int32_t* value);
  const std::vector<unsigned char>& bytes() const { return bytes_; }

 private:
  COptArchive(bool storing, std::vector<unsigned char> bytes)
      : storing_(storing), bytes_(std::move(bytes)) {}
  bool storing_;
  std::vector<unsigned char> bytes_;
  size_t offset_ = 0;
};

class CIndexOpt {
 public:
  static constexpr size_t kFileSize = 24;

  // Without a path nothing is loaded: the fields hold the defaults until Serialize fills
  // them.
  CIndexOpt() { SetDefaults(); }
  explicit CIndexOpt(const std::string& path) { Load(path); }

  void Load(const std::string& path);
  void SetDefaults();
  // Stores the six values, or loads them; false when a load ran out of bytes (the fields
  // read so far are kept, the caller decides).
  bool Serialize(COptArchive& archive);
  // Creates or truncates the file and writes the six values. False when it cannot be
  // written completely.
  bool Save(const std::string& path) const;

  int32_t indexNumbers;   // numbers are indexed as words
  int32_t searchOption2;  // searches set engine flag 2 (sound-alike)
  int32_t searchOption4;  // searches set engine flag 4 (stemming)
  int32_t fuzzySearch;    // searches are fuzzy (engine flag 1)
  int32_t fuzziness;      // fuzziness level, 1 to 10
  int32_t highlightHits;  // the site wants search terms highlighted

 private:
  void Store(COptArchive& archive) const;
};

// Profile "Kavra Publisher", section "search": "pdf" (PDF files are indexed; default 1) and
// "exe" (the desktop indexing program; default empty). The setters write through at once
// and are false when the profile cannot be written.
int GetIndexPdf();
bool SetIndexPdf(int flag);  // stored as 0 or 1
std::string GetPdfProgramPath();
bool SetPdfProgramPath(const std::string& path);

#endif  // KAVRA_SEARCH_PUBLISHER_INDEX_OPT_H
