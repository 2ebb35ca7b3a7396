/*
 * Answers a web request by running a named command. HttpExtensionProc takes the request text from
 * the query string or the POST body, CallFunction finds the command's entry in the parse maps,
 * BindArguments turns the text into typed arguments, and the entry's invoker runs the handler. The
 * handler writes into the context's stream, which is sent only after it returns, so the result can
 * still choose the status and the length of the page is known. Parse maps are chained to a base
 * map, so a derived server keeps the commands it does not redefine.
 */
#include "platform/isapi/httpserver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>

#include "platform/isapi/url_decode.h"

namespace {

constexpr std::string_view kCommandParam = "MfcISAPICommand";

// Folds ASCII letters only, whatever the locale; bytes of UTF-8 sequences compare as they are.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// Form encoding: '+' is a space, %XX a byte.
std::string Decode(std::string_view text) { return PercentDecode(text, kUrlPlusIsSpace); }

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A whole decimal number, optionally signed and surrounded by white space, within 32 bits.
std::optional<int32_t> ParseNumber(std::string_view text) {
  size_t i = 0, n = text.size();
  while (i < n && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  size_t digits = i;
  int64_t value = 0;
  while (i < n && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + (text[i++] - '0');
    // Testing after each digit keeps value far from overflowing 64 bits, however long the text.
    // One above the maximum still passes, because -2147483648 is valid.
    if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return std::nullopt;
  }
  // Refuses empty text and a lone sign.
  if (i == digits) return std::nullopt;
  while (i < n && IsSpace(text[i])) ++i;
  if (i != n) return std::nullopt;
  if (negative) value = -value;
  // Without a minus sign, the 2147483648 let through above is too large after all.
  if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(value);
}

// Where the command name ends in a query without a command text: the first '?' or
// delimiter.
size_t CommandEnd(std::string_view text, char delimiter) {
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '?' || text[i] == delimiter) return i;
  return std::string_view::npos;
}

// The character at the split belongs to neither part; without a split, head gets everything.
void Split(std::string_view text, size_t at, std::string_view* head, std::string_view* tail) {
  if (at == std::string_view::npos) {
    *head = text;
    *tail = {};
  } else {
    *head = text.substr(0, at);
    *tail = text.substr(at + 1);
  }
}

// The command name and argument text of a request.
void FindCommand(std::string_view query, const char* command, char delimiter,
                 std::string_view* name, std::string_view* args) {
  // A non-null command (a POST) is the only source of the name, and the whole query is then
  // argument text. Otherwise both come out of the query.
  std::string_view prefixed = query;
  if (command) {
    prefixed = command;
    *args = query;
  }
  // The parameter counts only at the very start: "MfcISAPICommand=Search&q=x" gives the name
  // Search and the arguments "q=x".
  bool named = StartsWithNoCase(prefixed, kCommandParam) &&
               prefixed.size() > kCommandParam.size() && prefixed[kCommandParam.size()] == '=';
  if (named) {
    std::string_view rest = prefixed.substr(kCommandParam.size() + 1);
    std::string_view tail;
    Split(rest, rest.find(delimiter), name, &tail);
    if (!command) *args = tail;
    return;
  }
  std::string_view tail;
  // "Search?q=x" gives Search and "q=x". For "q=x&pos=0" the name would come out as "q=x", and its
  // '=' shows below that no command was given.
  Split(prefixed, CommandEnd(prefixed, delimiter), name, &tail);
  if (command) return;
  if (name->find('=') != std::string_view::npos) {
    // "q=x&pos=0": arguments only.
    *name = {};
    *args = query;
  } else {
    *args = tail;
  }
}

// The views point into the request text, still encoded. Decoding has to wait until after the
// split, or an encoded delimiter such as %26 inside a value would cut it in two.
struct RawArg {
  std::string_view name;  // empty for a positional argument
  std::string_view value;
  bool named = false;
};

// Splits argument text at the delimiter. A value in double quotes may hold the delimiter;
// a quote that does not close is an error.
bool SplitArguments(std::string_view text, char delimiter, std::vector<RawArg>* out) {
  size_t start = 0;
  bool quoted = false;
  // Runs one step past the end, so that the last token is closed by the same code as the others.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size()) {
      if (text[i] == '"') quoted = !quoted;
      if (quoted || text[i] != delimiter) continue;
    }
    std::string_view token = text.substr(start, i - start);
    start = i + 1;
    // Doubled or trailing delimiters make no argument: "a&&b&" holds two.
    if (token.empty()) continue;
    RawArg arg;
    size_t eq = token.find('=');
    // An '=' behind a quote is part of the value: "a=b" in quotes is positional, while q="a&b" is
    // named q.
    if (eq != std::string_view::npos && token.substr(0, eq).find('"') == std::string_view::npos) {
      arg.named = true;
      arg.name = token.substr(0, eq);
      arg.value = token.substr(eq + 1);
    } else {
      arg.value = token;
    }
    out->push_back(arg);
  }
  return !quoted;
}

// The quotes come off before decoding, so an encoded quote (%22) stays in the value as a
// character.
std::string ArgumentText(std::string_view raw) {
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"')
    raw = raw.substr(1, raw.size() - 2);
  return Decode(raw);
}

}  // namespace

// ---- CHtmlStream, CHttpServerContext --------------------------------------------------

void CHtmlStream::Write(const void* data, size_t bytes) {
  if (data && bytes) bytes_.append(static_cast<const char*>(data), bytes);
}

CHtmlStream& CHtmlStream::operator<<(std::string_view text) {
  bytes_.append(text);
  return *this;
}

CHtmlStream& CHtmlStream::operator<<(const char* text) {
  // Appending a null pointer to a std::string is undefined, so null writes nothing.
  if (text) bytes_.append(text);
  return *this;
}

CHtmlStream& CHtmlStream::operator<<(long number) {
  return *this << std::to_string(number);
}

CHttpServerContext& CHttpServerContext::operator<<(std::string_view text) {
  // Output written while there is no stream is dropped; CallFunction creates one before any
  // handler runs.
  if (m_pStream) *m_pStream << text;
  return *this;
}

CHttpServerContext& CHttpServerContext::operator<<(const char* text) {
  if (m_pStream) *m_pStream << text;
  return *this;
}

CHttpServerContext& CHttpServerContext::operator<<(long number) {
  if (m_pStream) *m_pStream << number;
  return *this;
}

CHtmlStream* CHttpServerContext::CreateStream() {
  // A stream that is already set is kept, so repeated calls return the same one. One made here
  // belongs to the context and dies with it.
  if (!m_pStream) {
    ownStream_ = std::make_unique<CHtmlStream>();
    m_pStream = ownStream_.get();
  }
  return m_pStream;
}

// ---- Parse maps ----------------------------------------------------------------------

CHttpParseEntry::CHttpParseEntry(const char* command, std::vector<ItsType> types,
                                 const char* names, Invoker invoke)
    : command(command ? command : ""), types(std::move(types)), invoke(std::move(invoke)) {
  // "q pos=0 num=30": one name per argument, a default after '='.
  std::string_view list = names ? names : "";
  // Names pair with types by position, and the number of types decides how many parameters there
  // are. A default stays text until BindArguments converts it, and cannot contain a space, which
  // would end the word.
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && list[i] == ' ') ++i;
    size_t end = list.find(' ', i);
    if (end == std::string_view::npos) end = list.size();
    if (end > i) {
      std::string_view word = list.substr(i, end - i);
      Param param;
      size_t eq = word.find('=');
      param.name = std::string(word.substr(0, eq));
      // "num=" still counts as having a default, the empty text; "num" makes the argument
      // required.
      if (eq != std::string_view::npos) {
        param.hasDefault = true;
        param.defaultText = std::string(word.substr(eq + 1));
      }
      params.push_back(std::move(param));
    }
    i = end;
  }
  // Arguments the list does not name can only be given by position.
  params.resize(this->types.size());
}

// Only the pointer to base is kept, so the base map must outlive this one.
CHttpParseMap::CHttpParseMap(const CHttpParseMap* base,
                             std::initializer_list<CHttpParseEntry> entries,
                             const char* defaultCommand)
    : base_(base), entries_(entries), defaultCommand_(defaultCommand ? defaultCommand : "") {}

// Searches from this map down to its bases, so a derived entry hides a base entry of the same
// name; within one map the first match wins.
const CHttpParseEntry* CHttpParseMap::Find(std::string_view command) const {
  for (const CHttpParseMap* map = this; map; map = map->base_)
    for (const CHttpParseEntry& entry : map->entries_)
      if (EqualsNoCase(entry.command, command)) return &entry;
  return nullptr;
}

// The nearest map that names a default decides. The pointer returned is into that map's own
// string.
const char* CHttpParseMap::DefaultCommand() const {
  for (const CHttpParseMap* map = this; map; map = map->base_)
    if (!map->defaultCommand_.empty()) return map->defaultCommand_.c_str();
  return nullptr;
}

// ---- CHttpServer ---------------------------------------------------------------------

const CHttpParseMap& CHttpServer::ParseMap() {
  // The end of the chain: no base, no commands and no default.
  static const CHttpParseMap map(nullptr, {});
  return map;
}

const CHttpParseMap* CHttpServer::GetParseMap() const { return &ParseMap(); }

BOOL CHttpServer::GetExtensionVersion(HSE_VERSION_INFO* version) {
  if (!version) return FALSE;
  version->dwExtensionVersion = HSE_VERSION;
  version->lpszExtensionDesc[0] = '\0';
  return TRUE;
}

BOOL CHttpServer::InitInstance(CHttpServerContext*) { return TRUE; }

void CHttpServer::InitStream(CHttpServerContext*) {}

// A successful answer carries just the headers gathered in the context plus Content-Length, so a
// handler that writes a page needs this call, or its own AddHeader, to state the type.
void CHttpServer::StartContent(CHttpServerContext* ctx) const {
  AddHeader(ctx, "Content-Type: text/html\r\n");
}

void CHttpServer::AddHeader(CHttpServerContext* ctx, std::string_view header) const {
  if (!ctx) return;
  ctx->AppendHeader(header);
  // Completes the line if needed, so the next header cannot run on into this one.
  if (header.size() < 2 || header.substr(header.size() - 2) != "\r\n") ctx->AppendHeader("\r\n");
}

const char* CHttpServer::StatusForResult(int result) {
  switch (result) {
    case callOK: return "200 OK";
    case callParamRequired:
    case callBadParamCount:
    case callBadParam: return "400 Bad Request";
    case callBadCommand: return "501 Not Implemented";
    case callNoStream: return "204 No Content";
    // Results without a case of their own, such as callMissingQuote and callMissingParams, end up
    // here.
    default: return "500 Internal Server Error";
  }
}

// name and args are views into query and command, so both buffers must stay unchanged until the
// handler returns.
int CHttpServer::CallFunction(CHttpServerContext* ctx, char* query, char* command) {
  if (!ctx) return callNoStream;
  ctx->CreateStream();
  std::string_view name, args;
  FindCommand(query ? query : "", command, m_cTokenDelimiter, &name, &args);
  const CHttpParseMap* map = GetParseMap();
  if (!map) return callBadCommand;
  const CHttpParseEntry* entry = nullptr;
  // Without a name the default command runs; if no map in the chain has one, the answer is
  // callBadCommand, as for an unknown name.
  if (name.empty()) {
    if (const char* fallback = map->DefaultCommand()) entry = map->Find(fallback);
  } else {
    entry = map->Find(name);
  }
  if (!entry) return callBadCommand;
  std::vector<CHttpArg> converted;
  // Binding comes before InitStream and the handler, so a request with bad arguments has run
  // neither.
  if (int result = BindArguments(*entry, args, &converted); result != callOK) return result;
  InitStream(ctx);
  entry->invoke(*this, ctx, converted);
  return callOK;
}

int CHttpServer::BindArguments(const CHttpParseEntry& entry, std::string_view text,
                               std::vector<CHttpArg>* args) const {
  std::vector<RawArg> raw;
  if (!SplitArguments(text, m_cTokenDelimiter, &raw)) return callMissingQuote;
  const size_t count = entry.types.size();
  // A command without parameters refuses any argument instead of ignoring it.
  if (count == 0) return raw.empty() ? callOK : callBadParamCount;

  // Named arguments take their slot; positional ones fill the free slots in order.
  std::vector<std::optional<std::string>> given(count);
  for (const RawArg& arg : raw) {
    if (!arg.named) continue;
    std::string name = Decode(arg.name);
    size_t slot = 0;
    while (slot < count && !EqualsNoCase(entry.params[slot].name, name)) ++slot;
    // Refuses unknown names and a name given twice. The test for an empty name is needed because
    // parameters missing from the entry's name list have empty names, which "=x" would otherwise
    // match.
    if (slot == count || name.empty() || given[slot]) return callBadParam;
    given[slot] = ArgumentText(arg.value);
  }
  // With the names "q pos num", the text "num=5&x" puts 5 in the third slot and then x in the
  // first; pos must come from its default.
  size_t next = 0;
  for (const RawArg& arg : raw) {
    if (arg.named) continue;
    while (next < count && given[next]) ++next;
    if (next == count) return callBadParamCount;
    given[next] = ArgumentText(arg.value);
  }

  args->resize(count);
  for (size_t i = 0; i < count; ++i) {
    const CHttpParseEntry::Param& param = entry.params[i];
    if (!given[i]) {
      // Tells a request with no arguments at all from one that left out just this one.
      if (!param.hasDefault) return raw.empty() ? callMissingParams : callParamRequired;
      given[i] = param.defaultText;
    }
    CHttpArg& arg = (*args)[i];
    // Defaults pass through the same conversion as given text. An empty value is not replaced by
    // the default: "pos=" for a number is refused as callBadParam.
    if (entry.types[i] == ITS_I4) {
      std::optional<int32_t> number = ParseNumber(*given[i]);
      if (!number) return callBadParam;
      arg.number = *number;
    } else {
      arg.text = std::move(*given[i]);
    }
  }
  return callOK;
}

namespace {

void SendHead(EXTENSION_CONTROL_BLOCK* ecb, const char* status, const std::string& headers) {
  // atoi stops at the first non-digit, so "400 Bad Request" gives 400. The code is recorded in the
  // control block even if the host has no callback for sending the head.
  ecb->dwHttpStatusCode = static_cast<DWORD>(std::atoi(status));
  if (!ecb->ServerSupportFunction) return;
  DWORD size = static_cast<DWORD>(std::strlen(status));
  // The header lines travel in the data-type argument, as the contract has it.
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER,
                             const_cast<char*>(status), &size,
                             reinterpret_cast<DWORD*>(const_cast<char*>(headers.c_str())));
}

void SendBody(EXTENSION_CONTROL_BLOCK* ecb, const std::string& body) {
  if (body.empty() || !ecb->WriteClient) return;
  DWORD bytes = static_cast<DWORD>(body.size());
  ecb->WriteClient(ecb->ConnID, body.data(), &bytes, 0);
}

// A short page for an error status, so a browser shows more than a blank window.
std::string ErrorPage(const char* status) {
  // status goes into the markup unescaped, so pass only fixed texts such as those of
  // StatusForResult, never request text.
  return std::string("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>") + status +
         "</title></head><body><h1>" + status + "</h1></body></html>\n";
}

}  // namespace

DWORD CHttpServer::HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  if (!ecb) return HSE_STATUS_ERROR;
  bool headSent = false;
  try {
    CHttpServerContext ctx(ecb);
    if (!InitInstance(&ctx)) return HSE_STATUS_ERROR;

    std::string_view method = ecb->lpszMethod ? ecb->lpszMethod : "GET";
    const bool post = EqualsNoCase(method, "POST");
    const bool head = EqualsNoCase(method, "HEAD");
    if (!post && !head && !EqualsNoCase(method, "GET")) {
      const char* status = "501 Not Implemented";
      // Set before sending, here and below: if the sending itself throws, the catch block must not
      // send a second head.
      headSent = true;
      SendHead(ecb, status, "Content-Type: text/html\r\n");
      SendBody(ecb, ErrorPage(status));
      return HSE_STATUS_SUCCESS;
    }

    std::string queryString = ecb->lpszQueryString ? ecb->lpszQueryString : "";
    std::string query, command;
    if (post) {
      if (ecb->lpbData) {
        // Takes no more than the host has put in lpbData, nor more than the request's declared
        // length.
        size_t bytes = std::min(ecb->cbAvailable, ecb->cbTotalBytes);
        query.assign(reinterpret_cast<const char*>(ecb->lpbData), bytes);
        // The text ends at a NUL, as every text the handlers see does.
        query.resize(std::strlen(query.c_str()));
      }
      // A POST names its command in the query string and carries the arguments in its body.
      command = queryString;
    } else {
      query = queryString;
    }
    // A line break after a form body would otherwise become part of the last argument.
    while (!query.empty() &&
           (query.back() == ' ' || query.back() == '\t' || query.back() == '\r' ||
            query.back() == '\n'))
      query.pop_back();

    // For a POST the command is non-null even when the query string is empty, which leads to the
    // default command, not to a name taken from the body.
    int result = CallFunction(&ctx, query.data(), post ? command.data() : nullptr);
    const char* status = StatusForResult(result);
    headSent = true;
    if (result != callOK) {
      // 204 means an answer without content, so it gets neither a type nor an error page.
      bool noContent = result == callNoStream;
      SendHead(ecb, status, noContent ? std::string() : "Content-Type: text/html\r\n");
      if (!noContent && !head) SendBody(ecb, ErrorPage(status));
      return HSE_STATUS_SUCCESS;
    }
    std::string body = ctx.m_pStream ? ctx.m_pStream->str() : std::string();
    std::string headers = ctx.GetHeaders();
    // HEAD runs the handler too and reports the length a GET would have, but leaves the body out.
    headers += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    SendHead(ecb, status, headers);
    if (!head) SendBody(ecb, body);
    return HSE_STATUS_SUCCESS;
  } catch (...) {
    // A handler failed unexpectedly: answer 500 unless a head went out already.
    if (!headSent) {
      // Building the header string or the host's callback may throw again, and nothing may escape
      // from here into the host.
      try {
        SendHead(ecb, "500 Internal Server Error", "");
      } catch (...) {
      }
    }
    return HSE_STATUS_ERROR;
  }
}
