// The publishing plug-in as the Kavra Publisher sees it: one object, obtained from the library's
// export GetIndex, whose operations the publisher calls by their position in the table of
// virtual operations. The positions are fixed; a publisher built against another copy of this
// header calls the same slots.
//
// Texts are NUL-terminated byte strings (UTF-8). Operations that fill a caller's buffer copy a
// text shorter than size - 1 whole and cut a longer one to size - 2 bytes; the buffer always
// ends with NUL (nothing is written when buffer is null or size < 1).
#ifndef KAVRA_SEARCH_PUBLISHER_PUBLISHER_PLUGIN_H
#define KAVRA_SEARCH_PUBLISHER_PUBLISHER_PLUGIN_H

#include <cstdint>

#include "platform/shell/shell.h"

// Run-time class information of the plug-in's object, as the framework's object root gives it.
struct CRuntimeClass {
  const char* m_lpszClassName;
  int32_t m_nObjectSize;
  uint32_t m_wSchema;  // 0xFFFF: not serialisable
};

// The publisher's output file for the form pages. The plug-in calls only Write, once per
// page, with the whole page; a failed write is the publisher's to notice and report.
class CFile {
 public:
  virtual void Write(const void* buffer, uint32_t count) = 0;

 protected:
  ~CFile() = default;
};

// BOOL results: non-zero is TRUE.
class IPublisherPlugin {
 public:
  // Slots 0 to 4: the framework's object root. Slot 1 stands where that root has its virtual
  // destructor; it is a named slot here so that every position keeps its number (a C++
  // virtual destructor takes two slots in this ABI). The publisher never calls it: the
  // library owns the object.
  virtual const CRuntimeClass* GetRuntimeClass() const = 0;                       // 0
  virtual void Destroy() = 0;                                                     // 1
  virtual void Serialize(void* archive) = 0;                                      // 2
  virtual void AssertValid() const = 0;                                           // 3
  virtual void Dump(void* dumpContext) const = 0;                                 // 4

  // The display name, "Advanced Search". Returns buffer.
  virtual char* GetName(char* buffer, int size) = 0;                              // 5
  // The internal name, "qfind". Returns buffer.
  virtual char* GetId(char* buffer, int size) = 0;                                // 6
  // Starts the index build of one site: the index is created empty in indexFolder (whose
  // parent holds the site's "docs" tree) and progress goes to window as message. A job of
  // the same name is dropped first. 0 when the engine cannot start.
  virtual int BeginIndex(const char* indexName, const char* indexFolder, WindowHandle window,
                         uint32_t message) = 0;                                   // 7
  // Lists one document of the job. 1 when there is no such job.
  virtual int AddDocument(const char* indexName, const char* path, intptr_t reserved1,
                          intptr_t reserved2) = 0;                                // 8
  // Indexes the listed documents, then the site's PDF files, and drops the job: 1 on
  // success, 0 when cancelled or the engine failed (the previous index is then unchanged).
  // Runs the host's event pump (shell::SetEventPump) while it works. 1 when there is no job.
  virtual int EndIndex(const char* indexName) = 0;                                // 9
  // Deletes the files of folder except options files (".opt") and names beginning with ".";
  // sub-folders stay. 1.
  virtual int CleanIndexFolder(const char* folder) = 0;                           // 10
  // The options of the site whose index folder is folder. 1 whatever the outcome.
  virtual int ShowOptions(WindowHandle parent, const char* folder) = 0;           // 11
  // Asks the running build of the named job to stop; it stops at its next poll. Non-zero.
  virtual int CancelIndex(const char* indexName) = 0;                             // 12
  virtual int QueryFeature(int feature) = 0;                                      // 13: TRUE
  // The document's plain text, tidied to single spaces, cut to the buffer. Returns buffer.
  virtual char* ExtractText(intptr_t reserved, const char* path, char* buffer, int size) = 0;  // 14
  // Whether the site's options (folder's qfind.opt) ask for hit highlighting.
  virtual int IsHighlightingEnabled(const char* folder) = 0;                      // 15
  // Whether documents of this content type go to the main index run (PDF files do not: they
  // come in through the PDF step of EndIndex).
  virtual int IsIndexable(const char* contentType) = 0;                           // 16
  virtual int IsAvailable() = 0;                                                  // 17: TRUE
  virtual char* GetEngineCredit(char* buffer, int size) = 0;                      // 18
  virtual char* GetEngineNotice(char* buffer, int size) = 0;                      // 19
  virtual char* GetDescription(char* buffer, int size) = 0;                       // 20
  // The search form pages: the complete page, and the two halves of a page between which the
  // publisher writes its own field controls. FALSE when the page is missing (nothing written).
  virtual int WriteFormPage(CFile* file) = 0;                                     // 21
  virtual int WriteFormHead(CFile* file) = 0;                                     // 22
  virtual int WriteFormTail(CFile* file) = 0;                                     // 23

 protected:
  ~IPublisherPlugin() = default;
};

// The export the publisher looks up by name: the library's plug-in object, or NULL when it
// could not be made.
extern "C" {
typedef IPublisherPlugin* (*GetIndexFunction)();
}

#endif  // KAVRA_SEARCH_PUBLISHER_PUBLISHER_PLUGIN_H
