// The library's publishing plug-in: index builds of the publisher's sites (one CIndexJob per
// index name), document texts, the options of a site and the search form pages. The engine
// starts at the first operation that needs it and stops when the object is deleted.
#ifndef KAVRA_SEARCH_PUBLISHER_SEARCH_SUPPORT_H
#define KAVRA_SEARCH_PUBLISHER_SEARCH_SUPPORT_H

#include <list>
#include <memory>
#include <string>
#include <string_view>

#include "search/engine/file_util.h"
#include "search/publisher/index_job.h"
#include "search/publisher/publisher_plugin.h"

class CSearchSupport final : public IPublisherPlugin {
 public:
  CSearchSupport() = default;
  // Deletes the remaining jobs, stops the engine when this object started it and removes the
  // work folder.
  ~CSearchSupport();
  CSearchSupport(const CSearchSupport&) = delete;
  CSearchSupport& operator=(const CSearchSupport&) = delete;

  const CRuntimeClass* GetRuntimeClass() const override;
  void Destroy() override { delete this; }
  void Serialize(void*) override {}
  void AssertValid() const override {}
  void Dump(void*) const override {}

  char* GetName(char* buffer, int size) override;
  char* GetId(char* buffer, int size) override;
  int BeginIndex(const char* indexName, const char* indexFolder, WindowHandle window,
                 uint32_t message) override;
  int AddDocument(const char* indexName, const char* path, intptr_t, intptr_t) override;
  int EndIndex(const char* indexName) override;
  int CleanIndexFolder(const char* folder) override;
  int ShowOptions(WindowHandle parent, const char* folder) override;
  int CancelIndex(const char* indexName) override;
  int QueryFeature(int) override { return 1; }
  char* ExtractText(intptr_t, const char* path, char* buffer, int size) override;
  int IsHighlightingEnabled(const char* folder) override;
  int IsIndexable(const char* contentType) override;
  int IsAvailable() override { return 1; }
  char* GetEngineCredit(char* buffer, int size) override;
  char* GetEngineNotice(char* buffer, int size) override;
  char* GetDescription(char* buffer, int size) override;
  int WriteFormPage(CFile* file) override;
  int WriteFormHead(CFile* file) override;
  int WriteFormTail(CFile* file) override;

  // Starts the engine once, with this object's own work folder. On failure the user is told
  // (string 1) and FALSE comes back; the next operation tries again.
  int EnsureStarted();

  bool IsStarted() const { return m_bStarted; }
  const std::string& GetWorkFolder() const { return m_workFolder.GetPath(); }
  size_t GetJobCount() const { return m_jobs.size(); }

 private:
  CIndexJob* FindJob(const char* indexName);

  std::list<std::unique_ptr<CIndexJob>> m_jobs;  // one per index name, in order of creation
  bool m_bStarted = false;
  CTempFolder m_workFolder;  // empty until the engine starts; goes after the engine stops
};

// Copies text into a caller's buffer: whole when shorter than size - 1, else cut to size - 2
// bytes; always NUL-terminated. Nothing happens for a null buffer or a size below 1.
void CopyToBuffer(std::string_view text, char* buffer, int size);

// Tidies extracted text in place: leading blanks and line breaks go, every remaining CR, LF
// and tab becomes a space, and runs of spaces become one.
void TidyText(char* text);

#endif  // KAVRA_SEARCH_PUBLISHER_SEARCH_SUPPORT_H
