// The result page of every search command: result1.htm, the heading with the counts, one row
// group per listed hit, the closing links and result2.htm. Every fixed piece of mark-up is a
// string-table entry; the display options of the request choose the columns.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "search/engine/file_util.h"
#include "search/resources/string_table.h"
#include "search/server/search_server.h"
#include "search/viewer/viewer_host.h"

namespace {

// String-table entries of the page.
enum PageString : uint32_t {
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
};

const char* Text(uint32_t id) { return LoadResourceString(id); }

// printf into a string; the formats are the library's own string-table entries.
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int needed = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out;
  if (needed > 0) {
    out.resize(static_cast<size_t>(needed) + 1);
    std::vsnprintf(out.data(), out.size(), format, again);
    out.resize(static_cast<size_t>(needed));
  }
  va_end(again);
  return out;
}

// The first `count` characters of UTF-8 text (a character is never cut in two).
std::string FirstCharacters(const std::string& text, int32_t count) {
  if (count <= 0) return "";
  size_t end = 0;
  int32_t characters = 0;
  while (end < text.size()) {
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) {
      if (characters == count) break;
      ++characters;
    }
    ++end;
  }
  return text.substr(0, end);
}

// The query text of a paging link goes into an HTML attribute. Values are URL-encoded
// already; a parameter name is written as the request gave it, so the few bytes that could
// end the attribute or open a tag are encoded too.
std::string AttributeSafe(const std::string& query) {
  std::string out;
  out.reserve(query.size());
  for (char c : query) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || c == '"' || c == '\'' || c == '<' || c == '>') {
      out += Format("%%%02x", byte);
    } else {
      out += c;
    }
  }
  return out;
}

const char* OrEmpty(const char* text) { return text ? text : ""; }

}  // namespace

void CSearchServer::ShowResults(CHttpServerContext* ctx, const char* command,
                                CParamList& params, CHitList& hits) {
  const PageWindow window = PageWindow::Clamp(params.GetInt("pos", 0), params.GetInt("num", 30));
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

  SendFile(ctx, m_strResult1Page.c_str());

  if (query.empty())
    *ctx << Text(kHeadingNoQuery);
  else
    *ctx << FormatMessageText(Text(kHeadingQuery), HtmlEscape(query));

  const int32_t total = hits.total;
  const int32_t count = hits.Count();
  const int32_t end = std::min(count, pos + num);
  if (total == 0)
    *ctx << Text(kHeadingNone);
  else if (total == 1)
    *ctx << Text(kHeadingOne);
  else
    *ctx << Format(Text(kHeadingCounts), long{total}, long{pos + 1}, long{end});

  *ctx << Text(kTableOpen);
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

    if (abstract) {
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
  *ctx << Text(searchButton ? kCloseWithForm : kCloseWithoutForm);

  if (pos > 0) {
    params.SetInt("pos", pos < num ? 0 : pos - num);
    *ctx << FormatMessageText(Text(kPreviousLink), command, AttributeSafe(BuildQueryString(params)));
  }
  // Past the engine's document limit there is no further page to fetch.
  if (end < total && pos + num < PageWindow::kLimit) {
    params.SetInt("pos", pos + num);
    *ctx << FormatMessageText(Text(kNextLink), command, AttributeSafe(BuildQueryString(params)));
  }

  SendFile(ctx, m_strResult2Page.c_str());
}

std::string CSearchServer::FormatSize(uint32_t bytes) {
  constexpr uint32_t kMega = 1048576;
  if (bytes <= 10240) return Format(Text(kSizeBytes), static_cast<int>(bytes));
  if (bytes < kMega) return Format(Text(kSizeKBytes), static_cast<int>(bytes / 1024 + 1));
  return Format(Text(kSizeMBytes), static_cast<int>(bytes / kMega),
                static_cast<int>(uint64_t{bytes % kMega} * 10 / kMega));
}

std::string CSearchServer::GetSizeText() { return FormatSize(GetFolderSize(GetDocumentPath())); }
