#pragma once
// The HTTP client engine shared by every outgoing HTTP exchange (upstream
// indexes, S3, webhooks, OIDC, ACME, peers).
//
// HttpEngine drives one libcurl multi handle from Asio: libcurl tells the
// engine which sockets to watch and when its timer is due, and the engine
// waits on them on one strand. A request is one coroutine call, send(), that
// completes with the response head (status, headers) or a NetError; the body
// then arrives frame by frame through HttpResponse::next_frame(). The engine
// never holds a whole body: it buffers at most `EngineOptions::buffer_limit`
// bytes per transfer, pauses the transfer while the caller does not read, and
// resumes it as frames are taken.
//
// Policy stays with the caller. The engine follows no redirects (a 3xx is
// returned like any response), uses no proxy (environment proxies are
// ignored), decodes no content encoding, and applies only our own time limits
// (connect, idle per read, deadline), each on an Asio timer; libcurl's own
// whole-transfer timeout is never set. What a transfer may connect to is the
// caller's to say per transfer: CURLOPT_RESOLVE entries and a socket filter
// that sees every address before a socket is opened.
//
// Connections are pooled per engine. libcurl reuses a pooled connection for
// a transfer to the same scheme, host and port with equal TLS file settings;
// the TLS material of TlsSettings (extra roots, client identity) is applied in
// the SSL-context callback and is NOT part of that match. Transfers that
// differ in TLS material must therefore use different engines. Engines are
// cheap (one multi handle each) and may share an io_context.
//
// Cancellation: destroying an HttpResponse, or cancelling a coroutine waiting
// in send() or next_frame(), removes the transfer's easy handle at once; its
// connection is closed or returned to the pool as libcurl decides.
//
// Thread-safety: HttpEngine may be used from any thread and any executor;
// all libcurl calls run on the engine's strand. An HttpResponse belongs to
// one task at a time.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <vector>

#include "net/body_source.hpp"
#include "net/error.hpp"
#include "net/tls.hpp"

namespace didiz::net {

using Clock = std::chrono::steady_clock;

struct Header {
  std::string name;
  std::string value;
  // A credential or other secret: the engine never logs it; callers that
  // print requests must not either.
  bool sensitive = false;
};

// Our time limits for one transfer. Zero durations and an absent deadline
// mean no limit of that kind.
struct TimeLimits {
  // From the start until the connection is ready to carry the request
  // (TCP and TLS done, or a pooled connection picked).
  std::chrono::milliseconds connect{10'000};
  // Longest quiet time once connected: restarts whenever bytes of the
  // response arrive or bytes of the request body are taken. It does not run
  // while the transfer is paused because the caller has not read.
  std::chrono::milliseconds idle{30'000};
  // Absolute end of the whole transfer, head and body.
  std::optional<Clock::time_point> deadline;
};

enum class HttpVersion : std::uint8_t {
  kNegotiate,  // HTTP/2 by ALPN over TLS, HTTP/1.1 over plain connections
  kHttp1Only,  // HTTP/1.1 only
};

// A socket filter: sees the address libcurl is about to connect to; answers
// nothing to allow it, or the refusal (it becomes the cause of the kConnect
// error). Called on the engine's strand; must not block.
using SocketFilter = std::function<std::optional<core::Error>(const sockaddr* address, socklen_t length)>;

struct TransferOptions {
  HttpVersion version = HttpVersion::kNegotiate;
  // "host:port:addr[,addr]..." entries handed to libcurl for this transfer
  // (CURLOPT_RESOLVE); the names they cover are not resolved by libcurl.
  std::vector<std::string> resolve;
  SocketFilter socket_filter;  // empty: every address allowed
  TlsSettings tls;
  // User-Agent for this transfer when the request carries none; empty: the
  // engine's default.
  std::string user_agent;
};

struct HttpRequest {
  std::string method = "GET";  // HEAD sends no body and reads none
  std::string url;             // absolute http or https URL
  std::vector<Header> headers;
  // Streamed request body, rewound before the transfer starts. Null: no
  // body (POST/PUT/PATCH without a source send Content-Length: 0).
  std::shared_ptr<BodySource> body;
  TimeLimits limits;
  TransferOptions options;
};

class HttpResponse;

struct EngineOptions {
  std::string user_agent = "didiz";
  std::size_t buffer_limit = 1 << 20;      // body bytes held per transfer before it pauses
  std::size_t max_idle_connections = 64;   // pooled connections kept (CURLMOPT_MAXCONNECTS)
  long max_connections_per_host = 0;       // 0: unlimited
  std::chrono::seconds idle_connection_lifetime{90};
  std::chrono::seconds tcp_keepalive{60};
};

class HttpEngine {
 public:
  // An engine on `executor` (an io_context's executor; the engine runs on a
  // strand of it). Initialises libcurl globally on first use.
  static std::shared_ptr<HttpEngine> create(boost::asio::any_io_executor executor, EngineOptions options = {});

  ~HttpEngine();  // aborts every transfer still running
  HttpEngine(const HttpEngine&) = delete;
  HttpEngine& operator=(const HttpEngine&) = delete;

  // Starts `request` and completes when the response head has arrived.
  // Answers the response (any status; redirects are not followed) or the
  // error that ended the transfer before its head. Cancelling the awaiting
  // coroutine aborts the transfer. The request body source, if any, is
  // rewound first.
  boost::asio::awaitable<std::expected<HttpResponse, NetError>> send(HttpRequest request);

  // Transfers currently in the multi handle (for tests and metrics).
  std::size_t active_transfers() const;

  class Impl;

 private:
  explicit HttpEngine(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

class Transfer;

// A response whose head has arrived. Its body is read with next_frame() until
// it answers the end; dropping the response aborts a transfer still running.
class HttpResponse {
 public:
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  int status() const;
  // "1.1" or "2".
  const std::string& http_version() const;
  // Headers of the final response in arrival order (names as received).
  const std::vector<Header>& headers() const;
  // The first header of that name (ASCII case-insensitive), if any.
  std::optional<std::string_view> header(std::string_view name) const;
  // The URL this response answers (the request's URL; no redirects followed).
  const std::string& url() const;
  // The Content-Length header as an exact number, when present and valid.
  std::optional<std::uint64_t> content_length() const;

  // The next body frame, nothing at the end of the body, or the error that
  // broke the transfer. Frames are never empty. Throws operation_aborted
  // when the awaiting coroutine is cancelled (the transfer is then aborted).
  boost::asio::awaitable<std::expected<std::optional<std::string>, NetError>> next_frame();

  // Reads the rest of the body into memory; kTooLarge once more than `limit`
  // bytes have arrived (the transfer is aborted then).
  boost::asio::awaitable<std::expected<std::string, NetError>> collect(std::size_t limit);

  // Aborts the transfer now if it still runs; later reads answer kCancelled.
  void cancel();

 private:
  friend class HttpEngine;
  explicit HttpResponse(std::shared_ptr<Transfer> t);
  std::shared_ptr<Transfer> t_;
};

}  // namespace didiz::net
