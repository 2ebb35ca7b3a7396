// Rewrites the links of an HTML document between the site's own files: every href and src
// attribute whose value names a file of the source site gets that file's new address,
// relative to the document's own new place, with its query and fragment kept. Every other
// byte of the document stays as it was: other links, comments, scripts and styles.
#ifndef KAVRA_HOSTS_PUBLISHER_LINK_REWRITER_H
#define KAVRA_HOSTS_PUBLISHER_LINK_REWRITER_H

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace publisher {

// The source-relative path ("fruit/kiwi.html") that a link of the document at
// documentRelative points to, or nullopt for a link that leaves the site (a scheme, "//",
// a path above the top) or names no file (a bare fragment, an empty value). The link's query
// and fragment are returned in suffix ("?x=1#top"). A path ending in "/" gets "index.html".
std::optional<std::string> ResolveSourceLink(std::string_view documentRelative, std::string_view link,
                                             std::string* suffix);

// The address of site file target as written in a document at from, both site-relative
// ("docs/kvr00000/kvr00002.htm" from "docs/kvr00000/kvr00001.htm" is "kvr00002.htm").
std::string RelativeAddress(std::string_view from, std::string_view target);

// Maps a source-relative path to the site-relative path of its copy; nullopt when the site
// has no such file.
using LinkTarget = std::function<std::optional<std::string>(const std::string& sourceRelative)>;

// The document's bytes with its links rewritten; count receives the number rewritten.
std::string RewriteLinks(std::string_view html, std::string_view documentSourceRelative,
                         std::string_view documentSiteRelative, const LinkTarget& target, int* count = nullptr);

}  // namespace publisher

#endif  // KAVRA_HOSTS_PUBLISHER_LINK_REWRITER_H
