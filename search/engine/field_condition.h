// One structured-search condition: documents whose catalogue field `field` matches `value`.
// `op` joins this condition to the next one: "or" in any letter case means union, any other
// text intersection. The search commands and the viewer's search dialog make them; the
// catalogue owner's EvaluateConditions reads them.
#ifndef KAVRA_SEARCH_ENGINE_FIELD_CONDITION_H
#define KAVRA_SEARCH_ENGINE_FIELD_CONDITION_H

#include <string>
#include <utility>

class CFieldCondition {
 public:
  CFieldCondition() = default;
  CFieldCondition(std::string field_name, std::string field_value, std::string connector)
      : field(std::move(field_name)), value(std::move(field_value)), op(std::move(connector)) {}

  std::string field;  // a catalogue field name, any letter case
  std::string value;  // the value to look for; an empty value is skipped
  std::string op;     // connector to the next condition
};

#endif  // KAVRA_SEARCH_ENGINE_FIELD_CONDITION_H
