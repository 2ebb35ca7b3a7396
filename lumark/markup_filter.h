// Hit mark-up that arrives in a link is put into the served page, so only harmless mark-up
// is kept: anchors (a name, or a link to a '#' anchor of the page), images from a relative
// or http(s) address, emphasis (strong b i em u mark), span/font with a colour or class, and
// on all of them a style of colour, emphasis and spacing declarations with plain values.
#ifndef KAVRA_LUMARK_MARKUP_FILTER_H
#define KAVRA_LUMARK_MARKUP_FILTER_H

#include <string>
#include <string_view>

// The mark-up with every other tag, attribute, comment and script or style element dropped.
// Text is kept (a '<' that starts no tag becomes &lt;). A kept tag is written with its names
// in their own letter case and its attribute values in double quotes as they stood, so
// mark-up that is already harmless and double-quoted comes back unchanged, and variables
// such as %%ThisHit%% inside values survive.
std::string SanitizeHitMarkup(std::string_view markup);

// The mark-up a hit gets when its link brings none: an anchor "hit" + its number, and links
// to the previous and the next hit around the two arrow images of the site.
std::string DefaultHitPrefix();
std::string DefaultHitSuffix();

#endif  // KAVRA_LUMARK_MARKUP_FILTER_H
