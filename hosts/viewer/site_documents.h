// The viewer's side of the search library's host interfaces: the site's document table
// (kavra-site.json) behind IDocumentInfo, and IViewerHost with the site folder.
#ifndef KAVRA_HOSTS_VIEWER_SITE_DOCUMENTS_H
#define KAVRA_HOSTS_VIEWER_SITE_DOCUMENTS_H

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "search/viewer/viewer_host.h"

namespace viewer {

struct SiteDocument {
  int32_t number = 0;
  std::string url;       // "/docs/kvr00000/kvr00001.htm"
  std::string ext;       // without dot
  std::string type;      // "text/html"
  std::string title;
  std::string abstract;
  std::string path;      // the local file: the site folder followed by the url's path
};

// The document table. Not thread-safe, like the interface it implements: the current
// document is shared state. Two threads reach it only through ThreadDocumentInfo.
//
// A re-published site brings a new table; Follow, called before each request, reads it, so
// that the search answers from the new publish at once and the request before it finished
// on the old one.
class SiteDocuments final : public IDocumentInfo {
 public:
  // root: the site folder with a trailing '/'.
  explicit SiteDocuments(std::string root);

  // Reads the table; returns a one-line warning when the file is missing or damaged (the
  // table is then empty) or when some entries had to be skipped; empty when all is well.
  std::string Load(const std::string& json_path);

  // Reads the table again when the site has been published anew since (one stat). A new
  // table that cannot be read leaves the one in use and is tried again at the next call;
  // the warning says why. Empty when nothing changed or all went well. The new table is
  // read beside the one in use, and swap_lock (when given) is held only while it takes
  // over; *changed says whether it did. One Follow at a time.
  std::string Follow(std::mutex* swap_lock = nullptr, bool* changed = nullptr);

  const std::vector<SiteDocument>& documents() const { return documents_; }

  int32_t GetNumber() override;
  const char* GetUrl() override;
  const char* GetFileExtension() override;
  const char* GetContentType() override;
  const char* GetTitle() override;
  int32_t GetDocumentCount() override;
  int32_t GetHomeNumber() override;
  uint32_t GetFileSize() override;
  int SelectDocument(int32_t number) override;
  int SelectByUrl(const char* url) override;
  const char* GetPath() override;
  const char* GetAbstract() override;

 private:
  const SiteDocument* current() const;

  struct Table;
  static std::string Read(const std::string& root, const std::string& json_path, Table& table);

  std::string root_;
  std::string json_path_;   // as Load was given it
  std::string generation_;  // of the site when the table in use was read
  std::string unreadable_;  // a later one whose table could not be read
  std::vector<SiteDocument> documents_;
  std::unordered_map<int32_t, size_t> by_number_;
  std::unordered_map<std::string, size_t> by_url_;
  int32_t home_ = 0;
  int64_t current_ = -1;  // index into documents_, -1 for none
};

// IViewerHost and the document provider it hands out. window: the handle of the viewer's
// window, null for a viewer without one.
class ViewerHost final : public IViewerHost, public IDocumentProvider {
 public:
  ViewerHost(std::string root, IDocumentInfo* documents, WindowHandle window = nullptr)
      : root_(std::move(root)), documents_(documents), window_(window) {}

  const char* GetRootFolder() override { return root_.c_str(); }
  IDocumentProvider* GetDocumentProvider() override { return this; }
  WindowHandle GetViewerWindow() override { return window_; }

  int32_t GetDocumentCount() override { return documents_->GetDocumentCount(); }
  IDocumentInfo* GetDocumentInfo() override { return documents_; }

 private:
  std::string root_;
  IDocumentInfo* documents_;
  WindowHandle window_;
};

}  // namespace viewer

#endif  // KAVRA_HOSTS_VIEWER_SITE_DOCUMENTS_H
