// The sample source site in examples/site: its fields, its links and its generated documents.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <poppler/cpp/poppler-document.h>
#include <pugixml.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/sitecontent/html_scan.h"

namespace fs = std::filesystem;
using sitecontent::IsValidUtf8;
using sitecontent::ReadFile;
using sitecontent::ScanTags;
using sitecontent::Tag;

namespace {

const fs::path kSite = fs::path(KAVRA_SOURCE_DIR) / "examples/site";

// Paths of the site's files relative to its folder, sorted.
std::vector<std::string> SiteFiles(const std::string& extension = "") {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(kSite)) {
    // The extension is given with its dot, ".html", as path::extension() returns it; an empty one
    // takes all regular files.
    if (entry.is_regular_file() && (extension.empty() || entry.path().extension() == extension)) {
      // Forward slashes on any platform, so that the results can be compared with links and with
      // prefixes such as "images/".
      files.push_back(fs::relative(entry.path(), kSite).generic_string());
    }
  }
  // Directory iteration has no defined order; sorting makes the tests report in the same order
  // from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<Tag> PageTags(const std::string& relative) { return ScanTags(ReadFile((kSite / relative).string())); }

std::map<std::string, std::string> MetaFields(const std::vector<Tag>& tags) {
  std::map<std::string, std::string> fields;
  for (const Tag& tag : tags) {
    // Names are kept in the spelling of the page, so "Author" and "author" are different fields.
    // If a name occurs twice, the later tag wins; a missing content reads as empty.
    if (tag.name == "meta" && tag.has("name")) fields[*tag.attr("name")] = tag.attr("content").value_or("");
  }
  return fields;
}

nlohmann::json FieldsFile() { return nlohmann::json::parse(ReadFile((kSite / "kavra-fields.json").string())); }

TEST(SampleSite, FieldsFileDeclaresAuthorTypeAndYear) {
  // Both sides are compared as parsed values: spacing and the order of keys in an object do not
  // matter, while the order of the fields and of the choices does.
  EXPECT_EQ(FieldsFile(), nlohmann::json::parse(R"({"fields": [
      {"name": "Author", "type": "Text"},
      {"name": "Type", "type": "Choice", "values": ["Fruit", "Vegetable"]},
      {"name": "Year", "type": "Text"}]})"));
}

TEST(SampleSite, EveryPageCarriesItsFieldsAndDeclaresItsEncoding) {
  std::set<std::string> types;
  // Held in a variable because the loop below runs over a part of it; a temporary would be gone
  // before the first round. Index 1 is the Type field, an order the test above pins down.
  const nlohmann::json fields_file = FieldsFile();
  for (const auto& value : fields_file["fields"][1]["values"]) types.insert(value.get<std::string>());
  std::set<std::string> charsets_seen, types_seen;
  for (const std::string& page : SiteFiles(".html")) {
    SCOPED_TRACE(page);
    std::string bytes = ReadFile((kSite / page).string());
    std::vector<Tag> tags = ScanTags(bytes);
    std::string charset;
    for (const Tag& tag : tags) {
      // A page without this tag leaves charset empty and then fails the comparison with
      // windows-1252 below.
      if (tag.name == "meta" && tag.has("charset")) charset = *tag.attr("charset");
    }
    charsets_seen.insert(charset);
    if (charset == "utf-8") {
      EXPECT_TRUE(IsValidUtf8(bytes));
    } else {
      // A page that says Windows-1252 must really be written in it, accents included.
      EXPECT_EQ(charset, "windows-1252");
      // A page in pure ASCII would be valid UTF-8 and fail here, so each windows-1252 page needs
      // at least one accented character to prove its encoding.
      EXPECT_FALSE(IsValidUtf8(bytes));
    }
    auto title = std::find_if(tags.begin(), tags.end(), [](const Tag& tag) { return tag.name == "title"; });
    ASSERT_NE(title, tags.end());
    EXPECT_FALSE(title->text_after.empty());
    auto fields = MetaFields(tags);
    // Indexing the map adds an empty entry for a missing name, so an absent field and an empty one
    // fail alike.
    EXPECT_FALSE(fields["Author"].empty());
    EXPECT_TRUE(types.count(fields["Type"])) << fields["Type"];
    // regex_match covers the whole value: "2001" passes, "1850" and "2001a" do not.
    EXPECT_TRUE(std::regex_match(fields["Year"], std::regex("(19|20)[0-9]{2}"))) << fields["Year"];
    types_seen.insert(fields["Type"]);
  }
  // Collected over the whole site: both encodings must occur, and the types in use must be exactly
  // the declared choices, so a choice no page uses fails too.
  EXPECT_EQ(charsets_seen, (std::set<std::string>{"utf-8", "windows-1252"}));
  EXPECT_EQ(types_seen, types);
}

// Where a link of a page leads: the site-relative path and the fragment; external links and
// mail addresses give nothing.
struct Target {
  // The path is written like the entries of SiteFiles, so it can be looked up among them directly;
  // an empty fragment means the link names no anchor.
  std::string path, fragment;
};
std::optional<Target> Resolve(const std::string& page, const std::string& ref) {
  // A lower-case scheme such as "https:" or "mailto:" at the start marks a link that leaves the
  // site.
  if (std::regex_search(ref, std::regex("^[a-z]+:"))) return std::nullopt;
  std::size_t hash = ref.find('#');
  std::string path = ref.substr(0, hash);
  std::string fragment = hash == std::string::npos ? "" : ref.substr(hash + 1);
  // A link like "#top" stays on the page it stands on.
  if (path.empty()) return Target{page, fragment};
  // Worked out on the text alone, without touching the disk: "../images/a.png" on
  // "fruit/kiwi.html" becomes "images/a.png". A link starting with a slash replaces the folder,
  // keeps its slash and so matches no relative path.
  fs::path resolved = (fs::path(page).parent_path() / path).lexically_normal();
  return Target{resolved.generic_string(), fragment};
}

std::vector<std::string> References(const std::vector<Tag>& tags) {
  std::vector<std::string> refs;
  for (const Tag& tag : tags) {
    for (const char* key : {"href", "src"}) {
      if (auto ref = tag.attr(key)) refs.push_back(*ref);
    }
  }
  return refs;
}

TEST(SampleSite, RelativeLinksReachFilesAndAnchorsOfTheSite) {
  const auto files = SiteFiles();
  // A set, since it is asked once for every link of every page.
  const std::set<std::string> known(files.begin(), files.end());
  for (const std::string& page : SiteFiles(".html")) {
    SCOPED_TRACE(page);
    for (const std::string& ref : References(PageTags(page))) {
      SCOPED_TRACE(ref);
      // The search pages the publisher adds at the top of the site.
      if (ref == "/search.htm" || ref == "/advanced.htm") continue;
      auto target = Resolve(page, ref);
      if (!target) continue;
      // Also makes sure that the file exists before PageTags reads it for the fragment check.
      ASSERT_TRUE(known.count(target->path));
      if (target->fragment.empty()) continue;
      bool found = false;
      // The target is scanned afresh for its ids. A tag without an id never equals the fragment,
      // because an empty optional differs from any string.
      for (const Tag& tag : PageTags(target->path)) found = found || tag.attr("id") == target->fragment;
      EXPECT_TRUE(found);
    }
  }
}

TEST(SampleSite, HomePageListsEveryDocument) {
  std::set<std::string> listed;
  for (const std::string& ref : References(PageTags("index.html"))) {
    // The fragment is dropped, so a link to an anchor inside a document counts as listing it.
    if (auto target = Resolve("index.html", ref)) listed.insert(target->path);
  }
  for (const std::string& file : SiteFiles()) {
    // Files that support the pages rather than being documents need no link. Any new file outside
    // this list must be linked from index.html itself; a link from another page is not enough.
    bool page_furniture = file == "index.html" || file == "kavra-fields.json" || file == "handbook.css" ||
                          file.rfind("images/", 0) == 0;
    if (!page_furniture) {
      EXPECT_TRUE(listed.count(file)) << file;
    }
  }
}

TEST(SampleSite, FilesStaySmall) {
  // The limit is 204800 bytes, and a file of exactly that size already fails.
  for (const std::string& file : SiteFiles()) EXPECT_LT(fs::file_size(kSite / file), 200u * 1024) << file;
}

// Reads one entry of a zip archive into memory. Any failure gives an empty string, which the
// callers' comparisons then report as a missing value.
std::string ZipEntry(const fs::path& archive, const char* name) {
  int error = 0;
  // zip_discard frees the archive without writing anything back, which suits a handle opened only
  // for reading, and runs on each way out.
  std::unique_ptr<zip_t, decltype(&zip_discard)> zip(zip_open(archive.c_str(), ZIP_RDONLY, &error), zip_discard);
  if (!zip) return "";
  zip_stat_t stat;
  if (zip_stat(zip.get(), name, 0, &stat) != 0) return "";
  std::string data(stat.size, '\0');
  zip_file_t* file = zip_fopen(zip.get(), name, 0);
  if (!file) return "";
  zip_int64_t read = zip_fread(file, data.data(), data.size());
  zip_fclose(file);
  // A short read or the -1 of an error counts as failure, so a partly filled buffer is never
  // returned.
  return read == static_cast<zip_int64_t>(data.size()) ? data : "";
}

std::string XmlText(const std::string& xml, const char* xpath) {
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size())) return "";
  // When nothing matches, pugixml gives an empty node whose text is "", so no separate check is
  // needed. Of several matches only the first counts.
  return doc.select_node(xpath).node().text().get();
}

struct DocumentFields {
  std::string author, type, year;
};

// Office files are zip archives: the author is in the core properties, while the site's own fields
// are custom properties in a second part.
DocumentFields OfficeFields(const fs::path& path) {
  std::string core = ZipEntry(path, "docProps/core.xml");
  std::string custom = ZipEntry(path, "docProps/custom.xml");
  auto property = [&](const char* name) {
    return XmlText(custom, ("//*[local-name()='property'][@name='" + std::string(name) + "']/*").c_str());
  };
  return {XmlText(core, "//*[local-name()='creator']"), property("Type"), property("Year")};
}

DocumentFields PdfFields(const fs::path& path, int* pages) {
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path.string()));
  // A file that cannot be loaded leaves *pages as the caller set it and gives empty fields.
  if (!doc) return {};
  *pages = doc->pages();
  auto info = [&](const char* key) {
    // Converted to UTF-8 so that accented names compare equal to the literals in the test.
    poppler::byte_array utf8 = doc->info_key(key).to_utf8();
    return std::string(utf8.begin(), utf8.end());
  };
  return {info("Author"), info("Type"), info("Year")};
}

TEST(SampleSite, GeneratedDocumentsCarryTheirFields) {
  struct Case {
    const char* file;
    DocumentFields expected;
  };
  const Case kCases[] = {
      {"documents/orchard-planning.docx", {"Jonas Müller", "Fruit", "2001"}},
      {"documents/kiwi-talk.pptx", {"Tomás Ferreira", "Fruit", "2002"}},
      {"documents/greenhouse-report.pdf", {"Tomás Ferreira", "Fruit", "2003"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    fs::path path = kSite / c.file;
    // Starts at 0 so that a PDF that did not load fails the page count as well.
    int pages = 0;
    DocumentFields got = path.extension() == ".pdf" ? PdfFields(path, &pages) : OfficeFields(path);
    EXPECT_EQ(got.author, c.expected.author);
    EXPECT_EQ(got.type, c.expected.type);
    EXPECT_EQ(got.year, c.expected.year);
    if (path.extension() == ".pdf") {
      EXPECT_GE(pages, 2);
    }
  }
  // The talk has speaker notes as well as slides.
  std::string notes = ZipEntry(kSite / "documents/kiwi-talk.pptx", "ppt/notesSlides/notesSlide3.xml");
  // The search runs over the raw XML, so the words must stand together in one text run, with no
  // tags between them. A missing entry gives an empty string and fails too.
  EXPECT_NE(notes.find("two males"), std::string::npos);
}

}  // namespace
