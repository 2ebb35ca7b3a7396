// The filter's own string table.
#ifndef KAVRA_LUMARK_FILTER_STRINGS_H
#define KAVRA_LUMARK_FILTER_STRINGS_H

enum : unsigned { IDS_FILTER_DESCRIPTION = 101 };

// The text of string id, or "" when the table has none.
const char* LoadFilterString(unsigned id);

#endif  // KAVRA_LUMARK_FILTER_STRINGS_H
