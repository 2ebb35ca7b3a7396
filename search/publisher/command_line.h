// Command lines in the quoting of the desktop this system comes from: arguments separated by
// blanks, a double quote starts or ends a quoted run (blanks inside it belong to the
// argument), 2n backslashes before a quote stand for n backslashes, 2n + 1 for n and a
// literal quote; other backslashes are literal.
//
// The PDF step builds one command line and starts its program from it without a shell: the
// line is split back into the argument vector here, so nothing in a path can reach a shell.
#ifndef KAVRA_SEARCH_PUBLISHER_COMMAND_LINE_H
#define KAVRA_SEARCH_PUBLISHER_COMMAND_LINE_H

#include <string>
#include <string_view>
#include <vector>

// The argument in double quotes, escaped so that SplitCommandLine gives it back unchanged.
// A plain path comes out as '"' + path + '"'.
std::string QuoteCommandArgument(std::string_view argument);

// The arguments of a command line, in order.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

#endif  // KAVRA_SEARCH_PUBLISHER_COMMAND_LINE_H
