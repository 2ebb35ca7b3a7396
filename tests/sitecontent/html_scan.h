// A small HTML tag scanner for checking our own pages: tags in document order with their
// attributes and the text that follows each one. Comments, the doctype and the content of
// <script> and <style> are skipped, so a commented-out control is not seen.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sitecontent {

struct Tag {
  std::string name;                          // lower case; "/form" for a closing tag
  std::map<std::string, std::string> attrs;  // names in lower case, values entity-decoded
  std::string text_after;                    // decoded text up to the next tag, spaces collapsed

  std::optional<std::string> attr(const std::string& key) const;
  bool has(const std::string& key) const { return attrs.count(key) != 0; }
};

std::vector<Tag> ScanTags(std::string_view html);

// Decodes &lt; &gt; &quot; &amp; &apos; &nbsp; and numeric references; others stay as written.
std::string DecodeEntities(std::string_view text);

bool IsValidUtf8(std::string_view bytes);

std::string ReadFile(const std::string& path);

}  // namespace sitecontent
