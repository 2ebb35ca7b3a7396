/*
 * Carries out the publisher's calls on the plug-in object. A build passes through three of them:
 * BeginIndex puts a job in m_jobs, AddDocument hands it paths, and EndIndex runs it and takes it
 * off the list; CancelIndex reaches the same job by name. These calls, text extraction and the
 * options calls go through EnsureStarted first. Copying strings, cleaning a folder, judging a
 * content type and writing form pages do without the engine.
 */
#include "search/publisher/search_support.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/dtengine/dtengine.h"
#include "platform/isapi/abi_guard.h"
#include "search/engine/file_util.h"
#include "search/engine/text_util.h"
#include "search/publisher/index_opt.h"
#include "search/publisher/options_dialogs.h"
#include "search/resources/binary_resources.h"
#include "search/resources/string_table.h"
#include "search/server/form_server.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPluginId = "qfind";

// Content types that never go to the main index run, compared without regard to case. PDF
// files reach the index through the PDF step instead.
constexpr const char* kNotIndexed[] = {
    "application/pdf",          "application/octet-stream",   "application/x-msdownload",
    "application/mac-binhex40", "application/x-compress",     "application/x-compressed",
    "application/x-director",   "application/x-gzip",         "application/x-shockwave-flash",
    "application/x-stuffit",    "application/x-tar",          "application/x-zip-compressed",
    "application/zip",          "application/futuresplash",   "application/x-javascript",
    "text/css",
};

// The desktop's message box; this library has no window of its own, so the text goes to the
// publisher's error output.
void ShowMessage(const char* text) { std::fprintf(stderr, "%s\n", text); }

int WriteResource(uint32_t id, CFile* file) {
  std::optional<std::string_view> page = LoadBinaryResource(id, "BINARY");
  if (!file || !page) return 0;
  file->Write(page->data(), static_cast<uint32_t>(page->size()));
  return 1;
}

const CRuntimeClass kSearchSupportClass = {"CSearchSupport", sizeof(CSearchSupport), 0xFFFF};

}  // namespace

void CopyToBuffer(std::string_view text, char* buffer, int size) {
  if (!buffer || size < 1) return;
  const size_t capacity = static_cast<size_t>(size);
  // With size 10, a text of 8 bytes is copied whole, but one of 9 is cut to 8. With size 1 the
  // length is 0 and just the NUL is written.
  const size_t length = text.size() < capacity - 1 ? text.size() : (capacity >= 2 ? capacity - 2 : 0);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

// Works in place because out never gets ahead of in. An a, CR, LF, b and two spaces become "a b ":
// the line break shrinks to one space, and a single space at the end stays.
void TidyText(char* text) {
  if (!text) return;
  const char* in = text;
  while (*in == ' ' || *in == '\t' || *in == '\r' || *in == '\n') ++in;
  char* out = text;
  bool lastWasSpace = false;
  for (; *in; ++in) {
    char c = (*in == '\r' || *in == '\n' || *in == '\t') ? ' ' : *in;
    if (c == ' ' && lastWasSpace) continue;
    lastWasSpace = c == ' ';
    *out++ = c;
  }
  *out = '\0';
}

CSearchSupport::~CSearchSupport() {
  // Jobs go before EngineStop, while the engine they were made under is still running. The work
  // folder, being a member, goes after this body.
  m_jobs.clear();
  if (m_bStarted) {
    int16_t status = 0;
    EngineStop(&status);
  }
}

const CRuntimeClass* CSearchSupport::GetRuntimeClass() const { return &kSearchSupportClass; }

int CSearchSupport::EnsureStarted() {
  if (m_bStarted) return 1;
  EngineStartInfo info{};
  info.structSize = sizeof info;
  const std::string home = StripTrailingSlash(CFormServer::GetModuleFolder());
  std::snprintf(info.homeDir, sizeof info.homeDir, "%s", home.c_str());
  m_workFolder = MakeTempFolder();
  // Starts at -1, the value tested below as failure, so that a work folder that could not be made
  // takes the same path as an engine that did not start.
  int16_t status = -1;
  if (!m_workFolder.IsEmpty()) {
    std::snprintf(info.privateDir, sizeof info.privateDir, "%s", m_workFolder.GetPath().c_str());
    EngineStart(&info, &status);
  }
  if (status == -1) {
    // The next attempt makes a folder of its own; this one would be left behind.
    m_workFolder.Remove();
    ShowMessage(LoadResourceString(1));
    return 0;
  }
  m_bStarted = true;
  return 1;
}

// The pointer is borrowed: m_jobs owns the job, which dies when BeginIndex or EndIndex removes its
// entry. A null name matches nothing.
CIndexJob* CSearchSupport::FindJob(const char* indexName) {
  if (!indexName) return nullptr;
  for (auto& job : m_jobs)
    if (job->GetIndexName() == indexName) return job.get();
  return nullptr;
}

char* CSearchSupport::GetName(char* buffer, int size) {
  CopyToBuffer(LoadResourceString(2), buffer, size);
  return buffer;
}

char* CSearchSupport::GetId(char* buffer, int size) {
  CopyToBuffer(kPluginId, buffer, size);
  return buffer;
}

int CSearchSupport::BeginIndex(const char* indexName, const char* indexFolder, WindowHandle window,
                               uint32_t message) {
  return abi_guard(0, [&] {
    if (!EnsureStarted() || !indexName || !indexFolder) return 0;
    // Keeps names unique in the list, which FindJob relies on when it returns the first match.
    m_jobs.remove_if([&](const std::unique_ptr<CIndexJob>& job) { return job->GetIndexName() == indexName; });
    m_jobs.push_back(std::make_unique<CIndexJob>(indexName, indexFolder, window, message));
    return 1;
  });
}

int CSearchSupport::AddDocument(const char* indexName, const char* path, intptr_t, intptr_t) {
  return abi_guard(0, [&] {
    if (!EnsureStarted()) return 0;
    CIndexJob* job = FindJob(indexName);
    // An unknown job counts as done (1), whereas a null path for a known job gives 0.
    if (!job) return 1;
    return path ? job->AddDocument(path) : 0;
  });
}

int CSearchSupport::EndIndex(const char* indexName) {
  return abi_guard(0, [&] {
    if (!EnsureStarted()) return 0;
    CIndexJob* job = FindJob(indexName);
    if (!job) return 1;
    // The job stays listed while it runs, so that a CancelIndex arriving through the event pump
    // can still find it.
    int result = job->Run();
    m_jobs.remove_if([&](const std::unique_ptr<CIndexJob>& entry) { return entry.get() == job; });
    return result;
  });
}

int CSearchSupport::CleanIndexFolder(const char* folder) {
  return abi_guard(1, [&] {
    if (!folder) return 1;
    std::error_code ec;
    // A folder that cannot be opened sets ec and ends the loop at once; the result is still 1.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      std::error_code typeError;
      // A link is removed itself, never what it points to.
      bool isFile = it->is_symlink(typeError) || !it->is_directory(typeError);
      if (!isFile || name.starts_with(".") || EqualsNoCase(GetExtension(name), ".opt")) continue;
      ForceDeleteFile(it->path().string());
    }
    return 1;
  });
}

int CSearchSupport::ShowOptions(WindowHandle, const char* folder) {
  return abi_guard(1, [&] {
    if (!EnsureStarted()) return 0;
    // Without a running QApplication on this thread there is no desktop to show it on.
    if (folder && *folder) RunSearchOptionsDialog(JoinPath(folder, LoadResourceString(3)));
    return 1;
  });
}

int CSearchSupport::CancelIndex(const char* indexName) {
  return abi_guard(1, [&] {
    if (!EnsureStarted()) return 0;
    if (CIndexJob* job = FindJob(indexName)) job->Cancel();
    return 1;
  });
}

char* CSearchSupport::ExtractText(intptr_t, const char* path, char* buffer, int size) {
  return abi_guard(static_cast<char*>(nullptr), [&]() -> char* {
    if (!EnsureStarted()) return nullptr;
    if (!buffer || size < 1) return buffer;
    // Zeroed first so that the text is empty if the engine writes nothing. bufferSize below leaves
    // out the last byte, which stays NUL and gives TidyText an end to stop at.
    std::memset(buffer, 0, static_cast<size_t>(size));
    if (!path) return buffer;
    EngineExtractJob job{};
    job.structSize = sizeof job;
    job.path = path;
    job.buffer = buffer;
    job.bufferSize = size - 1;
    job.outputFormat = ENGINE_OUTPUT_TEXT;
    int16_t status = 0;
    EngineExtractText(&job, &status);
    TidyText(buffer);
    return buffer;
  });
}

int CSearchSupport::IsHighlightingEnabled(const char* folder) {
  return abi_guard(0, [&] {
    if (!EnsureStarted()) return 0;
    CIndexOpt options(JoinPath(folder ? folder : "", LoadResourceString(3)));
    return options.highlightHits;
  });
}

// Accepts whatever is not ruled out, so a null or unknown type gives 1. Media types are refused by
// prefix, the listed ones by the whole string.
int CSearchSupport::IsIndexable(const char* contentType) {
  std::string_view type = contentType ? contentType : "";
  if (EqualsNoCase(type, "text/html")) return 1;
  if (StartsWithNoCase(type, "image/") || StartsWithNoCase(type, "video/") || StartsWithNoCase(type, "audio/"))
    return 0;
  for (const char* excluded : kNotIndexed)
    if (EqualsNoCase(type, excluded)) return 0;
  return 1;
}

char* CSearchSupport::GetEngineCredit(char* buffer, int size) {
  CopyToBuffer(LoadResourceString(17), buffer, size);
  return buffer;
}

// Shares string 17 with GetEngineCredit, so a change to that text shows in both.
char* CSearchSupport::GetEngineNotice(char* buffer, int size) {
  CopyToBuffer(LoadResourceString(17), buffer, size);
  return buffer;
}

char* CSearchSupport::GetDescription(char* buffer, int size) {
  if (!buffer || size < 1) return buffer;
  std::string_view first = LoadResourceString(18);
  std::string_view second = LoadResourceString(19);
  CopyToBuffer(first, buffer, size);
  if (first.size() < static_cast<size_t>(size) - 1) {
    // The first half was copied whole, and room counts the bytes from its NUL to the buffer's end.
    // With size 150 and a first half of 100 bytes it is 50, so a second half of up to 49 bytes
    // fits with its NUL; a longer one is left out entirely, not cut.
    size_t room = static_cast<size_t>(size) - first.size();
    // The extra byte is the NUL that ends the string behind the view.
    if (second.size() < room) std::memcpy(buffer + first.size(), second.data(), second.size() + 1);
  }
  return buffer;
}

int CSearchSupport::WriteFormPage(CFile* file) {
  return abi_guard(0, [&] { return WriteResource(132, file); });
}

int CSearchSupport::WriteFormHead(CFile* file) {
  return abi_guard(0, [&] { return WriteResource(130, file); });
}

int CSearchSupport::WriteFormTail(CFile* file) {
  return abi_guard(0, [&] { return WriteResource(131, file); });
}
