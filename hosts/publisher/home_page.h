// The home page a publish writes when SOURCE has none of its own (no index.html or index.htm
// at its top): the site's name, a search box and every document by title, so that "/" is a
// front door to the site rather than an arbitrary document of it.
#ifndef KAVRA_HOSTS_PUBLISHER_HOME_PAGE_H
#define KAVRA_HOSTS_PUBLISHER_HOME_PAGE_H

#include <string>
#include <vector>

namespace publisher {

struct HomeEntry {
  std::string title;        // the document's title (its file name when it has none)
  std::string address;      // site-relative: "docs/kvr00000/kvr00001.html"
  std::string contentType;  // for the kind shown beside the title
  std::string path;         // where it lies in SOURCE: "notes/a.txt"
};

// A complete page, written at the top of the site. markupFields: the form's hidden
// highlighting fields, when the site marks hits; empty otherwise. The entries are listed by
// title, letter case ignored and numbers by their value (2 before 10); each with its kind and, unless its title says as much, its path
// in SOURCE, so that documents of one title can be told apart.
std::string HomePageHtml(const std::string& siteName, std::vector<HomeEntry> entries,
                         const std::string& markupFields);

}  // namespace publisher

#endif  // KAVRA_HOSTS_PUBLISHER_HOME_PAGE_H
