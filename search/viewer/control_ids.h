// The numbers of the desktop windows' controls and commands. Every widget carries its number
// as its object name, so that tests (and accessibility tools) find it by the same number.
#ifndef KAVRA_SEARCH_VIEWER_CONTROL_IDS_H
#define KAVRA_SEARCH_VIEWER_CONTROL_IDS_H

namespace ids {

// Dialog results.
inline constexpr int kOk = 1;
inline constexpr int kCancel = 2;
inline constexpr int kHelpResult = 9;
inline constexpr int kHelp = 57670;  // the Help buttons

// The search dialog: the sheet's two pages and the controls of each.
inline constexpr int kCriteriaPage = 10754;
inline constexpr int kHintsPage = 10755;
inline constexpr int kSearchFor = 1000;
inline constexpr int kStructured = 1011;
inline constexpr int kNatural = 1005;
inline constexpr int kFieldList = 1023;
inline constexpr int kValueList = 1024;
inline constexpr int kValueEdit = 1027;
inline constexpr int kPreview = 1026;
inline constexpr int kMatchAll = 1025;
inline constexpr int kMatchAny = 1028;
inline constexpr int kHelpOnSearch = 1032;

// The results window's commands, its toolbar and its list.
inline constexpr int kSearch = 41984;
inline constexpr int kSearchResults = 41985;
inline constexpr int kNextDocument = 41986;
inline constexpr int kDisplayDocument = 41987;
inline constexpr int kPrevDocument = 41988;
inline constexpr int kKeepVisible = 41990;
inline constexpr int kToolbar = 10756;
inline constexpr int kResultList = 59648;  // the frame's first pane

// "Advanced Search Options" and "Advanced Options".
inline constexpr int kSearchOptionsDialog = 1820;
inline constexpr int kPdfOptionsDialog = 1821;
inline constexpr int kIndexNumbers = 1000;
inline constexpr int kIndexPdfFiles = 1014;
inline constexpr int kFuzzySearch = 1004;
inline constexpr int kFuzziness = 1006;
inline constexpr int kHighlighting = 1033;
inline constexpr int kIndexPdf = 1015;
inline constexpr int kProgramPath = 1016;
inline constexpr int kBrowse = 1017;

}  // namespace ids

#endif  // KAVRA_SEARCH_VIEWER_CONTROL_IDS_H
