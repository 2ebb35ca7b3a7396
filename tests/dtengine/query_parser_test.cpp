/*
 * Checks the query parser by comparing the tree it builds, written out as text, with an expected
 * string. One helper parses and prints, so each expectation shows both the grouping of the
 * operators and whether the text was read as natural language. The tests cover the connector
 * language and its fallback, natural mode asked for directly, and oversized input.
 */
#include "platform/dtengine/query_parser.h"

#include <gtest/gtest.h>

namespace dtengine {
namespace {

std::string parsed(const std::string& text, bool natural = false) {
  // The prefix below comes from the result, not from the argument, so a strict parse that fell
  // back to natural language shows up in the string.
  ParsedQuery query = parseQuery(text, natural);
  std::string out = query.natural ? "natural: " : "";
  return out + (query.root ? query.root->describe() : "<none>");
}

TEST(QueryParser, ReadsTheLanguageWithItsPrecedence) {
  struct Case {
    const char* text;
    const char* tree;
  } const kCases[] = {
      {"Kiwi", "kiwi"},
      {"kiwi fruit", "\"kiwi fruit\""},
      {"\"war AND peace\"", "\"war and peace\""},
      {"\"war and peace\" tolstoy", "\"war and peace tolstoy\""},
      {"a and b", "(a AND b)"},
      {"a OR b", "(a OR b)"},
      {"a not b", "(a NOT b)"},
      {"a and not b", "(a NOT b)"},
      {"a w/5 b", "(a W/5 b)"},
      {"a W/5 b", "(a W/5 b)"},
      {"a b w/3 c", "(\"a b\" W/3 c)"},
      {"a w/3 b not c", "((a W/3 b) NOT c)"},
      {"a not b and c", "((a NOT b) AND c)"},
      {"a and b or c and d", "((a AND b) OR (c AND d))"},
      {"a or b or c", "((a OR b) OR c)"},
      {"a not b not c", "((a NOT b) NOT c)"},
      {"a w/1 b w/2 c", "((a W/1 b) W/2 c)"},
      {"(a or b) and c", "((a OR b) AND c)"},
      {"a and (b or (c not d))", "(a AND (b OR (c NOT d)))"},
      {"app* b?nana", "\"app* b?nana\""},
      {"xfirstword w/5 kiwi", "(XFIRSTWORD W/5 kiwi)"},
      {"kiwi w/99999999999 xLastWord", "(kiwi W/1000000 XLASTWORD)"},
      {"caf\xC3\xA9-au-lait", "\"cafe au lait\""},
      {"w", "w"},
      {"w/", "natural: <none>"},
      // What does not parse is read as natural language.
      {"(kiwi", "natural: kiwi"},
      {"kiwi)", "natural: kiwi"},
      {"kiwi and", "natural: kiwi"},
      {"or kiwi", "natural: kiwi"},
      {"kiwi and or banana", "natural: (kiwi OR banana)"},
      {"()", "natural: <none>"},
      {"kiwi w/0 banana", "natural: (kiwi OR banana)"},
      {"kiwi w/-3 banana", "natural: (kiwi OR banana)"},
      {"kiwi (a or b)", "natural: ((kiwi OR a) OR b)"},
      {"(a) (b)", "natural: (a OR b)"},
      {"\"open quote", "natural: (open OR quote)"},
      {"*", "natural: <none>"},
      {"? and kiwi", "natural: kiwi"},
      {"", "natural: <none>"},
      {"!!! ...", "natural: <none>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parsed(c.text), c.tree);
  }
}

TEST(QueryParser, NaturalModeIsABagOfDistinctWords) {
  // The second kiwi is dropped although its case differs from the first, and the remaining words
  // join left to right with OR.
  EXPECT_EQ(parsed("Kiwi and banana, kiwi (apple)!", true), "natural: ((kiwi OR banana) OR apple)");
  EXPECT_EQ(parsed("xfirstword w/5 app*", true), "natural: app*");
}

TEST(QueryParser, StaysBoundedOnHugeInput) {
  std::string words;
  // Distinct words keep duplicate removal from lowering the count, and the text ends in a
  // connector with no right operand.
  for (int i = 0; i < 20000; ++i) words += "w" + std::to_string(i) + " or ";
  ParsedQuery query = parseQuery(words, false);
  ASSERT_TRUE(query.root);
  size_t leaves = 0;
  std::function<void(const QueryNode&)> count = [&](const QueryNode& n) {
    // Adds words rather than nodes, since a phrase holds several in one node.
    leaves += n.words.size();
    if (n.left) count(*n.left);
    if (n.right) count(*n.right);
  };
  count(*query.root);
  // Equality also shows that words are kept right up to the limit.
  EXPECT_EQ(leaves, kMaxQueryWords);
  // The parentheses balance, yet nesting this deep is expected to fall back to natural language.
  EXPECT_EQ(parsed(std::string(100000, '(') + "kiwi" + std::string(100000, ')')), "natural: kiwi");
}

}  // namespace
}  // namespace dtengine
