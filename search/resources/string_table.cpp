#include "search/resources/string_table.h"

namespace {

struct Entry {
  uint32_t id;
  const char* text;
};

// Keep in ascending order of number.
constexpr Entry kStrings[] = {
    {2, "Advanced Search"},  // the extension's description, the plug-in's name
    {3, "qfind.opt"},        // the index options file in the index folder
};

}  // namespace

const char* LoadResourceString(uint32_t id) {
  for (const Entry& entry : kStrings)
    if (entry.id == id) return entry.text;
  return "";
}
