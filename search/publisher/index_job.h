// The index build of one published site, as the plug-in runs it between BeginIndex and
// EndIndex: an empty index is created when the job is made, the documents the publisher
// lists are collected in a list file, Run adds them in one engine run and then has the
// engine's desktop program add the site's PDF files.
//
// Progress goes to the publisher's window handle as synchronous notifications of its message
// number (wParam the event, lParam its value):
//    0  the job is made                 lParam 0
//    1  a document is listed            lParam the path (const char*)
//    5  the adding run starts           lParam documents listed by the engine
//    6  a document is done              lParam percentage of the listed documents before it
//   10  a document is done              lParam const int32_t[3]: documents done, 0, words
//    8  a document is skipped           lParam its number in the list, from 1
//    3  committing                      lParam 0
//    4  committed                       lParam 0
//    9  the run ends                    lParam documents in the index
//    7  the PDF step                    lParam a status text (const char*)
#ifndef KAVRA_SEARCH_PUBLISHER_INDEX_JOB_H
#define KAVRA_SEARCH_PUBLISHER_INDEX_JOB_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/shell/shell.h"
#include "search/engine/file_util.h"

struct EngineReport;

// Keeps the host's events flowing during a long wait: one round of the event pump the host
// registered with shell::SetEventPump. Idle processing is the host pump's own business.
class CMessagePump {
 public:
  // FALSE when the host asks to quit (its request stays with the host), TRUE otherwise.
  int PumpPending();
};

class CIndexJob {
 public:
  // Makes the work folder, sets the engine options from the site's qfind.opt, creates the
  // empty index in indexFolder (a trailing separator is dropped) and opens the list file.
  CIndexJob(const std::string& name, const std::string& indexFolder, WindowHandle window,
            uint32_t message);
  // Removes the list file and the work folder with everything in it.
  ~CIndexJob();
  CIndexJob(const CIndexJob&) = delete;
  CIndexJob& operator=(const CIndexJob&) = delete;

  // Lists one document. 0 when the job has no list file, the path holds a line break (it
  // would read as two documents) or the list cannot be written.
  int AddDocument(const std::string& path);
  // The adding run, then the PDF step. 1 on success; 0 when cancelled or the engine run
  // failed (the PDF step is then skipped), or when the job has no list file.
  int Run();
  void Cancel() { m_bCancelRequested = true; }
  // One round of the host's events, then whether Cancel was called.
  int IsCancelled();
  std::string GetIndexName() const { return m_strName; }

  // The PDF step.
  // Writes the indexing program's script; false when it cannot be written (no script is then
  // present) or a folder name would break the script's quoting.
  bool WritePdfScript(const std::string& path);
  // Runs the program named by the profile over the documents folder, when PDF indexing is on
  // and there is a PDF file to add.
  void RunPdfStep(const std::string& scriptPath);
  // Whether a file ending in ".pdf" (any case) lies in folder or below it; folders whose
  // names begin with "." are not entered.
  static int HasPdfFiles(const std::string& folder);
  // Starts the program of the command line and waits for it to end, keeping the host's
  // events flowing. TRUE when it could be started; its exit code is not looked at.
  static int RunAndWait(const std::string& commandLine);

  const std::string& GetIndexFolder() const { return m_strIndexFolder; }
  const std::string& GetDocumentsFolder() const { return m_strDocsFolder; }
  const std::string& GetWorkFolder() const { return m_workFolder.GetPath(); }
  const std::string& GetListFileName() const { return m_strListFile; }

  // What the adding run's report callback does with a report: -1 stops the run at a poll
  // when Cancel was called, 0 otherwise.
  int32_t HandleReport(const EngineReport& report);

 private:
  static int32_t OnEngineReport(EngineReport* report);
  intptr_t Notify(uintptr_t event, intptr_t value);
  void CloseListFile();

  int m_nListed = 0;         // documents written to the list file
  int m_nReported = 0;       // reports of a finished document received so far
  std::string m_strName;
  std::string m_strIndexFolder;  // without a trailing separator
  std::string m_strDocsFolder;   // the "docs" folder beside the index folder
  CTempFolder m_workFolder;  // empty when none could be made: the job then has no list file
  std::string m_strListFile;
  std::FILE* m_pListFile = nullptr;  // open while documents are listed
  WindowHandle m_hProgressWindow;    // the publisher's; not owned
  uint32_t m_nProgressMessage;
  bool m_bCancelRequested = false;
};

#endif  // KAVRA_SEARCH_PUBLISHER_INDEX_JOB_H
