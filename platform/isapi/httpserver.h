// The server-extension framework: one CHttpServer object per extension library turns each
// request the web server hands to HttpExtensionProc into a call of a command handler.
//
// A request names a command and its arguments. The command is found in the server's parse
// map (the derived class's map first, then its bases'); the arguments are converted to the
// types the map declares and passed to the handler. The handler writes the response body into
// the context's stream; when it returns, HttpExtensionProc sends the status, the headers the
// handler added and the body through the extension control block.
//
// A parse map is declared with ParseCommand:
//
//   const CHttpParseMap& CMyServer::ParseMap() {
//     static const CHttpParseMap map(&CBaseServer::ParseMap(), {
//         ParseCommand<ITS_PSTR, ITS_I4>("Find", &CMyServer::Find, "q num=30"),
//     });
//     return map;
//   }
//   const CHttpParseMap* CMyServer::GetParseMap() const { return &ParseMap(); }
//
// The handler's parameters after the context must match the declared types (checked when the
// map is compiled): ITS_PSTR a const char* (URL-decoded text), ITS_I4 an int32_t. The name
// list gives one name per argument, each optionally with "=default"; an argument without a
// default is required.
#ifndef KAVRA_PLATFORM_ISAPI_HTTPSERVER_H
#define KAVRA_PLATFORM_ISAPI_HTTPSERVER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/isapi/isapi.h"

class CHttpServer;

// The body of a response, as the handler writes it.
class CHtmlStream {
 public:
  void Write(const void* data, size_t bytes);
  CHtmlStream& operator<<(std::string_view text);
  CHtmlStream& operator<<(const char* text);  // a null pointer writes nothing
  CHtmlStream& operator<<(long number);
  CHtmlStream& operator<<(int number) { return *this << static_cast<long>(number); }

  void Reset() { bytes_.clear(); }
  size_t GetStreamSize() const { return bytes_.size(); }
  const std::string& str() const { return bytes_; }

 private:
  std::string bytes_;
};

// One request: the control block the server handed over, the stream the handler writes to
// and the header lines it adds. Writing to a context without a stream writes nothing.
class CHttpServerContext {
 public:
  explicit CHttpServerContext(EXTENSION_CONTROL_BLOCK* ecb = nullptr) : m_pECB(ecb) {}
  CHttpServerContext(const CHttpServerContext&) = delete;
  CHttpServerContext& operator=(const CHttpServerContext&) = delete;

  CHttpServerContext& operator<<(std::string_view text);
  CHttpServerContext& operator<<(const char* text);
  CHttpServerContext& operator<<(long number);
  CHttpServerContext& operator<<(int number) { return *this << static_cast<long>(number); }

  // Makes m_pStream point at a stream owned by this context, unless it has one already.
  CHtmlStream* CreateStream();

  // Header lines added so far, each ending with CR LF.
  const std::string& GetHeaders() const { return headers_; }
  void AppendHeader(std::string_view line) { headers_ += line; }

  EXTENSION_CONTROL_BLOCK* const m_pECB;
  CHtmlStream* m_pStream = nullptr;

 private:
  std::unique_ptr<CHtmlStream> ownStream_;
  std::string headers_;
};

// Argument types of a parse-map command.
enum ItsType : uint8_t {
  ITS_EMPTY,  // the command takes no arguments
  ITS_PSTR,   // text, URL-decoded
  ITS_I4,     // a signed 32-bit decimal number
};

// An argument after conversion.
struct CHttpArg {
  std::string text;
  int32_t number = 0;
};

// One command of a parse map. Made by ParseCommand.
struct CHttpParseEntry {
  struct Param {
    std::string name;
    bool hasDefault = false;
    std::string defaultText;
  };
  using Invoker = std::function<void(CHttpServer&, CHttpServerContext*, const std::vector<CHttpArg>&)>;

  CHttpParseEntry(const char* command, std::vector<ItsType> types, const char* names,
                  Invoker invoke);

  std::string command;
  std::vector<ItsType> types;  // empty for ITS_EMPTY
  std::vector<Param> params;   // one per type
  Invoker invoke;
};

// The commands of one class, chained to the map of its base class.
class CHttpParseMap {
 public:
  CHttpParseMap(const CHttpParseMap* base, std::initializer_list<CHttpParseEntry> entries,
                const char* defaultCommand = nullptr);

  // The command of this name (letter case ignored) in this map or, failing that, in a base.
  const CHttpParseEntry* Find(std::string_view command) const;
  // The command run when a request names none: the nearest map's that declares one.
  const char* DefaultCommand() const;

 private:
  const CHttpParseMap* base_;
  std::vector<CHttpParseEntry> entries_;
  std::string defaultCommand_;
};

namespace isapi_detail {

template <ItsType Type, class Arg>
constexpr bool kArgMatches =
    (Type == ITS_PSTR && std::is_same_v<Arg, const char*>) ||
    (Type == ITS_I4 && std::is_same_v<Arg, int32_t>);

template <class Arg>
Arg Convert(const CHttpArg& arg) {
  if constexpr (std::is_same_v<Arg, const char*>)
    return arg.text.c_str();
  else
    return arg.number;
}

}  // namespace isapi_detail

// A parse-map entry for handler, a member of Server taking the context and then one argument
// per declared type. ParseCommand<ITS_EMPTY>("Name", &S::Name) declares a command without
// arguments.
template <ItsType... Types, class Server, class... Args>
CHttpParseEntry ParseCommand(const char* command,
                             void (Server::*handler)(CHttpServerContext*, Args...),
                             const char* names = "") {
  static_assert(std::is_base_of_v<CHttpServer, Server>);
  constexpr bool empty = sizeof...(Types) == 1 && ((Types == ITS_EMPTY) && ...);
  if constexpr (empty) {
    static_assert(sizeof...(Args) == 0, "an ITS_EMPTY command takes no arguments");
    return CHttpParseEntry(command, {}, "",
                           [handler](CHttpServer& server, CHttpServerContext* ctx,
                                     const std::vector<CHttpArg>&) {
                             (static_cast<Server&>(server).*handler)(ctx);
                           });
  } else {
    static_assert(sizeof...(Types) == sizeof...(Args),
                  "one declared type per handler argument");
    static_assert((isapi_detail::kArgMatches<Types, Args> && ...),
                  "ITS_PSTR takes const char*, ITS_I4 takes int32_t");
    return CHttpParseEntry(
        command, {Types...}, names,
        [handler](CHttpServer& server, CHttpServerContext* ctx,
                  const std::vector<CHttpArg>& args) {
          [&]<size_t... I>(std::index_sequence<I...>) {
            (static_cast<Server&>(server).*handler)(
                ctx, isapi_detail::Convert<std::tuple_element_t<I, std::tuple<Args...>>>(
                         args[I])...);
          }(std::index_sequence_for<Args...>{});
        });
  }
}

class CHttpServer {
 public:
  // Results of CallFunction. Any result but callOK makes HttpExtensionProc answer with an
  // error status and no page of the handler's.
  enum errors {
    callOK = 0,          // the handler ran
    callParamRequired,   // an argument without a default was not given
    callBadParamCount,   // more arguments than the command takes
    callBadCommand,      // no such command
    callNoStackSpace,    // the arguments could not be passed
    callNoStream,        // there is no stream to write to
    callMissingQuote,    // a quoted argument does not end
    callMissingParams,   // the command takes arguments and none were given
    callBadParam,        // an unknown argument name, or a value of the wrong type
  };

  explicit CHttpServer(char delimiter = '&') : m_cTokenDelimiter(delimiter) {}
  virtual ~CHttpServer() = default;
  CHttpServer(const CHttpServer&) = delete;
  CHttpServer& operator=(const CHttpServer&) = delete;

  // The two entry points the exports forward to.
  virtual BOOL GetExtensionVersion(HSE_VERSION_INFO* version);
  virtual DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb);

  // Accepts the request; TRUE here for every request.
  virtual BOOL InitInstance(CHttpServerContext* ctx);

  // Runs the command named by query or command (both may be null). GET passes the query
  // string as query and no command; POST passes the body as query and the query string as
  // command. Without a command text the command is "MfcISAPICommand=Name..." or the text
  // before the first '?' or delimiter (text holding '=' names no command); a request naming
  // none runs the default command. May rewrite neither text.
  virtual int CallFunction(CHttpServerContext* ctx, char* query, char* command);

  // Called on the context just before a handler runs; nothing to do here.
  virtual void InitStream(CHttpServerContext* ctx);

  virtual const CHttpParseMap* GetParseMap() const;
  // The framework's own map, the root of every chain: it holds no command.
  static const CHttpParseMap& ParseMap();

  // "Content-Type: text/html".
  void StartContent(CHttpServerContext* ctx) const;
  // Adds a header line; CR LF is appended when the text lacks it.
  void AddHeader(CHttpServerContext* ctx, std::string_view header) const;

  // The status line HttpExtensionProc answers a CallFunction result with.
  static const char* StatusForResult(int result);

  const char m_cTokenDelimiter;

 private:
  int BindArguments(const CHttpParseEntry& entry, std::string_view text,
                    std::vector<CHttpArg>* args) const;
};

#endif  // KAVRA_PLATFORM_ISAPI_HTTPSERVER_H
