// The fixed texts of the search library, by number: page and dialog texts, file names.
#ifndef KAVRA_SEARCH_RESOURCES_STRING_TABLE_H
#define KAVRA_SEARCH_RESOURCES_STRING_TABLE_H

#include <cstdint>
#include <string>
#include <string_view>

// The text of entry id; "" when there is none. The text lives as long as the library.
const char* LoadResourceString(uint32_t id);

// A message with its inserts: every "%1" of pattern becomes first and every "%2" second,
// inserted as they are (an insert is not searched for further inserts). Any other text,
// '%' included, is copied unchanged.
std::string FormatMessageText(std::string_view pattern, std::string_view first,
                              std::string_view second = {});

#endif  // KAVRA_SEARCH_RESOURCES_STRING_TABLE_H
