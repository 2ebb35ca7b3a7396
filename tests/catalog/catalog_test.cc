/*
 * Checks what field lookups and combined conditions find in a catalogue. Many tests write one with
 * CCatalogWriter through Publish, ask a CCatalogOwner and compare the answer as text such as {1,
 * 2}. OpenedCatalog goes beneath the owner to look at page counts, field names and the page cache.
 * The last part lays out the three files byte by byte in RawCatalog, changes them at known offsets
 * and checks which lookups still answer.
 */
#include "search/engine/catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "hosts/publisher/catalog_writer.h"
#include "search/engine/catalog_internal.h"
#include "tests/catalog/catalog_test_util.h"

namespace {

// Formats expected numbers with the same describe() as the lookup results, so the two texts can
// differ only through the numbers.
std::string Describe(const std::vector<uint32_t>& docs) {
  CDocSet set;
  set.docs = docs;
  return set.describe();
}

class CatalogTest : public SiteFolder {
 protected:
  // A failed ASSERT leaves only this helper, not the test that called it: the test goes on with
  // the failure recorded.
  void Publish(const CCatalogWriter& writer) {
    CatalogStatus status = writer.Write(index().string());
    ASSERT_TRUE(status) << status.error;
  }

  // The documents a fresh owner finds for field = value; the lookup must succeed.
  std::string Find(const std::string& field, const std::string& value) {
    // A new owner has nothing open or cached, so it reads the files as they are on disk now. Tests
    // that publish more than once depend on this.
    CCatalogOwner owner(root());
    return Find(owner, field, value);
  }
  static std::string Find(CCatalogOwner& owner, const std::string& field,
                          const std::string& value) {
    CDocSet set;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return a string.
    EXPECT_TRUE(owner.LookupField(field, value, set)) << field << " = " << value;
    return set.describe();
  }
};

// The reader over the index folder's three files, for looking inside a field.
struct OpenedCatalog {
  explicit OpenedCatalog(const std::filesystem::path& index) {
    directory.Open(index / "kavraf.dat");
    pages.Open(index / "kavraf.idx");
    postings.Open(index / "kavraf.wdf");
    catalog = std::make_unique<CCatalog>(directory, pages, postings);
  }
  CCatalogFile directory, pages, postings;
  // Declared after the files, so it is destroyed before the files it was built over.
  std::unique_ptr<CCatalog> catalog;
};

struct LookupCase {
  const char* field;
  const char* value;
  const char* expected;
};

// One owner answers all the cases in turn, so a later case also runs against whatever the earlier
// ones left open.
void ExpectLookups(CCatalogOwner& owner, std::initializer_list<LookupCase> cases) {
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " = " + c.value);
    CDocSet set;
    EXPECT_TRUE(owner.LookupField(c.field, c.value, set));
    EXPECT_EQ(set.describe(), c.expected);
  }
}

// ---- Matching -------------------------------------------------------------------------

TEST_F(CatalogTest, ChoiceFieldMatchesWholeValuesInAnyCase) {
  CCatalogWriter writer;
  ASSERT_TRUE(writer.AddField("Colour", "Choice"));
  // Blue gets document 2 before 1 and green comes in two spellings, yet each has to end as one
  // ascending list. The field is declared as "Colour" and filled as "colour".
  const std::pair<const char*, uint32_t> kValues[] = {
      {"blue", 2}, {"blue", 1}, {"Green", 4}, {"green", 3}, {"red", 5}};
  for (auto [value, doc] : kValues) ASSERT_TRUE(writer.AddValue("colour", value, doc));
  Publish(writer);

  CCatalogOwner owner(root());
  ExpectLookups(owner, {
      {"colour", "Green", "{3, 4}"},
      {"colour", "GREEN", "{3, 4}"},
      {"COLOUR", "green", "{3, 4}"},  // the field name is looked up in lower case
      {"colour", "blue", "{1, 2}"},
      {"colour", "red", "{5}"},
      {"colour", "gre", "{}"},  // exact: a prefix is not enough
      {"colour", "greenish", "{}"},
      {"colour", "aqua", "{}"},  // before the first key
      {"colour", "yellow", "{}"},  // after the last key
      {"shade", "green", "{}"},  // no such field
  });
}

TEST_F(CatalogTest, PrefixFieldMatchesEveryKeyThatBeginsWithTheValue) {
  CCatalogWriter writer;
  ASSERT_TRUE(writer.AddField("author", "Text"));
  // This key is also the beginning of "smithers", so a search for "Smith" must not stop at the
  // exact key: it finds {1, 2}, while "smithe" finds {2}.
  ASSERT_TRUE(writer.AddValue("author", "smith", 1));
  ASSERT_TRUE(writer.AddValue("author", "smithers", 2));
  ASSERT_TRUE(writer.AddValue("author", "smythe", 3));
  Publish(writer);

  CCatalogOwner owner(root());
  ExpectLookups(owner, {
      {"author", "smi", "{1, 2}"},
      {"author", "Smith", "{1, 2}"},
      {"author", "smithe", "{2}"},
      {"author", "smy", "{3}"},
      {"author", "s", "{1, 2, 3}"},
      {"author", "", "{1, 2, 3}"},  // an empty prefix: every key
      {"author", "smz", "{}"},
      {"author", "a", "{}"},
      {"author", "t", "{}"},
  });
}

// Values compare with Unicode case folding, and a text field also matches where the text
// asked for begins any word of a value; a Choice field still matches whole values only.
TEST_F(CatalogTest, ValuesFoldCaseAndTextFieldsMatchAnyWordsBeginning) {
  CCatalogWriter writer;
  ASSERT_TRUE(writer.AddField("author", "Text"));
  ASSERT_TRUE(writer.AddField("type", "Choice"));
  ASSERT_TRUE(writer.AddValue("author", "Jonas Müller", 1));
  ASSERT_TRUE(writer.AddValue("author", "MÜLLER-Lüdenscheidt, Anna", 2));
  // Case folding turns ß into ss, which is why both "STRASSE" and "strasse" find this value.
  ASSERT_TRUE(writer.AddValue("author", "Straße", 3));
  // The name ends in the final form ς. Folding maps it and the capital Σ to the same σ, so the
  // spelling in capitals matches.
  ASSERT_TRUE(writer.AddValue("author", "Σίσυφος", 4));
  // Shares its first five letters with document 1: "jonas" finds both, and "jonas m" with its
  // blank finds only document 1.
  ASSERT_TRUE(writer.AddValue("author", "Jonasson", 5));
  ASSERT_TRUE(writer.AddValue("type", "Dried Fruit", 6));
  ASSERT_TRUE(writer.AddValue("type", "Fruit", 7));
  Publish(writer);

  CCatalogOwner owner(root());
  ExpectLookups(owner, {
      {"author", "müller", "{1, 2}"},
      {"author", "Müller", "{1, 2}"},
      {"author", "Mül", "{1, 2}"},
      {"author", "MÜLLER", "{1, 2}"},
      {"author", "jonas m", "{1}"},  // the beginning of the whole value, as before
      {"author", "jonas", "{1, 5}"},
      {"author", "lüdenscheidt", "{2}"},
      {"author", "anna", "{2}"},
      {"author", "üller", "{}"},  // inside a word
      {"author", "STRASSE", "{3}"},
      {"author", "strasse", "{3}"},
      {"author", "ΣΊΣΥΦΟΣ", "{4}"},
      {"type", "dried fruit", "{6}"},
      {"type", "DRIED FRUIT", "{6}"},
      {"type", "fruit", "{7}"},  // no word suffixes for a Choice field
  });
}

// A site published before keys were folded: its pages carry no mark, its keys are in ASCII
// lower case, and it answers as it always did.
TEST_F(CatalogTest, ASitePublishedBeforeFoldingAnswersAsItDid) {
  // "jonas mÜller" (13 bytes) at 8, "smith" at 8 + 13 + 5.
  Bytes page;
  // The second word, 26, is the offset of the last entry. The 5 bytes counted after a key's text
  // are its terminator and its four-byte list position. Positions 0 and 8 lead to two lists of one
  // document each, a count followed by the number. The Ü stays a capital in the key, as lowering
  // ASCII letters leaves it alone.
  page.u32(2).u32(26).key("jonas m\xc3\x9c" "ller", 0).key("smith", 8);
  page.data.resize(64, '\0');
  WriteCatalog(Bytes().str("author").str("Text").u32(0).u8(0).data,
               Bytes().u32(1).u32(64).raw(page.data).data,
               Bytes().u32(1).u32(1).u32(1).u32(2).data);
  CCatalogOwner owner(root());
  ExpectLookups(owner, {
      {"author", "Jonas M\xc3\x9c" "ller", "{1}"},
      {"author", "JONAS", "{1}"},
      {"author", "SMI", "{2}"},
      {"author", "jonas m\xc3\xbc" "ller", "{}"},  // not folded there
      {"author", "m\xc3\x9c" "ller", "{}"},         // no word suffixes there
  });
  EXPECT_FALSE(owner.IsDamaged());
}

TEST_F(CatalogTest, OnlyTheTypeChoiceSpelledSoMatchesExactly) {
  const std::pair<const char*, const char*> kTypes[] = {
      {"Choice", "{}"}, {"choice", "{1}"}, {"CHOICE", "{1}"}, {"", "{1}"}, {"Text", "{1}"}};
  for (auto [type, expected] : kTypes) {
    SCOPED_TRACE(type);
    CCatalogWriter writer;
    ASSERT_TRUE(writer.AddField("colour", type));
    ASSERT_TRUE(writer.AddValue("colour", "green", 1));
    Publish(writer);
    // Each round publishes over the one before, so the lookup needs a fresh owner.
    EXPECT_EQ(Find("colour", "gre"), expected);
    // Shows that an empty answer above comes from exact matching and not from a missing key.
    EXPECT_EQ(Find("colour", "green"), "{1}");
  }
}

TEST_F(CatalogTest, DeepPageTreeAnswersEveryKeyAndEveryGap) {
  // A page begins with 8 bytes of head, and each key takes 6 + 1 + 4 = 11 bytes. Two keys fill 30
  // of the 40 bytes; a third would need 41.
  CCatalogWriter writer({.pageSize = 40});  // two entries of "key000" per page: 50 pages
  ASSERT_TRUE(writer.AddField("code", "Choice"));
  char key[16];
  for (uint32_t i = 0; i < 100; ++i) {
    // The stored keys have even numbers, so the odd ones asked for below fall into the gaps:
    // key001 inside the first page, key003 between the first and the second.
    std::snprintf(key, sizeof key, "key%03u", i * 2);
    ASSERT_TRUE(writer.AddValue("code", key, i));
    ASSERT_TRUE(writer.AddValue("code", key, 1000 + i));
  }
  Publish(writer);
  ASSERT_GE(OpenedCatalog(index()).catalog->FindField("code")->pageCount, 16u)
      << "the binary search must go at least four steps deep";

  CCatalogOwner owner(root());
  for (uint32_t i = 0; i < 100; ++i) {
    std::snprintf(key, sizeof key, "key%03u", i * 2);
    EXPECT_EQ(Find(owner, "code", key), Describe({i, 1000 + i})) << key;
    std::snprintf(key, sizeof key, "key%03u", i * 2 + 1);
    EXPECT_EQ(Find(owner, "code", key), "{}") << key;
  }
  // These two lie before the first key and after the last, where the search runs out at either end
  // of the pages.
  EXPECT_EQ(Find(owner, "code", "a"), "{}");
  EXPECT_EQ(Find(owner, "code", "z"), "{}");
}

// Matches of a prefix that begin on a page before the one where the binary search lands
// were once left out ("m" found only the m-keys from the middle page on).
TEST_F(CatalogTest, PrefixAnswersAgreeWithEveryPrefixOfEveryKey) {
  std::map<std::string, uint32_t> keys = {{"apple", 1}, {"apricot", 2}, {"mango", 3},
                                          {"zebra", 4}, {"zeta", 5}, {"\xc3\xa9t\xc3\xa9", 6}};
  char key[16];
  for (uint32_t i = 0; i < 120; ++i) {
    std::snprintf(key, sizeof key, "m%03u", i);
    keys[key] = 100 + i;
  }
  // Apart from "\xc3", which begins the last key of the map, these match nothing. "m2", for
  // example, sorts after m119 and before mango, in the middle of the m-keys.
  std::set<std::string> prefixes = {"b", "mz", "m2", "zz", "\xc3", "\xff"};
  for (const auto& [k, doc] : keys)
    for (size_t n = 1; n <= k.size(); ++n) prefixes.insert(k.substr(0, n));

  // The sizes run from one m-key to a page (8 + 9 = 17 bytes, and a second would need 26 of 24) up
  // to one page that holds all the keys.
  for (uint32_t pageSize : {24u, 40u, 64u, 256u, 4096u}) {
    SCOPED_TRACE("page size " + std::to_string(pageSize));
    CCatalogWriter writer({.pageSize = pageSize});
    ASSERT_TRUE(writer.AddField("name", "Text"));
    for (const auto& [k, doc] : keys) ASSERT_TRUE(writer.AddValue("name", k, doc));
    Publish(writer);

    CCatalogOwner owner(root());
    for (const std::string& prefix : prefixes) {
      // The keys are single words without capitals, so comparing bytes with the start of each key
      // is a full model of a Text field here. Keys of several words would also have to be compared
      // from each word's beginning.
      std::vector<uint32_t> expected;
      for (const auto& [k, doc] : keys)
        if (k.compare(0, prefix.size(), prefix) == 0) expected.push_back(doc);
      // The map runs in key order, but a result ascends by document: for "m" the loop meets m000
      // (100) long before mango (3).
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(Find(owner, "name", prefix), Describe(expected)) << prefix;
    }
  }
}

TEST_F(CatalogTest, LongPostingListsComeBackWhole) {
  const uint32_t kSizes[] = {1, 4095, 4096, 5000};
  CCatalogWriter writer;
  ASSERT_TRUE(writer.AddField("tag", "Choice"));
  // The documents of a list are 7 apart and start at the list's own size, so a lost, repeated or
  // foreign stretch shows up in the numbers. The sizes include 4096 itself, the number just below
  // it and a larger one.
  for (uint32_t size : kSizes)
    for (uint32_t i = 0; i < size; ++i)
      ASSERT_TRUE(writer.AddValue("tag", "n" + std::to_string(size), 7 * i + size));
  Publish(writer);

  CCatalogOwner owner(root());
  for (uint32_t size : kSizes) {
    SCOPED_TRACE(size);
    CDocSet set;
    ASSERT_TRUE(owner.LookupField("tag", "n" + std::to_string(size), set));
    // Asserted before the loop, which would otherwise read past the end of a list that came back
    // short.
    ASSERT_EQ(set.docs.size(), size);
    for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(set.docs[i], 7 * i + size);
  }
}

TEST_F(CatalogTest, PrefixOverManyLongListsUnitesThem) {
  // 30 overlapping lists of 5000: more numbers than one batch the reader sorts at a time.
  CCatalogWriter writer;
  ASSERT_TRUE(writer.AddField("tag", "Text"));
  std::set<uint32_t> expected;
  for (uint32_t list = 0; list < 30; ++list)
    for (uint32_t i = 0; i < 5000; ++i) {
      // Each list spans 10000 and starts 3000 after the one before, so a number can be in up to
      // four lists: 9000 is in lists 0, 1, 2 and 3. The 150000 numbers written must come back as
      // the 48500 even ones from 0 to 96998.
      uint32_t doc = list * 3000 + i * 2;
      ASSERT_TRUE(writer.AddValue("tag", "t" + std::to_string(100 + list), doc));
      expected.insert(doc);
    }
  Publish(writer);
  CDocSet set;
  ASSERT_TRUE(CCatalogOwner(root()).LookupField("tag", "t", set));
  EXPECT_EQ(set.docs, std::vector<uint32_t>(expected.begin(), expected.end()));
}

TEST_F(CatalogTest, LookupAddsToTheSetItIsGiven) {
  CCatalogWriter writer;
  ASSERT_TRUE(writer.AddField("colour", "Choice"));
  // Document 7 is added twice and is also in the set handed over below, yet the union must hold it
  // once.
  for (uint32_t doc : {7u, 3u, 7u}) ASSERT_TRUE(writer.AddValue("colour", "red", doc));
  Publish(writer);

  CCatalogOwner owner(root());
  CDocSet set;
  // The caller's numbers have to survive the lookup, and 3 has to be placed between 1 and 5 rather
  // than at the end.
  set.docs = {1, 5, 7, 9};
  ASSERT_TRUE(owner.LookupField("colour", "red", set));
  EXPECT_EQ(set.describe(), "{1, 3, 5, 7, 9}");
}

TEST_F(CatalogTest, FieldWithoutValuesFindsNothing) {
  CCatalogWriter writer;
  ASSERT_TRUE(writer.AddField("empty", "Text"));
  Publish(writer);
  // With no page at all there is no middle page for the binary search to start from. Even the
  // empty prefix, which otherwise matches every key, then finds nothing.
  EXPECT_EQ(OpenedCatalog(index()).catalog->FindField("empty")->pageCount, 0u);
  EXPECT_EQ(Find("empty", "a"), "{}");
  EXPECT_EQ(Find("empty", ""), "{}");
}

// ---- Directory strings ----------------------------------------------------------------

TEST_F(CatalogTest, DirectoryNamesOfEveryLengthForm) {
  // The lengths lie around the points where the stored form changes. Up to 254 a single byte is
  // enough; from 255 a byte 0xFF and two bytes follow; from 65534 on it takes 0xFF, 0xFFFF and
  // four bytes, because 0xFFFE in the two-byte place marks UTF-16 text.
  const size_t kLengths[] = {1, 254, 255, 256, 65533, 65534, 65535, 70000};
  CCatalogWriter writer;
  for (size_t length : kLengths) {
    std::string name(length, 'f');
    ASSERT_TRUE(writer.AddField(name, "Choice"));
    // The document number is the length of the name, so an answer that belongs to another of these
    // names cannot pass.
    ASSERT_TRUE(writer.AddValue(name, "v", uint32_t(length)));
  }
  Publish(writer);
  CCatalogOwner owner(root());
  for (size_t length : kLengths)
    EXPECT_EQ(Find(owner, std::string(length, 'F'), "v"), Describe({uint32_t(length)}))
        << length;
}

TEST_F(CatalogTest, Utf16MarkedNamesAreReadAsUtf8) {
  // The literal is split because the e would otherwise be read as another digit of the hex escape.
  const std::string kYear = "ann\xc3\xa9" "e";               // année
  // The pen takes two UTF-16 units but four bytes in UTF-8, so this name is 9 units long in the
  // file and 11 bytes when read.
  const std::string kAuthor = "auteur \xf0\x9f\x96\x8b";    // a pen, outside the BMP
  // With 301 units this name is too long for a one-byte length, so the UTF-16 mark is tested
  // together with a longer length form.
  const std::string kLong = std::string(300, 'x') + "\xe2\x82\xac";  // 300 + the euro sign
  CCatalogWriter writer({.utf16Directory = true});
  ASSERT_TRUE(writer.AddField(kYear, "Choice"));
  ASSERT_TRUE(writer.AddField(kAuthor, "Text"));
  ASSERT_TRUE(writer.AddField(kLong, "Choice"));
  ASSERT_TRUE(writer.AddValue(kYear, "2004", 1));
  ASSERT_TRUE(writer.AddValue(kAuthor, "dupont", 2));
  ASSERT_TRUE(writer.AddValue(kLong, "v", 3));
  Publish(writer);

  CCatalogOwner owner(root());
  // Only the ASCII letters are in capitals here; the accented letter is asked for as it was
  // written.
  EXPECT_EQ(Find(owner, "ANN\xc3\xa9" "E", "2004"), "{1}");
  EXPECT_EQ(Find(owner, kYear, "200"), "{}");  // the type came through as Choice
  EXPECT_EQ(Find(owner, kAuthor, "dup"), "{2}");
  EXPECT_EQ(Find(owner, kLong, "v"), "{3}");
  EXPECT_EQ(OpenedCatalog(index()).catalog->FieldNames(),
            (std::vector<std::string>{kYear, kAuthor, kLong}));
}

// ---- Combining conditions -------------------------------------------------------------

TEST_F(CatalogTest, EvaluateConditionsCombinesLeftToRight) {
  CCatalogWriter writer;
  for (const char* field : {"a", "b", "c"}) ASSERT_TRUE(writer.AddField(field, "Choice"));
  for (uint32_t doc : {1u, 2u, 3u}) ASSERT_TRUE(writer.AddValue("a", "x", doc));
  // Document 9 is in no other list, so it can reach a result only through this value. That makes
  // the "or" lent by the skipped condition visible.
  ASSERT_TRUE(writer.AddValue("a", "w", 9));
  for (uint32_t doc : {3u, 4u}) ASSERT_TRUE(writer.AddValue("b", "y", doc));
  for (uint32_t doc : {2u, 4u, 5u}) ASSERT_TRUE(writer.AddValue("c", "z", doc));
  Publish(writer);

  struct Case {
    const char* name;
    std::vector<CFieldCondition> conditions;
    // The value EvaluateConditions returns: false when no condition has a value, true otherwise,
    // even if nothing matched.
    bool any;
    const char* expected;
  };
  // A connector joins its condition to the next one, and "and" does not bind more tightly than
  // "or". In "or, then and", {1, 2, 3} and {3, 4} unite to {1, 2, 3, 4}, which cut with {2, 4, 5}
  // leaves {2, 4}; with "and" first it would be {1, 2, 3, 4}. An empty first value leaves an empty
  // set but keeps its connector, so "and" then finds nothing and "or" finds the second condition's
  // documents.
  const Case kCases[] = {
      {"no conditions", {}, false, "{}"},
      {"one", {{"a", "x", "and"}}, true, "{1, 2, 3}"},
      {"or, then and", {{"a", "x", "or"}, {"b", "y", "and"}, {"c", "z", ""}}, true, "{2, 4}"},
      {"and", {{"a", "x", "and"}, {"b", "y", "and"}}, true, "{3}"},
      {"OR in capitals", {{"a", "x", "OR"}, {"b", "y", "and"}}, true, "{1, 2, 3, 4}"},
      {"any other connector intersects", {{"a", "x", "plus"}, {"b", "y", ""}}, true, "{3}"},
      {"empty first seeds nothing, and", {{"a", "", "and"}, {"b", "y", "and"}}, true, "{}"},
      {"empty first seeds nothing, or", {{"a", "", "or"}, {"b", "y", "and"}}, true, "{3, 4}"},
      {"only empty values", {{"a", "", "and"}, {"b", "", "or"}}, false, "{}"},
      {"skipped middle lends its connector",
       {{"a", "x", "and"}, {"b", "", "or"}, {"a", "w", "and"}}, true, "{1, 2, 3, 9}"},
      {"unknown field and", {{"a", "x", "and"}, {"nofield", "q", "and"}}, true, "{}"},
      {"unknown field or", {{"a", "x", "or"}, {"nofield", "q", "and"}}, true, "{1, 2, 3}"},
      {"field and value in capitals", {{"A", "X", "and"}}, true, "{1, 2, 3}"},
  };
  CCatalogOwner owner(root());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new set for each case, because lookups add to the set they are given.
    CDocSet result;
    EXPECT_EQ(owner.EvaluateConditions(c.conditions, result), c.any);
    EXPECT_EQ(result.describe(), c.expected);
  }
}

// ---- The owner and its page cache -----------------------------------------------------

TEST_F(CatalogTest, PageCacheKeepsTheTopOfTheSearchTree) {
  // 30 keys k00..k29, two to a page: page p holds k(2p) and k(2p+1), 15 pages.
  CCatalogWriter writer({.pageSize = 24});
  ASSERT_TRUE(writer.AddField("code", "Choice"));
  char key[8];
  for (uint32_t i = 0; i < 30; ++i) {
    std::snprintf(key, sizeof key, "k%02u", i);
    ASSERT_TRUE(writer.AddValue("code", key, i));
  }
  Publish(writer);
  OpenedCatalog opened(index());
  CCatalogField* field = opened.catalog->FindField("code");
  // Two entries of 3 + 1 + 4 = 8 bytes and the 8 bytes of page head fill the 24 bytes exactly.
  ASSERT_EQ(field->pageCount, 15u);

  struct Case {
    uint32_t key;
    // A slot that holds no page yet has the number -1.
    std::array<int64_t, 4> slots;  // page numbers held by slots 0..3 afterwards
  };
  // The cases build on one another and must stay in this order. A search over pages 0 to 14 begins
  // at 7 and goes on to 3 or 11, so these three settle in slots 0 to 2, while deeper pages replace
  // each other in slot 3. Key 20 is on page 10, reached by way of 7, 11, 9 and 10: page 9 is read
  // into slot 3 and page 10 then takes its place.
  const Case kCases[] = {
      {0, {7, 3, -1, 0}},    // pages 7, 3, 1, 0: probes 2 and 3 share slot 3
      {28, {7, 3, 11, 14}},  // 7 cached; 11 takes the first empty slot; 13, 14 slot 3
      {6, {7, 3, 11, 14}},   // 7 and 3 from the cache, nothing read
      {14, {7, 3, 11, 14}},  // page 7 itself
      {20, {7, 3, 11, 10}},  // 7, 11 cached; 9 and 10 through slot 3
  };
  for (const Case& c : kCases) {
    std::snprintf(key, sizeof key, "k%02u", c.key);
    SCOPED_TRACE(key);
    CDocSet set;
    ASSERT_TRUE(opened.catalog->Lookup("code", key, set));
    EXPECT_EQ(set.describe(), Describe({c.key}));
    for (int i = 0; i < CCatalogField::kSlots; ++i)
      EXPECT_EQ(field->slots[i].page, c.slots[i]) << "slot " << i;
  }
}

TEST_F(CatalogTest, OwnerOpensOnFirstLookupAndKeepsWhatItOpened) {
  auto publish = [&](uint32_t doc) {
    CCatalogWriter writer;
    ASSERT_TRUE(writer.AddField("colour", "Choice"));
    ASSERT_TRUE(writer.AddValue("colour", "red", doc));
    Publish(writer);
  };
  publish(1);
  CCatalogOwner owner;
  // Setting the root opens nothing yet; the files are opened by the first lookup.
  owner.SetRoot(root());
  EXPECT_FALSE(owner.IsOpen());
  EXPECT_EQ(Find(owner, "colour", "red"), "{1}");
  EXPECT_TRUE(owner.IsOpen());

  publish(2);  // replaced on disk: the open owner keeps reading what it opened
  // A new root does not disturb an owner that is already open: it still answers {1}, where a
  // missing folder would give {}.
  owner.SetRoot("/nonexistent/");
  EXPECT_EQ(Find(owner, "colour", "red"), "{1}");
  // Shows that the second publish did reach the disk, so the {1} above really comes from the files
  // opened earlier.
  EXPECT_EQ(Find("colour", "red"), "{2}");
}

TEST_F(CatalogTest, MissingFilesMatchNothing) {
  CCatalogOwner nowhere((root_ / "no-site").string());
  EXPECT_EQ(Find(nowhere, "colour", "red"), "{}");
  CDocSet result;
  const std::vector<CFieldCondition> conditions = {{"colour", "red", "or"}, {"a", "x", "or"}};
  // True because the conditions have values; absent files count as lookups that succeed and find
  // nothing.
  EXPECT_TRUE(nowhere.EvaluateConditions(conditions, result));
  EXPECT_EQ(result.describe(), "{}");

  for (const char* missing : {"kavraf.dat", "kavraf.idx", "kavraf.wdf"}) {
    SCOPED_TRACE(missing);
    CCatalogWriter writer;
    ASSERT_TRUE(writer.AddField("colour", "Choice"));
    ASSERT_TRUE(writer.AddValue("colour", "red", 1));
    // Also puts back the file that the round before removed.
    Publish(writer);
    // Makes sure the site answered while it was whole, so that the empty answer below is due to
    // the removed file.
    ASSERT_EQ(Find("colour", "red"), "{1}");
    std::filesystem::remove(index() / missing);
    EXPECT_EQ(Find("colour", "red"), "{}");
  }
}

// ---- Hand-made and damaged files ------------------------------------------------------

// Two fields: "colour" (Choice) with blue {1, 2}, green {3}, red {4, 5} on one page of 64
// bytes, and "shape" (Text) with round {9}.
struct RawCatalog {
  // A length byte and six letters for each of the two strings: 1 + 6 + 1 + 6 = 14.
  static constexpr size_t kColourOffsetInDirectory = 14;  // after "colour" and "Choice"
  static constexpr size_t kPageCount = 0, kPageSize = 4;  // colour's block head
  static constexpr size_t kPage = 8;                       // colour's only page
  // The second word of a page head holds the offset of the page's last entry, counted from the
  // page's start.
  static constexpr size_t kLastEntry = kPage + 4;
  // Where each key's list position is stored in the pages file, and green's list.
  static constexpr size_t kBluePosition = kPage + 8 + 5, kGreenPosition = kPage + 17 + 6,
                          kRedPosition = kPage + 27 + 4, kRoundPosition = 72 + 8 + 8 + 6;
  // Blue's list comes first, a count and two documents, 12 bytes. Green's takes 8 more, so red's
  // begins at 20, and red's 12 bytes put round's at 32.
  static constexpr size_t kGreenList = 12;

  RawCatalog() {
    // Shape's block begins at 72, after colour's 8 bytes of block head and its one page of 64.
    directory = Bytes().str("colour").str("Choice").u32(0).str("shape").str("Text").u32(72)
                    .u8(0).data;
    Bytes page;
    // The entries begin at 8, at 8 + 4 + 5 = 17 and at 17 + 5 + 5 = 27, which is the last-entry
    // offset in the head. They have to be in key order for the binary search.
    page.u32(3).u32(27).key("blue", 0).key("green", kGreenList).key("red", 20);
    page.data.resize(64, '\0');
    pages = Bytes().u32(1).u32(64).raw(page.data)
                .u32(1).u32(32).u32(1).u32(8).key("round", 32).raw(std::string(14, '\0')).data;
    postings = Bytes().u32(2).u32(1).u32(2).u32(1).u32(3).u32(2).u32(4).u32(5)
                   .u32(1).u32(9).data;
  }
  void Set32(std::string& file, size_t at, uint32_t v) {
    // Overwrites in place, so the file keeps its length and the other offsets stay valid. The four
    // bytes must lie wholly inside the file.
    file.replace(at, 4, Bytes().u32(v).data);
  }

  std::string directory, pages, postings;
};

class DamagedCatalogTest : public CatalogTest {
 protected:
  // blue, green, red and round as a fresh owner finds them.
  std::string FindAll(const RawCatalog& raw) {
    WriteCatalog(raw.directory, raw.pages, raw.postings);
    // A fresh owner for each call, since one already open would go on reading the files of the
    // call before.
    CCatalogOwner owner(root());
    return Find(owner, "colour", "blue") + Find(owner, "colour", "green") +
           Find(owner, "colour", "red") + Find(owner, "shape", "r");
  }
};

constexpr const char* kIntact = "{1, 2}{3}{4, 5}{9}";
// Shape has a block of its own, so damage to colour's block must not take its answer away.
constexpr const char* kColourLost = "{}{}{}{9}";

TEST_F(DamagedCatalogTest, HandMadeFilesAreReadAsLaidOut) {
  EXPECT_EQ(FindAll(RawCatalog()), kIntact);
}

TEST_F(DamagedCatalogTest, RepeatsAndDisorderInAListAreDropped) {
  RawCatalog raw;
  // Every colour key names the list 7, 3, 7; round's list follows at 16.
  raw.postings = Bytes().u32(3).u32(7).u32(3).u32(7).u32(1).u32(9).data;
  for (size_t at : {RawCatalog::kBluePosition, RawCatalog::kGreenPosition,
                    RawCatalog::kRedPosition})
    raw.Set32(raw.pages, at, 0);
  // A count and three documents take 16 bytes, so round's list has moved here from 32.
  raw.Set32(raw.pages, RawCatalog::kRoundPosition, 16);
  EXPECT_EQ(FindAll(raw), "{3, 7}{3, 7}{3, 7}{9}");
}

TEST_F(DamagedCatalogTest, LaterDirectoryRecordOfTheSameNameWins) {
  RawCatalog raw;
  // colour again, now pointing at shape's block: its key round is found by "round" only
  raw.directory.pop_back();
  // The closing zero was taken off to append this record and is put back behind it, because a
  // directory without its end record yields no fields at all.
  raw.directory += Bytes().str("colour").str("Choice").u32(72).u8(0).data;
  WriteCatalog(raw.directory, raw.pages, raw.postings);
  EXPECT_EQ(Find("colour", "blue"), "{}");
  EXPECT_EQ(Find("colour", "round"), "{9}");
}

TEST_F(DamagedCatalogTest, EachDamageMatchesNothingWhereItLies) {
  using Mutation = std::function<void(RawCatalog&)>;
  struct Case {
    const char* name;
    Mutation damage;
    const char* expected;
  };
  using R = RawCatalog;
  // A directory that cannot be read to its end record loses all the answers, a bad block or page
  // of colour its three keys, and a bad list of green only green. Two pages of 64 would need 128
  // bytes where 104 follow the block head. A page size of 31 ends right after red's terminator (27
  // + 3 + 1), leaving no room for its list position.
  const Case kCases[] = {
      {"unread page word holds garbage",
       [](R& r) { r.Set32(r.pages, R::kPage, 0xDEADBEEF); }, kIntact},
      {"bytes after the end record", [](R& r) { r.directory += "\x06garbage"; }, kIntact},
      {"no end record", [](R& r) { r.directory.pop_back(); }, "{}{}{}{}"},
      {"name longer than the file",
       [](R& r) { r.directory = Bytes().u8(0xFF).u16(0xFFFF).u32(0xFFFFFFF0).data; },
       "{}{}{}{}"},
      {"two-byte length past the end",
       [](R& r) { r.directory = Bytes().u8(0xFF).u16(300).raw("colour").data; }, "{}{}{}{}"},
      {"UTF-16 text longer than the file",
       [](R& r) {
         // 0x80000001 units of two bytes come to 2 when the product is cut to 32 bits, which would
         // seem to fit. The length has to be refused before such a product is trusted.
         r.directory = Bytes().u8(0xFF).u16(0xFFFE).u8(0xFF).u16(0xFFFF).u32(0x80000001).data;
       },
       "{}{}{}{}"},
      {"block offset past the end",
       [](R& r) { r.Set32(r.directory, R::kColourOffsetInDirectory, 5000); }, kColourLost},
      {"page size 0", [](R& r) { r.Set32(r.pages, R::kPageSize, 0); }, kColourLost},
      {"page size smaller than its header",
       [](R& r) { r.Set32(r.pages, R::kPageSize, 4); }, kColourLost},
      {"page size larger than the file",
       [](R& r) { r.Set32(r.pages, R::kPageSize, uint32_t(r.pages.size())); }, kColourLost},
      {"page count larger than the file",
       [](R& r) { r.Set32(r.pages, R::kPageCount, 0xFFFFFFFF); }, kColourLost},
      {"one page more than the block holds",
       [](R& r) { r.Set32(r.pages, R::kPageCount, 2); }, kColourLost},
      {"last entry past the page",
       [](R& r) { r.Set32(r.pages, R::kLastEntry, 100); }, kColourLost},
      {"last entry inside the page head",
       [](R& r) { r.Set32(r.pages, R::kLastEntry, 4); }, kColourLost},
      {"keys without their terminator",
       [](R& r) {
         // Fills everything after the page head, so no terminator is left up to the page's end.
         // The last-entry offset is set to 8, a valid place, so that only the missing terminator
         // can be the reason for the empty answers.
         r.pages.replace(R::kPage + 8, 56, std::string(56, 'x'));
         r.Set32(r.pages, R::kLastEntry, 8);
       },
       kColourLost},
      {"last entry's list position cut off by the page end",
       [](R& r) { r.Set32(r.pages, R::kPageSize, 31); }, kColourLost},
      {"list position past the end",
       [](R& r) { r.Set32(r.pages, R::kGreenPosition, 1000); }, "{1, 2}{}{4, 5}{9}"},
      {"count larger than the file",
       [](R& r) { r.Set32(r.postings, R::kGreenList, 0xFFFFFFFF); }, "{1, 2}{}{4, 5}{9}"},
      {"long list cut short",
       [](R& r) { r.Set32(r.postings, R::kGreenList, 5000); }, "{1, 2}{}{4, 5}{9}"},
      {"list runs past the end",
       [](R& r) { r.Set32(r.postings, R::kGreenList, 100); }, "{1, 2}{}{4, 5}{9}"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so that damages do not add up.
    RawCatalog raw;
    c.damage(raw);
    EXPECT_EQ(FindAll(raw), c.expected);
  }
}

TEST_F(DamagedCatalogTest, EveryTruncationIsSafe) {
  const RawCatalog whole;
  // The end record is the last byte, so every shorter directory lacks it and no field is found.
  for (size_t cut = 0; cut < whole.directory.size(); ++cut) {
    RawCatalog raw;
    raw.directory.resize(cut);
    ASSERT_EQ(FindAll(raw), "{}{}{}{}") << "directory cut at " << cut;
  }
  for (size_t cut = 0; cut < whole.pages.size(); ++cut) {
    RawCatalog raw;
    raw.pages.resize(cut);
    // Colour's block is complete from 72 bytes on. Shape's page reaches to the very end of the
    // file, so every cut makes it incomplete, even one that takes only its padding.
    ASSERT_EQ(FindAll(raw), cut >= 72 ? "{1, 2}{3}{4, 5}{}" : "{}{}{}{}")
        << "pages cut at " << cut;
  }
  for (size_t cut = 0; cut < whole.postings.size(); ++cut) {
    RawCatalog raw;
    raw.postings.resize(cut);
    // A list is found only if it is there to its last number: blue's ends at 12, green's at 20 and
    // red's at 32. Round's ends with the file at 40, so no cut leaves it whole.
    std::string expected = std::string(cut >= 12 ? "{1, 2}" : "{}") + (cut >= 20 ? "{3}" : "{}") +
                           (cut >= 32 ? "{4, 5}" : "{}") + "{}";
    ASSERT_EQ(FindAll(raw), expected) << "postings cut at " << cut;
  }
}

}  // namespace
