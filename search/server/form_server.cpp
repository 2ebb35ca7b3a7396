#include "search/server/form_server.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "search/engine/file_util.h"
#include "search/engine/text_util.h"

namespace {

constexpr std::string_view kCommandParam = "MfcISAPICommand";

struct SplitRequest {
  const char* command = "";      // "" when the request names none
  char* parameters = nullptr;    // null when there is no parameter text
};

// Splits a query (in place) into a command name and its parameter text. False when the
// query holds no '=' at all: then there is nothing to parse and no command to run.
bool SplitQuery(char* query, const char* postedCommand, char delimiter, SplitRequest* out) {
  char* equals = std::strchr(query, '=');
  if (!equals) return false;

  // "MfcISAPICommand=Name&params"
  if (EqualsNoCase(std::string_view(query, equals - query), kCommandParam)) {
    char* name = equals + 1;
    out->command = name;
    if (*name == '\0') return true;
    if (char* end = std::strchr(name, delimiter)) {
      *end = '\0';
      out->parameters = end + 1;
    }
    return true;
  }

  // A posted form: the command came in the URL, the whole body is parameters.
  if (postedCommand) {
    out->command = postedCommand;
    out->parameters = query;
    return true;
  }

  // "Name?params" or "Name&params" (the paging links write the first).
  char* amp = std::strchr(query, delimiter);
  char* question = std::strchr(query, '?');
  char* separator = (!amp || (question && question < amp)) ? question : amp;
  if (separator && separator == question && question[1] == '\0') {
    *question = '\0';
    separator = nullptr;
  }
  if (separator && equals < separator) {
    out->parameters = query;  // parameters only, no command name
    return true;
  }
  out->command = query;
  if (separator) {
    *separator = '\0';
    out->parameters = separator + 1;
  }
  return true;
}

// Any function of this library: dladdr names the file it was loaded from.
void ModuleAnchor() {}

// The file mapped at address, from the process's memory map; "" when not found.
std::string MappedFileOf(uintptr_t address) {
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  if (!maps) return "";
  std::string found;
  char line[4096 + 256];
  while (found.empty() && std::fgets(line, sizeof line, maps)) {
    unsigned long long start = 0, end = 0;
    int pathAt = 0;
    if (std::sscanf(line, "%llx-%llx %*s %*s %*s %*s %n", &start, &end, &pathAt) < 2) continue;
    if (address < start || address >= end || pathAt <= 0 || line[pathAt] != '/') continue;
    found = line + pathAt;
    while (!found.empty() && (found.back() == '\n' || found.back() == ' ')) found.pop_back();
  }
  std::fclose(maps);
  return found;
}

}  // namespace

CFormServer::CFormServer() : CHttpServer('&') {}

CFormServer::~CFormServer() = default;

const CHttpParseMap& CFormServer::ParseMap() {
  static const CHttpParseMap map(&CHttpServer::ParseMap(),
                                 {
                                     ParseCommand<ITS_EMPTY>("Default", &CFormServer::Default),
                                 },
                                 "Default");
  return map;
}

const CHttpParseMap* CFormServer::GetParseMap() const { return &ParseMap(); }

int CFormServer::CallFunction(CHttpServerContext* ctx, char* query, char* command) {
  // The framework may rewrite what it gets; the split below needs the request as it came.
  std::optional<std::string> queryCopy, commandCopy;
  if (query) queryCopy.emplace(query);
  if (command) commandCopy.emplace(command);
  int result = CHttpServer::CallFunction(ctx, queryCopy ? queryCopy->data() : nullptr,
                                         commandCopy ? commandCopy->data() : nullptr);
  if (result == callOK || result == callNoStackSpace || result == callNoStream ||
      result == callMissingQuote)
    return result;

  SplitRequest request;
  if (!query || !SplitQuery(query, command, m_cTokenDelimiter, &request)) return callBadCommand;
  CParamList params;
  if (request.parameters) {
    int parsed = ParseParams(request.parameters, &params);
    if (parsed != kParseOk) return parsed;
  }
  InitStream(ctx);
  return OnUnknownCommand(ctx, request.command, &params);
}

void CFormServer::Default(CHttpServerContext* ctx) {
  if (!Initialize()) return;
  StartContent(ctx);
  SendFile(ctx, m_strFormPage.c_str());
}

BOOL CFormServer::Initialize() {
  std::string folder = GetModuleFolder();
  m_strFormPage = JoinPath(folder, "form.htm");
  m_strResult1Page = JoinPath(folder, "result1.htm");
  m_strResult2Page = JoinPath(folder, "result2.htm");
  return TRUE;
}

int CFormServer::OnUnknownCommand(CHttpServerContext*, const char*, CParamList*) {
  return callBadCommand;
}

void CFormServer::SetSite(const char* root, IDocumentInfo* docs) {
  m_strRoot = root ? root : "";
  m_pDocs = docs;
}

BOOL CFormServer::LookupField(const std::string& field, const std::string& value, CDocSet& set) {
  m_catalog.SetRoot(m_strRoot);  // no effect once the catalogue is open
  return m_catalog.LookupField(field, value, set) ? TRUE : FALSE;
}

BOOL CFormServer::EvaluateConditions(std::span<const CFieldCondition> conditions,
                                     CDocSet& result) {
  m_catalog.SetRoot(m_strRoot);
  return m_catalog.EvaluateConditions(conditions, result) ? TRUE : FALSE;
}

std::string CFormServer::GetModuleFolder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&ModuleAnchor), &info) || !info.dli_fname) return "";
  std::string file = info.dli_fname;
  // The name is as the loader was given it, relative to a working folder that may have
  // changed since; the mapping of the code itself always carries the absolute path.
  if (file.empty() || file[0] != '/') {
    std::string mapped = MappedFileOf(reinterpret_cast<uintptr_t>(&ModuleAnchor));
    if (!mapped.empty()) file = mapped;
  }
  return GetParentFolder(file);
}

CFormServer::PageRead CFormServer::ReadPageFile(const char* path, std::string& text) {
  text.clear();
  if (!path) return PageRead::missing;
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return PageRead::missing;
  char chunk[4096];
  bool pendingCr = false;  // a CR at the end of a chunk, waiting to see what follows
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    for (size_t i = 0; i < got; ++i) {
      char c = chunk[i];
      if (pendingCr) {
        pendingCr = false;
        if (c != '\n') text += '\r';
      }
      if (c == '\r') {
        pendingCr = true;
      } else if (c != '\0') {  // a NUL cannot be part of the page's text
        text += c;
      }
    }
  }
  if (pendingCr) text += '\r';
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  return failed ? PageRead::partly : PageRead::whole;
}

BOOL CFormServer::SendFile(CHttpServerContext* ctx, const char* path) {
  std::string text;
  const PageRead read = ReadPageFile(path, text);
  if (ctx && !text.empty()) *ctx << text;
  return read == PageRead::whole ? TRUE : FALSE;
}
