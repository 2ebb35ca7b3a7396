// The fixed texts of the search library, by number: page and dialog texts, file names.
#ifndef KAVRA_SEARCH_RESOURCES_STRING_TABLE_H
#define KAVRA_SEARCH_RESOURCES_STRING_TABLE_H

#include <cstdint>

// The text of entry id; "" when there is none. The text lives as long as the library.
const char* LoadResourceString(uint32_t id);

#endif  // KAVRA_SEARCH_RESOURCES_STRING_TABLE_H
