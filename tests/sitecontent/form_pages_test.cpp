// The search form pages the plug-in writes onto a site, the help page and the images they use.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/sitecontent/html_scan.h"

namespace fs = std::filesystem;
using sitecontent::ReadFile;
using sitecontent::ScanTags;
using sitecontent::Tag;

namespace {

// KAVRA_SOURCE_DIR has to be a string literal supplied by the build. Both folders are then read
// straight from the source tree, so the tests see the pages and images as they are stored there,
// not an installed copy.
const fs::path kForms = fs::path(KAVRA_SOURCE_DIR) / "search/resources/forms";
const fs::path kSite = fs::path(KAVRA_SOURCE_DIR) / "search/resources/site";

// What a result link must carry to the highlighting filter once the block is enabled.
const std::string kPrefix =
    R"(<a name="hit%%ThisHit%%"></a><a href="#hit%%PrevHit%%"><img src="/program/search/win32/hit1.gif" )"
    R"(align="middle" border="0" style="vertical-align:middle;margin:0 2px" alt="Previous hit"></a>)"
    R"(<b style="color:#FF0000">)";
// Closes the <b> that kPrefix opens, so the two only make balanced mark-up as a pair. Adjacent raw
// literals join with nothing between them, which is why the space that separates two attributes
// stands inside the first piece.
const std::string kSuffix =
    R"(</b><a href="#hit%%NextHit%%"><img src="/program/search/win32/hit2.gif" align="middle" border="0" )"
    R"(style="vertical-align:middle;margin:0 2px" alt="Next hit"></a>)";

// ReadFile throws when the file cannot be opened, so a missing page ends the test with an error
// instead of being compared as an empty string.
std::string Form(const char* name) { return ReadFile((kForms / name).string()); }

// The publisher's way of switching the hit mark-up on: drop the comment lines that stand
// between the two marker lines.
std::string EnableHighlighting(const std::string& html) {
  std::string out;
  bool inside = false;
  std::size_t start = 0;
  while (start < html.size()) {
    std::size_t end = html.find('\n', start);
    // The newline belongs to the line it ends, so kept lines are copied with their line endings
    // unchanged. For "a\nb" the pieces are "a\n" (end 2) and "b" (end 3, the size), and the loop
    // stops there.
    end = end == std::string::npos ? html.size() : end + 1;
    std::string line = html.substr(start, end - start);
    // Indentation and the line ending, a carriage return included, are stripped for the comparison
    // only; the untrimmed line is what gets copied.
    std::string bare = std::regex_replace(line, std::regex(R"(^\s+|\s+$)"), "");
    if (bare == "<!-- lmfilter begin -->") inside = true;
    if (bare == "<!-- lmfilter end -->") inside = false;
    // Only a line that is nothing but "<!--" or "-->" is dropped, and only between the markers.
    // The marker lines are complete comments in themselves and stay in the output, where ScanTags
    // skips them.
    if (!(inside && (bare == "<!--" || bare == "-->"))) out += line;
    start = end;
  }
  return out;
}

// One line per form element, in document order, e.g. "hidden pos=0" or "option 30 selected".
std::vector<std::string> DescribeForm(const std::vector<Tag>& tags) {
  // Reduces a page to the part that decides what is submitted, so that two forms can be compared
  // as plain lists of strings. Tags other than those named in the branches add no line; a closing
  // tag arrives under a name such as "/select" and is passed over too, except "/form".
  std::vector<std::string> out;
  for (const Tag& tag : tags) {
    std::string line;
    if (tag.name == "form") {
      // A missing method reads as "get", the HTML default, while a missing name shows up as "?" so
      // that it stands out in a failed comparison.
      line = "form " + tag.attr("name").value_or("?") + " " + tag.attr("method").value_or("get") + " " +
             tag.attr("action").value_or("");
    } else if (tag.name == "/form") {
      line = "/form";
    } else if (tag.name == "input") {
      // HTML treats an input without a type as a text field, so both spellings give the same line.
      std::string type = tag.attr("type").value_or("text");
      line = type;
      // A named input gives "hidden pos=0", or just "text q" when it has no value. Without a name
      // nothing is sent, and the value is only the caption, as in "submit value=Search".
      if (auto name = tag.attr("name")) {
        line += " " + *name;
        if (auto value = tag.attr("value")) line += "=" + *value;
      } else if (auto value = tag.attr("value")) {
        line += " value=" + *value;
      }
      if (auto size = tag.attr("size")) line += " size=" + *size;
      if (tag.has("checked")) line += " checked";
      // The caption of a radio button is the text behind it up to the next tag, so "radio
      // natural=0 checked Structured search" pins the setting and its wording together.
      if (type == "radio") line += " " + tag.text_after;
    } else if (tag.name == "select") {
      line = "select " + tag.attr("name").value_or("?") + (tag.has("multiple") ? " multiple" : "");
    } else if (tag.name == "option") {
      // An option without a value attribute submits its text, hence the fallback to text_after.
      line = "option " + tag.attr("value").value_or(tag.text_after) + (tag.has("selected") ? " selected" : "");
    } else {
      continue;
    }
    out.push_back(line);
  }
  return out;
}

// Returns the first match in document order, or null. With an empty key the tag name alone
// decides. The pointer leads into the caller's vector, so that vector must be a named object that
// outlives it and is not changed meanwhile.
const Tag* Find(const std::vector<Tag>& tags, const std::string& name, const std::string& key = "",
                const std::string& value = "") {
  for (const Tag& tag : tags) {
    // An absent attribute compares unequal to any string, even the empty one, so a tag lacking the
    // key is never taken for a match.
    if (tag.name == name && (key.empty() || tag.attr(key) == value)) return &tag;
  }
  return nullptr;
}

// The lines DescribeForm must give, in this exact order. There is no closing "/form": the first
// half of a split page leaves the form open, and kCount, which ends the second half, carries it.
const std::vector<std::string> kFreeText = {
    "form SearchDll post search.dll?SearchEx",
    "text q size=30",
    "submit value=Search",
    "hidden pos=0",
    "hidden searchbutton=1",
    "hidden number=1",
    "hidden size=0",
    "hidden abstract=1",
    "hidden abstractlen=260",
    "hidden relevance=1",
    "hidden multiline=0",
    "hidden space=0",
    "radio natural=0 checked Structured search",
    "radio natural=1 Natural language search",
};
const std::vector<std::string> kCount = {
    "select num", "option 10", "option 25", "option 30 selected", "option 50", "option 100", "/form",
};

// The first list is taken by value, so the shared constants passed in stay as they are.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The first half asks for no abstract where the full page does; apart from that one line its
// fields are those of kFreeText.
std::vector<std::string> WithAbstractOff(std::vector<std::string> lines) {
  for (std::string& line : lines) {
    if (line == "hidden abstract=1") line = "hidden abstract=0";
  }
  return lines;
}

// An empty key drops the attribute condition, so {"title", "", "", "Kavra Search"} checks the
// first title tag whatever its attributes.
struct TextCase {
  std::string tag, key, value, text;  // the first <tag key="value"> is followed by text
};

// What one page file must contain. has_body is false for a fragment that is only the lower part of
// a page, and the test then insists that no body tag is there.
struct PageCase {
  const char* file;
  std::vector<std::string> form;
  std::vector<TextCase> texts;
  bool has_body;
};

// Built from kFreeText and kCount during static initialisation, which runs in order of definition
// within a source file. Those two must therefore stay above this table.
const std::vector<PageCase> kPages = {
    {"form_page.htm",
     Concat(kFreeText, kCount),
     {{"title", "", "", "Kavra Search"},
      {"h1", "", "", "Kavra Search"},
      {"label", "for", "q", "Search:"},
      {"label", "for", "num", "How many search results do you want listed?"},
      {"a", "href", "hint.htm", "Help On Search"}},
     true},
    {"form_head.htm",
     WithAbstractOff(kFreeText),
     {{"title", "", "", "Kavra Search"},
      {"h1", "", "", "Kavra Search"},
      {"label", "for", "q", "Free Text Search (optional)"}},
     true},
    {"form_tail.htm",
     kCount,
     {{"label", "for", "num", "How many search results do you want listed?"},
      {"a", "href", "hint.htm", "Help On Search"}},
     false},
};

TEST(FormPages, CarryTheRequestFieldsAndTexts) {
  for (const PageCase& page : kPages) {
    SCOPED_TRACE(page.file);
    std::vector<Tag> tags = ScanTags(Form(page.file));
    EXPECT_EQ(DescribeForm(tags), page.form);
    for (const TextCase& text : page.texts) {
      SCOPED_TRACE(text.tag + " " + text.value);
      const Tag* tag = Find(tags, text.tag, text.key, text.value);
      // The assertion guards the dereference below. It leaves the whole test, so the pages after a
      // failing one are not looked at in that run.
      ASSERT_NE(tag, nullptr);
      EXPECT_EQ(tag->text_after, text.text);
    }
    const Tag* body = Find(tags, "body");
    // Works in both directions: a full page without a body fails, and so does a fragment that has
    // gained one.
    ASSERT_EQ(body != nullptr, page.has_body);
    if (body) {
      EXPECT_NE(Find(tags, "img", "src", "sbanner.jpg"), nullptr);
      // The cursor waits in the query box when the page opens.
      std::string onload = body->attr("onload").value_or("");
      EXPECT_NE(onload.find("SearchDll"), std::string::npos) << onload;
      EXPECT_NE(onload.find(".q.focus()"), std::string::npos) << onload;
    }
  }
}

// Someone may put field controls between the two halves, so these must stay in step with the full
// page. The comparison is byte for byte, white space included: an edit to one file has to be
// repeated in the other, apart from the two differences swapped below.
TEST(FormPages, HalvesAroundFieldControlsMakeTheFullPage) {
  std::string joined = Form("form_head.htm") + Form("form_tail.htm");
  std::string page = Form("form_page.htm");
  // Replaces the first occurrence only. ASSERT_NE needs a function returning void and leaves just
  // this lambda, so after a missing text the final comparison still runs.
  auto swap_once = [](std::string& text, const std::string& from, const std::string& to) {
    std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  swap_once(joined, "Free Text Search (optional)", "Search:");
  swap_once(joined, R"(name="abstract" value="0")", R"(name="abstract" value="1")");
  EXPECT_EQ(joined, page);
}

TEST(FormPages, HighlightingBlockEnablesTheHitMarkup) {
  for (const char* file : {"form_page.htm", "form_head.htm"}) {
    SCOPED_TRACE(file);
    std::string html = Form(file);
    // Left alone, the block sends nothing: result links carry no mark-up.
    for (const Tag& tag : ScanTags(html)) {
      // rfind with position 0 can match only at the start, so it yields 0 for "lmfilter_prefix"
      // and npos for any name that begins otherwise or is absent.
      EXPECT_EQ(tag.attr("name").value_or("").rfind("lmfilter_", 0), std::string::npos);
    }
    // Must stay a named variable: prefix and suffix below point into it.
    std::vector<Tag> tags = ScanTags(EnableHighlighting(html));
    const Tag* prefix = Find(tags, "input", "name", "lmfilter_prefix");
    const Tag* suffix = Find(tags, "input", "name", "lmfilter_suffix");
    ASSERT_NE(prefix, nullptr);
    ASSERT_NE(suffix, nullptr);
    EXPECT_EQ(prefix->attr("type"), "hidden");
    EXPECT_EQ(suffix->attr("type"), "hidden");
    // The attribute value has been entity-decoded by the scanner, so it is compared with the
    // mark-up as the browser would submit it, not as it is escaped in the page.
    EXPECT_EQ(prefix->attr("value"), kPrefix);
    EXPECT_EQ(suffix->attr("value"), kSuffix);
    // Inside the form, before the kind-of-search radios.
    std::vector<std::string> form = DescribeForm(tags);
    // Gives the index of the first line with this beginning, or form.size() if there is none. An
    // absent suffix line would thus rank behind the radios and fail the first comparison.
    auto at = [&](const std::string& prefix_of_line) {
      for (std::size_t i = 0; i < form.size(); ++i) {
        if (form[i].rfind(prefix_of_line, 0) == 0) return i;
      }
      return form.size();
    };
    EXPECT_LT(at("hidden lmfilter_suffix="), at("radio natural=0"));
    EXPECT_GT(at("hidden lmfilter_prefix="), at("form SearchDll"));
  }
}

TEST(FormPages, HitMarkupSurvivesTheWayToTheFilter) {
  // The filter URL-decodes the whole link before it cuts the values out at '&' and turns '+'
  // into spaces, then decodes the mark-up a second time.
  for (const std::string& markup : {kPrefix, kSuffix}) {
    SCOPED_TRACE(markup);
    EXPECT_EQ(markup.find('&'), std::string::npos);
    EXPECT_EQ(markup.find('+'), std::string::npos);
    // A percent sign followed by two hex digits would be turned into one character on the way.
    // "%%PrevHit%%" passes because P is no hex digit; a placeholder such as "%%Added%%" would not,
    // since "%Ad" reads as an escape.
    EXPECT_FALSE(std::regex_search(markup, std::regex("%[0-9A-Fa-f]{2}")));
  }
}

// Width and height of a JPEG or GIF file, or nothing when the bytes are not of that format.
std::optional<std::pair<int, int>> ImageSize(const fs::path& path) {
  std::string bytes = ReadFile(path.string());
  // Reading past the end gives 0, so a truncated file fails the signature tests instead of being
  // read out of bounds. The cast keeps bytes from 0x80 up positive; without it 0xFF would compare
  // as -1 where char is signed.
  auto byte = [&](std::size_t i) { return i < bytes.size() ? static_cast<std::uint8_t>(bytes[i]) : 0; };
  if (path.extension() == ".gif") {
    if (bytes.rfind("GIF89a", 0) != 0 && bytes.rfind("GIF87a", 0) != 0) return std::nullopt;
    // GIF stores width and then height in two bytes each, low byte first: 0x68 0x01 at offset 6 is
    // 0x0168, a width of 360.
    return std::pair(byte(6) | byte(7) << 8, byte(8) | byte(9) << 8);
  }
  if (byte(0) != 0xFF || byte(1) != 0xD8) return std::nullopt;
  // Walks from segment to segment, with i on the 0xFF that starts each marker. The bound keeps the
  // size bytes, up to i + 8, inside the file.
  for (std::size_t i = 2; i + 9 < bytes.size();) {
    if (byte(i) != 0xFF) return std::nullopt;
    std::uint8_t marker = byte(i + 1);
    // Frame headers use the markers 0xC0 to 0xCF, except for three in that range which mean
    // something else: Huffman tables (C4), a reserved code (C8) and arithmetic coding conditions
    // (CC).
    bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    // JPEG stores the high byte first and the height ahead of the width, so the two are swapped
    // here to return width first, as for GIF.
    if (frame) return std::pair(byte(i + 7) << 8 | byte(i + 8), byte(i + 5) << 8 | byte(i + 6));
    // The segment length counts its own two bytes but not the two of the marker. A length of
    // 0x0010 at i = 2 leads to 2 + 2 + 16 = 20.
    i += 2 + (byte(i + 2) << 8 | byte(i + 3));
  }
  return std::nullopt;
}

TEST(SiteAssets, ImagesAreWhatTheirNamesSay) {
  for (const char* name : {"sbanner.jpg", "search.jpg", "prev.jpg", "next.jpg", "program/search/win32/hit1.gif",
                           "program/search/win32/hit2.gif"}) {
    SCOPED_TRACE(name);
    auto size = ImageSize(kSite / name);
    ASSERT_TRUE(size.has_value());
    EXPECT_GT(size->first, 0);
    EXPECT_GT(size->second, 0);
  }
  // The pages reserve 360x96 for the banner; another shape would be squashed.
  auto banner = ImageSize(kSite / "sbanner.jpg");
  ASSERT_TRUE(banner.has_value());
  // Multiplying crosswise compares the proportions in whole numbers, without rounding. A banner of
  // 720x192 passes as well, since 720 * 96 and 192 * 360 are both 69120.
  EXPECT_EQ(banner->first * 96, banner->second * 360);
  // The arrows stand in a line of text.
  for (const char* arrow : {"hit1.gif", "hit2.gif"}) {
    auto size = ImageSize(kSite / "program/search/win32" / arrow);
    ASSERT_TRUE(size.has_value());
    EXPECT_LE(size->second, 16) << arrow;
  }
}

TEST(SiteAssets, PagesReferenceOnlyWhatTheSiteHas) {
  // search.htm and advanced.htm are written by the publisher beside these files.
  const std::set<std::string> kWrittenByPublisher = {"search.htm", "advanced.htm"};
  // The two halves are checked as one text because ids are collected per entry: a "#" link in one
  // half may lead to an id in the other.
  const std::vector<std::pair<std::string, std::string>> kPagesToCheck = {
      {"form_page.htm", EnableHighlighting(Form("form_page.htm"))},
      {"form_head.htm + form_tail.htm", EnableHighlighting(Form("form_head.htm")) + Form("form_tail.htm")},
      {"hint.htm", ReadFile((kSite / "hint.htm").string())},
  };
  for (const auto& [name, html] : kPagesToCheck) {
    SCOPED_TRACE(name);
    std::vector<Tag> tags = ScanTags(html);
    std::set<std::string> ids;
    // The ids are gathered in a pass of their own, so a link may point to an anchor further down
    // the page.
    for (const Tag& tag : tags) {
      if (auto id = tag.attr("id")) ids.insert(*id);
    }
    std::vector<std::string> references;
    for (const Tag& tag : tags) {
      for (const char* key : {"href", "src"}) {
        if (auto ref = tag.attr(key)) references.push_back(*ref);
      }
      // The hit mark-up's images are fetched from the marked document.
      if (tag.attr("name").value_or("").rfind("lmfilter_", 0) == 0) {
        // The attribute's value is itself HTML, so it goes through the scanner a second time to
        // bring out its image paths.
        for (const Tag& inner : ScanTags(tag.attr("value").value_or(""))) {
          if (auto src = inner.attr("src")) references.push_back(*src);
        }
      }
    }
    for (const std::string& ref : references) {
      SCOPED_TRACE(ref);
      if (ref.rfind("#hit%%", 0) == 0) continue;  // anchors the marking puts into the document
      if (ref[0] == '#') {
        EXPECT_TRUE(ids.count(ref.substr(1)));
        continue;
      }
      if (kWrittenByPublisher.count(ref)) continue;
      // The slash has to go, because joining a path with an absolute one discards the left side.
      // "/program/search/win32/hit1.gif" is thus looked up below kSite. An empty reference ends up
      // as the folder itself and fails as not being a regular file.
      std::string path = ref[0] == '/' ? ref.substr(1) : ref;
      EXPECT_TRUE(fs::is_regular_file(kSite / path));
    }
  }
}

}  // namespace
