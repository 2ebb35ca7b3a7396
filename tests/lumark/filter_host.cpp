/*
 * Loads a filter library at run time and plays the web server's side of the ISAPI filter interface
 * for tests. FilterLibrary resolves the exports once per process, and each FilterConnection sends
 * notifications for its own context: raw reads, request headers, response pieces, end of request
 * and end of session. The filter calls back through static functions that recover the connection
 * from ServerContext and work on its headers, variables and collected client bytes. Several
 * requests can follow one another on a connection before its session ends.
 */
#include "tests/lumark/filter_host.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace {

// mkdtemp fills in the X's in place, so the pattern must be a writable string. TMPDIR then steers
// later temporary files in this process into the new folder, and the trailing slash lets callers
// append a file name directly.
std::string MakeFreshTempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lumark-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  setenv("TMPDIR", pattern.c_str(), 1);
  return pattern + "/";
}

}  // namespace

// Made before the library loads, so it is removed after the library's objects are gone.
struct OwnTempFolder {
  std::string path = MakeFreshTempFolder();
  ~OwnTempFolder() {
    // The error_code overload keeps a failed removal from throwing out of a destructor, which
    // would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

const std::string& FilterLibrary::TempFolder() {
  static const OwnTempFolder folder;
  return folder.path;
}

FilterLibrary& FilterLibrary::Get() {
  // If the constructor throws, the static stays uninitialised and the next call tries again.
  static FilterLibrary library;
  return library;
}

FilterLibrary::FilterLibrary() {
  // Must come before dlopen, so TMPDIR is set when the library's own initialisers run. It also
  // completes the folder's static before this object's, and statics are destroyed in reverse
  // order.
  TempFolder();
  // RTLD_NOW makes unresolved symbols fail here instead of in the middle of a test; RTLD_LOCAL
  // keeps the library's symbols out of global lookup, so the exports are fetched with dlsym.
  handle_ = dlopen(LUMARK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) throw std::runtime_error(std::string("dlopen: ") + dlerror());
  GetFilterVersion = reinterpret_cast<GetFilterVersionFn>(dlsym(handle_, "GetFilterVersion"));
  HttpFilterProc = reinterpret_cast<HttpFilterProcFn>(dlsym(handle_, "HttpFilterProc"));
  if (!GetFilterVersion || !HttpFilterProc) throw std::runtime_error("filter exports missing");
  HTTP_FILTER_VERSION version{};
  version.dwServerFilterVersion = HTTP_FILTER_REVISION;
  if (!GetFilterVersion(&version)) throw std::runtime_error("GetFilterVersion failed");
}

FilterConnection::FilterConnection() {
  FilterLibrary::Get();
  context_.cbSize = sizeof context_;
  context_.Revision = HTTP_FILTER_REVISION;
  // Callbacks get back to this object through the stored address, so a connection must stay where
  // it was constructed.
  context_.ServerContext = this;
  context_.GetServerVariable = &GetServerVariableCallback;
  context_.WriteClient = &WriteClientCallback;
}

FilterConnection::~FilterConnection() {
  // The flag prevents a second end-of-session notification when a test has already ended the
  // session itself.
  if (!sessionEnded_) EndSession();
}

FilterConnection& FilterConnection::Of(HTTP_FILTER_CONTEXT* pfc) {
  return *static_cast<FilterConnection*>(pfc->ServerContext);
}

// Gives header names one form for storage and lookup: "Content-Type:" and "content-type" both
// become "content-type".
std::string FilterConnection::HeaderKey(std::string name) {
  if (!name.empty() && name.back() == ':') name.pop_back();
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

BOOL FilterConnection::GetServerVariableCallback(HTTP_FILTER_CONTEXT* pfc, const char* name,
                                                 void* buffer, DWORD* size) {
  FilterConnection& self = Of(pfc);
  auto it = self.serverVariables.find(name);
  if (it == self.serverVariables.end()) return FALSE;
  // The size counts the terminating NUL: "abc" needs 4. With a buffer of 3 the call fails but
  // reports 4, so the filter can retry; an unknown name fails and leaves the size untouched.
  DWORD needed = static_cast<DWORD>(it->second.size() + 1);
  if (*size < needed) {
    *size = needed;
    return FALSE;
  }
  std::memcpy(buffer, it->second.c_str(), needed);
  *size = needed;
  return TRUE;
}

BOOL FilterConnection::WriteClientCallback(HTTP_FILTER_CONTEXT* pfc, const void* data,
                                           DWORD* bytes, DWORD) {
  FilterConnection& self = Of(pfc);
  // Shares one string with the pieces SendResponse passes on, so the bytes stand in the order a
  // client would receive them.
  self.client.append(static_cast<const char*>(data), *bytes);
  self.writeSizes.push_back(*bytes);
  return TRUE;
}

BOOL FilterConnection::GetHeaderCallback(HTTP_FILTER_CONTEXT* pfc, const char* name,
                                         void* buffer, DWORD* size) {
  FilterConnection& self = Of(pfc);
  std::string key = HeaderKey(name);
  const std::string* value = nullptr;
  // The URL is reached under the name "url" but kept apart from the headers, so Header("url") does
  // not find it.
  if (key == "url")
    value = &self.url_;
  else if (auto it = self.headers_.find(key); it != self.headers_.end())
    value = &it->second;
  if (!value) return FALSE;
  DWORD needed = static_cast<DWORD>(value->size() + 1);
  if (*size < needed) {
    *size = needed;
    return FALSE;
  }
  std::memcpy(buffer, value->c_str(), needed);
  *size = needed;
  return TRUE;
}

BOOL FilterConnection::SetHeaderCallback(HTTP_FILTER_CONTEXT* pfc, const char* name,
                                         const char* value) {
  FilterConnection& self = Of(pfc);
  ++self.setHeaderCalls_;
  std::string key = HeaderKey(name);
  // An empty value deletes a header, but the URL is tested first and is simply set to empty.
  if (key == "url")
    self.url_ = value;
  else if (*value == '\0')
    self.headers_.erase(key);
  else
    self.headers_[key] = value;
  return TRUE;
}

std::string FilterConnection::ReadRawData(std::string bytes) {
  HTTP_FILTER_RAW_DATA raw{};
  raw.pvInData = bytes.data();
  raw.cbInData = static_cast<DWORD>(bytes.size());
  // Reports no spare room, so a filter that needs more space has to point pvInData at a buffer of
  // its own; the result is therefore read back through the struct.
  raw.cbInBuffer = raw.cbInData;
  FilterLibrary::Get().HttpFilterProc(&context_, SF_NOTIFY_READ_RAW_DATA, &raw);
  if (!raw.pvInData) return {};
  return std::string(static_cast<const char*>(raw.pvInData), raw.cbInData);
}

void FilterConnection::BeginRequest(const std::string& url,
                                    std::map<std::string, std::string> headers) {
  url_ = url;
  headers_.clear();
  // Names that differ only in case or a final colon collapse into one entry, and the last in map
  // order wins.
  for (auto& [name, value] : headers) headers_[HeaderKey(name)] = value;
  setHeaderCalls_ = 0;
  HTTP_FILTER_PREPROC_HEADERS preproc{};
  preproc.GetHeader = &GetHeaderCallback;
  preproc.SetHeader = &SetHeaderCallback;
  FilterLibrary::Get().HttpFilterProc(&context_, SF_NOTIFY_PREPROC_HEADERS, &preproc);
}

void FilterConnection::SendResponse(std::string_view response, const std::vector<size_t>& cuts) {
  std::vector<size_t> starts = {0};
  // Cuts must ascend; repeated, backward or out-of-range ones are skipped. For 10 bytes, cuts {4,
  // 4, 12} give the pieces 0-4 and 4-10. An empty response still produces one notification.
  for (size_t cut : cuts)
    if (cut > starts.back() && cut < response.size()) starts.push_back(cut);
  for (size_t i = 0; i < starts.size(); ++i) {
    size_t end = i + 1 < starts.size() ? starts[i + 1] : response.size();
    std::string piece(response.substr(starts[i], end - starts[i]));
    HTTP_FILTER_RAW_DATA raw{};
    raw.pvInData = piece.data();
    raw.cbInData = static_cast<DWORD>(piece.size());
    raw.cbInBuffer = raw.cbInData;
    FilterLibrary::Get().HttpFilterProc(&context_, SF_NOTIFY_SEND_RAW_DATA, &raw);
    // The filter may have swallowed the piece or swapped the buffer, so only what the struct now
    // describes is passed on.
    if (raw.pvInData && raw.cbInData > 0)
      client.append(static_cast<const char*>(raw.pvInData), raw.cbInData);
  }
}

void FilterConnection::EndRequest() {
  FilterLibrary::Get().HttpFilterProc(&context_, SF_NOTIFY_END_OF_REQUEST, nullptr);
}

void FilterConnection::EndSession() {
  FilterLibrary::Get().HttpFilterProc(&context_, SF_NOTIFY_END_OF_NET_SESSION, nullptr);
  sessionEnded_ = true;
}

std::string FilterConnection::Exchange(const std::string& url, std::string_view response,
                                       const std::vector<size_t>& cuts) {
  // The client string keeps growing over requests, so the old length marks where this exchange
  // begins. Anything the filter writes itself, even at the end of the request, is included.
  size_t before = client.size();
  BeginRequest(url);
  SendResponse(response, cuts);
  EndRequest();
  return client.substr(before);
}

std::optional<std::string> FilterConnection::Header(const std::string& name) const {
  auto it = headers_.find(HeaderKey(name));
  if (it == headers_.end()) return std::nullopt;
  return it->second;
}

// Form-style encoding: "a b&c" becomes "a+b%26c". Punctuation other than the underscore is escaped
// too, and the unsigned char keeps bytes above 127 from giving a negative index into kHex.
std::string UrlEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}
