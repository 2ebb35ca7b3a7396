// Document links of the result page. A link's URL is the viewer's URL of the document; when
// the request asked for hit highlighting, HTML and PDF documents also carry the search terms,
// the mark-up and the search options for the highlighting filter, and a PDF document its
// local file and the index folder.
#include <cstdio>
#include <string>

#include "search/engine/text_util.h"
#include "search/resources/string_table.h"
#include "search/server/search_server.h"
#include "search/viewer/viewer_host.h"

namespace {

enum LinkString : uint32_t {
  kLink = 8,
  kLinkWithTarget = 35,
  kLinkClose = 36,
};

std::string OrEmpty(const char* text) { return text ? text : ""; }

}  // namespace

std::string CSearchServer::GetDocumentPath() {
  if (!m_pDocs) return "";
  const uint32_t number = static_cast<uint32_t>(m_pDocs->GetNumber());
  const std::string extension = OrEmpty(m_pDocs->GetFileExtension());
  char folders[64];
  std::snprintf(folders, sizeof folders, "docs/kvr%.5x/kvr%.5x.", number / 256, number);
  return m_strRoot + folders + extension;
}

BOOL CSearchServer::IsInternalName(const std::string& text) {
  return text.size() == 12 && StartsWithNoCase(text, "kvr") ? TRUE : FALSE;
}

std::string CSearchServer::BuildHighlightParams(const CParamList& params) {
  const std::string prefix = params.GetString("lmfilter_prefix", "");
  const std::string suffix = params.GetString("lmfilter_suffix", "");
  if (prefix.empty() && suffix.empty()) return "";
  CParamList highlight;
  highlight.Set("lmfilter_terms", GetQueryText(params));
  highlight.Set("lmfilter_prefix", prefix);
  highlight.Set("lmfilter_suffix", suffix);
  return BuildQueryString(highlight);
}

std::string CSearchServer::LinkTitle(const std::string& hitTitle) {
  if (!m_pDocs) return "";
  std::string title = OrEmpty(m_pDocs->GetTitle());
  if (title.empty()) {
    title = hitTitle;
    // A title that is only the document's file name tells the reader less than its URL.
    if (title.empty() || IsInternalName(title)) title = OrEmpty(m_pDocs->GetUrl());
  }
  return title;
}

std::string CSearchServer::LinkUrl(const std::string& highlight) {
  if (!m_pDocs) return "";
  std::string url = OrEmpty(m_pDocs->GetUrl());
  const std::string type = OrEmpty(m_pDocs->GetContentType());
  const bool pdf = EqualsNoCase(type, "application/pdf");
  if (!highlight.empty() && (pdf || EqualsNoCase(type, "text/html"))) {
    const size_t question = url.find('?');
    if (question == std::string::npos)
      url += '?';
    else if (question + 1 != url.size())
      url += '&';
    url += highlight;
    if (pdf) {
      url += "&lmfilter_localname=" + UrlEncode(GetDocumentPath());
      url += "&lmfilter_index=" + UrlEncode(m_strIndexPath);
    }
    if (m_pSearch) {
      url += "&lmfilter_flags=" + std::to_string(m_pSearch->GetSearchFlags());
      url += "&lmfilter_fuzzy=" + std::to_string(m_pSearch->GetFuzziness());
    }
    // A marked page whose mark-up names its hits (hit1, hit2, ...) opens at the first one.
    if (!pdf && highlight.find("hit%25%25ThisHit%25%25") != std::string::npos &&
        url.find('#') == std::string::npos)
      url += "#hit1";
  }
  return url;
}

std::string CSearchServer::BuildDocumentLink(const std::string& target,
                                             const std::string& highlight,
                                             const std::string& hitTitle) {
  if (!m_pDocs) return "";
  const std::string title = HtmlEscape(LinkTitle(hitTitle));
  const std::string url = LinkUrl(highlight);
  if (!target.empty())
    return FormatMessageText(LoadResourceString(kLinkWithTarget), url, HtmlEscape(target)) +
           title + LoadResourceString(kLinkClose);
  return FormatMessageText(LoadResourceString(kLink), url, title);
}
