// An in-process web server's side of the filter contract: loads the filter library and
// drives its entry points exactly as a server does, one connection at a time.
#ifndef KAVRA_TESTS_LUMARK_FILTER_HOST_H
#define KAVRA_TESTS_LUMARK_FILTER_HOST_H

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/isapi/isapi.h"

// The loaded library. The process's temporary folder (TMPDIR) is made fresh before the first
// load, since the library fixes its own folder when it loads.
class FilterLibrary {
 public:
  static FilterLibrary& Get();
  // The fresh TMPDIR of this process, with a trailing '/'.
  static const std::string& TempFolder();

  GetFilterVersionFn GetFilterVersion = nullptr;
  HttpFilterProcFn HttpFilterProc = nullptr;

 private:
  FilterLibrary();
  void* handle_ = nullptr;
};

// One client connection. Every notification goes through HttpFilterProc.
class FilterConnection {
 public:
  FilterConnection();
  ~FilterConnection();  // ends the net session if the test did not

  // The raw bytes of a request as the server read them; returns what the filter left there.
  std::string ReadRawData(std::string bytes);
  // Preprocessing of one request's headers: the "url" pseudo-header and request headers.
  void BeginRequest(const std::string& url, std::map<std::string, std::string> headers = {});
  // The server's response, sent through send-raw-data in pieces that start at the given
  // offsets (0 is implied). What the filter lets pass reaches the client after anything it
  // wrote itself during that notification.
  void SendResponse(std::string_view response, const std::vector<size_t>& cuts = {});
  void EndRequest();
  void EndSession();

  // A whole request: begin, send (cut as given), end.
  std::string Exchange(const std::string& url, std::string_view response,
                       const std::vector<size_t>& cuts = {});

  bool Marked() const { return context_.pFilterContext != nullptr; }
  const std::string& Url() const { return url_; }
  std::optional<std::string> Header(const std::string& name) const;
  int SetHeaderCalls() const { return setHeaderCalls_; }

  std::map<std::string, std::string> serverVariables;
  std::string client;                 // every byte the client received, in order
  std::vector<size_t> writeSizes;     // the filter's own WriteClient calls

 private:
  static FilterConnection& Of(HTTP_FILTER_CONTEXT* pfc);
  static BOOL GetServerVariableCallback(HTTP_FILTER_CONTEXT* pfc, const char* name, void* buffer,
                                        DWORD* size);
  static BOOL WriteClientCallback(HTTP_FILTER_CONTEXT* pfc, const void* data, DWORD* bytes,
                                  DWORD reserved);
  static BOOL GetHeaderCallback(HTTP_FILTER_CONTEXT* pfc, const char* name, void* buffer,
                                DWORD* size);
  static BOOL SetHeaderCallback(HTTP_FILTER_CONTEXT* pfc, const char* name, const char* value);
  static std::string HeaderKey(std::string name);

  HTTP_FILTER_CONTEXT context_{};
  std::string url_;
  std::map<std::string, std::string> headers_;  // keyed by lower-case name without colon
  int setHeaderCalls_ = 0;
  bool sessionEnded_ = false;
};

// Letters, digits and '_' as they are, space as '+', every other byte as %XX: how the
// search pages write the values of a document link.
std::string UrlEncode(std::string_view text);

#endif  // KAVRA_TESTS_LUMARK_FILTER_HOST_H
