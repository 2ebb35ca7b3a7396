/*
 * Finds a string by scanning a constant table for its id; callers get static text, never to be
 * freed.
 */
#include "lumark/filter_strings.h"

namespace {

struct StringEntry {
  unsigned id;
  const char* text;
};

constexpr StringEntry kStrings[] = {
    {IDS_FILTER_DESCRIPTION, "Lumark Filter"},
};

}  // namespace

const char* LoadFilterString(unsigned id) {
  for (const StringEntry& entry : kStrings)
    if (entry.id == id) return entry.text;
  return "";
}
