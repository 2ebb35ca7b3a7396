/*
 * Registers the "Search" command along with those of the form server, starts the engine on demand,
 * keeps the search object in step with the published site and works out which hits a page lists.
 * Initialize ties this together: it checks the site, then starts the engine if it is not running
 * and makes the search object once.
 */
#include "search/server/search_server.h"

#include <algorithm>
#include <cstring>

#include "search/engine/engine_start.h"
#include "search/engine/file_util.h"
#include "search/engine/site_generation.h"
#include "search/resources/string_table.h"

PageWindow PageWindow::Clamp(int32_t pos, int32_t num) {
  PageWindow window;
  // num is settled first because the upper bound of pos depends on it.
  window.num = std::clamp(num, int32_t{1}, kMaxPerPage);
  window.pos = std::clamp(pos, int32_t{0}, kLimit - window.num);
  return window;
}

PageWindow PageWindow::Within(int32_t count) const {
  PageWindow window = *this;
  // Rounds down to the start of a page: with num 10, count 20 and pos 40, (20 - 1) / 10 * 10 gives
  // 10, so hits 11 to 20 are listed.
  if (count > 0 && pos >= count) window.pos = (count - 1) / num * num;
  return window;
}

CSearchServer::CSearchServer() = default;

CSearchServer::~CSearchServer() {
  // Released by hand: members outlive the destructor's body, so the search object would otherwise
  // go only after the engine was stopped.
  m_pSearch.reset();
  StopEngine(EngineSide::kRequestService, m_bInitialized);
}

const CHttpParseMap& CSearchServer::ParseMap() {
  static const CHttpParseMap map(
      &CFormServer::ParseMap(),
      {
          ParseCommand<ITS_PSTR, ITS_I4, ITS_I4, ITS_I4>("Search", &CSearchServer::Search,
                                                         "q pos natural num"),
      });
  return map;
}

const CHttpParseMap* CSearchServer::GetParseMap() const { return &ParseMap(); }

BOOL CSearchServer::GetExtensionVersion(HSE_VERSION_INFO* version) {
  if (!CFormServer::GetExtensionVersion(version)) return FALSE;
  const char* description = LoadResourceString(2);
  size_t length = std::min(std::strlen(description), size_t{HSE_MAX_EXT_DLL_NAME_LEN - 1});
  std::memcpy(version->lpszExtensionDesc, description, length);
  version->lpszExtensionDesc[length] = '\0';
  return TRUE;
}

void CSearchServer::FollowSite() {
  std::string generation = SiteGeneration(m_strRoot);
  if (generation == m_strSiteGeneration) return;
  m_strSiteGeneration = std::move(generation);
  // The engine reopens a replaced index by itself; the options and the catalogue are ours.
  if (m_pSearch) m_pSearch = std::make_unique<CSearch>(m_pSearch->GetIndexFolder());
  CloseCatalog();
}

BOOL CSearchServer::Initialize() {
  // Comes before the early return so that a started server notices a new site too.
  FollowSite();
  if (m_bInitialized) return TRUE;
  if (!CFormServer::Initialize()) return FALSE;
  m_bInitialized = StartEngine(EngineSide::kRequestService, GetModuleFolder()) ? TRUE : FALSE;
  m_strIndexPath = JoinPath(m_strRoot, "index");
  // Made once, even while the engine does not start: its options are those of this index.
  if (!m_pSearch) m_pSearch = std::make_unique<CSearch>(m_strIndexPath);
  return m_bInitialized;
}
