/*
 * Keeps two sets of settings in two places. A site's six options travel as raw bytes between a
 * file and the fields through an archive object, and loading falls back to the defaults as a
 * whole. The PDF settings go through QSettings instead, opened anew for each call, so no state is
 * held between calls.
 */
#include "search/publisher/index_opt.h"

#include <QSettings>
#include <QString>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <system_error>

namespace {

constexpr const char* kOrganization = "Brindlecove";
constexpr const char* kProfile = "Kavra Publisher";
constexpr const char* kSection = "search";

QSettings OpenProfile() { return QSettings(kOrganization, kProfile); }

}  // namespace

void COptArchive::Write(int32_t value) {
  uint32_t bits = static_cast<uint32_t>(value);
  // Lowest byte first whatever the machine's own order: 258 is stored as 2, 1, 0, 0.
  for (int shift = 0; shift < 32; shift += 8) bytes_.push_back((bits >> shift) & 0xff);
}

bool COptArchive::Read(int32_t* value) {
  // The offset moves only after this test succeeds, so it never passes the size and the unsigned
  // subtraction cannot wrap.
  if (bytes_.size() - offset_ < 4) return false;
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= uint32_t{bytes_[offset_ + i]} << (8 * i);
  offset_ += 4;
  *value = static_cast<int32_t>(bits);
  return true;
}

void CIndexOpt::SetDefaults() {
  indexNumbers = 1;
  searchOption2 = 0;
  searchOption4 = 0;
  fuzzySearch = 1;
  fuzziness = 2;
  highlightHits = 0;
}

void CIndexOpt::Store(COptArchive& archive) const {
  // This order is the file format and has to match the loading list in Serialize.
  for (int32_t field : {indexNumbers, searchOption2, searchOption4, fuzzySearch, fuzziness,
                        highlightHits})
    archive.Write(field);
}

bool CIndexOpt::Serialize(COptArchive& archive) {
  if (archive.IsStoring()) {
    Store(archive);
    return true;
  }
  for (int32_t* field : {&indexNumbers, &searchOption2, &searchOption4, &fuzzySearch,
                         &fuzziness, &highlightHits})
    if (!archive.Read(field)) return false;
  return true;
}

void CIndexOpt::Load(const std::string& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size == 0) {
    SetDefaults();
    return;
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes;
  if (in) {
    char buffer[kFileSize];
    // A file shorter than the buffer makes the read fail, but gcount still gives the bytes that
    // arrived, and only those are kept.
    in.read(buffer, sizeof buffer);
    bytes.assign(buffer, buffer + in.gcount());
  }
  COptArchive archive = COptArchive::ForLoading(std::move(bytes));
  // A short or unreadable file: all six take their defaults, also those already read.
  if (!Serialize(archive)) SetDefaults();
}

bool CIndexOpt::Save(const std::string& path) const {
  COptArchive archive = COptArchive::ForStoring();
  Store(archive);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  const auto& bytes = archive.bytes();
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a late write error, such as a full disk, shows in the test
  // below.
  out.close();
  return !out.fail();
}

int GetIndexPdf() {
  QSettings profile = OpenProfile();
  bool ok = false;
  int flag = profile.value(QString(kSection) + "/pdf", 1).toInt(&ok);
  // A stored value that is not a number counts like a missing one: indexing is on.
  return ok ? flag : 1;
}

namespace {

bool WriteProfileValue(const char* name, const QVariant& value) {
  QSettings profile = OpenProfile();
  profile.setValue(QString(kSection) + "/" + name, value);
  // setValue may only change memory; sync writes it out, so the status below tells whether that
  // worked.
  profile.sync();
  return profile.status() == QSettings::NoError;
}

}  // namespace

bool SetIndexPdf(int flag) { return WriteProfileValue("pdf", flag ? 1 : 0); }

std::string GetPdfProgramPath() {
  return OpenProfile().value(QString(kSection) + "/exe", QString()).toString().toStdString();
}

bool SetPdfProgramPath(const std::string& path) {
  return WriteProfileValue("exe", QString::fromStdString(path));
}
