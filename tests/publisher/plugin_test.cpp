// The plug-in object as the publisher drives it: its slots, the export, the texts it copies
// into buffers, the content types it indexes, the folder cleaning, document texts and the
// form pages.
#include "search/publisher/search_support.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "search/publisher/index_opt.h"
#include "search/publisher/publisher_plugin.h"
#include "search/resources/binary_resources.h"
#include "search/resources/string_table.h"
#include "search/viewer/search_app.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The slot a virtual operation occupies: in the Itanium C++ ABI a pointer to a virtual member
// function holds 1 + the byte offset of its entry in the table.
template <class Member>
long SlotOf(Member member) {
  // Mirrors the two machine words of a member function pointer, which the language gives no other
  // way to read. The size check below fails the build where the pointer has another size.
  struct Representation {
    uintptr_t pointer;
    ptrdiff_t adjustment;
  } parts;
  static_assert(sizeof member == sizeof parts);
  // Copying the bytes avoids reading the member pointer through an unrelated type, which the
  // aliasing rules forbid.
  std::memcpy(&parts, &member, sizeof parts);
  // With 8-byte pointers the third entry lies at offset 16 and is stored as 17, so (17 - 1) / 8
  // gives slot 2.
  return static_cast<long>((parts.pointer - 1) / sizeof(void*));
}

TEST(PublisherPluginTest, OperationsSitInTheirFixedSlots) {
  using P = IPublisherPlugin;
  // The order of this list is the expected layout: the position of each entry is the slot it must
  // have. Callers reach an operation by its offset, so a virtual function inserted or moved shifts
  // those behind it and breaks callers that were not rebuilt.
  const std::vector<std::pair<const char*, long>> slots = {
      {"GetRuntimeClass", SlotOf(&P::GetRuntimeClass)},
      {"Destroy", SlotOf(&P::Destroy)},
      {"Serialize", SlotOf(&P::Serialize)},
      {"AssertValid", SlotOf(&P::AssertValid)},
      {"Dump", SlotOf(&P::Dump)},
      {"GetName", SlotOf(&P::GetName)},
      {"GetId", SlotOf(&P::GetId)},
      {"BeginIndex", SlotOf(&P::BeginIndex)},
      {"AddDocument", SlotOf(&P::AddDocument)},
      {"EndIndex", SlotOf(&P::EndIndex)},
      {"CleanIndexFolder", SlotOf(&P::CleanIndexFolder)},
      {"ShowOptions", SlotOf(&P::ShowOptions)},
      {"CancelIndex", SlotOf(&P::CancelIndex)},
      {"QueryFeature", SlotOf(&P::QueryFeature)},
      {"ExtractText", SlotOf(&P::ExtractText)},
      {"IsHighlightingEnabled", SlotOf(&P::IsHighlightingEnabled)},
      {"IsIndexable", SlotOf(&P::IsIndexable)},
      {"IsAvailable", SlotOf(&P::IsAvailable)},
      {"GetEngineCredit", SlotOf(&P::GetEngineCredit)},
      {"GetEngineNotice", SlotOf(&P::GetEngineNotice)},
      {"GetDescription", SlotOf(&P::GetDescription)},
      {"WriteFormPage", SlotOf(&P::WriteFormPage)},
      {"WriteFormHead", SlotOf(&P::WriteFormHead)},
      {"WriteFormTail", SlotOf(&P::WriteFormTail)},
  };
  for (size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i].second, static_cast<long>(i)) << slots[i].first;
}

// The publisher's way in: load the library, look GetIndex up by name, call through the table.
TEST(PublisherPluginTest, GetIndexOfTheLoadedLibraryGivesTheApplicationsPlugin) {
  // RTLD_NOW resolves the functions the library needs at once, so a missing symbol fails here and
  // not at a later call. RTLD_LOCAL keeps its symbols from serving libraries loaded afterwards.
  void* library = dlopen(KAVRA_SEARCH_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  // dlsym returns an untyped address, so nothing checks that GetIndexFunction matches the exported
  // function; the two have to be kept in step by hand.
  auto getIndex = reinterpret_cast<GetIndexFunction>(dlsym(library, "GetIndex"));
  ASSERT_NE(getIndex, nullptr);
  IPublisherPlugin* plugin = getIndex();
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(getIndex(), plugin);  // one object for the library's lifetime
  EXPECT_STREQ(plugin->GetRuntimeClass()->m_lpszClassName, "CSearchSupport");
  char name[32];
  EXPECT_STREQ(plugin->GetName(name, sizeof name), "Advanced Search");
  EXPECT_STREQ(plugin->GetId(name, sizeof name), "qfind");
  EXPECT_TRUE(plugin->QueryFeature(0));
  EXPECT_TRUE(plugin->IsAvailable());
  // The code behind the plug-in's table belongs to the library, so every call through the pointer
  // has to come before this.
  dlclose(library);
}

// A text is copied whole only if it is shorter than size - 1; otherwise its first size - 2
// characters are kept. The name has 15 characters: at size 17, 15 < 16 keeps it whole, while at
// size 16, 15 < 15 fails and 14 remain.
TEST(PublisherPluginTest, TextsAreCutToTheBufferLessTwo) {
  CSearchSupport plugin;
  const struct {
    int size;
    const char* name;
  } kCases[] = {
      {8, "Advanc"},  // the first size - 2 characters
      {1, ""},
      {2, ""},
      {15, "Advanced Sear"},
      {16, "Advanced Searc"},  // 15 characters are not shorter than 16 - 1
      {17, "Advanced Search"},
      {100, "Advanced Search"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    // The four extra bytes act as a guard: the method is told the smaller size, so they must still
    // be x afterwards.
    std::string buffer(static_cast<size_t>(c.size) + 4, 'x');
    EXPECT_EQ(plugin.GetName(buffer.data(), c.size), buffer.data());
    EXPECT_STREQ(buffer.c_str(), c.name);
    EXPECT_EQ(buffer.substr(static_cast<size_t>(c.size)), "xxxx");  // nothing past the buffer
  }
  // A null buffer is handed back as null, and a size of 0 leaves the buffer alone, without even a
  // terminating NUL.
  EXPECT_EQ(plugin.GetName(nullptr, 10), nullptr);
  char untouched[4] = "abc";
  plugin.GetName(untouched, 0);
  EXPECT_STREQ(untouched, "abc");

  char credit[200], notice[200];
  plugin.GetEngineCredit(credit, sizeof credit);
  plugin.GetEngineNotice(notice, sizeof notice);
  EXPECT_STREQ(credit, notice);
  EXPECT_NE(std::string(credit).find("1997"), std::string::npos);
}

TEST(PublisherPluginTest, DescriptionAppendsItsSecondHalfOnlyWhenItFits) {
  CSearchSupport plugin;
  const std::string first = LoadResourceString(18);
  const std::string second = LoadResourceString(19);
  // The halves are joined with nothing between them, so the first has to end in its own blank.
  // These checks also stop the test if the two string numbers no longer name the halves.
  ASSERT_TRUE(first.ends_with("ASCII files "));
  ASSERT_TRUE(second.starts_with("using options"));
  const struct {
    size_t size;
    std::string expected;
  } kCases[] = {
      {first.size() + second.size() + 1, first + second},
      {first.size() + second.size(), first},  // the second half would lose its NUL
      {first.size() + 2, first},
      {first.size() + 1, first.substr(0, first.size() - 1)},  // not shorter than size - 1: cut
      {10, first.substr(0, 8)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    // The buffer has exactly the size passed in, so a write past it leaves the allocation, where a
    // memory checker can catch it.
    std::vector<char> buffer(c.size, 'x');
    plugin.GetDescription(buffer.data(), static_cast<int>(c.size));
    EXPECT_EQ(std::string(buffer.data()), c.expected);
  }
}

// Types are compared without regard to letter case, and a family matches only with its slash, so
// imagex/png passes. An empty or null type counts as indexable. PDF is refused here because PDF
// documents enter the index through the separate PDF step.
TEST(PublisherPluginTest, IsIndexableTurnsAwayMediaArchivesPdfAndStyles) {
  CSearchSupport plugin;
  const struct {
    const char* type;
    bool indexable;
  } kCases[] = {
      {"TEXT/HTML", true},        {"text/html", true},
      {"text/plain", true},       {"application/msword", true},
      {"application/vnd.ms-powerpoint", true}, {"", true},
      {"Image/GIF", false},       {"video/mp4", false},
      {"AUDIO/mpeg", false},      {"application/pdf", false},
      {"text/css", false},        {"Application/ZIP", false},
      {"application/x-javascript", false}, {"application/octet-stream", false},
      {"application/x-gzip", false}, {"application/futuresplash", false},
      {"imagex/png", true},       // only the "image/" family
  };
  for (const auto& c : kCases) EXPECT_EQ(plugin.IsIndexable(c.type) != 0, c.indexable) << c.type;
  EXPECT_TRUE(plugin.IsIndexable(nullptr));
}

TEST(PublisherPluginTest, CleanIndexFolderKeepsOptionsFilesHiddenNamesAndSubfolders) {
  testhost::TempDir dir;
  for (const char* name : {"a.opt", "B.OPT", "x.ix", "y", ".flintlock", "kavraf.dat", "sub/inner.ix"})
    dir.Write(std::string("index/") + name, "bytes");
  // The link itself is deleted although it points to a folder, but the cleaning must not go
  // through it: sub/inner.ix has to survive.
  fs::create_symlink(dir.File("index/sub"), dir.File("index/link-to-sub"));
  CSearchSupport plugin;
  EXPECT_EQ(plugin.CleanIndexFolder((dir.File("index") + "/").c_str()), 1);

  std::set<std::string> left;
  // The iterator does not follow directory links by default, so a link left behind would show up
  // as one extra name.
  for (const auto& entry : fs::recursive_directory_iterator(dir.File("index")))
    left.insert(fs::relative(entry.path(), dir.File("index")).string());
  EXPECT_EQ(left, (std::set<std::string>{"a.opt", "B.OPT", ".flintlock", "sub", "sub/inner.ix"}));
  EXPECT_FALSE(plugin.IsStarted());  // no engine needed

  // A folder that does not exist, or a null path, has nothing to clean and counts as success.
  EXPECT_EQ(plugin.CleanIndexFolder(dir.File("missing").c_str()), 1);
  EXPECT_EQ(plugin.CleanIndexFolder(nullptr), 1);
}

TEST(PublisherPluginTest, TidyTextLeavesSingleSpaces) {
  const struct {
    const char* in;
    const char* out;
  } kCases[] = {
      {" \t\r\n Kiwi\r\nfruit", "Kiwi fruit"},
      {"a\t\tb  c", "a b c"},
      {"end  \r\n", "end "},  // one trailing space can remain
      {"\n\n", ""},
      {"", ""},
      {"caf\xc3\xa9 cr\xc3\xa8me", "caf\xc3\xa9 cr\xc3\xa8me"},
  };
  for (const auto& c : kCases) {
    std::string text = c.in;
    // The text is tidied in place, hence the writable copy of the literal. The string object keeps
    // its old length, so the result is read up to its NUL. The accented case makes sure that bytes
    // above 127 are not taken for blanks.
    TidyText(text.data());
    EXPECT_STREQ(text.c_str(), c.out) << c.in;
  }
}

TEST(PublisherPluginTest, ExtractTextGivesTheTidiedTextCutToTheBuffer) {
  testhost::TempDir dir;
  std::string path = dir.Write("note.txt", "\r\n\r\n   Kiwi vines\tneed\r\n\r\na male   plant.\r\n");
  CSearchSupport plugin;
  char buffer[64];
  EXPECT_EQ(plugin.ExtractText(0, path.c_str(), buffer, sizeof buffer), buffer);
  EXPECT_STREQ(buffer, "Kiwi vines need a male plant. ");  // a single trailing space can remain
  // Extraction starts the engine by itself; no call to EnsureStarted is needed first.
  EXPECT_TRUE(plugin.IsStarted());

  // The text is cut before it is tidied: the leading line breaks take room.
  std::string small(12, 'x');
  // With size 10 the engine has 9 bytes: the eight characters of "Kiwi vin" and their NUL.
  plugin.ExtractText(0, dir.Write("plain.txt", "Kiwi vines").c_str(), small.data(), 10);
  EXPECT_STREQ(small.c_str(), "Kiwi vin");  // the engine writes at most size - 1 bytes
  EXPECT_EQ(small.substr(10), "xx");

  // Filling the buffer first makes the check of its last byte meaningful, as an earlier result
  // could have left a zero there.
  memset(buffer, 'x', sizeof buffer);
  plugin.ExtractText(0, dir.File("missing.txt").c_str(), buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(buffer[sizeof buffer - 1], '\0');  // the whole buffer is zeroed
}

// Collects what is written in memory and counts the calls, so a form sent in several pieces is
// noticed even when the joined text is right.
struct StringFile final : CFile {
  void Write(const void* buffer, uint32_t count) override {
    text.append(static_cast<const char*>(buffer), count);
    ++writes;
  }
  std::string text;
  int writes = 0;
};

TEST(PublisherPluginTest, FormPagesAreWrittenByteForByteInOneWrite) {
  const fs::path forms = fs::path(KAVRA_SOURCE_DIR) / "search/resources/forms";
  CSearchSupport plugin;
  const struct {
    int (CSearchSupport::*write)(CFile*);
    const char* file;
  } kCases[] = {
      {&CSearchSupport::WriteFormPage, "form_page.htm"},
      {&CSearchSupport::WriteFormHead, "form_head.htm"},
      {&CSearchSupport::WriteFormTail, "form_tail.htm"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    StringFile out;
    EXPECT_EQ((plugin.*c.write)(&out), 1);
    EXPECT_EQ(out.writes, 1);
    EXPECT_EQ(out.text, testhost::ReadFile((forms / c.file).string()));
    EXPECT_EQ((plugin.*c.write)(nullptr), 0);
  }
  // A lookup that finds nothing gives an empty optional, which callers can tell from a resource
  // without content.
  EXPECT_FALSE(LoadBinaryResource(133).has_value());
  EXPECT_FALSE(LoadBinaryResource(132, "HTML").has_value());
}

TEST(PublisherPluginTest, HighlightingFollowsTheSitesOptionsFile) {
  testhost::TempDir dir;
  CSearchSupport plugin;
  // Without an options file the answer is off. The same plug-in object must answer 1 once the file
  // is saved, so an earlier answer may not be kept.
  EXPECT_EQ(plugin.IsHighlightingEnabled(dir.path().c_str()), 0);  // defaults: off
  CIndexOpt options;
  options.highlightHits = 1;
  ASSERT_TRUE(options.Save(dir.File("qfind.opt")));
  EXPECT_EQ(plugin.IsHighlightingEnabled(dir.path().c_str()), 1);
  EXPECT_EQ(plugin.IsHighlightingEnabled((dir.path() + "/").c_str()), 1);
}

TEST(PublisherPluginTest, StartsTheEngineWithAPrivateFolderAndRemovesItWhenDeleted) {
  testhost::TempDir dir;
  std::string work;
  {
    // The inner block ends the plug-in's life before that of the temporary folder, so the last
    // check sees what the plug-in removed and not what the folder's own cleanup did.
    CSearchSupport plugin;
    EXPECT_TRUE(plugin.GetWorkFolder().empty());
    ASSERT_EQ(plugin.EnsureStarted(), 1);
    work = plugin.GetWorkFolder();
    EXPECT_EQ(work, dir.File("kvrsrch0"));
    EXPECT_TRUE(fs::is_directory(work));
    // Starting again succeeds and keeps the first folder; a second one would leave the earlier
    // path out of date.
    EXPECT_EQ(plugin.EnsureStarted(), 1);
    EXPECT_EQ(plugin.GetWorkFolder(), work);
  }
  EXPECT_FALSE(fs::exists(work));
}

// Only a dot inside the last path component, and not at its start, begins an extension. The dot in
// .local therefore stays, and .hidden gets .hlp appended instead of being replaced. An empty
// program path gives an empty help path, not a bare extension.
TEST(SearchAppTest, HelpFileIsTheProgramPathWithTheExtensionHlp) {
  const struct {
    const char* program;
    const char* help;
  } kCases[] = {
      {"/opt/kavra/bin/kavra-viewer", "/opt/kavra/bin/kavra-viewer.hlp"},
      {"/opt/kavra/viewer.exe", "/opt/kavra/viewer.hlp"},
      {"/home/u/.local/bin/viewer", "/home/u/.local/bin/viewer.hlp"},
      {"/opt/.hidden", "/opt/.hidden.hlp"},
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(CSearchApp::HelpFileFor(c.program), c.help) << c.program;
  EXPECT_EQ(AfxGetSearchApp().GetRegistryKey(), "Brindlecove");
  EXPECT_EQ(AfxGetSearchApp().GetProfileName(), "Kavra Publisher");
  EXPECT_NE(GetIndex(), nullptr);
}

}  // namespace
