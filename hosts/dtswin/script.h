// The scripts dtswin runs: a header line, then one command per line (CR LF or LF):
//
//   dtSearch Script
//   Set IndexPath = "/site/index"
//   Set IndexName = "kavra"
//   Set Filter= *.PDF
//   Set Exclude =
//   Set DocPath = "/site/docs<+>"
//   Add
//   Compress
//   Quit
//
// Keywords and setting names ignore case; a value may stand in double quotes. "<+>" at the
// end of DocPath takes in its sub-folders.
#ifndef KAVRA_HOSTS_DTSWIN_SCRIPT_H
#define KAVRA_HOSTS_DTSWIN_SCRIPT_H

#include <string>
#include <string_view>
#include <vector>

namespace dtswin {

struct Command {
  enum class Kind { set, add, compress, quit };
  Kind kind = Kind::set;
  std::string name;   // set: the setting, as the script spells it
  std::string value;  // set: the value, quotes removed
  int line = 0;       // from 1
};

struct ParsedScript {
  std::string error;  // "line 4: unknown setting Filtre"; empty when the script is good
  std::vector<Command> commands;
};

ParsedScript parseScript(std::string_view text);

// Whether a file name matches a wildcard (* any run, ? one character), ignoring case.
bool wildcardMatch(std::string_view pattern, std::string_view name);

// The blank-separated wildcards of a Filter or Exclude value.
std::vector<std::string> splitPatterns(std::string_view value);

}  // namespace dtswin

#endif  // KAVRA_HOSTS_DTSWIN_SCRIPT_H
