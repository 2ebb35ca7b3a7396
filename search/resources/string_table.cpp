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
    {16, "Cannot launch %1."},  // %1: the command line of the PDF indexing program
    // The engine maker's credit line and notice.
    {17, "dtSearch text retrieval engine, http://www.dtsearch.com, Copyright (c) 1997 "
         "DT Software, Inc."},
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
};

}  // namespace

const char* LoadResourceString(uint32_t id) {
  for (const Entry& entry : kStrings)
    if (entry.id == id) return entry.text;
  return "";
}
