/*
 * Turns the text of a script into commands and matches file names against wildcards. parseScript
 * walks the text line by line, wants the header first, and checks each later line before recording
 * it; the first bad line drops the commands gathered so far, so a caller gets a whole script or an
 * error. splitPatterns and wildcardMatch serve the later file selection, one cutting a setting's
 * value into patterns, the other testing a name against one of them. Nothing is kept between
 * calls.
 */
#include "hosts/dtswin/script.h"

#include <algorithm>
#include <cctype>

namespace dtswin {
namespace {

constexpr std::string_view kHeader = "dtSearch Script";
// The spelling here is what Command::name receives, however the script wrote it.
constexpr std::string_view kSettings[] = {"IndexPath", "IndexName", "Filter", "Exclude", "DocPath"};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool sameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Takes off one pair only; a lone quote stays. Blanks inside the quotes survive, since trimming
// comes first.
std::string unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return std::string(value);
}

}  // namespace

ParsedScript parseScript(std::string_view text) {
  ParsedScript script;
  bool header = false;
  int number = 0;
  // With <=, empty text still gets one pass; after a final line feed the extra empty line is
  // skipped.
  for (size_t at = 0; at <= text.size();) {
    size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = trim(text.substr(at, end - at));
    at = end + 1;
    ++number;
    auto fail = [&](const std::string& why) {
      script.error = "line " + std::to_string(number) + ": " + why;
      script.commands.clear();
      return script;
    };
    if (line.empty()) continue;
    if (!header) {
      if (!sameWord(line, kHeader)) return fail("the script does not start with \"" + std::string(kHeader) + "\"");
      header = true;
      continue;
    }
    // Only Set looks at the keyword. The other commands compare the whole line, so "Add x" is
    // refused.
    size_t space = line.find_first_of(" \t=");
    std::string_view keyword = line.substr(0, space);
    Command command;
    command.line = number;
    if (sameWord(keyword, "Set")) {
      std::string_view rest = trim(line.substr(keyword.size()));
      // The first '=' divides name from value; later ones belong to the value.
      size_t equals = rest.find('=');
      if (equals == std::string_view::npos) return fail("Set needs a name = value");
      std::string_view name = trim(rest.substr(0, equals));
      auto known = std::find_if(std::begin(kSettings), std::end(kSettings),
                                [&](std::string_view s) { return sameWord(s, name); });
      if (known == std::end(kSettings)) return fail("unknown setting " + std::string(name));
      command.name = std::string(*known);
      command.value = unquote(trim(rest.substr(equals + 1)));
    } else if (sameWord(line, "Add")) {
      command.kind = Command::Kind::add;
    } else if (sameWord(line, "Compress")) {
      command.kind = Command::Kind::compress;
    } else if (sameWord(line, "Quit")) {
      command.kind = Command::Kind::quit;
    } else {
      return fail("unknown command " + std::string(line));
    }
    script.commands.push_back(std::move(command));
  }
  if (!header) script.error = "the script is empty";
  return script;
}

// "*.pdf" on "a.b.pdf": the star first takes nothing, then grows past "a", "." and "b" until
// ".pdf" fits the rest.
bool wildcardMatch(std::string_view pattern, std::string_view name) {
  // Greedy matching with one back-up point: linear in practice, never exponential.
  // '?' takes one whole UTF-8 character.
  auto next = [&](size_t at) {
    do ++at;
    while (at < name.size() && (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80);
    return at;
  };
  size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '?') {
      ++p, n = next(n);
    } else if (p < pattern.size() && pattern[p] != '*' && lower(pattern[p]) == lower(name[n])) {
      ++p, ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // A later star replaces the back-up point; earlier ones need no second try.
      star = p++, resume = n;
    } else if (star != std::string_view::npos) {
      // Grows the star by a whole character, so it never ends inside a UTF-8 sequence.
      p = star + 1, n = resume = next(resume);
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Runs of blanks give no empty patterns, and an empty value gives an empty list. Quotes have no
// meaning here, so a pattern cannot contain a blank.
std::vector<std::string> splitPatterns(std::string_view value) {
  std::vector<std::string> patterns;
  size_t at = 0;
  while (at < value.size()) {
    size_t begin = value.find_first_not_of(" \t", at);
    if (begin == std::string_view::npos) break;
    size_t end = value.find_first_of(" \t", begin);
    if (end == std::string_view::npos) end = value.size();
    patterns.emplace_back(value.substr(begin, end - begin));
    at = end;
  }
  return patterns;
}

}  // namespace dtswin
