/*
 * Checks the catalogue writer by comparing its output byte for byte with files assembled by hand.
 * Fields and values go into a writer first, and a build then yields the directory, pages and
 * postings as strings. The directory points at each field's block of pages, and each key in a page
 * points at its list in the postings. Most tests stay in memory; those that write to disk run on a
 * fresh site folder.
 */
#include "hosts/publisher/catalog_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/catalog/catalog_test_util.h"

namespace {

using namespace std::string_literals;

// EXPECT rather than ASSERT, because a gtest ASSERT can't return from a function that has a
// result. After a failed build the caller still carries on with whatever is in files.
CCatalogWriter::Files Build(const CCatalogWriter& writer) {
  CCatalogWriter::Files files;
  CatalogStatus status = writer.Build(files);
  EXPECT_TRUE(status) << status.error;
  return files;
}

TEST(CatalogWriterTest, LaysOutTheThreeFiles) {
  CCatalogWriter writer({.pageSize = 32});
  ASSERT_TRUE(writer.AddField("Colour", "Choice"));
  ASSERT_TRUE(writer.AddField("notes", "Text"));
  // The calls mix case, order and a repeated 5, yet must end as one key "red" with the postings 2,
  // 5.
  ASSERT_TRUE(writer.AddValue("colour", "Red", 5));
  ASSERT_TRUE(writer.AddValue("COLOUR", "red", 2));
  ASSERT_TRUE(writer.AddValue("colour", "blue", 1));
  ASSERT_TRUE(writer.AddValue("colour", "red", 5));
  CCatalogWriter::Files files = Build(writer);

  // Field names are stored folded while the type keeps its case. The offset 40 for notes is the
  // size of colour's block: two u32 of header plus one 32-byte page.
  EXPECT_EQ(files.directory,
            Bytes().str("colour").str("Choice").u32(0).str("notes").str("Text").u32(40).u8(0).data);
  Bytes page;
  // 17 is the bytes the entries take: "blue", its NUL and a u32 make 9, "red" makes 8. Red's
  // posting offset is 8 because blue's list is a count and one number.
  page.u32(2 | CCatalogWriter::kFoldedKeys).u32(17).key("blue", 0).key("red", 8);
  page.data.resize(32, '\0');
  EXPECT_EQ(files.pages, Bytes().u32(1).u32(32).raw(page.data).u32(0).u32(32).data);
  EXPECT_EQ(files.postings, Bytes().u32(1).u32(1).u32(2).u32(2).u32(5).data);
}

TEST(CatalogWriterTest, KeysSortByUnsignedBytes) {
  CCatalogWriter writer;
  ASSERT_TRUE(writer.AddField("word", "Text"));
  for (const char* value : {"zeta", "\xc3\xa9t\xc3\xa9", "alpha", "Beta"})
    ASSERT_TRUE(writer.AddValue("word", value, 1));
  const std::string pages = Build(writer).pages;
  // The NUL in each search string makes it match the end of a key. Only ete needs the npos check,
  // since the chain of EXPECT_LT below puts the others under it.
  size_t alpha = pages.find("alpha\0"s), beta = pages.find("beta\0"s),
         zeta = pages.find("zeta\0"s), ete = pages.find("\xc3\xa9t\xc3\xa9\0"s);
  ASSERT_NE(ete, std::string::npos);
  EXPECT_LT(alpha, beta);
  EXPECT_LT(beta, zeta);
  // 0xC3 is above 'z' as an unsigned byte, but would be negative and sort first as a signed char.
  EXPECT_LT(zeta, ete);
}

TEST(CatalogWriterTest, DirectoryStringLengthForms) {
  struct Case {
    size_t length;
    std::string head;  // the bytes before the name
  };
  // Lengths up to 254 take one byte, up to 65533 an 0xFF and a u16, and beyond that 0xFF, 0xFFFF
  // and a u32. The s suffix keeps the NULs in the heads.
  const Case kCases[] = {
      {254, "\xFE"},
      {255, "\xFF\xFF\x00"s},
      {65533, "\xFF\xFD\xFF"},
      {65534, "\xFF\xFF\xFF\xFE\xFF\x00\x00"s},  // a u16 0xFFFE would read as the marker
      {65535, "\xFF\xFF\xFF\xFF\xFF\x00\x00"s},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.length);
    CCatalogWriter writer;
    ASSERT_TRUE(writer.AddField(std::string(c.length, 'n'), "Choice"));
    std::string directory = Build(writer).directory;
    EXPECT_EQ(directory.substr(0, c.head.size()), c.head);
    EXPECT_EQ(directory.substr(c.head.size(), c.length), std::string(c.length, 'n'));
  }
}

TEST(CatalogWriterTest, Utf16DirectoryCarriesTheMarker) {
  CCatalogWriter writer({.utf16Directory = true});
  // The literal is split because "\xa9a" would be read as a single hex escape. The length expected
  // below is 2, counting UTF-16 units rather than the three UTF-8 bytes.
  ASSERT_TRUE(writer.AddField("\xc3\xa9" "a", "Choice"));
  EXPECT_EQ(Build(writer).directory,
            "\xFF\xFE\xFF\x02\xE9\x00" "a\x00"
            "\xFF\xFE\xFF\x06" "C\0h\0o\0i\0c\0e\0"
            "\0\0\0\0" "\0"s);

  CCatalogWriter bad({.utf16Directory = true});
  // AddField accepts the bytes; the error only comes when Build converts the name.
  ASSERT_TRUE(bad.AddField("caf\xe9", "Choice"));  // Latin-1, not UTF-8
  CCatalogWriter::Files files;
  CatalogStatus status = bad.Build(files);
  EXPECT_FALSE(status);
  EXPECT_NE(status.error.find("not UTF-8"), std::string::npos) << status.error;
}

TEST(CatalogWriterTest, RefusesWhatTheFilesCannotHold) {
  CCatalogWriter writer({.pageSize = 32});
  ASSERT_TRUE(writer.AddField("title", "Text"));
  struct Case {
    const char* name;
    CatalogStatus status;
  };
  // The calls run here, in order and on the same writer, before the loop looks at any result.
  // Twenty letters need 8 bytes of page header, 20, a NUL and a u32, which is 33 of the 32
  // available.
  const Case kCases[] = {
      {"empty field name", writer.AddField("", "Choice")},
      {"NUL in a field name", writer.AddField("ti\0tle"s, "Choice")},
      {"NUL in a type", writer.AddField("title", "Cho\0ice"s)},
      {"unknown field", writer.AddValue("author", "smith", 1)},
      {"empty value", writer.AddValue("title", "", 1)},
      {"NUL in a value", writer.AddValue("title", "a\0b"s, 1)},
      {"value longer than a page holds", writer.AddValue("title", std::string(20, 'v'), 1)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.status);
    EXPECT_FALSE(c.status.error.empty());
  }
  EXPECT_TRUE(writer.AddValue("title", std::string(19, 'v'), 1));  // exactly one page
  // A single list holding a single number shows that none of the refused values was kept.
  EXPECT_EQ(Build(writer).postings, Bytes().u32(1).u32(1).data);
}

class CatalogWriterFolderTest : public SiteFolder {};

TEST_F(CatalogWriterFolderTest, WriteReplacesTheFilesAndLeavesNothingElse) {
  WriteCatalog("old", "old", "old");
  CCatalogWriter writer;
  ASSERT_TRUE(writer.AddField("colour", "Choice"));
  ASSERT_TRUE(writer.AddValue("colour", "red", 1));
  ASSERT_TRUE(writer.Write(index().string()));

  // Building again after Write must give the same bytes, as this second result is what the files
  // are compared with.
  CCatalogWriter::Files expected = Build(writer);
  auto read = [&](const char* name) {
    std::ifstream in(index() / name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  };
  EXPECT_EQ(read("kavraf.dat"), expected.directory);
  EXPECT_EQ(read("kavraf.idx"), expected.pages);
  EXPECT_EQ(read("kavraf.wdf"), expected.postings);
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(index())) {
    (void)entry;
    ++entries;
  }
  // A temporary file left behind by Write would be a fourth entry.
  EXPECT_EQ(entries, 3u);
}

TEST_F(CatalogWriterFolderTest, WriteIntoAMissingFolderFailsClearly) {
  CCatalogWriter writer;
  ASSERT_TRUE(writer.AddField("colour", "Choice"));
  CatalogStatus status = writer.Write((root_ / "missing").string());
  EXPECT_FALSE(status);
  EXPECT_NE(status.error.find("missing"), std::string::npos) << status.error;
  // Write must report the absent folder, not create it.
  EXPECT_FALSE(std::filesystem::exists(root_ / "missing"));
}

}  // namespace
