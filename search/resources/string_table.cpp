#include "search/resources/string_table.h"

namespace {

struct Entry {
  uint32_t id;
  const char* text;
};

// Keep in ascending order of number.
constexpr Entry kStrings[] = {
    // The plug-in cannot start the engine.
    {1, "Failed to Initialize the advanced search engine.  Some files may be missing.  "
        "Please re-install the Kavra Packager."},
    {2, "Advanced Search"},  // the extension's description, the plug-in's name
    {3, "qfind.opt"},        // the index options file in the index folder

    // Result pages: heading, hit table, closing links.
    {4, "<table border=\"0\" cellpadding=\"1\" cellspacing=\"2\">\n"},
    {5, "The search "},
    // The options dialog of PDF indexing.
    {6, "'%1' is not a valid executable."},
    {7, "found <B>%ld</B> matches.  Matches <B>%ld</B> to <B>%ld</B> are listed.\n<HR>\n"},
    {8, " <A HREF=\"%1\">%2</A>\n"},  // a document link
    {9, "\n<HR>\n<CENTER>\n<A HREF=\"search.dll\"><IMG SRC=\"search.jpg\" ALT=\"Search\" BORDER=0></A>\n"},
    {11, "<i>"},
    {13, "<A HREF=\"search.dll?%1?%2\"><IMG SRC=\"prev.jpg\" ALT=\"Previous Results\" BORDER=0></A>\n"},
    {14, "<A HREF=\"search.dll?%1?%2\"><IMG SRC=\"next.jpg\" ALT=\"Next Results\" BORDER=0></A>\n"},
    {15, "The search for <B>%1 </B>"},

    // The publishing plug-in.
    {16, "Cannot launch %1."},  // %1: the command line of the PDF indexing program
    // The engine maker's credit line and notice.
    {17, "Kavra text retrieval engine on Xapian, https://xapian.org, Copyright (c) 1997 "
         "Brindlecove"},
    // The plug-in's description, in two halves that the publisher may receive cut.
    {18, "Advanced Searching provides powerful capabilities, but takes more space.  End users "
         "search across HTML, PDF, Word, PowerPoint and ASCII files "},
    {19, "using options like phrase searching, proximity, boolean and natural language.  The "
         "results are relevance ranked."},
    // The script of the PDF indexing program: %1 the index folder, %2 the documents folder.
    {20, "dtSearch Script\r\n"
         "Set IndexPath = \"%1\"\r\n"
         "Set IndexName = \"kavra\"\r\n"
         "Set Filter= *.PDF\r\n"
         "Set Exclude =\r\n"
         "Set DocPath = \"%2<+>\"\r\n"
         "Add\r\n"
         "Compress\r\n"
         "Quit\r\n"},
    {21, "Locating PDF files ..."},
    {22, "PDF files are added to the Advanced Search index."},
    // The viewer's search dialog and results window.
    {23, "Search"},  // the dialog's caption and its OK button
    {24, "Title"},   // the results list's first column, after string 54

    {25, "Relevance: %d%%"},
    {33, "found 0 matches.<HR><table border=\"0\" cellpadding=\"1\" cellspacing=\"1\">\n"},
    {34, "found 1 match.<HR><table border=\"0\" cellpadding=\"1\" cellspacing=\"1\">\n"},
    {35, "<A HREF=\"%1\" TARGET=\"%2\">"},  // a document link into a frame, then the title
    {36, "</A>\n"},
    {42, "\n<p>\n<HR>\n<CENTER>\n"},
    {43, "<SMALL>"},
    {44, "%d Bytes"},
    {45, "%d KBytes"},
    {46, "%d.%d MBytes"},
    {47, "<TR>"},
    {48, "<TD>"},
    {49, "</TR>"},
    {50, "</TD>"},
    {51, "</TABLE>"},
    {52, "</SMALL>"},
    {53, "File Size: %s"},
    {54, "Relevance"},
    {55, "</i>"},
    {56, "<td colspan=3>"},

    // Result pages: the row of a document's type and size, and the row of its passages.
    {57, "<TD class=\"facts\">"},
    {58, "<TD class=\"snippet\">"},
    {59, "%1 &middot; %2"},  // %1: the document's type, %2: its size
    // Searches a result page without matches offers: %1 the command and its parameters, %2
    // the query.
    {60, "<div class=\"suggest\">\n"},
    {61, "<p>No document holds these words as they stand. These searches find some:</p>\n<ul>\n"},
    {62, "<li><A HREF=\"search.dll?%1\">%2</A> "},
    {63, "<SMALL>all of the words, anywhere in a document: %ld found</SMALL></li>\n"},
    {64, "<SMALL>natural language, any of the words, best first: %ld found</SMALL></li>\n"},
    {65, "</ul>\n"},
    {66, "<p>Did you mean "},
    {67, "<A HREF=\"search.dll?%1\">%2</A>"},
    {68, "?</p>\n"},
    {69, "<p>See <A HREF=\"hint.htm\">Help On Search</A> for the ways a search can be written.</p>\n"
         "</div>\n"},
    // Document types.
    {70, "HTML"},
    {71, "PDF"},
    {72, "Word"},
    {73, "PowerPoint"},
    {74, "text"},
    // The result page's title.
    {75, "%1 - Kavra Search"},
    {76, "Kavra Search"},
    // What a result page says before its heading when the search could not do all it should.
    {200, "<p class=\"notice\"><B>The search index of this site is missing or damaged: the text "
          "could not be searched.</B> Publishing the site again repairs it.</p>\n"},
    {201, "<p class=\"notice\"><B>The catalogue of this site is missing or damaged: the field "
          "conditions may have found too little.</B> Publishing the site again repairs it.</p>\n"},
    {202, "<p class=\"notice\"><B>The search took more than %1 seconds and was stopped: these are "
          "the documents it had found by then.</B> A narrower query is faster.</p>\n"},

    // The options dialogs: what cannot be saved, and help that is not there.
    {1822, "The options cannot be saved in '%1': %2."},
    {1823, "The settings cannot be saved in '%1'."},
    {1824, "No help is installed: '%1' is missing."},

    // The results window: captions, messages, the second column.
    {10818, "Kavra Search Results"},
    {10819, "Kavra Search Results : %1 document matching %2"},
    {10820, "Kavra Search Results : %1 documents matching %2"},
    {10822, "%1 matches are found.  Only the first %2 matching documents are included in the "
            "search results."},
    {10825, "No matches are found."},
    {10826, "URL"},
    // A listed search made again after the site was published anew.
    {10830, "The site has been published again since this search. The list now shows what the same "
            "search finds in it; choose the document again."},
    {10831, "The site has been published again since this search, and the same search finds nothing "
            "in it now."},

    // The results window's commands: the prompt, a line feed, the tooltip.
    {41984, "Search for specified keywords\nSearch"},
    {41985, "Show search results window\nSearch Results"},
    {41986, "Display next search document\nNext Document"},
    {41987, "Display selected search document\nDisplay Search Document"},
    {41988, "Display previous search document\nPrev Document"},
    {41990, "Keeps search results visible\nKeep Visible"},
};

}  // namespace

const char* LoadResourceString(uint32_t id) {
  for (const Entry& entry : kStrings)
    if (entry.id == id) return entry.text;
  return "";
}

std::string FormatMessageText(std::string_view pattern, std::string_view first,
                              std::string_view second) {
  std::string out;
  out.reserve(pattern.size() + first.size() + second.size());
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && (pattern[i + 1] == '1' || pattern[i + 1] == '2')) {
      out += pattern[i + 1] == '1' ? first : second;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}
