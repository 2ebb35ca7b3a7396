// The library's compiled-in resources of type "BINARY": the search form pages the plug-in
// hands to the publisher, byte for byte as search/resources/forms holds them.
//
//   130  the first half of the structured-search page (forms/form_head.htm)
//   131  its second half (forms/form_tail.htm)
//   132  the complete search page (forms/form_page.htm)
#ifndef KAVRA_SEARCH_RESOURCES_BINARY_RESOURCES_H
#define KAVRA_SEARCH_RESOURCES_BINARY_RESOURCES_H

#include <cstdint>
#include <optional>
#include <string_view>

// The bytes of resource id of type type ("BINARY", any letter case); nullopt when the library
// has no such resource. The bytes live as long as the library.
std::optional<std::string_view> LoadBinaryResource(uint32_t id, std::string_view type = "BINARY");

#endif  // KAVRA_SEARCH_RESOURCES_BINARY_RESOURCES_H
