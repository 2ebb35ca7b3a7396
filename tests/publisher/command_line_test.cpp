// Command lines of the PDF step: quoting and splitting back into arguments.
#include "search/publisher/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// A backslash counts only before a quote. In "a\"b" it makes the quote part of the text, giving
// a"b. In "a\\" the pair becomes one backslash and the quote still closes, so b is a separate
// argument. An empty pair of quotes yields an empty argument, while an empty line yields none.
TEST(CommandLineTest, SplitsAtBlanksOutsideQuotes) {
  const struct {
    const char* line;
    Args args;
  } kCases[] = {
      {R"("/opt/dt search/dtswin" /script "/tmp/kvrsrch0/kvrpdf.job")",
       {"/opt/dt search/dtswin", "/script", "/tmp/kvrsrch0/kvrpdf.job"}},
      {"  a\tb  ", {"a", "b"}},
      {"", {}},
      {R"(a"b c"d)", {"ab cd"}},
      {R"("")", {""}},
      {R"(\\server\share a\b)", {R"(\\server\share)", R"(a\b)"}},  // lone backslashes are literal
      {R"("a\"b")", {R"(a"b)"}},
      {R"("a\\" b)", {R"(a\)", "b"}},
      {R"("unclosed quote)", {"unclosed quote"}},
      {"one; rm -rf ~ $(x)", {"one;", "rm", "-rf", "~", "$(x)"}},  // nothing is interpreted
  };
  for (const auto& c : kCases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

TEST(CommandLineTest, QuotedArgumentsComeBackUnchanged) {
  EXPECT_EQ(QuoteCommandArgument("/opt/dt search/dtswin"), "\"/opt/dt search/dtswin\"");
  for (const char* argument : {"", "plain", "with blank", R"(say "hi")", R"(ends\)", R"(a\\"b)", "tab\there",
                               R"(C:\Program Files\Kavra\)"}) {
    // The same argument stands first and last, so a closing quote swallowed by a trailing
    // backslash, as in ends\, would drag /script into the first argument and fail here.
    std::string line = QuoteCommandArgument(argument) + " /script " + QuoteCommandArgument(argument);
    EXPECT_EQ(SplitCommandLine(line), (Args{argument, "/script", argument})) << line;
  }
}

}  // namespace
