// The result page of every search command: result1.htm, the heading with the counts, one row
// group per listed hit, the closing links and result2.htm. Every fixed piece of mark-up is a
// string-table entry; the display options of the request choose the columns.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/shell/content_types.h"
#include "search/engine/file_util.h"
#include "search/engine/text_util.h"
#include "search/resources/string_table.h"
#include "search/server/search_server.h"
#include "search/viewer/viewer_host.h"

namespace {

// String-table entries of the page.
enum PageString : uint32_t {
  // These ids are used in three ways, and an entry's text must suit its use. Some are sent as they
  // stand. kHeadingCounts, kRelevanceText, kSizeText, the three size formats and the two
  // suggestion counts are printf formats passed to Format, where the conversions must match the
  // argument types. kTitleWithQuery, kHeadingQuery, the link entries, kFactsText and
  // kCutShortNoticeText are filled by FormatMessageText instead.
  kTableOpen = 4,
  kHeadingNoQuery = 5,
  kHeadingCounts = 7,
  kCloseWithForm = 9,
  kItalicOpen = 11,
  kPreviousLink = 13,
  kNextLink = 14,
  kHeadingQuery = 15,
  kRelevanceText = 25,
  kHeadingNone = 33,
  kHeadingOne = 34,
  kCloseWithoutForm = 42,
  kSmallOpen = 43,
  kSizeBytes = 44,
  kSizeKBytes = 45,
  kSizeMBytes = 46,
  kRowOpen = 47,
  kCellOpen = 48,
  kRowClose = 49,
  kCellClose = 50,
  kTableClose = 51,
  kSmallClose = 52,
  kSizeText = 53,
  kItalicClose = 55,
  kAbstractCell = 56,
  kFactsCell = 57,
  kSnippetCell = 58,
  kFactsText = 59,
  kSuggestOpen = 60,
  kSuggestListOpen = 61,
  kSuggestLink = 62,
  kSuggestAllWords = 63,
  kSuggestNatural = 64,
  kSuggestListClose = 65,
  kNearWordsOpen = 66,
  kNearWordLink = 67,
  kNearWordsClose = 68,
  kSuggestClose = 69,
  kTypeHtml = 70,
  kTypePdf = 71,
  kTypeWord = 72,
  kTypePowerPoint = 73,
  kTypeText = 74,
  kTitleWithQuery = 75,
  kTitle = 76,
  kIndexNoticeText = 200,
  kCatalogueNoticeText = 201,
  kCutShortNoticeText = 202,
};

// Returns page mark-up as stored, with no escaping. The function of the same name in
// result_json.cpp quotes a JSON string instead; both have internal linkage, so they do not clash.
const char* Text(uint32_t id) { return LoadResourceString(id); }

// printf into a string; the formats are the library's own string-table entries.
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring call uses up args, so the second vsnprintf needs its own copy.
  va_copy(again, args);
  int needed = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out;
  // A format that yields nothing, or an error (a negative count), gives an empty string.
  if (needed > 0) {
    // One extra byte holds the terminating null and is cut off again afterwards: "7. " needs 3
    // characters, so the buffer is 4 bytes and the result 3.
    out.resize(static_cast<size_t>(needed) + 1);
    std::vsnprintf(out.data(), out.size(), format, again);
    out.resize(static_cast<size_t>(needed));
  }
  va_end(again);
  return out;
}

// The query text of a paging link goes into an HTML attribute. Values are URL-encoded
// already; a parameter name is written as the request gave it, so the few bytes that could
// end the attribute or open a tag are encoded too.
std::string AttributeSafe(const std::string& query) {
  std::string out;
  out.reserve(query.size());
  for (char c : query) {
    unsigned char byte = static_cast<unsigned char>(c);
    // The percent sign is not in this list, so values that are already URL-encoded are not encoded
    // twice. A double quote in a parameter name becomes %22 and a space %20, while bytes from 0x80
    // up pass unchanged.
    if (byte <= 0x20 || byte == 0x7F || c == '"' || c == '\'' || c == '<' || c == '>') {
      out += Format("%%%02x", byte);
    } else {
      out += c;
    }
  }
  return out;
}

// The viewer's getters return plain pointers, and building a std::string from a null one is
// undefined behaviour, so their results go through here first.
const char* OrEmpty(const char* text) { return text ? text : ""; }

}  // namespace

// The paging and suggestion links of both the page and the JSON answer get their query text here,
// so a change in the encoding affects all of them.
std::string CSearchServer::SafeQueryString(const CParamList& params) {
  return AttributeSafe(BuildQueryString(params));
}

namespace {

// The page sizes the form offers; a page size asked for otherwise is offered too.
constexpr int32_t kPageSizes[] = {10, 25, 30, 50, 100};

// Builds the option list with exactly one entry selected. A size outside kPageSizes is inserted in
// ascending order: 40 gives 10, 25, 30, 40 (selected), 50, 100.
std::string NumOptions(int32_t num) {
  std::string out;
  bool listed = false;
  for (int32_t size : kPageSizes) {
    if (!listed && num < size) {
      out += Format("      <option selected>%d</option>\n", num);
      listed = true;
    }
    out += Format(size == num ? "      <option selected>%d</option>\n" : "      <option>%d</option>\n", size);
    // A standard size counts as listed too; otherwise 30 would be selected at its own place and
    // inserted a second time before 50.
    listed = listed || size == num;
  }
  // Reached unlisted only when num is above the largest standard size, such as 200, which then
  // goes last.
  if (!listed) out += Format("      <option selected>%d</option>\n", num);
  if (!out.empty()) out.pop_back();  // the template ends the line
  return out;
}

}  // namespace

// Fills the placeholders in one pass from left to right. Filled text goes straight to the output
// and is not scanned again, so a query that itself contains %%Title%% appears literally.
std::string CSearchServer::FillResultTemplate(const std::string& page, const std::string& query,
                                              bool natural, int32_t num) {
  // Returns false for a name it does not know, which tells the loop to keep the placeholder. Names
  // are compared exactly, including case. The query is HTML-escaped here, so callers pass it raw.
  auto value = [&](std::string_view name, std::string& out) {
    if (name == "Title")
      out = query.empty() ? Text(kTitle) : FormatMessageText(Text(kTitleWithQuery), HtmlEscape(query));
    else if (name == "Query")
      out = HtmlEscape(query);
    else if (name == "Natural0")
      out = natural ? "" : " checked";
    else if (name == "Natural1")
      out = natural ? " checked" : "";
    else if (name == "NumOptions")
      out = NumOptions(num);
    else
      return false;
    return true;
  };
  std::string out;
  out.reserve(page.size() + query.size() * 2 + 256);
  size_t at = 0;
  for (;;) {
    const size_t open = page.find("%%", at);
    if (open == std::string::npos) break;
    const size_t close = page.find("%%", open + 2);
    // A lone %% with no partner ends the scan; the append after the loop copies it along with the
    // rest of the page.
    if (close == std::string::npos) break;
    std::string filled;
    if (value(std::string_view(page).substr(open + 2, close - open - 2), filled)) {
      out.append(page, at, open - at);
      out += filled;
      at = close + 2;
    } else {
      // Not ours (the hit mark-up's %%ThisHit%%, say): left as it is.
      out.append(page, at, close - at);
      // Resumes at the closing %% rather than after it, because it may open the next placeholder.
      // In "50%% of %%Query%%" the first pair encloses " of ", which is unknown; the second %% is
      // then read again as the start of Query, which is filled.
      at = close;
    }
  }
  out.append(page, at, std::string::npos);
  return out;
}

void CSearchServer::SendResultTemplate(CHttpServerContext* ctx, const std::string& path,
                                       const std::string& query, bool natural, int32_t num) {
  std::string page;
  ReadPageFile(path.c_str(), page);
  // A page file that yields no text adds nothing to the answer, and the rest of the result page is
  // still written.
  if (ctx && !page.empty()) *ctx << FillResultTemplate(page, query, natural, num);
}

// Returns unescaped text, since the page needs it HTML-escaped and the JSON answer needs it
// JSON-quoted; each caller does its own.
std::string CSearchServer::DocumentTypeName(const std::string& contentType,
                                            const std::string& extension) {
  switch (shell::DocumentKindOf(contentType, extension)) {
    case shell::DocumentKind::kHtml: return Text(kTypeHtml);
    case shell::DocumentKind::kPdf: return Text(kTypePdf);
    case shell::DocumentKind::kWord: return Text(kTypeWord);
    case shell::DocumentKind::kPowerPoint: return Text(kTypePowerPoint);
    case shell::DocumentKind::kText: return Text(kTypeText);
    case shell::DocumentKind::kOther: break;
  }
  // Other kinds are named by their extension in capitals, so the name is empty when there is no
  // extension.
  return ToUpperAscii(extension);
}

// Gives the time limit in seconds without trailing zeros: 2500 ms becomes "2.5" and 3000 ms
// becomes "3". Dividing by 1000.0 rather than 1000 keeps the fraction.
std::string CSearchServer::SearchSecondsText() const {
  char text[32];
  const int32_t ms = m_pSearch ? m_pSearch->GetTimeLimitMs() : SearchTimeLimitFromEnvironment();
  std::snprintf(text, sizeof text, "%g", ms / 1000.0);
  return text;
}

void CSearchServer::WriteNotices(CHttpServerContext* ctx, uint32_t notices) {
  // The notices are separate bits, so one answer can carry several of them, in this order.
  if (notices & kNoticeIndexUnreadable) *ctx << Text(kIndexNoticeText);
  if (notices & kNoticeCatalogueUnreadable) *ctx << Text(kCatalogueNoticeText);
  if (notices & kNoticeCutShort) *ctx << FormatMessageText(Text(kCutShortNoticeText), SearchSecondsText());
}

void CSearchServer::ShowResults(CHttpServerContext* ctx, const char* command,
                                CParamList& params, CHitList& hits) {
  ShowResults(ctx, command, params, hits, {});
}

// The order of output is fixed: opening template, notices, heading, table, suggestions, closing
// mark-up, paging links, closing template. The paging code writes "pos" into params, so the
// caller's list may hold another page's position on return.
void CSearchServer::ShowResults(CHttpServerContext* ctx, const char* command,
                                CParamList& params, CHitList& hits,
                                const std::vector<SearchSuggestion>& suggestions) {
  // Decided before anything is written, because the JSON answer adds its own Content-Type header
  // and must not follow page mark-up.
  if (EqualsNoCase(params.GetString("format", ""), "json")) {
    ShowResultsJson(ctx, command, params, hits, suggestions);
    return;
  }
  const PageWindow window =
      PageWindow::Clamp(params.GetInt("pos", 0), params.GetInt("num", 30)).Within(hits.Count());
  // pos counts from zero; the heading and the row numbers add one.
  const int32_t pos = window.pos;
  const int32_t num = window.num;
  const bool searchButton = params.GetInt("searchbutton", 1) != 0;
  const std::string target = params.GetString("target", "");
  const bool size = params.GetInt("size", 0) != 0;
  const bool number = params.GetInt("number", 0) != 0;
  const bool relevance = params.GetInt("relevance", 1) != 0;
  const bool multiline = params.GetInt("multiline", 0) != 0;
  const bool space = params.GetInt("space", 0) != 0;
  const bool abstract = params.GetInt("abstract", 0) != 0;
  const int32_t abstractLength = params.GetInt("abstractlen", 256);
  const std::string query = GetQueryText(params);
  const std::string highlight = BuildHighlightParams(params);
  // Rows of the reader's own: the document's type and size (the size only when no column
  // shows it).
  const bool facts = params.GetInt("facts", 1) != 0;
  const bool natural = params.GetInt("natural", 0) != 0;
  const bool snippet = params.GetInt("snippet", 1) != 0;
  // Keeps the requested length between 40 and 2000, so 10 becomes 40. The JSON answer uses the
  // same bounds.
  const int32_t snippetLength = std::clamp(params.GetInt("snippetlen", 200), 40, 2000);

  SendResultTemplate(ctx, m_strResult1Page, query, natural, num);
  WriteNotices(ctx, hits.notices);

  if (query.empty())
    *ctx << Text(kHeadingNoQuery);
  else
    *ctx << FormatMessageText(Text(kHeadingQuery), HtmlEscape(query));

  // total is the number of matches found, while Count() is how many the list holds, which can be
  // fewer because the engine is asked only for hits up to the end of the page.
  const int32_t total = hits.total;
  const int32_t count = hits.Count();
  // end is exclusive. With pos 5, num 5 and 12 hits held it is 10, so the heading reads 6 to 10
  // and the loop covers indexes 5 to 9.
  const int32_t end = std::min(count, pos + num);
  if (total == 0)
    *ctx << Text(kHeadingNone);
  else if (total == 1)
    *ctx << Text(kHeadingOne);
  else
    *ctx << Format(Text(kHeadingCounts), long{total}, long{pos + 1}, long{end});

  // The rows of the reader's own stand under the link: a filler cell for each column before it.
  std::string leadCells;
  // This must match the cells written before the link cell below. In multiline mode relevance and
  // size move to a row of their own, so only the number column remains: number and relevance
  // together give 2 cells normally, but 1 in multiline mode.
  const int leadColumns = int{number} + int{relevance && !multiline} + int{size && !multiline};
  for (int column = 0; column < leadColumns; ++column) leadCells += std::string(Text(kCellOpen)) + " " + Text(kCellClose);

  if (snippet && m_pSearch) {
    // The engine gets all documents of the page in one call, before the rows ask for their
    // snippets one by one. The min keeps the start of the range from passing its end.
    std::vector<uint32_t> listed(hits.docs.begin() + std::min(pos, end), hits.docs.begin() + end);
    m_pSearch->PrepareSnippets(listed, snippetLength);
  }

  *ctx << Text(kTableOpen);
  // docs, titles and scores are parallel, so i indexes all three. SelectDocument makes a hit the
  // viewer's current document, and the getters used below, which take no document number, depend
  // on that call having come first.
  for (int32_t i = pos; i < end; ++i) {
    // A hit the viewer cannot show is left out; the numbers of the others stay.
    if (!m_pDocs || !m_pDocs->SelectDocument(static_cast<int32_t>(hits.docs[i]))) continue;
    const int score = static_cast<int>(hits.scores[i]);

    *ctx << Text(kRowOpen);
    if (number) *ctx << Text(kCellOpen) << Format("%d. ", i + 1) << Text(kCellClose);
    if (relevance && !multiline)
      *ctx << Text(kCellOpen) << Text(kSmallOpen) << Format("%d%%", score) << Text(kSmallClose)
           << Text(kCellClose);
    if (size && !multiline)
      *ctx << Text(kCellOpen) << Text(kSmallOpen) << GetSizeText() << Text(kSmallClose)
           << Text(kCellClose);
    *ctx << Text(kCellOpen) << BuildDocumentLink(target, highlight, hits.titles[i])
         << Text(kCellClose);
    *ctx << Text(kRowClose);

    // The second row of a multiline hit puts relevance and size in one cell under the link, with a
    // filler cell below the number if that column is shown.
    if (multiline && (size || relevance)) {
      *ctx << Text(kRowOpen);
      if (number) *ctx << Text(kCellOpen) << " " << Text(kCellClose);
      *ctx << Text(kCellOpen);
      if (relevance) *ctx << Text(kSmallOpen) << Format(Text(kRelevanceText), score) << Text(kSmallClose);
      if (size)
        *ctx << Text(kSmallOpen) << " " << Format(Text(kSizeText), GetSizeText().c_str())
             << Text(kSmallClose);
      *ctx << Text(kCellClose) << Text(kRowClose);
    }

    if (facts) {
      // The name may come from the file's extension, so it is HTML-escaped when written.
      const std::string type =
          DocumentTypeName(OrEmpty(m_pDocs->GetContentType()), OrEmpty(m_pDocs->GetFileExtension()));
      *ctx << Text(kRowOpen) << leadCells << Text(kFactsCell) << Text(kSmallOpen)
           << (size ? HtmlEscape(type) : FormatMessageText(Text(kFactsText), HtmlEscape(type), GetSizeText()))
           << Text(kSmallClose) << Text(kCellClose) << Text(kRowClose);
    }

    // The passages around the document's hits, else (when asked for) its abstract, under the
    // link; without snippets, the abstract row as it always was.
    std::string passage = snippet && m_pSearch ? m_pSearch->GetSnippet(hits.docs[i]) : "";
    // GetSnippet already returns HTML, so passage is written below without escaping and the
    // abstract must be escaped here. It is cut first and escaped second, so that the cut cannot
    // split an entity such as &amp;.
    if (passage.empty() && snippet && abstract)
      passage = HtmlEscape(FirstCharacters(OrEmpty(m_pDocs->GetAbstract()), abstractLength));
    if (!passage.empty()) {
      *ctx << Text(kRowOpen) << leadCells << Text(kSnippetCell) << Text(kSmallOpen) << passage
           << Text(kSmallClose) << Text(kCellClose) << Text(kRowClose);
    } else if (abstract && !snippet) {
      const std::string text = OrEmpty(m_pDocs->GetAbstract());
      if (!text.empty()) {
        *ctx << Text(kRowOpen);
        if (number) *ctx << Text(kCellOpen) << " " << Text(kCellClose);
        *ctx << Text(kAbstractCell) << Text(kItalicOpen) << Text(kSmallOpen)
             << HtmlEscape(FirstCharacters(text, abstractLength)) << Text(kSmallClose)
             << Text(kItalicClose) << Text(kCellClose) << Text(kRowClose);
      }
    }
    if (space) *ctx << "<tr><td>&nbsp;</td></tr>";
  }
  *ctx << Text(kTableClose);
  if (total == 0 && !suggestions.empty()) WriteSuggestions(ctx, command, params, suggestions);
  *ctx << Text(searchButton ? kCloseWithForm : kCloseWithoutForm);

  if (pos > 0) {
    // Steps back one page but not below zero: pos 30 with num 10 gives 20, and pos 5 with num 10
    // gives 0. The other parameters stay, so the link repeats the same request.
    params.SetInt("pos", pos < num ? 0 : pos - num);
    *ctx << FormatMessageText(Text(kPreviousLink), command, SafeQueryString(params));
  }
  // Past the engine's document limit there is no further page to fetch.
  if (end < total && pos + num < PageWindow::kLimit) {
    // Computed from the local pos, because params may already hold the previous page's position.
    params.SetInt("pos", pos + num);
    *ctx << FormatMessageText(Text(kNextLink), command, SafeQueryString(params));
  }

  // The closing template gets the same values as the opening one, so a form in either shows the
  // current query, mode and page size.
  SendResultTemplate(ctx, m_strResult2Page, query, natural, num);
}

// Returns the command and its parameters without the "search.dll?" prefix, which the JSON answer
// adds itself.
std::string CSearchServer::SuggestionLink(const char* command, const CParamList& request,
                                          const SearchSuggestion& suggestion) {
  // The same request with its own query and mode, from the first page.
  CParamList params;
  // Copies into a new list so that the caller's request stays unchanged. Add keeps repeated names,
  // which matters because a field condition may have several values under one name, such as two v1
  // records. A format parameter is carried over as well.
  for (size_t i = 0; i < request.Count(); ++i) params.Add(request.At(i)->GetName(), request.At(i)->GetValue());
  params.Set("q", suggestion.query);
  params.SetInt("natural", suggestion.natural ? 1 : 0);
  // The suggested search has its own hits, so the current page position means nothing there.
  params.SetInt("pos", 0);
  return std::string(command) + "?" + SafeQueryString(params);
}

// Goes through the suggestions twice: first the whole-query ones as a list with their counts, then
// the near words as one comma-separated line. Each group's opening and closing mark-up is written
// only if the group has an entry.
void CSearchServer::WriteSuggestions(CHttpServerContext* ctx, const char* command,
                                     const CParamList& request,
                                     const std::vector<SearchSuggestion>& suggestions) {
  auto link = [&](const SearchSuggestion& suggestion) { return SuggestionLink(command, request, suggestion); };
  *ctx << Text(kSuggestOpen);
  bool listOpen = false;
  for (const SearchSuggestion& suggestion : suggestions) {
    if (suggestion.kind == SearchSuggestion::Kind::nearWord) continue;
    if (!listOpen) *ctx << Text(kSuggestListOpen);
    listOpen = true;
    *ctx << FormatMessageText(Text(kSuggestLink), link(suggestion), HtmlEscape(suggestion.query))
         << Format(Text(suggestion.kind == SearchSuggestion::Kind::allWords ? kSuggestAllWords : kSuggestNatural),
                   long{suggestion.total});
  }
  if (listOpen) *ctx << Text(kSuggestListClose);
  bool nearOpen = false;
  for (const SearchSuggestion& suggestion : suggestions) {
    if (suggestion.kind != SearchSuggestion::Kind::nearWord) continue;
    *ctx << (nearOpen ? ", " : Text(kNearWordsOpen))
         << FormatMessageText(Text(kNearWordLink), link(suggestion), HtmlEscape(suggestion.query));
    nearOpen = true;
  }
  if (nearOpen) *ctx << Text(kNearWordsClose);
  *ctx << Text(kSuggestClose);
}

std::string CSearchServer::FormatSize(uint32_t bytes) {
  constexpr uint32_t kMega = 1048576;
  // Up to 10240 the exact byte count is shown, so 253 stays 253.
  if (bytes <= 10240) return Format(Text(kSizeBytes), static_cast<int>(bytes));
  // Whole kilobytes plus one: 10241 gives 11, and 1048575, the largest size in this branch, gives
  // 1024.
  if (bytes < kMega) return Format(Text(kSizeKBytes), static_cast<int>(bytes / 1024 + 1));
  // Passes whole megabytes and one decimal digit as two integers, with the digit cut off rather
  // than rounded: 1572864 gives 1 and 5, and 2097151 gives 1 and 9.
  return Format(Text(kSizeMBytes), static_cast<int>(bytes / kMega),
                static_cast<int>(uint64_t{bytes % kMega} * 10 / kMega));
}

// Measures the currently selected document, so SelectDocument must have succeeded first. The size
// is looked up again on each call.
std::string CSearchServer::GetSizeText() { return FormatSize(GetFolderSize(GetDocumentPath())); }
