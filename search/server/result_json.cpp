// The answer of a search command asked for format=json: the hits the result page would list,
// with what the page shows of each, for a script or a page of the site's own.
//
//   {"command": "SearchEx", "query": "kiwi", "natural": false, "total": 12, "first": 6,
//    "last": 10, "hits": [{"number": 6, "document": 12, "title": "...", "url": "...",
//    "link": "...", "relevance": 97, "size": 253, "sizeText": "253 Bytes", "type": "HTML",
//    "contentType": "text/html", "abstract": "...", "snippet": "... <b>kiwi</b> ..."}],
//    "previous": "search.dll?SearchEx?...", "next": null, "suggestions": [...]}
//
// Texts are as the page shows them before HTML escaping, except snippet, which is HTML (escaped
// text, hits in <b>). link is the address the page links (with the highlighting part when the
// request asked for marked hits); previous, next and a suggestion's link are relative to the
// site's root, as the page's are.
#include <algorithm>
#include <cstdio>
#include <string>

#include "search/engine/file_util.h"
#include "search/engine/text_util.h"
#include "search/server/search_server.h"
#include "search/viewer/viewer_host.h"

namespace {

// A JSON string. Besides what JSON requires, '<', '>' and '&' are escaped, so the answer can
// stand inside a page's script.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || c == '<' || c == '>' || c == '&' || byte == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// Text that may hold bytes that are not UTF-8 (a Windows-1252 title, say): those become U+FFFD,
// so that the answer is valid JSON for any reader.
std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    bool valid = length > 0 && i + length <= text.size() && !(length == 2 && lead < 0xC2);
    for (size_t k = 1; valid && k < length; ++k) valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (valid) {
      out.append(text, i, length);
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string Text(std::string_view text) { return Quoted(ValidUtf8(text)); }

const char* OrEmpty(const char* text) { return text ? text : ""; }

const char* KindName(SearchSuggestion::Kind kind) {
  switch (kind) {
    case SearchSuggestion::Kind::allWords: return "allWords";
    case SearchSuggestion::Kind::natural: return "natural";
    case SearchSuggestion::Kind::nearWord: return "nearWord";
  }
  return "";
}

}  // namespace

void CSearchServer::ShowResultsJson(CHttpServerContext* ctx, const char* command, CParamList& params,
                                    CHitList& hits, const std::vector<SearchSuggestion>& suggestions) {
  const PageWindow window =
      PageWindow::Clamp(params.GetInt("pos", 0), params.GetInt("num", 30)).Within(hits.Count());
  const int32_t pos = window.pos;
  const int32_t num = window.num;
  const int32_t abstractLength = params.GetInt("abstractlen", 256);
  const bool snippet = params.GetInt("snippet", 1) != 0;
  const int32_t snippetLength = std::clamp(params.GetInt("snippetlen", 200), 40, 2000);
  const std::string query = GetQueryText(params);
  const std::string highlight = BuildHighlightParams(params);
  const int32_t total = hits.total;
  const int32_t end = std::min(hits.Count(), pos + num);

  if (snippet && m_pSearch) {
    std::vector<uint32_t> listed(hits.docs.begin() + std::min(pos, end), hits.docs.begin() + end);
    m_pSearch->PrepareSnippets(listed, snippetLength);
  }

  std::string out = "{\"command\": " + Text(command) + ", \"query\": " + Text(query) +
                    ", \"natural\": " + (params.GetInt("natural", 0) ? "true" : "false") +
                    ", \"total\": " + std::to_string(total) + ", \"first\": " + std::to_string(pos + 1) +
                    ", \"last\": " + std::to_string(std::max(end, pos)) + ",\n\"hits\": [";
  bool first = true;
  for (int32_t i = pos; i < end; ++i) {
    // As on the page: a hit the viewer cannot show is left out, the others keep their numbers.
    if (!m_pDocs || !m_pDocs->SelectDocument(static_cast<int32_t>(hits.docs[i]))) continue;
    const std::string type = OrEmpty(m_pDocs->GetContentType());
    const uint32_t bytes = GetFolderSize(GetDocumentPath());
    // The abstract as the page cuts it.
    const std::string abstract = FirstCharacters(OrEmpty(m_pDocs->GetAbstract()), abstractLength);
    out += first ? "\n" : ",\n";
    first = false;
    out += "{\"number\": " + std::to_string(i + 1) + ", \"document\": " + std::to_string(hits.docs[i]) +
           ", \"title\": " + Text(LinkTitle(hits.titles[i])) + ", \"url\": " + Text(OrEmpty(m_pDocs->GetUrl())) +
           ", \"link\": " + Text(LinkUrl(highlight)) + ", \"relevance\": " + std::to_string(hits.scores[i]) +
           ", \"size\": " + std::to_string(bytes) + ", \"sizeText\": " + Text(FormatSize(bytes)) +
           ", \"type\": " + Text(DocumentTypeName(type, OrEmpty(m_pDocs->GetFileExtension()))) +
           ", \"contentType\": " + Text(type) + ", \"abstract\": " + Text(abstract) +
           ", \"snippet\": " + Text(snippet && m_pSearch ? m_pSearch->GetSnippet(hits.docs[i]) : "") + "}";
  }
  out += "],\n";

  // The paging links of the page, with format=json kept: the next answer is JSON too.
  std::string previous = "null", next = "null";
  if (pos > 0) {
    params.SetInt("pos", pos < num ? 0 : pos - num);
    previous = Text("search.dll?" + std::string(command) + "?" + SafeQueryString(params));
  }
  if (end < total && pos + num < PageWindow::kLimit) {
    params.SetInt("pos", pos + num);
    next = Text("search.dll?" + std::string(command) + "?" + SafeQueryString(params));
  }
  params.SetInt("pos", pos);
  out += "\"previous\": " + previous + ", \"next\": " + next + ",\n\"suggestions\": [";
  for (size_t i = 0; i < suggestions.size(); ++i) {
    const SearchSuggestion& suggestion = suggestions[i];
    out += (i ? ",\n" : "\n");
    out += "{\"kind\": " + Text(KindName(suggestion.kind)) + ", \"query\": " + Text(suggestion.query) +
           ", \"natural\": " + (suggestion.natural ? "true" : "false") + ", \"total\": " +
           std::to_string(suggestion.total) + ", \"link\": " +
           Text("search.dll?" + SuggestionLink(command, params, suggestion)) + "}";
  }
  out += "]}\n";

  AddHeader(ctx, "Content-Type: application/json; charset=utf-8\r\n");
  *ctx << out;
}
