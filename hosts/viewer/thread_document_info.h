// The document table as the search library sees it when two threads use it at once: the
// search extension on the server's thread and the viewer's search window on the interface
// thread. Each thread has its own current document, so that one thread's selection never
// changes what the other reads between its select and its reads; every call takes one short
// lock around the table. Texts are copied for the calling thread and stay valid until its
// next call of the same kind.
//
// A re-published site's table is read by Follow, under the same lock: each thread's current
// document is then the document of the same number in the new table (a number keeps its
// document across publishes), or none when the new table has no such number.
#ifndef KAVRA_HOSTS_VIEWER_THREAD_DOCUMENT_INFO_H
#define KAVRA_HOSTS_VIEWER_THREAD_DOCUMENT_INFO_H

#include <mutex>
#include <thread>
#include <unordered_map>

#include <string>

#include "hosts/viewer/site_documents.h"
#include "search/viewer/viewer_host.h"

namespace viewer {

class ThreadDocumentInfo final : public IDocumentInfo {
 public:
  // table: answers for one current document at a time; used only under this object's lock.
  explicit ThreadDocumentInfo(SiteDocuments* table) : table_(table) {}

  // SiteDocuments::Follow for every thread: the table in use stays readable while the new
  // one is read, and takes over between two calls of the others. From any thread; the
  // warning as Follow gives it.
  std::string Follow();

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
  // Selects this thread's current document in the table; false when it has none.
  bool SelectCurrent();
  template <typename Read>
  const char* Text(std::string& copy, Read read);

  SiteDocuments* table_;
  std::mutex follow_mutex_;  // one Follow at a time; taken before mutex_
  std::mutex mutex_;         // every call, and a new table taking over
  std::unordered_map<std::thread::id, int32_t> current_;
};

}  // namespace viewer

#endif  // KAVRA_HOSTS_VIEWER_THREAD_DOCUMENT_INFO_H
