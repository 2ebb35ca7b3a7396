// The form file "form.msc": records, the kinds the reader skips, and the conditions a field
// gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/viewer/form_file.h"

namespace {

// Prefixes the text with one byte holding its length, as names and choices are stored in a record:
// "Type" becomes \x04Type. One byte limits the text to 255 characters.
std::string Counted(const std::string& text) { return std::string(1, static_cast<char>(text.size())) + text; }

// Just the name and choices of a field, without its text or selection; the defaulted == lets
// EXPECT_EQ compare whole lists.
struct FieldShape {
  std::string name;
  std::vector<std::string> choices;
  bool operator==(const FieldShape&) const = default;
};

std::vector<FieldShape> Shapes(const std::string& bytes) {
  std::vector<FieldShape> shapes;
  for (const CFormField& field : ReadFormFile(bytes)) shapes.push_back({field.name, field.choices});
  return shapes;
}

// Records end at CR LF, so a final TEXT record without one is dropped. In the case with the count
// \x09 just three letters follow before the line end: that record is dropped too, while the Author
// record after it is still read.
TEST(FormFileTest, ReadsRecordsAndSkipsWhatIsNotOne) {
  const std::string type = "CHOICE" + Counted("Type") + Counted("Fruit") + Counted("Vegetable") + "\r\n";
  const std::string author = "TEXT" + Counted("Author") + "ignored up to the line end\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<FieldShape> fields;
  } cases[] = {
      {"choice and text", type + author, {{"Type", {"Fruit", "Vegetable"}}, {"Author", {}}}},
      {"a blank line first", "\r\n" + type, {{"Type", {"Fruit", "Vegetable"}}}},
      {"no final CR LF", type + "TEXT" + Counted("Year"), {{"Type", {"Fruit", "Vegetable"}}}},
      {"unknown keyword", "DATE" + Counted("When") + "\r\n" + author, {{"Author", {}}}},
      {"keywords are case-sensitive", "choice" + Counted("Type") + "\r\n" + "Text" + Counted("A") + "\r\n", {}},
      {"a choice field without choices is a text field", "CHOICE" + Counted("Notes") + "\r\n", {{"Notes", {}}}},
      {"a name longer than its record", "TEXT\x09" "Aut\r\n" + author, {{"Author", {}}}},
      {"a zero length ends the choices", "CHOICE" + Counted("T") + Counted("a") + std::string(1, '\0') + "x\r\n",
       {{"T", {"a"}}}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Shapes(c.bytes), c.fields) << c.what;
}

// The second argument of AddConditions picks the connector: 1 gives "and", 0 gives "or".
TEST(FormFileTest, FieldsGiveConditionsWithTheConnectorOfMatchAllOrAny) {
  CFormField type("Type", {"Fruit", "Vegetable", "Grain"});
  CFormField author("Author", {});
  std::vector<CFieldCondition> conditions;
  type.AddConditions(conditions, 1);
  EXPECT_TRUE(conditions.empty()) << "a selection never changed gives nothing";

  // The selection holds indexes into the choices, so 0 and 2 stand for Fruit and Grain. Calls
  // append to the same vector: two conditions from the first field and one from the second make
  // three.
  type.selected = std::vector<int>{0, 2};
  author.text = "x";
  type.AddConditions(conditions, 1);
  author.AddConditions(conditions, 0);
  ASSERT_EQ(conditions.size(), 3u);
  EXPECT_EQ(conditions[0].field + "=" + conditions[0].value + " " + conditions[0].op, "Type=Fruit and");
  EXPECT_EQ(conditions[1].field + "=" + conditions[1].value + " " + conditions[1].op, "Type=Grain and");
  EXPECT_EQ(conditions[2].field + "=" + conditions[2].value + " " + conditions[2].op, "Author=x or");

  conditions.clear();
  // An empty selection is not the same state as one never set, as at the start of the test, but it
  // must add nothing either.
  type.selected = std::vector<int>{};
  author.text.clear();
  type.AddConditions(conditions, 1);
  author.AddConditions(conditions, 1);
  EXPECT_TRUE(conditions.empty()) << "deselected values and an empty text give nothing";
}

}  // namespace
