// The search extension itself: the library's one server object. It starts the text engine on
// the first command, serves the search commands ("Search" through the parse map, "SearchEx"
// and "SearchRange" through the second dispatch path), and writes the result pages with their
// document links.
//
// Requests must reach it one at a time: the search object, the catalogue and the viewer's
// current document are shared by all of them.
#ifndef KAVRA_SEARCH_SERVER_SEARCH_SERVER_H
#define KAVRA_SEARCH_SERVER_SEARCH_SERVER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "search/engine/field_condition.h"
#include "search/engine/hit_list.h"
#include "search/engine/search.h"
#include "search/server/form_server.h"

// The hits a result page lists, as a request may ask for them: pos from 0, num hits per page.
struct PageWindow {
  static constexpr int32_t kMaxPerPage = 1000;
  // pos + num stays within what one search can retrieve.
  static constexpr int32_t kLimit = CSearch::kMaxDocuments;

  // A negative pos becomes 0, num is brought into 1..kMaxPerPage, and pos is lowered so that
  // pos + num does not pass kLimit.
  static PageWindow Clamp(int32_t pos, int32_t num);
  // A page that starts past the last of count hits (a paging link or a bookmark made when the
  // search found more) lists the last page instead of nothing under "Matches 41 to 20".
  PageWindow Within(int32_t count) const;

  int32_t pos = 0;
  int32_t num = 30;
};

// A search a result page without matches offers instead: it finds total documents.
struct SearchSuggestion {
  enum class Kind {
    allWords,  // the typed words joined by "and"
    natural,   // the same text as a natural-language search
    nearWord,  // an indexed word near the one typed ("Did you mean")
  };
  Kind kind = Kind::allWords;
  std::string query;
  bool natural = false;
  int total = 0;
};

class CSearchServer : public CFormServer {
 public:
  // The most values a numeric range of SearchRange turns into; a wider range keeps its first.
  static constexpr int64_t kMaxRangeValues = 10000;
  // The most indexed words a "Did you mean" offers.
  static constexpr int kMaxNearWords = 4;

  CSearchServer();
  // Deletes the search object, stops the engine when it was started and removes the engine's
  // work folder (temporary folder + "dtsearch/").
  ~CSearchServer() override;

  const CHttpParseMap* GetParseMap() const override;
  static const CHttpParseMap& ParseMap();

  // The framework's version, described as "Advanced Search".
  BOOL GetExtensionVersion(HSE_VERSION_INFO* version) override;

  // Until the engine has started: the template paths, an engine start, the index path from
  // the current site root and (once) the search object. FALSE while the engine does not
  // start; every command tries again. Once started, the index path stays fixed; a site
  // published anew meanwhile gets a new search object (its options) and its catalogue is
  // opened again (FollowSite).
  BOOL Initialize() override;
  // Notices a re-published site (one stat): the next search and lookup read the new one.
  void FollowSite();

  // ---- Commands ----
  // "Search" (q, pos, natural, num; all required): free text only, display defaults.
  void Search(CHttpServerContext* ctx, const char* q, int32_t pos, int32_t natural, int32_t num);
  // Search, and "Search" of the second path when the request also names an answer format.
  void SearchCommand(CHttpServerContext* ctx, const char* q, int32_t pos, int32_t natural, int32_t num,
                     const std::string& format);
  // "SearchEx" and "SearchRange" (names compared ignoring case), "Search" with format=json;
  // callBadCommand otherwise.
  int OnUnknownCommand(CHttpServerContext* ctx, const char* command, CParamList* params) override;
  void SearchEx(CHttpServerContext* ctx, CParamList& params,
                std::vector<CFieldCondition>& conditions);
  void SearchRange(CHttpServerContext* ctx, CParamList& params,
                   std::vector<CFieldCondition>& conditions);
  // Appends a condition for every non-empty vN of every field fN (N = 1, 2, ... up to the
  // first missing or empty fN), joined to the next by opN (default "and").
  static void CollectConditions(const CParamList& params, std::vector<CFieldCondition>& conditions);
  // The documents the conditions select: each field's values joined by its connector, the
  // fields intersected. FALSE when no condition had a value or a lookup failed.
  BOOL EvaluateFields(std::span<const CFieldCondition> conditions, CDocSet& docs);

  // ---- Result page ----
  // Writes result1.htm, the heading, the hits params selects from hits, the closing links and
  // result2.htm. params' pos record is rewritten for the paging links.
  void ShowResults(CHttpServerContext* ctx, const char* command, CParamList& params,
                   CHitList& hits);
  // The same with the searches to offer when nothing was found. With format=json in params,
  // the answer is the hits as JSON instead of the page (see result_json.cpp).
  void ShowResults(CHttpServerContext* ctx, const char* command, CParamList& params,
                   CHitList& hits, const std::vector<SearchSuggestion>& suggestions);
  // The file size of the viewer's current document: "10240 Bytes", "11 KBytes", "1.5 MBytes".
  std::string GetSizeText();
  static std::string FormatSize(uint32_t bytes);
  // The kind of document a reader knows it by: "HTML", "PDF", "Word", "PowerPoint", "text",
  // else the extension in capitals.
  static std::string DocumentTypeName(const std::string& contentType, const std::string& extension);
  // Fills the placeholders of a result page template: %%Title%%, %%Query%%, %%Natural0%%,
  // %%Natural1%%, %%NumOptions%%. Other text, other %%...%% included, stays as it is.
  static std::string FillResultTemplate(const std::string& page, const std::string& query,
                                        bool natural, int32_t num);

  // ---- Document links ----
  // The local file of the viewer's current document: root + docs/kvrNNNNN/kvrNNNNN.ext.
  std::string GetDocumentPath();
  // A site file name: 12 characters beginning with "kvr" in any letter case.
  static BOOL IsInternalName(const std::string& text);
  // "lmfilter_terms=...&lmfilter_prefix=...&lmfilter_suffix=..." when the request asks for
  // hit highlighting (a non-empty lmfilter_prefix or lmfilter_suffix), else "".
  static std::string BuildHighlightParams(const CParamList& params);
  // The anchor of the viewer's current document; HTML and PDF documents carry the
  // highlighting part and the search options in their URL.
  std::string BuildDocumentLink(const std::string& target, const std::string& highlight,
                                const std::string& hitTitle);
  // The link's two halves, unescaped: the text (the document's title, else the hit's, else
  // its URL) and the target (the URL with the highlighting part for HTML and PDF documents).
  std::string LinkTitle(const std::string& hitTitle);
  std::string LinkUrl(const std::string& highlight);

  BOOL m_bInitialized = FALSE;
  std::string m_strIndexPath;
  std::unique_ptr<CSearch> m_pSearch;
  std::string m_strSiteGeneration;  // of the site the search object and catalogue belong to

 private:
  // Runs the text search and combines it with the catalogue selection docs (any: the
  // conditions selected at all), as SearchEx and SearchRange share it, then writes the page.
  void SearchAndShow(CHttpServerContext* ctx, const char* command, CParamList& params,
                     const CDocSet& docs, bool any, const std::string& query,
                     const std::string& op);
  // The text search of query combined with the catalogue selection, as SearchAndShow lists it.
  void CombinedHits(const CDocSet& docs, bool any, const std::string& query, const std::string& op,
                    bool natural, int32_t wanted, CHitList& hits);
  // What to offer when query found nothing; count(query, natural) runs one candidate.
  std::vector<SearchSuggestion> Suggest(const std::string& query, bool natural,
                                        const std::function<int(const std::string&, bool)>& count);
  void SendResultTemplate(CHttpServerContext* ctx, const std::string& path,
                          const std::string& query, bool natural, int32_t num);
  // The answer of format=json: the hits ShowResults would list, as one JSON object.
  void ShowResultsJson(CHttpServerContext* ctx, const char* command, CParamList& params,
                       CHitList& hits, const std::vector<SearchSuggestion>& suggestions);
  // BuildQueryString with the bytes that could end an attribute or open a tag encoded (a
  // parameter name is written as the request gave it): the text of a paging link.
  static std::string SafeQueryString(const CParamList& params);
  // search.dll?COMMAND?... of a suggestion: the request with its query and mode, from pos 0.
  static std::string SuggestionLink(const char* command, const CParamList& request,
                                    const SearchSuggestion& suggestion);
  void WriteSuggestions(CHttpServerContext* ctx, const char* command, const CParamList& request,
                        const std::vector<SearchSuggestion>& suggestions);
  // What the page says before its heading for the HitNotice flags: an index or catalogue
  // that cannot be read, a search cut short by its time limit.
  void WriteNotices(CHttpServerContext* ctx, uint32_t notices);
  // The search time limit in seconds as the page says it ("5", "2.5").
  std::string SearchSecondsText() const;
};

#endif  // KAVRA_SEARCH_SERVER_SEARCH_SERVER_H
