// The viewer's two interfaces, as the Kavra Viewer hands them to the search library through
// KavraSupportProc. Only the listed vtable positions are called and fixed; the others are
// the viewer's own. There is deliberately no virtual destructor (it would take positions):
// neither side deletes the other's objects.
#ifndef KAVRA_SEARCH_VIEWER_HOST_H
#define KAVRA_SEARCH_VIEWER_HOST_H

#include <cstdint>

#include "platform/shell/shell.h"

// The current document of the viewer and its properties. SelectDocument changes the
// current document; the other calls describe it. Shared by every caller: select, then read
// at once.
class IDocumentInfo {
 public:
  virtual int32_t GetNumber() = 0;                      // 0
  virtual const char* GetUrl() = 0;                     // 1
  virtual const char* GetFileExtension() = 0;           // 2: without dot
  virtual const char* GetContentType() = 0;             // 3: "text/html", ...
  virtual const char* GetTitle() = 0;                   // 4: may be empty
  virtual int32_t GetDocumentCount() = 0;               // 5
  virtual int32_t GetHomeNumber() = 0;                  // 6
  virtual uint32_t GetFileSize() = 0;                   // 7
  virtual int SelectDocument(int32_t number) = 0;       // 8: TRUE when it exists
  virtual int SelectByUrl(const char* url) = 0;         // 9
  virtual const char* GetPath() = 0;                    // 10: the local file
  virtual const char* GetAbstract() = 0;                // 11: may be empty

 protected:
  ~IDocumentInfo() = default;
};

// What IViewerHost position 1 returns: an object whose position 1 gives the document info.
class IDocumentProvider {
 public:
  virtual int32_t GetDocumentCount() = 0;               // 0
  virtual IDocumentInfo* GetDocumentInfo() = 0;         // 1

 protected:
  ~IDocumentProvider() = default;
};

// What the search library tells the viewer's window (the handle of IViewerHost position 2)
// after each search of its results window, as a synchronous notification: wParam 1 when
// the search found documents (DoResults would show them), 0 when not.
inline constexpr uint32_t kViewerSearchResultsMessage = 0x0405;
// What the search library tells the viewer's window before it reads the document table for
// a site it found published anew (its search, its catalogue and its list are then read
// again too), as a synchronous notification: the viewer brings its table to the site's
// current publish before it returns. A viewer that does not answer it reads its table as
// it is.
inline constexpr uint32_t kViewerFollowSiteMessage = 0x0406;

class IViewerHost {
 public:
  virtual const char* GetRootFolder() = 0;              // 0: ends with '/'
  virtual IDocumentProvider* GetDocumentProvider() = 0; // 1
  virtual WindowHandle GetViewerWindow() = 0;           // 2: may be null

 protected:
  ~IViewerHost() = default;
};

#endif  // KAVRA_SEARCH_VIEWER_HOST_H
