// What the search window asks of the running viewer: to show a document, or an address.
#ifndef KAVRA_SEARCH_VIEWER_VIEWER_MESSAGES_H
#define KAVRA_SEARCH_VIEWER_VIEWER_MESSAGES_H

#include <cstdint>
#include <string>

#include "platform/shell/viewer_messages.h"

// Posts the text to the viewer with the message number and returns at once; nothing happens
// when no viewer listens.
void SendToViewer(const char* text, uint32_t message);

// The address "Help on search" shows: the setting "HintsAddress" of the profile "Kavra
// Viewer", section "Search Window"; by default the site's own offline hints page. An address
// without a scheme is the site's own, and the viewer takes it from its server.
inline constexpr const char* kDefaultHintsAddress = "/program/search/win32/hint19.htm";
std::string HintsAddress();

#endif  // KAVRA_SEARCH_VIEWER_VIEWER_MESSAGES_H
