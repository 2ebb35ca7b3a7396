// A published site for the web-search tests, made from tests/fixtures/site: its documents
// copied into a fresh folder, an index built over them by the engine, the catalogue written
// by the publisher's catalogue writer, and the viewer's side of the contract — a document
// table answering IDocumentInfo and a host answering IViewerHost — over kavra-site.json.
#ifndef KAVRA_TESTS_WEBSEARCH_SITE_FIXTURE_H
#define KAVRA_TESTS_WEBSEARCH_SITE_FIXTURE_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "search/viewer/viewer_host.h"

namespace websearch {

// Indexes every file below ROOT/docs into ROOT/index with the engine, listed in name order so
// that documents get the same engine numbers on every run; WORK is the engine's work folder.
void BuildIndex(const std::string& root, const std::string& work);

// Writes the catalogue of a catalog.json ({"types": {field: type}, "documents": {number:
// {field: value}}}) into an index folder; pageSize 0 takes the writer's default.
void WriteCatalogue(const std::string& source, const std::string& indexFolder, uint32_t pageSize = 0);

struct SiteDocument {
  int32_t number = 0;
  std::string url, ext, type, title, abstract;
};

// The viewer's document information over a table of documents. Tests may change the table
// (or hide a document, which then cannot be selected) before a request.
class DocumentTable : public IDocumentInfo {
 public:
  DocumentTable() = default;
  DocumentTable(std::vector<SiteDocument> documents, std::string root);

  int32_t GetNumber() override { return current_ ? current_->number : 0; }
  const char* GetUrl() override { return current_ ? current_->url.c_str() : ""; }
  const char* GetFileExtension() override { return current_ ? current_->ext.c_str() : ""; }
  const char* GetContentType() override { return current_ ? current_->type.c_str() : ""; }
  const char* GetTitle() override { return current_ ? current_->title.c_str() : ""; }
  int32_t GetDocumentCount() override { return static_cast<int32_t>(documents_.size()); }
  int32_t GetHomeNumber() override { return 1; }
  uint32_t GetFileSize() override;
  int SelectDocument(int32_t number) override;
  int SelectByUrl(const char* url) override;
  const char* GetPath() override;
  const char* GetAbstract() override { return current_ ? current_->abstract.c_str() : ""; }

  SiteDocument& Document(int32_t number) { return documents_.at(number); }
  void Hide(int32_t number) { hidden_.insert(number); }

 private:
  std::map<int32_t, SiteDocument> documents_;
  std::set<int32_t> hidden_;
  std::string root_;
  std::string path_;
  SiteDocument* current_ = nullptr;
};

// What the viewer hands to KavraSupportProc.
class ViewerHost : public IViewerHost, public IDocumentProvider {
 public:
  ViewerHost(std::string root, IDocumentInfo* docs) : root_(std::move(root)), docs_(docs) {}
  const char* GetRootFolder() override { return root_.c_str(); }
  IDocumentProvider* GetDocumentProvider() override { return this; }
  WindowHandle GetViewerWindow() override { return nullptr; }
  int32_t GetDocumentCount() override { return docs_ ? docs_->GetDocumentCount() : 0; }
  IDocumentInfo* GetDocumentInfo() override { return docs_; }

 private:
  std::string root_;
  IDocumentInfo* docs_;
};

enum class Catalogue { kWritten, kMissing };

// The site under folder/site/ (root with its trailing '/'): docs/, index/ with the engine
// index and, unless kMissing, kavraf.dat/.idx/.wdf.
class FixtureSite {
 public:
  explicit FixtureSite(const std::string& folder, Catalogue catalogue = Catalogue::kWritten);

  const std::string& root() const { return root_; }  // ends with '/'
  std::string IndexFolder() const { return root_ + "index"; }
  DocumentTable& documents() { return table_; }
  // The documents of the table, by number.
  const std::vector<SiteDocument>& all() const { return documents_; }

 private:
  std::string root_;
  std::vector<SiteDocument> documents_;
  DocumentTable table_;
};

// Reads kavra-site.json of a site folder.
std::vector<SiteDocument> ReadDocumentTable(const std::string& path);

}  // namespace websearch

#endif  // KAVRA_TESTS_WEBSEARCH_SITE_FIXTURE_H
