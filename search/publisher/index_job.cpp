/*
 * Drives one index build from an empty index to the finished documents and the PDF step. The
 * constructor prepares the work folder, the index and the open list file; documents are then
 * listed, and Run closes the list, hands it to the engine and deletes it. While the engine works
 * it reports back through a static callback to the job, which forwards progress to the window and
 * answers polls with the cancel flag. The list file pointer marks the stage: once it is null,
 * listing and running both return 0.
 */
#include "search/publisher/index_job.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/dtengine/dtengine.h"
#include "search/engine/file_util.h"
#include "search/publisher/index_opt.h"
#include "search/resources/string_table.h"

namespace {

// Notifications (wParam) of the progress window.
enum : uintptr_t {
  kJobMade = 0,
  kDocumentListed = 1,
  kCommitting = 3,
  kCommitted = 4,
  kRunStarts = 5,
  kPercentDone = 6,
  kPdfStatus = 7,
  kDocumentSkipped = 8,
  kRunEnds = 9,
  kDocumentDone = 10,
};

// Copies text into a fixed field of an engine record. False when it does not fit: a cut
// folder name would name another folder.
template <size_t N>
bool CopyField(char (&field)[N], const std::string& text) {
  // N includes the terminating null, so the longest text that fits has N - 1 bytes.
  if (text.size() >= N) return false;
  std::memcpy(field, text.c_str(), text.size() + 1);
  return true;
}

std::string CurrentFolder() {
  std::error_code ec;
  std::string folder = std::filesystem::current_path(ec).string();
  return ec ? std::string() : folder;
}

}  // namespace

int CMessagePump::PumpPending() { return shell::PumpEvents() ? 1 : 0; }

CIndexJob::CIndexJob(const std::string& name, const std::string& indexFolder, WindowHandle window,
                     uint32_t message)
    : m_strName(name), m_hProgressWindow(window), m_nProgressMessage(message) {
  m_workFolder = MakeTempFolder();
  m_strIndexFolder = StripTrailingSlash(indexFolder);
  m_strDocsFolder = JoinPath(GetParentFolder(m_strIndexFolder), "docs");

  EngineOptions options{};
  options.structSize = sizeof options;
  int16_t status = 0;
  // The options are read first so that the set call below alters three fields and hands the others
  // back as they were.
  EngineGetOptions(&options, &status);
  CIndexOpt stored(JoinPath(m_strIndexFolder, LoadResourceString(3)));
  options.binaryFiles = 3;
  options.hyphens = 3;
  options.indexNumbers = stored.indexNumbers;
  EngineSetOptions(&options, &status);

  Notify(kJobMade, 0);

  // The creation run's outcome is not looked at: a failure shows in the adding run.
  EngineIndexJob job{};
  job.structSize = sizeof job;
  job.actionCompress = 0;
  job.actionCreate = 1;
  job.replaceExisting = 1;
  job.createCaseFolding = 1;
  job.workFolder = m_workFolder.GetPath().c_str();
  if (!m_workFolder.IsEmpty() && CopyField(job.indexFolder, m_strIndexFolder)) {
    // Unlike the folder, the name may be cut; the cut leaves room for the terminator, so this copy
    // fits.
    CopyField(job.indexName, m_strName.substr(0, sizeof job.indexName - 1));
    EngineIndex(&job, &status);
  }

  std::string pattern = JoinPath(m_workFolder.GetPath(), "kvrXXXXXX");
  // mkstemp replaces the X characters in place, so pattern holds the real file name afterwards.
  int fd = m_workFolder.IsEmpty() ? -1 : mkstemp(pattern.data());
  if (fd >= 0) {
    m_strListFile = pattern;
    m_pListFile = fdopen(fd, "wb");
    // Without a stream the descriptor is still owned here and has to be closed by hand.
    if (!m_pListFile) close(fd);
  }
}

CIndexJob::~CIndexJob() {
  if (m_pListFile) {
    CloseListFile();
    ForceDeleteFile(m_strListFile);
  }
}

// Clearing the pointer makes a second call harmless and tells the destructor that no list is left
// to delete.
void CIndexJob::CloseListFile() {
  if (m_pListFile) std::fclose(m_pListFile);
  m_pListFile = nullptr;
}

// Has to stay synchronous: some values are addresses of the caller's data, such as the local array
// in HandleReport.
intptr_t CIndexJob::Notify(uintptr_t event, intptr_t value) {
  return shell::SendMessage(m_hProgressWindow, m_nProgressMessage, event, value);
}

int CIndexJob::AddDocument(const std::string& path) {
  if (!m_pListFile) return 0;
  if (path.find_first_of("\r\n") != std::string::npos) return 0;
  Notify(kDocumentListed, reinterpret_cast<intptr_t>(path.c_str()));
  if (std::fputs(path.c_str(), m_pListFile) < 0 || std::fputs("\r\n", m_pListFile) < 0) return 0;
  // Only lines written in full count, since this is the divisor of the percentage in HandleReport.
  ++m_nListed;
  return 1;
}

int CIndexJob::IsCancelled() {
  CMessagePump pump;
  // Handling the host's events here gives a cancel request the chance to set the flag before it is
  // read.
  pump.PumpPending();
  return m_bCancelRequested ? 1 : 0;
}

int32_t CIndexJob::OnEngineReport(EngineReport* report) {
  if (!report || !report->callbackContext) return 0;
  return static_cast<CIndexJob*>(report->callbackContext)->HandleReport(*report);
}

int32_t CIndexJob::HandleReport(const EngineReport& report) {
  const int32_t a = report.progress ? report.progress->valueA : 0;
  const int32_t b = report.progress ? report.progress->valueB : 0;
  switch (report.code) {
    case ENGINE_REPORT_POLL:
    case ENGINE_REPORT_POLL_INDEX:
      return IsCancelled() ? -1 : 0;
    case ENGINE_REPORT_DOC_DONE: {
      // Uses the count before this document: with 4 listed, the reports give 0, 25, 50 and 75. The
      // product is 64-bit so that a long list cannot overflow it, and the test avoids a division
      // by zero.
      if (m_nListed >= 1) Notify(kPercentDone, static_cast<intptr_t>(int64_t{m_nReported} * 100 / m_nListed));
      const int32_t values[3] = {a, 0, b};
      Notify(kDocumentDone, reinterpret_cast<intptr_t>(values));
      ++m_nReported;
      return 0;
    }
    case ENGINE_REPORT_RUN_START:
      Notify(kRunStarts, a);
      return 0;
    case ENGINE_REPORT_DOC_SKIPPED:
      Notify(kDocumentSkipped, a);
      return 0;
    case ENGINE_REPORT_COMMITTING:
      Notify(kCommitting, 0);
      return 0;
    case ENGINE_REPORT_COMMITTED:
      Notify(kCommitted, 0);
      return 0;
    case ENGINE_REPORT_RUN_END:
      Notify(kRunEnds, a);
      return 0;
    default:
      return 0;
  }
}

int CIndexJob::Run() {
  if (!m_pListFile) return 0;
  // Closing flushes the buffered lines, which must be on disk before the engine opens the list by
  // name.
  CloseListFile();
  const std::string folder = CurrentFolder();

  EngineIndexJob job{};
  job.structSize = sizeof job;
  job.reportCallback = &CIndexJob::OnEngineReport;
  job.callbackContext = this;
  job.actionCompress = 0;
  job.actionAdd = 1;
  job.replaceExisting = 1;
  job.workFolder = m_workFolder.GetPath().c_str();
  // Stays -1 when a folder or file name does not fit its field, so a run that never started counts
  // as failed.
  int16_t status = -1;
  if (CopyField(job.indexFolder, m_strIndexFolder) && CopyField(job.documents.listFile, m_strListFile)) {
    CopyField(job.indexName, m_strName.substr(0, sizeof job.indexName - 1));
    EngineIndex(&job, &status);
  }

  // The destructor deletes the list only while it is open, so after the close above it has to go
  // here.
  ForceDeleteFile(m_strListFile);
  // Whatever the run did to the working folder, the publisher gets its own back.
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::current_path(folder, ec);
  }

  // This pumps events once more, so a cancel that arrives after the engine's last poll still
  // prevents the PDF step.
  if (IsCancelled() || status == -1) return 0;
  const std::string script = JoinPath(m_workFolder.GetPath(), "kvrpdf.job");
  WritePdfScript(script);
  RunPdfStep(script);
  return 1;
}
