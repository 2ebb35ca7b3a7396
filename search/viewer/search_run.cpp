#include "search/viewer/search_run.h"

#include <QMessageBox>

#include "search/resources/string_table.h"
#include "search/viewer/control_ids.h"
#include "search/viewer/search_dialog.h"
#include "search/viewer/search_frame.h"
#include "search/viewer/viewer_messages.h"

CHitList CombineResults(const std::string& query, const CHitList& engineHits,
                        const CDocSet& catalogue, bool structured, bool matchAll) {
  CHitList result;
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

  CDocSet catalogue;
  const bool structured = m_catalog.EvaluateConditions(conditions, catalogue);
  CHitList engineHits;
  const std::string query = m_doc.history.entries.empty() ? std::string() : m_doc.history.entries.front();
  if (!query.empty() && m_pSearch) m_pSearch->Search(query, &engineHits, kMaxHits, m_doc.natural == 1);
  CHitList result = CombineResults(query, engineHits, catalogue, structured, matchAll);

  if (result.total == 0) {
    QMessageBox::information(parent, QString::fromUtf8(LoadResourceString(23)),
                             QString::fromUtf8(LoadResourceString(10825)));
    TellViewer();
    return;
  }
  m_doc.hits.CopyFrom(result);
  m_doc.query = query;
  m_bHasResults = true;
  ActivateFrame(true);
  if (m_pView) m_pView->OnUpdate();
  UpdateCommandStates();
  TellViewer();
}
