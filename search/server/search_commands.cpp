// The search commands: each turns a request into a free-text query and catalogue field
// conditions, runs both, combines them into one hit list and writes the result page.
#include <string>
#include <unordered_map>
#include <vector>

#include "search/engine/text_util.h"
#include "search/server/search_server.h"

namespace {

// The engine is asked for the hits up to the end of the page.
int32_t PageEnd(const CParamList& params) {
  PageWindow window = PageWindow::Clamp(params.GetInt("pos", 0), params.GetInt("num", 30));
  return window.pos + window.num;
}

}  // namespace

void CSearchServer::Search(CHttpServerContext* ctx, const char* q, int32_t pos, int32_t natural,
                           int32_t num) {
  SearchCommand(ctx, q, pos, natural, num, "");
}

void CSearchServer::SearchCommand(CHttpServerContext* ctx, const char* q, int32_t pos, int32_t natural,
                                  int32_t num, const std::string& format) {
  if (!Initialize()) return;
  const std::string query = q ? q : "";
  PageWindow window = PageWindow::Clamp(pos, num);
  CHitList hits;
  m_pSearch->Search(query, &hits, window.pos + window.num, natural != 0);
  std::vector<SearchSuggestion> suggestions;
  // No suggestion can help when the index cannot be read.
  if (hits.total == 0 && !query.empty() && !(hits.notices & kNoticeIndexUnreadable))
    suggestions = Suggest(query, natural != 0, [&](const std::string& text, bool isNatural) {
      CHitList found;
      m_pSearch->Search(text, &found, 0, isNatural);
      return found.total;
    });

  CParamList params;
  params.Add("q", query);
  params.AddInt("pos", pos);
  params.AddInt("num", num);
  params.AddInt("natural", natural);
  if (!format.empty()) params.Add("format", format);
  ShowResults(ctx, "Search", params, hits, suggestions);
}

int CSearchServer::OnUnknownCommand(CHttpServerContext* ctx, const char* command,
                                    CParamList* params) {
  const std::string name = command ? command : "";
  std::vector<CFieldCondition> conditions;
  CParamList none;
  CParamList& list = params ? *params : none;
  if (EqualsNoCase(name, "SearchEx")) {
    CollectConditions(list, conditions);
    SearchEx(ctx, list, conditions);
  } else if (EqualsNoCase(name, "SearchRange")) {
    CollectConditions(list, conditions);
    SearchRange(ctx, list, conditions);
  } else if (EqualsNoCase(name, "Search") && list.Find("format") && list.Find("q") && list.Find("pos") &&
             list.Find("natural") && list.Find("num")) {
    // "Search" with its four arguments and an answer format, which the parse map does not take.
    SearchCommand(ctx, list.GetString("q", "").c_str(), list.GetInt("pos", 0), list.GetInt("natural", 0),
                  list.GetInt("num", 30), list.GetString("format", ""));
  } else {
    return callBadCommand;
  }
  return callOK;
}

void CSearchServer::CollectConditions(const CParamList& params,
                                      std::vector<CFieldCondition>& conditions) {
  // The records by lower-case name, in request order, made in one pass: a request may carry
  // thousands of conditions, and looking each name up from the start would be quadratic.
  std::unordered_map<std::string, std::vector<const CParam*>> byName;
  for (size_t i = 0; i < params.Count(); ++i) {
    const CParam* param = params.At(i);
    byName[ToLowerAscii(param->GetName())].push_back(param);
  }
  auto records = [&](const std::string& name) -> const std::vector<const CParam*>* {
    auto found = byName.find(name);
    return found == byName.end() ? nullptr : &found->second;
  };
  // As CParamList::GetString: the first record's value, the fallback when there is none.
  auto text = [&](const std::string& name, const char* fallback) {
    const std::vector<const CParam*>* found = records(name);
    return found ? found->front()->GetValue() : std::string(fallback);
  };

  for (size_t n = 1;; ++n) {
    const std::string number = std::to_string(n);
    const std::string field = text("f" + number, "");
    if (field.empty()) break;
    const std::vector<const CParam*>* values = records("v" + number);
    if (!values) continue;
    const std::string op = text("op" + number, "and");
    for (const CParam* value : *values) {
      std::string decoded = value->GetValue();
      if (!decoded.empty()) conditions.emplace_back(field, std::move(decoded), op);
    }
  }
}

BOOL CSearchServer::EvaluateFields(std::span<const CFieldCondition> conditions, CDocSet& docs) {
  // A field's connector joins that field's own values ("any of these types"); the fields then
  // narrow one another. Joined value by value from the left, the connector of a field's last
  // value would also join it to the next field, so "a type of Fruit or Vegetable, of the year
  // 2003" would select every document of 2003.
  bool first = true;
  for (size_t i = 0; i < conditions.size();) {
    size_t end = i + 1;
    while (end < conditions.size() && EqualsNoCase(conditions[end].field, conditions[i].field) &&
           EqualsNoCase(conditions[end].op, conditions[i].op))
      ++end;
    CDocSet field;
    if (!EvaluateConditions(conditions.subspan(i, end - i), field)) return FALSE;
    if (first)
      docs.Assign(field);
    else
      docs.Intersect(CDocSet(docs), field);
    first = false;
    i = end;
  }
  return first ? FALSE : TRUE;
}

void CSearchServer::SearchEx(CHttpServerContext* ctx, CParamList& params,
                             std::vector<CFieldCondition>& conditions) {
  if (!Initialize()) return;
  // The catalogue first, then the text.
  CDocSet docs;
  const bool any = EvaluateFields(conditions, docs);
  SearchAndShow(ctx, "SearchEx", params, docs, any, GetQueryText(params),
                params.GetString("op", "and"));
}

void CSearchServer::SearchRange(CHttpServerContext* ctx, CParamList& params,
                                std::vector<CFieldCondition>& conditions) {
  if (!Initialize()) return;
  int64_t before = params.GetInt("before", 0);
  int64_t after = params.GetInt("after", 0);
  const int64_t start = params.GetInt("start", 0);
  const int64_t end = params.GetInt("end", 0);
  const std::string fieldName = params.GetString("fieldName", "");
  std::vector<CFieldCondition> range;
  if (!fieldName.empty() && (before != 0 || after != 0)) {
    if (before == 0) before = end;
    if (after == 0) after = start;
    // Every whole number strictly between the bounds; a wider range keeps its first values.
    const int64_t last = std::min(before - 1, after + kMaxRangeValues);
    for (int64_t value = after + 1; value <= last; ++value)
      range.emplace_back(fieldName, std::to_string(value), "OR");
  }

  // The range is one condition: its values are united first, and the union is joined to the
  // field conditions by the connector of the last of them. (Joined value by value from the
  // left, "author Brown and a year from 1995 to 1998" would also select every document of
  // 1996 to 1998.)
  CDocSet docs;
  bool any = false;
  if (range.empty()) {
    any = EvaluateFields(conditions, docs);
  } else if (conditions.empty()) {
    any = EvaluateConditions(range, docs);
  } else {
    CDocSet fields, values;
    const bool fieldsAny = EvaluateFields(conditions, fields);
    const bool rangeAny = EvaluateConditions(range, values);
    any = fieldsAny && rangeAny;
    if (EqualsNoCase(conditions.back().op, "or"))
      docs.Union(fields, values);
    else
      docs.Intersect(fields, values);
  }

  // This command reads its connector from "and", and its query from q alone.
  SearchAndShow(ctx, "SearchRange", params, docs, any, params.GetString("q", ""),
                params.GetString("and", "and"));
}

void CSearchServer::CombinedHits(const CDocSet& docs, bool any, const std::string& query,
                                 const std::string& op, bool natural, int32_t wanted, CHitList& hits) {
  CHitList text;
  if (!query.empty()) {
    m_pSearch->Search(query, &text, wanted, natural);
    // Combining needs every matching document, not only the first page's.
    if (any && text.total > text.Count()) m_pSearch->Search(query, &text, text.total, natural);
  }
  if (query.empty())
    hits.SetFromDocSet(docs);
  else if (!any)
    hits.CopyFrom(text);
  else if (EqualsNoCase(op, "or"))
    hits.AppendDocSet(text, docs);
  else
    hits.IntersectDocSet(text, docs);
  hits.notices |= text.notices;
  if (any && IsCatalogDamaged()) hits.notices |= kNoticeCatalogueUnreadable;
}

void CSearchServer::SearchAndShow(CHttpServerContext* ctx, const char* command,
                                  CParamList& params, const CDocSet& docs, bool any,
                                  const std::string& query, const std::string& op) {
  const bool natural = params.GetInt("natural", 0) != 0;
  CHitList hits;
  CombinedHits(docs, any, query, op, natural, PageEnd(params), hits);
  std::vector<SearchSuggestion> suggestions;
  if (hits.total == 0 && !query.empty() && !(hits.notices & kNoticeIndexUnreadable))
    suggestions = Suggest(query, natural, [&](const std::string& text, bool isNatural) {
      CHitList found;
      CombinedHits(docs, any, text, op, isNatural, 1, found);
      return found.total;
    });
  ShowResults(ctx, command, params, hits, suggestions);
}

namespace {

// The words of a query typed as plain words: no connector, no quotes, parentheses or
// wildcards. Empty for any other query (its author meant its operators).
std::vector<std::string> PlainWords(const std::string& query) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < query.size()) {
    const size_t begin = query.find_first_not_of(" \t\r\n", at);
    if (begin == std::string::npos) break;
    size_t end = query.find_first_of(" \t\r\n", begin);
    if (end == std::string::npos) end = query.size();
    const std::string word = query.substr(begin, end - begin);
    const std::string lower = ToLowerAscii(word);
    const bool proximity = lower.size() > 2 && lower.compare(0, 2, "w/") == 0;
    if (word.find_first_of("\"()*?") != std::string::npos || lower == "and" || lower == "or" ||
        lower == "not" || proximity)
      return {};
    words.push_back(word);
    at = end;
  }
  return words;
}

}  // namespace

std::vector<SearchSuggestion> CSearchServer::Suggest(
    const std::string& query, bool natural, const std::function<int(const std::string&, bool)>& count) {
  std::vector<SearchSuggestion> out;
  auto offer = [&](SearchSuggestion::Kind kind, const std::string& text, bool isNatural) {
    // Only searches that find something are worth a click.
    const int total = count(text, isNatural);
    if (total > 0) out.push_back({kind, text, isNatural, total});
  };
  const std::vector<std::string> words = PlainWords(query);
  if (words.size() >= 2 && !natural) {
    // Typed words form a phrase; the same words anywhere in a document often are what was meant.
    std::string joined;
    for (const std::string& word : words) joined += (joined.empty() ? "" : " and ") + word;
    offer(SearchSuggestion::Kind::allWords, joined, false);
  }
  if (!natural && words.size() != 1) offer(SearchSuggestion::Kind::natural, query, true);
  if (words.size() == 1)
    for (const std::string& near : m_pSearch->SuggestWords(words.front(), kMaxNearWords))
      offer(SearchSuggestion::Kind::nearWord, near, natural);
  return out;
}
