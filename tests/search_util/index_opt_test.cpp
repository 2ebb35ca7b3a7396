/*
 * Checks how the index options are loaded, saved and serialized, then the string table and the PDF
 * settings in the profile. Option files are built byte by byte in a temporary folder, and loaded
 * options are flattened to one line of six numbers in file order, so a swapped or stale field
 * shows up. Loading is all or nothing: input under 24 bytes yields the defaults.
 */
#include "search/publisher/index_opt.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "search/resources/string_table.h"
#include "tests/support/temp_dir.h"

namespace {

std::string Bytes(std::initializer_list<int32_t> values) {
  std::string out;
  // Low byte first: 7 becomes 07 00 00 00, and -1 becomes four ff bytes.
  for (int32_t v : values)
    for (int shift = 0; shift < 32; shift += 8)
      out += static_cast<char>((static_cast<uint32_t>(v) >> shift) & 0xff);
  return out;
}

std::string Fields(const CIndexOpt& o) {
  return std::to_string(o.indexNumbers) + " " + std::to_string(o.searchOption2) + " " +
         std::to_string(o.searchOption4) + " " + std::to_string(o.fuzzySearch) + " " +
         std::to_string(o.fuzziness) + " " + std::to_string(o.highlightHits);
}

constexpr const char* kDefaults = "1 0 0 1 2 0";

TEST(IndexOptTest, LoadsTheFileOrFallsBackToTheDefaults) {
  testhost::TempDir dir;
  // Bytes past the sixth value are ignored. The twelve-byte file holds three complete zeros, yet
  // indexNumbers comes out as 1, so no part of a short file is kept.
  const struct {
    const char* name;
    std::string bytes;
    const char* fields;
  } kCases[] = {
      {"six values", Bytes({0, 1, 1, 0, 7, 1}), "0 1 1 0 7 1"},
      {"longer file", Bytes({0, 1, 1, 0, 7, 1, 99, 98}), "0 1 1 0 7 1"},
      {"negative and large", Bytes({-1, INT32_MIN, INT32_MAX, 3, 10, 0}),
       "-1 -2147483648 2147483647 3 10 0"},
      {"twelve bytes", Bytes({0, 0, 0}), kDefaults},
      {"23 bytes", Bytes({0, 0, 0, 0, 0, 0}).substr(0, 23), kDefaults},
      {"empty", "", kDefaults},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Fields(CIndexOpt(dir.Write(c.name, c.bytes))), c.fields);
  }
  EXPECT_EQ(Fields(CIndexOpt(dir.File("missing.opt"))), kDefaults);
  EXPECT_EQ(Fields(CIndexOpt(dir.path())), kDefaults);  // a folder

  // A reload replaces every field, also after a good load.
  CIndexOpt options(dir.File("six values"));
  options.Load(dir.File("twelve bytes"));
  EXPECT_EQ(Fields(options), kDefaults);
}

TEST(IndexOptTest, SavesExactlyTwentyFourLittleEndianBytes) {
  testhost::TempDir dir;
  CIndexOpt options;
  options.SetDefaults();
  std::string path = dir.File("qfind.opt");
  dir.Write("qfind.opt", std::string(100, 'z'));  // an older, longer file is replaced
  ASSERT_TRUE(options.Save(path));
  // The explicit length is needed because the literal contains zero bytes; without it the string
  // would end after the first byte.
  EXPECT_EQ(testhost::ReadFile(path),
            std::string("\x01\0\0\0\0\0\0\0\0\0\0\0\x01\0\0\0\x02\0\0\0\0\0\0\0", 24));

  options.fuzziness = 10;
  options.searchOption4 = -1;
  ASSERT_TRUE(options.Save(path));
  EXPECT_EQ(Fields(CIndexOpt(path)), "1 0 -1 1 10 0");

  EXPECT_FALSE(options.Save(dir.File("no/such/folder/qfind.opt")));
}

TEST(IndexOptTest, SerializeStoresAndLoadsInFieldOrder) {
  CIndexOpt options;
  // Only the first and last fields leave their defaults, so reversing the order on one side would
  // change the result.
  options.indexNumbers = 0;
  options.highlightHits = 1;
  COptArchive out = COptArchive::ForStoring();
  EXPECT_TRUE(options.Serialize(out));
  ASSERT_EQ(out.bytes().size(), CIndexOpt::kFileSize);

  CIndexOpt loaded;
  COptArchive in = COptArchive::ForLoading(out.bytes());
  EXPECT_TRUE(loaded.Serialize(in));
  EXPECT_EQ(Fields(loaded), "0 0 0 1 2 1");

  // Five bytes hold one full value and a quarter of the next, so Serialize must report failure.
  COptArchive shortArchive = COptArchive::ForLoading({1, 0, 0, 0, 5});
  EXPECT_FALSE(loaded.Serialize(shortArchive));
}

TEST(StringTableTest, LooksTextsUpByNumber) {
  EXPECT_STREQ(LoadResourceString(2), "Advanced Search");
  EXPECT_STREQ(LoadResourceString(3), "qfind.opt");
  EXPECT_STREQ(LoadResourceString(999999), "");
}

// One test: the profile's location is fixed once per process.
TEST(ProfileTest, PdfSettingsLiveInTheSearchSectionOfThePublisherProfile) {
  testhost::TempDir dir;
  // Must run before the first profile call below, or the location would already be fixed
  // elsewhere.
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  EXPECT_EQ(GetIndexPdf(), 1);
  EXPECT_EQ(GetPdfProgramPath(), "");

  // A damaged value reads as the default.
  dir.Write("Brindlecove/Kavra Publisher.conf", "[search]\npdf=yes please\nexe=/usr/bin/dtswin\n");
  EXPECT_EQ(GetIndexPdf(), 1);
  EXPECT_EQ(GetPdfProgramPath(), "/usr/bin/dtswin");

  // A nonzero value reads back as 1. The 0 that follows differs from the default, so it proves
  // that a stored value is used.
  SetIndexPdf(7);
  EXPECT_EQ(GetIndexPdf(), 1);
  SetIndexPdf(0);
  EXPECT_EQ(GetIndexPdf(), 0);
  SetPdfProgramPath("/opt/dt search/bin/dtswin");
  EXPECT_EQ(GetPdfProgramPath(), "/opt/dt search/bin/dtswin");

  std::string profile = testhost::ReadFile(dir.File("Brindlecove/Kavra Publisher.conf"));
  EXPECT_NE(profile.find("[search]"), std::string::npos) << profile;
  EXPECT_NE(profile.find("pdf=0"), std::string::npos) << profile;
}

}  // namespace
