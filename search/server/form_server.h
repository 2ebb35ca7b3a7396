// The base of the search extension ("search.dll"): the form page, the page templates next to
// the library, the site the viewer hands over, and a second way of dispatching a request.
//
// Commands with fixed, typed arguments go through the parse map. A request the parse map
// cannot serve (an unknown command, arguments it cannot map) is split into a command name and
// a parameter text here, parsed into a CParamList and handed to OnUnknownCommand, which a
// derived server overrides to serve commands with open-ended parameters.
#ifndef KAVRA_SEARCH_SERVER_FORM_SERVER_H
#define KAVRA_SEARCH_SERVER_FORM_SERVER_H

#include <span>
#include <string>
#include <string_view>

#include "platform/isapi/httpserver.h"
#include "search/engine/catalog.h"
#include "search/server/params.h"

class IDocumentInfo;

class CFormServer : public CHttpServer {
 public:
  CFormServer();
  ~CFormServer() override;

  // The parse map first; on its results 1, 2, 3, 7 and 8 the request is split and goes to
  // OnUnknownCommand. The split writes terminators into query.
  int CallFunction(CHttpServerContext* ctx, char* query, char* command) override;
  const CHttpParseMap* GetParseMap() const override;
  static const CHttpParseMap& ParseMap();

  // "Default", also run for a request that names no command: the form page.
  void Default(CHttpServerContext* ctx);

  // Prepares for a command; every handler calls it first and writes nothing on FALSE. Here:
  // the template paths in the library's folder, computed on every call.
  virtual BOOL Initialize();
  // A command of the second path. Here: callBadCommand for every name. command is "" when
  // the request named none.
  virtual int OnUnknownCommand(CHttpServerContext* ctx, const char* command, CParamList* params);

  // The site root (with its trailing separator) and the viewer's document information, as
  // the host hands them over; the next command sees them.
  void SetSite(const char* root, IDocumentInfo* docs);

  // Copies a text file into the response, CR LF as LF. FALSE when it cannot be opened
  // (nothing written) or a read fails (what was read stays written).
  static BOOL SendFile(CHttpServerContext* ctx, const char* path);
  // The text SendFile would send, for a page that is filled in before it goes out.
  enum class PageRead { whole, partly, missing };
  static PageRead ReadPageFile(const char* path, std::string& text);

  int ParseParams(char* text, CParamList* list) const {
    return ParseParamText(text, m_cTokenDelimiter, list);
  }
  static std::string UrlEncode(std::string_view text) { return ::UrlEncode(text); }
  static std::string HtmlEscape(std::string_view text) { return ::HtmlEscape(text); }
  static std::string BuildQueryString(const CParamList& list) { return ::BuildQueryString(list); }
  static std::string GetQueryText(const CParamList& list) { return ::GetQueryText(list); }

  // The folder that holds this library (or the program it is linked into).
  static std::string GetModuleFolder();

  // The site catalogue, opened from m_strRoot's "index" folder on the first lookup and kept
  // open, on the root of that moment, for the server's lifetime. Missing or damaged files
  // select no document. See CCatalogOwner.
  BOOL LookupField(const std::string& field, const std::string& value, CDocSet& set);
  BOOL EvaluateConditions(std::span<const CFieldCondition> conditions, CDocSet& result);
  // The next lookup opens the catalogue again, on the root of that moment.
  void CloseCatalog() { m_catalog.Close(); }
  // Whether a lookup found the catalogue files missing or damaged.
  bool IsCatalogDamaged() const { return m_catalog.IsDamaged(); }

  std::string m_strRoot;
  std::string m_strFormPage;
  std::string m_strResult1Page;
  std::string m_strResult2Page;
  IDocumentInfo* m_pDocs = nullptr;

 private:
  CCatalogOwner m_catalog;
};

#endif  // KAVRA_SEARCH_SERVER_FORM_SERVER_H
