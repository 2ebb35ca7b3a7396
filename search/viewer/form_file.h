// The form file "form.msc" beside the search library: the catalogue fields the viewer's
// search dialog offers, and what the user picked for each.
//
// A sequence of records, each ended by CR LF. A counted string is one length byte n followed
// by n bytes.
//   "TEXT"   counted name, then anything up to CR LF (ignored)      a field the user types
//   "CHOICE" counted name, counted choices..., CR LF                a field picked from a list
// Keywords are matched case-sensitively at the start of a record; any other record is
// skipped, and so is an unfinished last record without CR LF. A length byte of 0, or one
// that runs past the record's end, ends the record there: a field without a whole name is
// skipped, a choice field keeps the choices before it.
#ifndef KAVRA_SEARCH_VIEWER_FORM_FILE_H
#define KAVRA_SEARCH_VIEWER_FORM_FILE_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/engine/field_condition.h"

class CFormField {
 public:
  CFormField(std::string fieldName, std::vector<std::string> fieldChoices)
      : choices(std::move(fieldChoices)), name(std::move(fieldName)) {}

  bool IsChoice() const { return !choices.empty(); }

  // Appends this field's conditions: the typed text of a text field, or one per selected
  // choice in ascending order; the connector is "and" for match all, else "or". A choice
  // field whose selection was never changed adds nothing.
  void AddConditions(std::vector<CFieldCondition>& conditions, int matchAll) const;

  std::optional<std::vector<int>> selected;  // indices into choices, ascending
  std::vector<std::string> choices;
  std::string name;
  std::string text;  // typed for a text field
};

std::vector<CFormField> ReadFormFile(std::string_view bytes);

// "form.msc" in the folder of the search library.
std::string DefaultFormFilePath();

#endif  // KAVRA_SEARCH_VIEWER_FORM_FILE_H
