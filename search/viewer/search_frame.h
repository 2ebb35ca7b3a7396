// The results window of the viewer's search: a pop-up owned by the viewer's main window with
// a toolbar and a two-column list of the documents found, best first. From it the user has
// the viewer open a document (double-click, Enter, Display) or steps through the hits with
// Next and Prev. Unless Keep Visible is on, it hides when it loses activation so that the
// document just opened comes to the front. Its place and Keep Visible are remembered in the
// profile "Kavra Viewer", section "Search Window".
//
// CSearchFrame exists from the first request on; its window is made the first time it is
// shown, and afterwards only shown and hidden until the frame is deleted. Qt Widgets: used
// only on the thread of a running QApplication.
#ifndef KAVRA_SEARCH_VIEWER_SEARCH_FRAME_H
#define KAVRA_SEARCH_VIEWER_SEARCH_FRAME_H

#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QTreeWidget>

#include <memory>
#include <optional>
#include <string>

#include "search/engine/catalog.h"
#include "search/engine/search.h"
#include "search/viewer/search_doc.h"

class QAction;
class QSettings;
class QToolBar;
class CSearchFrame;

// The list of the results window: report style, one selected row at most. Row i shows hit
// i of the document.
class CSearchView : public QTreeWidget {
 public:
  CSearchView(CSearchFrame* frame, CSearchDoc* doc, QWidget* parent);

  // The initial update: the two columns, sized from the frame's client width.
  void OnInitialUpdate(int frameClientWidth);
  // The document has new results: the rows, and the message when some were left out.
  void OnUpdate();

  void OnNext();
  void OnPrev();
  void OnDisplay();

  int SelectedRow() const;  // -1 for none
  int RowCount() const { return topLevelItemCount(); }

  // The text of a row's first column: relevance, padding, the title (or the URL).
  static QString RowText(uint32_t relevance, const std::string& title);
  // Column widths for a frame client width: {first column, URL column}.
  static std::pair<int, int> ColumnWidths(int frameClientWidth, int scrollBarWidth);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void SelectRow(int row);

  CSearchFrame* m_pFrame;
  CSearchDoc* m_pDoc;
};

// Saves and restores a window's rectangle as the profile integers "left", "top", "right",
// "bottom" of a section (right and bottom one past the last pixel).
class CPlacementStore {
 public:
  CPlacementStore(QWidget* window, QString section) : m_pWindow(window), m_strSection(std::move(section)) {}

  // The stored rectangle brought onto a screen: moved left or up by what lies past the last
  // column or row (maxX = width - 1, maxY = height - 1), then its left and top raised to 1.
  // Nothing for an empty rectangle (no width or no height).
  static std::optional<QRect> Clamp(int left, int top, int right, int bottom, int screenWidth,
                                    int screenHeight);

  // False, and the window left where it is, when nothing usable is stored.
  bool Restore(QSettings& profile);
  void Save(QSettings& profile);

 private:
  QWidget* m_pWindow;
  QString m_strSection;
};

class CSearchFrame {
 public:
  static constexpr int kMaxHits = 500;

  // No window yet: only the document, over the viewer's document information. search may
  // be null (nothing is found by the text then).
  CSearchFrame(std::unique_ptr<CSearch> search, IDocumentInfo* docs, WindowHandle viewer, std::string root);
  // Destroys the window (saving its settings) and the document; closes the catalogue.
  ~CSearchFrame();
  CSearchFrame(const CSearchFrame&) = delete;
  CSearchFrame& operator=(const CSearchFrame&) = delete;

  // A command: carried out when its enabled rule holds. True when it was handled.
  bool OnCommand(int id);
  bool IsCommandEnabled(int id) const;
  bool HasResults() const { return m_bHasResults; }

  // The search command: the dialog, the catalogue conditions, the engine, the results.
  void OnSearch();
  // Whether the site has been published anew since the listed results were found: their
  // numbers may name other documents now.
  bool IsListOutOfDate() const;
  // The listed search made again on the site's current publish, and the user told so.
  void RefreshList();
  // Shows (making the window on first use) or hides the window, with its caption updated.
  void ActivateFrame(bool show);
  void DestroyWindow();
  void SetKeepVisible(bool on);
  bool GetKeepVisible() const { return m_bKeepVisible; }
  void UpdateTitle();
  // The toolbar's buttons take their enabled and pressed states from the rules.
  void UpdateCommandStates();
  // The window has lost activation to another window.
  void OnDeactivated();

  // The form file the search dialog reads ("form.msc" beside the library by default).
  void SetFormFile(std::string path) { m_strFormFile = std::move(path); }

  CSearchDoc* GetDocument() { return &m_doc; }
  QMainWindow* GetWindow() const { return m_pWindow.data(); }
  CSearchView* GetView() const { return m_pView.data(); }
  QAction* GetAction(int id) const;
  // The viewer's main window, or null (the desktop) when the handle names none.
  QWidget* ViewerWidget() const;

 private:
  bool CreateFrameWindow();
  QRect DefaultPlacement() const;
  void LoadSettings();
  void SaveSettings();
  void TellViewer();
  // Before the search, the catalogue or the viewer's table is read: when the site has been
  // published anew, the options and the catalogue are read again and the viewer's table
  // follows it, as the search extension's do before each request.
  void FollowSite();
  CHitList RunSearch(const CSearchRequest& request);

  std::unique_ptr<CSearch> m_pSearch;
  std::string m_strSiteGeneration;  // of the publish the search and the catalogue are on
  CSearchDoc m_doc;
  CCatalogOwner m_catalog;
  WindowHandle m_hViewer;
  bool m_bKeepVisible = true;
  QPointer<QMainWindow> m_pWindow;
  QPointer<CSearchView> m_pView;
  QPointer<QToolBar> m_pToolBar;
  bool m_bHasResults = false;
  std::string m_strRoot;
  std::string m_strFormFile;
};

#endif  // KAVRA_SEARCH_VIEWER_SEARCH_FRAME_H
