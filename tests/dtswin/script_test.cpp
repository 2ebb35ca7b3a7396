/*
 * Checks the script parser and the file name patterns in memory, without starting dtswin or
 * touching an index. `describe` flattens a parsed script into one line, so that whole scripts can
 * be compared as text. The tables pair each input with its exact result, error wording included.
 */
#include "hosts/dtswin/script.h"

#include <gtest/gtest.h>

namespace dtswin {
namespace {

std::string describe(const ParsedScript& script) {
  // An error replaces the commands: a script with a good Add before a bad line shows only the
  // error.
  if (!script.error.empty()) return "error: " + script.error;
  std::string out;
  for (const Command& c : script.commands) {
    switch (c.kind) {
      // The brackets make an empty value visible, as in `Exclude=[]`.
      case Command::Kind::set: out += c.name + "=[" + c.value + "] "; break;
      case Command::Kind::add: out += "Add "; break;
      case Command::Kind::compress: out += "Compress "; break;
      case Command::Kind::quit: out += "Quit "; break;
    }
  }
  return out;
}

// Quotes and the blanks around `=` go, the blank inside the path stays, and `<+>` is kept as part
// of the value.
TEST(Script, ReadsThePdfJobScript) {
  const char* text =
      "dtSearch Script\r\n"
      "Set IndexPath = \"/site/my index\"\r\n"
      "Set IndexName = \"kavra\"\r\n"
      "Set Filter= *.PDF\r\n"
      "Set Exclude =\r\n"
      "Set DocPath = \"/site/docs<+>\"\r\n"
      "Add\r\n"
      "Compress\r\n"
      "Quit\r\n";
  EXPECT_EQ(describe(parseScript(text)),
            "IndexPath=[/site/my index] IndexName=[kavra] Filter=[*.PDF] Exclude=[] "
            "DocPath=[/site/docs<+>] Add Compress Quit ");
}

TEST(Script, ReadsLooseSpellingAndRefusesWhatItDoesNotKnow) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case kCases[] = {
      {"DTSEARCH SCRIPT\nset indexpath=/x\n\n  add  \nquit", "IndexPath=[/x] Add Quit "},
      {"dtSearch Script\n", ""},
      {"", "error: the script is empty"},
      {"Set IndexPath = /x\n", "error: line 1: the script does not start with \"dtSearch Script\""},
      {"dtSearch Script\r\nSet Filtre = *.pdf\r\n", "error: line 2: unknown setting Filtre"},
      {"dtSearch Script\r\nSet IndexPath\r\n", "error: line 2: Set needs a name = value"},
      {"dtSearch Script\r\nAdd\r\nDelete\r\n", "error: line 3: unknown command Delete"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(describe(parseScript(c.text)), c.expected);
  }
}

// `*.pdf` refuses `pdf` because the dot must be present, and one `?` takes the whole of `é`,
// though UTF-8 stores it in two bytes.
TEST(Script, WildcardsIgnoreCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case kCases[] = {
      {"*.PDF", "report.pdf", true},      {"*.PDF", "Report.Pdf", true},
      {"*.PDF", "report.pdf.txt", false}, {"*.pdf", "pdf", false},
      {"kvr?????.pdf", "kvr0001a.pdf", true}, {"kvr?.pdf", "kvré.pdf", true},
      {"*", "anything", true},            {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},         {"", "", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.name);
    EXPECT_EQ(wildcardMatch(c.pattern, c.name), c.matches);
  }
  // Blanks at either end give no empty pattern, and patterns differing only in case are both kept.
  EXPECT_EQ(splitPatterns("  *.pdf  *.PDF\t*.txt "), (std::vector<std::string>{"*.pdf", "*.PDF", "*.txt"}));
}

}  // namespace
}  // namespace dtswin
