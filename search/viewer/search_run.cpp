/*
 * Runs a search for the results window, from the dialog to the filled list, and makes that list
 * again after the site was published anew. OnSearch and RefreshList both call FollowSite before
 * RunSearch, so that a changed site generation is noticed before anything is looked up. RunSearch
 * asks the catalogue and the engine separately, and CombineResults merges the two answers. A
 * search that found something leaves its request and site generation in m_doc, where
 * IsListOutOfDate compares the generation and RefreshList takes the request to run it again.
 */
#include "search/viewer/search_run.h"

#include <QMessageBox>

#include "search/engine/site_generation.h"
#include "search/resources/string_table.h"
#include "search/viewer/control_ids.h"
#include "search/viewer/search_dialog.h"
#include "search/viewer/search_frame.h"
#include "search/viewer/viewer_messages.h"

CHitList CombineResults(const std::string& query, const CHitList& engineHits,
                        const CDocSet& catalogue, bool structured, bool matchAll) {
  CHitList result;
  // The empty query is tested first, so it decides even when structured is false.
  if (query.empty()) {
    result.SetFromDocSet(catalogue);
  } else if (!structured) {
    result.CopyFrom(engineHits);
  } else if (matchAll) {
    result.IntersectDocSet(engineHits, catalogue);
  } else {
    result.AppendDocSet(engineHits, catalogue);
  }
  return result;
}

void CSearchFrame::OnSearch() {
  QWidget* parent = ViewerWidget();
  // Cleared before the dialog opens: a cancelled, help or empty search leaves it false, although
  // m_doc.hits still holds the earlier list.
  m_bHasResults = false;
  int outcome = ids::kCancel;
  std::vector<CFieldCondition> conditions;
  bool matchAll = false;
  {
    CSearchDlg dialog(&m_doc.history, &m_doc.natural, parent, m_strFormFile);
    outcome = dialog.DoModal();
    conditions = dialog.conditions;
    matchAll = dialog.matchAll == 1;
  }
  if (outcome == ids::kHelpResult) {
    SendToViewer(HintsAddress().c_str(), shell::kViewerOpenAddress);
    TellViewer();
    return;
  }
  if (outcome != ids::kOk) {
    TellViewer();
    return;
  }

  CSearchRequest request;
  // An empty history gives an empty query, which CombineResults answers from the catalogue alone.
  request.query = m_doc.history.entries.empty() ? std::string() : m_doc.history.entries.front();
  request.conditions = std::move(conditions);
  request.matchAll = matchAll;
  request.natural = m_doc.natural == 1;
  FollowSite();
  CHitList result = RunSearch(request);

  if (result.total == 0) {
    QMessageBox::information(parent, QString::fromUtf8(LoadResourceString(23)),
                             QString::fromUtf8(LoadResourceString(10825)));
    TellViewer();
    return;
  }
  m_doc.hits.CopyFrom(result);
  m_doc.query = request.query;
  // Moved only after the query was copied out of it.
  m_doc.listed = std::move(request);
  m_doc.listedGeneration = m_strSiteGeneration;
  m_bHasResults = true;
  ActivateFrame(true);
  if (m_pView) m_pView->OnUpdate();
  UpdateCommandStates();
  TellViewer();
}

void CSearchFrame::FollowSite() {
  std::string generation = SiteGeneration(m_strRoot);
  if (generation == m_strSiteGeneration) return;
  m_strSiteGeneration = std::move(generation);
  // The engine reopens a replaced index by itself.
  if (m_pSearch) m_pSearch = std::make_unique<CSearch>(m_pSearch->GetIndexFolder());
  m_catalog.Close();
  shell::SendMessage(m_hViewer, kViewerFollowSiteMessage, 0, 0);
}

CHitList CSearchFrame::RunSearch(const CSearchRequest& request) {
  CDocSet catalogue;
  const bool structured = m_catalog.EvaluateConditions(request.conditions, catalogue);
  CHitList engineHits;
  // Without a query or a search object engineHits stays empty.
  if (!request.query.empty() && m_pSearch) m_pSearch->Search(request.query, &engineHits, kMaxHits, request.natural);
  return CombineResults(request.query, engineHits, catalogue, structured, request.matchAll);
}

bool CSearchFrame::IsListOutOfDate() const {
  return m_doc.hits.Count() > 0 && SiteGeneration(m_strRoot) != m_doc.listedGeneration;
}

void CSearchFrame::RefreshList() {
  FollowSite();
  m_doc.hits.CopyFrom(RunSearch(m_doc.listed));
  m_doc.listedGeneration = m_strSiteGeneration;
  // An empty result replaces the old list here, whereas OnSearch returns before it touches the old
  // hits.
  m_bHasResults = m_doc.hits.Count() > 0;
  ActivateFrame(true);
  if (m_pView) m_pView->OnUpdate();
  UpdateTitle();
  UpdateCommandStates();
  TellViewer();
  QMessageBox::information(m_pWindow ? static_cast<QWidget*>(m_pWindow.data()) : ViewerWidget(),
                           QString::fromUtf8(LoadResourceString(23)),
                           QString::fromUtf8(LoadResourceString(m_bHasResults ? 10830 : 10831)));
}
