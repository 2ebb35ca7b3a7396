#include "hosts/viewer/server.h"

// Boost 1.74's awaitable uses std::exchange without including <utility>.
#include <utility>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <optional>
#include <thread>
#include <vector>

#include "hosts/viewer/connection_output.h"
#include "hosts/viewer/filter_session.h"
#include "hosts/viewer/http_text.h"
#include "hosts/viewer/isapi_libraries.h"
#include "hosts/viewer/isapi_request.h"
#include "hosts/viewer/request_info.h"
#include "hosts/viewer/request_log.h"
#include "hosts/viewer/site_documents.h"
#include "hosts/viewer/site_files.h"
#include "hosts/viewer/static_response.h"
#include "platform/program/program.h"
#include "hosts/viewer/thread_document_info.h"
#include "hosts/viewer/window_module.h"
#include "platform/shell/shell.h"

namespace viewer {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

// Limits of what a client may send.
constexpr size_t kMaxHeaderBytes = 16 * 1024;  // request line and headers
constexpr size_t kMaxUrlBytes = 8 * 1024;
constexpr uint64_t kMaxBodyBytes = 1024 * 1024;
constexpr size_t kReadBufferBytes = 64 * 1024;
// How long an idle keep-alive connection is kept, and how long a client that stopped
// reading may hold a response.
constexpr auto kIdleTimeout = 30s;
constexpr auto kWriteTimeout = 30s;
// After an error answer the server reads (and drops) what the client still sends for a
// moment, so that closing does not reset the connection before the answer is read.
constexpr auto kLingerTimeout = 2s;
constexpr size_t kLingerBytes = 1024 * 1024;
// How long a stop waits for the requests under way before it drops them.
constexpr auto kStopTimeout = 3s;
// How much of the extension's answer is held back to give it a Content-Length.
constexpr size_t kHoldBytes = 1024 * 1024;
// What a response made by the extension or the filter may leave queued for a client that
// does not read it (a marked page of a few megabytes fits) before the connection breaks.
constexpr size_t kQueueCapBytes = 16 * 1024 * 1024;
// Writes to a client go in pieces of at most this much, each with its own time limit, so a
// slow client that keeps reading is not cut off.
constexpr size_t kWritePieceBytes = 256 * 1024;

using Parser = http::request_parser<http::string_body>;

// One client connection. Everything runs on its strand; the timer cancels (rather than
// closes) the socket so that a timed-out request can still be answered with 408.
struct Connection : std::enable_shared_from_this<Connection> {
  explicit Connection(tcp::socket s)
      : socket(std::move(s)), timer(socket.get_executor()), buffer(kReadBufferBytes),
        output(socket.native_handle(), kQueueCapBytes) {}

  void Arm(std::chrono::steady_clock::duration timeout) {
    timed_out = false;
    uint64_t armed = ++generation;
    timer.expires_after(timeout);
    timer.async_wait([self = shared_from_this(), armed](error_code ec) {
      if (ec || armed != self->generation) return;
      self->timed_out = true;
      error_code ignored;
      self->socket.cancel(ignored);
    });
  }

  void Disarm() {
    ++generation;
    timer.cancel();
  }

  // The server is stopping, or needs the connection's descriptor for a new client: a
  // connection waiting for (or in the middle of) a request gives up now; one busy answering
  // finishes its answer first.
  void Interrupt() {
    error_code ignored;
    if (reading) socket.cancel(ignored);
  }

  void StartReading() {
    idle_since = std::chrono::steady_clock::now().time_since_epoch().count();
    reading = true;
  }

  tcp::socket socket;
  asio::steady_timer timer;
  uint64_t generation = 0;
  bool timed_out = false;
  // Waiting for a request or reading one, and since when; read by other threads that look
  // for the connection idle longest.
  std::atomic<bool> reading{false};
  std::atomic<int64_t> idle_since{0};
  beast::flat_buffer buffer;
  ConnectionInfo info;
  std::unique_ptr<FilterSession> filter;
  // Where the extension and the filter write this connection's responses; between the
  // steps of a request the connection writes what is left of it.
  ConnectionOutput output;
};

// What reading a request gave: a request, nothing (the client went away), or an error
// status to answer before closing.
struct ReadResult {
  enum class Kind { kRequest, kClosed, kError } kind = Kind::kClosed;
  int status = 0;
};

std::string EndpointText(const asio::ip::address& address, uint16_t port) {
  std::string host = address.to_string();
  if (address.is_v6()) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(port) + "/";
}

RequestInfo ToRequestInfo(http::request<http::string_body>& message) {
  RequestInfo request;
  request.method = std::string(message.method_string());
  request.url = std::string(message.target());
  request.version = message.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  for (const auto& field : message)
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  request.keep_alive = message.keep_alive();
  request.body = std::move(message.body());
  return request;
}

// The status for a request that could not be read. target_bytes: the length of the target
// when the request line was read whole, else 0.
ReadResult Refusal(const error_code& ec, bool timed_out, size_t target_bytes) {
  if (timed_out) return {ReadResult::Kind::kError, 408};
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
    // A request line that alone breaks the limit carries a URL too long.
    bool long_url = target_bytes == 0 || target_bytes > kMaxUrlBytes;
    return {ReadResult::Kind::kError, long_url ? 414 : 431};
  }
  if (ec == http::error::body_limit) return {ReadResult::Kind::kError, 413};
  // Any other error of the parser is a malformed request; the rest (the client closed or
  // reset the connection, or stopped half-way) leaves nobody to answer.
  bool parse_error = ec.category() == http::make_error_code(http::error::bad_target).category();
  if (!parse_error || ec == http::error::end_of_stream || ec == http::error::partial_message)
    return {};
  return {ReadResult::Kind::kError, 400};
}

// How many client connections the descriptor limit leaves room for, beside what the process
// holds now and a reserve for the files requests open (a site's files, the capture and the
// marked copy, the engine's index).
size_t ConnectionLimit() {
  constexpr size_t kReserve = 64;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  std::error_code error;
  size_t open = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++open;
  size_t total = static_cast<size_t>(limit.rlim_cur);
  return total > open + kReserve + 16 ? total - open - kReserve : 16;
}

// Without a desktop session there is no reader to open, and the browser is the one place
// left to show a PDF's hits. In the viewer's window, its web view is the browser: it shows
// a PDF's hits in place, unless it turns out to have no PDF viewer (see WindowSite).
bool PdfInBrowser(const std::string& mode, bool window) {
  if (mode != "auto") return mode == "browser";
  if (window) return true;
  return !shell::HasDesktopSession();
}

class Server {
 public:
  Server(const SiteFiles& files, ThreadDocumentInfo* documents, ExtensionLibrary* extension,
         FilterLibrary* filter, RequestLog* log, std::string site_root, const ViewerOptions& options)
      : files_(files),
        documents_(documents),
        extension_(extension),
        filter_(filter),
        log_(log != nullptr && log->enabled() ? log : nullptr),
        site_root_(std::move(site_root)),
        read_timeout_(std::chrono::seconds(options.read_timeout_seconds)),
        pdf_in_browser_(PdfInBrowser(options.pdf, options.window)),
        allow_remote_(options.allow_remote),
        threads_(options.threads > 0 ? options.threads
                                     : static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 8u))),
        control_(asio::make_strand(io_)),
        acceptor_(control_),
        signals_(control_, SIGINT, SIGTERM),
        stop_timer_(control_) {}

  bool Listen(const asio::ip::address& address, uint16_t port, std::string* error) {
    // Other computers reach a remote viewer by this one's name as well as by its address.
    host_names_ = HostNamesToAccept(allow_remote_ && !address.is_loopback());
    error_code ec;
    tcp::endpoint endpoint(address, port);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      *error = "cannot listen on " + EndpointText(address, port) + ": " + ec.message();
      return false;
    }
    return true;
  }

  tcp::endpoint local_endpoint() const { return acceptor_.local_endpoint(); }

  // From now on a PDF result is opened in the desktop's reader; from any thread. A
  // connection's requests under way keep the way they began with.
  void PdfToReader() { pdf_in_browser_ = false; }

  // Stops as SIGINT does; from any thread.
  void Stop() {
    asio::post(control_, [this] {
      // No signal will come to end the wait for one.
      error_code ignored;
      signals_.cancel(ignored);
      if (!stopping_) BeginStop();
    });
  }

  // Serves until SIGINT or SIGTERM.
  void Run() {
    signals_.async_wait([this](error_code ec, int) {
      if (!ec) BeginStop();
    });
    asio::co_spawn(control_, Accept(), asio::detached);

    auto filter_work = asio::make_work_guard(filter_io_);
    auto extension_work = asio::make_work_guard(extension_io_);
    std::thread filter_thread([this] { filter_io_.run(); });
    std::thread extension_thread([this] { extension_io_.run(); });
    std::vector<std::thread> network;
    for (int i = 0; i < threads_; ++i) network.emplace_back([this] { io_.run(); });
    // The threads return once every connection has ended after a stop (or at its deadline).
    for (std::thread& thread : network) thread.join();
    // What the filter or extension is busy with finishes; queued steps are dropped.
    filter_work.reset();
    extension_work.reset();
    filter_io_.stop();
    extension_io_.stop();
    filter_thread.join();
    extension_thread.join();
  }

 private:
  // On control_: stop accepting, end the connections as soon as they are between answers,
  // and stop for good when they all have ended or the stop deadline passes.
  void BeginStop() {
    stopping_ = true;
    error_code ignored;
    acceptor_.close(ignored);
    std::vector<std::shared_ptr<Connection>> open;
    {
      std::lock_guard<std::mutex> hold(live_lock_);
      open.assign(live_.begin(), live_.end());
    }
    for (const auto& connection : open)
      asio::post(connection->socket.get_executor(), [connection] { connection->Interrupt(); });
    stop_timer_.expires_after(kStopTimeout);
    stop_timer_.async_wait([this](error_code ec) {
      if (!ec) io_.stop();
    });
    CheckStopped();
  }

  // On control_: once the last connection has ended, nothing is left to wait for.
  void CheckStopped() {
    std::lock_guard<std::mutex> hold(live_lock_);
    if (stopping_ && live_.empty()) stop_timer_.cancel();
  }

  void Register(const std::shared_ptr<Connection>& connection) {
    std::lock_guard<std::mutex> hold(live_lock_);
    live_.insert(connection);
  }

  size_t LiveCount() {
    std::lock_guard<std::mutex> hold(live_lock_);
    return live_.size();
  }

  // Ends the connection that has waited longest for its next request, so that its
  // descriptor serves a new client. False when every connection is busy answering.
  bool ShedIdlest() {
    std::shared_ptr<Connection> idlest;
    {
      std::lock_guard<std::mutex> hold(live_lock_);
      for (const auto& connection : live_) {
        if (!connection->reading) continue;
        if (!idlest || connection->idle_since < idlest->idle_since) idlest = connection;
      }
    }
    if (!idlest) return false;
    asio::post(idlest->socket.get_executor(), [idlest] { idlest->Interrupt(); });
    return true;
  }

  void Unregister(const std::shared_ptr<Connection>& connection) {
    {
      std::lock_guard<std::mutex> hold(live_lock_);
      live_.erase(connection);
    }
    if (stopping_) asio::post(control_, [this] { CheckStopped(); });
  }

  asio::awaitable<void> Accept() {
    for (;;) {
      error_code ec;
      // At what the descriptors allow, an idle client makes room for the next one, the
      // idlest first, before it is accepted: connections kept open and never used cannot
      // lock everyone else out, and no request finds the descriptors all taken.
      for (size_t live; (live = LiveCount()) >= max_connections_;) {
        if (!ShedIdlest()) break;  // every connection is answering: accept anyway
        for (int wait = 0; wait < 50 && LiveCount() >= live; ++wait) {
          asio::steady_timer pause(io_, 1ms);
          co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
      }
      tcp::socket socket = co_await acceptor_.async_accept(
          asio::make_strand(io_), asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
      if (ec) {
        // Out of descriptors or the like: free one where a client only waits, and wait a
        // moment rather than spin.
        if (ec == asio::error::no_descriptors || ec.value() == ENFILE) ShedIdlest();
        asio::steady_timer pause(io_, 10ms);
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      // Counted from here on, before it runs, so that the count above is never behind.
      auto executor = socket.get_executor();
      auto connection = std::make_shared<Connection>(std::move(socket));
      Register(connection);
      asio::co_spawn(executor, Serve(std::move(connection)), asio::detached);
    }
  }

  asio::awaitable<void> Serve(std::shared_ptr<Connection> connection) {
    try {
      co_await ServeRequests(connection);
    } catch (const std::exception&) {
      // A failure inside one connection ends that connection only.
    }
    if (connection->filter && connection->filter->needs_end_of_net_session()) {
      FilterSession* session = connection->filter.get();
      co_await WithFilter([session] {
        session->EndOfNetSession();
        return true;
      });
    }
    error_code ignored;
    connection->socket.shutdown(tcp::socket::shutdown_both, ignored);
    connection->socket.close(ignored);
    connection->timer.cancel();
    Unregister(connection);
  }

  asio::awaitable<void> ServeRequests(std::shared_ptr<Connection> connection) {
    Connection& c = *connection;
    error_code ec;
    c.socket.set_option(tcp::no_delay(true), ec);
    tcp::endpoint local = c.socket.local_endpoint(ec);
    tcp::endpoint remote = c.socket.remote_endpoint(ec);
    if (ec) co_return;
    c.info.local_address = local.address().to_string();
    c.info.local_port = local.port();
    c.info.remote_address = remote.address().to_string();
    c.info.remote_port = remote.port();
    c.info.site_root = site_root_;
    if (!host_names_.empty()) c.info.host_names = &host_names_;
    if (filter_ != nullptr) c.filter = std::make_unique<FilterSession>(filter_, &c.info);

    for (;;) {
      if (stopping_) co_return;
      Parser parser;
      parser.header_limit(kMaxHeaderBytes);
      parser.body_limit(kMaxBodyBytes);
      c.StartReading();
      ReadResult read = co_await ReadRequest(c, parser);
      c.reading = false;
      if (read.kind == ReadResult::Kind::kClosed) co_return;
      if (read.kind == ReadResult::Kind::kError) {
        co_await RefuseAndClose(c, read.status);
        co_return;
      }
      RequestInfo request = ToRequestInfo(parser.get());
      c.info.pdf_in_browser = pdf_in_browser_;
      bool keep = co_await Respond(c, request);
      if (!keep) co_return;
    }
  }

  asio::awaitable<ReadResult> ReadRequest(Connection& c, Parser& parser) {
    error_code ec;
    if (c.buffer.size() == 0) {
      // Between requests the connection may idle; the header clock starts with its bytes.
      c.Arm(kIdleTimeout);
      size_t n = co_await c.socket.async_read_some(c.buffer.prepare(kReadBufferBytes),
                                                   asio::redirect_error(asio::use_awaitable, ec));
      c.Disarm();
      if (ec) co_return ReadResult{};
      c.buffer.commit(n);
    }
    c.Arm(read_timeout_);
    co_await http::async_read_header(c.socket, c.buffer, parser,
                                     asio::redirect_error(asio::use_awaitable, ec));
    c.Disarm();
    if (ec) co_return Refusal(ec, c.timed_out, parser.get().target().size());
    if (parser.get().target().size() > kMaxUrlBytes) co_return ReadResult{ReadResult::Kind::kError, 414};

    if (!parser.is_done()) {
      auto expect = parser.get().find(http::field::expect);
      if (expect != parser.get().end() && beast::iequals(expect->value(), "100-continue")) {
        if (!co_await WriteAll(c, "HTTP/1.1 100 Continue\r\n\r\n")) co_return ReadResult{};
      }
      c.Arm(read_timeout_);
      co_await http::async_read(c.socket, c.buffer, parser,
                                asio::redirect_error(asio::use_awaitable, ec));
      c.Disarm();
      if (ec) co_return Refusal(ec, c.timed_out, parser.get().target().size());
    }
    co_return ReadResult{ReadResult::Kind::kRequest, 0};
  }

  // Answers a request that could not be read and closes the connection.
  asio::awaitable<void> RefuseAndClose(Connection& c, int status) {
    RequestInfo unread;  // nothing of the request is trusted: HTTP/1.1, close
    unread.version = "HTTP/1.1";
    StaticResponse refusal = MakeErrorResponse(status, unread, true, "");
    if (log_ != nullptr)
      log_->Write({std::chrono::system_clock::now(), "", "", status, refusal.head.size() + refusal.body.size(), {}});
    if (!co_await WriteAll(c, refusal.head + refusal.body)) co_return;
    error_code ec;
    c.socket.shutdown(tcp::socket::shutdown_send, ec);
    c.StartReading();
    c.Arm(kLingerTimeout);
    size_t drained = 0;
    std::vector<char> sink(16 * 1024);
    while (!ec && drained < kLingerBytes) {
      drained += co_await c.socket.async_read_some(asio::buffer(sink),
                                                   asio::redirect_error(asio::use_awaitable, ec));
    }
    c.Disarm();
  }

  // Serves one request; true when the connection stays open for the next. Every request
  // passes here: when Answer returns, c.output.meter() holds the status and the bytes of
  // what went out, whoever made it, and the time the request took ends.
  asio::awaitable<bool> Respond(Connection& c, RequestInfo& request) {
    c.output.BeginResponse(request.method == "HEAD");
    const auto read_at = std::chrono::system_clock::now();
    const auto began = std::chrono::steady_clock::now();
    // As the client sent it: the filter may take its parameters out of the URL.
    const std::string target = log_ != nullptr ? request.url : std::string();
    bool keep = co_await Answer(c, request);
    if (log_ != nullptr)
      log_->Write({read_at, request.method, target, c.output.meter().status(), c.output.meter().bytes(),
                   std::chrono::steady_clock::now() - began});
    co_return keep && !c.output.broken();
  }

  asio::awaitable<bool> Answer(Connection& c, RequestInfo& request) {
    if (!NamesThisServer(request, c.info)) {
      // Another site's name: a page of that site is reaching us through its own name (DNS
      // rebinding) and must read nothing, neither results nor the site's folder in them.
      bool named = request.Header("Host").value_or("") != "";
      StaticResponse refusal = MakeErrorResponse(named ? 421 : 400, request, false, "");
      co_return co_await SendStatic(c, refusal, request.method == "HEAD") && !refusal.close_after;
    }
    FilterSession* session = c.filter.get();
    if (session == nullptr) co_return co_await AnswerUnfiltered(c, request, "");

    IsapiParts parts = Parts(c);
    FilterStart start;
    bool keep = co_await WithFilter([&] {
      start = StartFilteredRequest(*session, request, c.output);
      // A filter that answered from the headers has had its say: the request ends here.
      return start.answered ? FinishFilteredRequest(*session, request, c.output, start.keep, true) : true;
    });
    if (!co_await Drain(c)) keep = false;
    if (start.answered) co_return keep;
    if (!start.claimed) {
      keep = co_await AnswerUnfiltered(c, request, start.added_headers);
      keep = co_await WithFilter([&] {
        return FinishFilteredRequest(*session, request, c.output, keep, false);
      });
      co_return co_await Drain(c) && keep;
    }

    // The filter sees the response: its pieces and its end reach the filter in one step
    // on the filter's thread, so that nothing of another request comes between them.
    if (IsExtensionPath(MapUrl(request.url).decoded)) {
      // The extension answers on its own thread into memory; the filter then sees the
      // pieces on its thread.
      std::vector<std::string> pieces;
      bool made = co_await OnThread(extension_io_, [&] {
        ResponseStream record(&pieces, kQueueCapBytes);
        record.SetAddedHeaders(start.added_headers);
        return ServeExtension(parts, request, record) && !record.ended();
      });
      keep = co_await OnFilterThread([&] {
        ResponseStream stream(session, &c.output);
        for (const std::string& piece : pieces)
          if (!stream.Send(piece)) break;
        return FinishFilteredRequest(*session, request, c.output, made, stream.altered());
      });
      co_return co_await Drain(c) && keep;
    }

    StaticResponse rest;
    FileOutcome file;
    bool altered = false;
    keep = co_await OnFilterThread([&] {
      ResponseStream stream(session, &c.output);
      stream.SetAddedHeaders(start.added_headers);
      file = ServeFile(parts, request, stream, &rest);
      altered = stream.altered();
      c.output.SendAvailable();
      return file.released || FinishFilteredRequest(*session, request, c.output, file.keep, altered);
    });
    bool drained = co_await Drain(c);
    if (!file.released) co_return drained && keep;
    // The filter let go of the response after its first pieces: the rest of the file goes
    // out from here, and the filter hears of the end afterwards.
    bool sent = drained && co_await SendFileBody(c, rest);
    keep = co_await WithFilter([&] {
      return FinishFilteredRequest(*session, request, c.output, file.keep && sent, altered);
    });
    co_return co_await Drain(c) && keep;
  }

  // A request the filter does not see the response of: the extension on its thread, a
  // file from the connection's own thread, which waits for nobody else.
  asio::awaitable<bool> AnswerUnfiltered(Connection& c, RequestInfo& request, std::string added_headers) {
    MappedUrl url = MapUrl(request.url);
    if (IsExtensionPath(url.decoded)) {
      IsapiParts parts = Parts(c);
      bool keep = co_await OnThread(extension_io_, [&] {
        ResponseStream stream(nullptr, &c.output);
        stream.SetAddedHeaders(std::move(added_headers));
        bool stays = ServeExtension(parts, request, stream);
        c.output.SendAvailable();
        return stays;
      });
      co_return co_await Drain(c) && keep;
    }
    StaticResponse response = MakeFileResponse(files_, request, url, added_headers);
    bool complete = co_await SendStatic(c, response, request.method == "HEAD");
    co_return complete && !response.close_after;
  }

  IsapiParts Parts(Connection& c) const {
    return IsapiParts{&files_, extension_, &c.info, kHoldBytes, documents_};
  }

  // Writes what the extension or the filter left queued; false when the client is gone.
  asio::awaitable<bool> Drain(Connection& c) {
    if (c.output.broken()) co_return false;
    if (c.output.pending().empty()) co_return true;
    bool written = co_await WriteAll(c, c.output.pending());
    c.output.ClearPending();
    if (!written) c.output.MarkBroken();
    co_return written;
  }

  // Bytes of the response itself: counted, then written.
  asio::awaitable<bool> Emit(Connection& c, std::string_view bytes) {
    c.output.meter().Feed(bytes);
    co_return co_await WriteAll(c, bytes);
  }

  // A static response without the filter: written as it is read.
  asio::awaitable<bool> SendStatic(Connection& c, StaticResponse& response, bool head_only) {
    if (head_only) co_return co_await Emit(c, response.head);
    if (!response.file.valid()) co_return co_await Emit(c, response.head + response.body);
    // The head goes out with the first piece of the body: one write for a small file.
    co_return co_await SendFileBody(c, response, std::move(response.head));
  }

  // What is left of a response's file (response.file_size bytes), after `head`.
  asio::awaitable<bool> SendFileBody(Connection& c, StaticResponse& response, std::string head = {}) {
    std::string piece = std::move(head);
    size_t head_bytes = piece.size();
    for (;;) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(response.file_size, kFilePieceBytes));
      piece.resize(head_bytes + want);
      size_t got = 0;
      while (got < want) {
        ssize_t n = ::read(response.file.get(), piece.data() + head_bytes + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) co_return false;  // the file shrank or failed: the length cannot be kept
        got += static_cast<size_t>(n);
      }
      response.file_size -= want;
      if (!piece.empty() && !co_await Emit(c, piece)) co_return false;
      if (response.file_size == 0) co_return true;
      head_bytes = 0;
    }
  }

  // Writes bytes to the client: what the socket takes at once goes without a wait (and
  // without a timer); the rest piece by piece, each within the write time limit.
  asio::awaitable<bool> WriteAll(Connection& c, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(c.socket.native_handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) co_return false;
      std::string_view piece = bytes.substr(0, kWritePieceBytes);
      error_code ec;
      c.Arm(kWriteTimeout);
      co_await asio::async_write(c.socket, asio::buffer(piece.data(), piece.size()),
                                 asio::redirect_error(asio::use_awaitable, ec));
      c.Disarm();
      if (ec) co_return false;
      bytes.remove_prefix(piece.size());
    }
    co_return true;
  }

  // Runs work on the thread of one library (the extension's or the filter's) and resumes
  // the caller on its own strand afterwards. Work queues there in arrival order.
  template <typename Work>
  asio::awaitable<bool> OnThread(asio::io_context& thread, Work work) {
    co_return co_await asio::co_spawn(
        thread, [work = std::move(work)]() mutable -> asio::awaitable<bool> { co_return work(); },
        asio::use_awaitable);
  }

  // Calls of the filter, one at a time: long ones (a response the filter sees) on its
  // thread, short ones (the headers, the end of a request it does not see) right here when
  // the filter is free, which spares two thread hops to every file it has no stake in.
  template <typename Work>
  asio::awaitable<bool> OnFilterThread(Work work) {
    co_return co_await OnThread(filter_io_, [this, work = std::move(work)]() mutable {
      std::lock_guard<std::mutex> hold(filter_gate_);
      return work();
    });
  }

  template <typename Work>
  asio::awaitable<bool> WithFilter(Work work) {
    {
      std::unique_lock<std::mutex> free(filter_gate_, std::try_to_lock);
      if (free.owns_lock()) co_return work();
    }
    co_return co_await OnFilterThread(std::move(work));
  }

  const SiteFiles& files_;
  ThreadDocumentInfo* documents_;
  ExtensionLibrary* extension_;
  FilterLibrary* filter_;
  RequestLog* log_;  // null: no request log
  std::string site_root_;
  std::chrono::steady_clock::duration read_timeout_;
  std::atomic<bool> pdf_in_browser_;
  bool allow_remote_;
  std::vector<std::string> host_names_;  // set before the first connection, then only read
  int threads_;

  // io_ must outlive the libraries' threads: a request still queued for one owns its
  // connection, whose socket belongs to io_, and goes when that thread's context goes.
  asio::io_context io_;
  asio::io_context filter_io_;     // the filter's thread, for its long calls
  std::mutex filter_gate_;         // held by whoever calls the filter
  asio::io_context extension_io_;  // the one thread that calls the extension
  asio::strand<asio::io_context::executor_type> control_;  // the acceptor, signals and stop
  tcp::acceptor acceptor_;
  asio::signal_set signals_;
  asio::steady_timer stop_timer_;
  std::atomic<bool> stopping_{false};
  std::mutex live_lock_;
  std::unordered_set<std::shared_ptr<Connection>> live_;
  size_t max_connections_ = ConnectionLimit();
};

// Where a library is looked for when no path is given: the site's own copy, else the one
// installed with this program (or the build's). Empty when neither exists.
std::string DefaultLibrary(const std::string& site_root, const char* name) {
  std::error_code ec;
  std::string in_site = site_root + "kavra/" + name;
  if (std::filesystem::exists(in_site, ec)) return in_site;
  std::filesystem::path folder = program::LibraryFolder();
  if (folder.empty()) return {};
  std::filesystem::path ours = folder / name;
  if (std::filesystem::exists(ours, ec)) return ours.string();
  return {};
}

// A path as a shell takes it: as it is when it holds nothing a shell reads, else in quotes.
std::string ShellWord(const std::string& text) {
  bool plain = !text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                       "0123456789_./+-:@%,=") == std::string::npos;
  if (plain) return text;
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void Warn(const std::string& text) { std::cerr << "kavra-viewer: warning: " << text << std::endl; }
void Fail(const std::string& text) { std::cerr << "kavra-viewer: " << text << std::endl; }

// Serves on another thread while the window runs on this one. The window stops the server
// before it lets the search library shut down; a signal that stops the server closes the
// window.
int ServeWithWindow(Server& server, WindowModule& module, WindowSite site) {
  std::thread serving([&] {
    server.Run();
    module.Quit();
  });
  site.stop_server = [&] {
    server.Stop();
    if (serving.joinable()) serving.join();
  };
  std::string error;
  int status = module.Run(site, &error);
  site.stop_server();
  if (status < 0) {
    Fail("cannot show the window: " + error);
    return 1;
  }
  return status;
}

}  // namespace

int RunViewer(const ViewerOptions& options) {
  // Writes to a closed connection must fail, not end the process; so must writes past a
  // limit on the size of files (the filter then sends its page unmarked).
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);

  error_code address_error;
  asio::ip::address address = asio::ip::make_address(options.bind_address, address_error);
  if (address_error) {
    Fail("--bind needs an IP address, not \"" + options.bind_address + "\"");
    return 2;
  }
  if (!address.is_loopback() && !options.allow_remote) {
    Fail("refusing to serve on " + options.bind_address +
         ", which other computers can reach; pass --allow-remote to do so");
    return 2;
  }
  if (options.read_timeout_seconds <= 0) {
    Fail("--read-timeout must be at least 1 second");
    return 2;
  }

  std::string log_error;
  std::unique_ptr<RequestLog> log = RequestLog::Open(options.verbose, options.log_file, &log_error);
  if (!log) {
    Fail(log_error);
    return 1;
  }

  std::optional<SiteFiles> files;
  try {
    files.emplace(options.site);
  } catch (const std::exception& error) {
    Fail(error.what());
    return 1;
  }
  std::string site_root = files->root() == "/" ? "/" : files->root() + "/";
  // A folder without a document table is no site of ours (all of /tmp, a home folder): it
  // is not served, and the user learns what makes one.
  std::error_code no_table;
  if (!std::filesystem::is_regular_file(site_root + "kavra-site.json", no_table)) {
    // The folder is most often the documents themselves, which are published into a folder
    // of their own: kavra-publish refuses SITE inside SOURCE.
    Fail(options.site + " is not a published Kavra site (it has no kavra-site.json); to serve the documents "
         "in it, publish them into a new folder first: kavra-publish " + ShellWord(options.site) +
         " SITE, then kavra-viewer SITE");
    return 1;
  }

  SiteDocuments documents(site_root);
  std::string warning = documents.Load(site_root + "kavra-site.json");
  if (!warning.empty()) Warn(warning);
  // The extension reads the table on the server's thread, and the viewer's search window on
  // the window's: each thread gets its own current document.
  ThreadDocumentInfo shared_documents(&documents);
  struct WindowHandleHold {
    WindowHandle handle = nullptr;
    ~WindowHandleHold() {
      if (handle) shell::UnregisterReceiver(handle);
    }
  } window_handle;
  std::unique_ptr<WindowModule> window;
  if (options.window) {
    std::string path = options.window_module_path.empty() ? DefaultWindowModule() : options.window_module_path;
    std::string error = "the window module libkavra-viewer-window.so is not installed";
    if (!path.empty()) window = WindowModule::Load(path, &error);
    if (!window) {
      Fail("cannot show the window: " + error);
      return 1;
    }
    // Known to the search library before the window exists; the window fills it in.
    window_handle.handle = shell::RegisterReceiver({});
  }
  ViewerHost host(site_root, &shared_documents, window_handle.handle);

  std::unique_ptr<ExtensionLibrary> extension;
  if (!options.no_extension) {
    std::string path = options.extension_path.empty() ? DefaultLibrary(site_root, "libsearch.so")
                                                      : options.extension_path;
    std::string error;
    if (!path.empty()) extension = ExtensionLibrary::Load(path, &error);
    if (!extension && !options.extension_path.empty()) {
      Fail("cannot load the extension: " + error);
      return 1;
    }
    if (!extension && !path.empty()) Warn(error + "; search.dll answers 404");
    if (extension) extension->SupportViewer(&host);
  }

  std::unique_ptr<FilterLibrary> filter;
  if (!options.no_filter) {
    std::string path = options.filter_path.empty() ? DefaultLibrary(site_root, "liblumark.so")
                                                   : options.filter_path;
    std::string error;
    if (!path.empty()) filter = FilterLibrary::Load(path, &error);
    if (!filter && !options.filter_path.empty()) {
      Fail("cannot load the filter: " + error);
      if (extension) extension->ShutDown();
      return 1;
    }
    if (!filter && !path.empty()) Warn(error + "; requests go unfiltered");
  }

  int status = 0;
  {
    Server server(*files, &shared_documents, extension.get(), filter.get(), log.get(), site_root, options);
    std::string error;
    if (!server.Listen(address, options.port, &error)) {
      Fail(error);
      status = 1;
    } else {
      tcp::endpoint endpoint = server.local_endpoint();
      const std::string address_text = EndpointText(endpoint.address(), endpoint.port());
      std::string announce = "Serving " + options.site + " at " + address_text + "\n";
      // A site's own home page (a manual's) may lead nowhere near the search.
      std::error_code no_page;
      if (extension && std::filesystem::is_regular_file(site_root + "search.htm", no_page))
        announce += "Search page: " + address_text + "search.htm\n";
      // In one write, so that a program reading the first line finds the other with it.
      std::cout << announce << std::flush;
      // The browser's first request waits in the listen queue until the server runs.
      if (options.open_browser) {
        asio::ip::address shown = endpoint.address();
        if (shown.is_unspecified()) shown = asio::ip::address_v4::loopback();
        const std::string home = EndpointText(shown, endpoint.port());
        if (!shell::OpenAddress(home)) Warn("cannot open a browser; open " + home + " in one");
      }
      if (window) {
        WindowSite site;
        site.program = "kavra-viewer";
        site.site_root = site_root;
        site.server_url = address_text;
        site.documents = &shared_documents;
        site.follow_documents = [&shared_documents] {
          const std::string followed = shared_documents.Follow();
          if (!followed.empty()) Warn(followed);
        };
        site.handle = window_handle.handle;
        if (extension) {
          site.do_search = reinterpret_cast<int (*)()>(extension->Symbol("DoSearch"));
          site.do_results = reinterpret_cast<int (*)()>(extension->Symbol("DoResults"));
          site.shut_down = reinterpret_cast<void (*)()>(extension->Symbol("ShutDown"));
        }
        site.on_shown = options.on_window_shown;
        if (options.pdf == "auto") site.pdf_to_reader = [&server] { server.PdfToReader(); };
        status = ServeWithWindow(server, *window, std::move(site));
      } else {
        server.Run();
      }
    }
  }
  // The libraries outlive every request; the extension hears of the end before it unloads.
  if (extension) extension->ShutDown();
  filter.reset();
  extension.reset();
  return status;
}

}  // namespace viewer
