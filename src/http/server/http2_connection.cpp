#include "http/server/http2_connection.hpp"
// g++ 12 reports Asio's coroutine frame allocator as mismatched; it is not.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <string>

#include "core/async/task_tracker.hpp"
#include "http/server/http1_connection.hpp"
#include "http/server/http2_session.hpp"

namespace didiz::http::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// The preface's first line: once it is whole the client means HTTP/2.
constexpr std::size_t kPrefaceLine = 16;
// Bytes read per receive, and at most written per send.
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::size_t kWriteBatch = 64 * 1024;

struct FirstBytes {
  PrefaceMatch match = PrefaceMatch::kNeedMore;
  std::string bytes;
};

// Reads until the first bytes classify; none when the client closed, was too
// slow or the listener is stopping.
template <class Stream>
asio::awaitable<std::optional<FirstBytes>> read_first_bytes(Stream& stream, DrainControl& drain,
                                                            const Limits& limits) {
  auto& tcp = beast::get_lowest_layer(stream);
  struct Waiting {
    beast::tcp_stream* tcp;
  };
  auto waiting = std::make_shared<Waiting>(Waiting{&tcp});
  std::weak_ptr<Waiting> weak = waiting;
  const auto executor = tcp.get_executor();
  auto closer = [weak, executor] {
    asio::post(executor, [weak] {
      if (auto w = weak.lock()) w->tcp->cancel();
    });
  };
  const std::uint64_t id = drain.next_id();
  if (!drain.enter_idle(id, std::move(closer))) co_return std::nullopt;
  FirstBytes first;
  std::string buf(kReadChunk, '\0');
  tcp.expires_after(limits.head_timeout);
  while (first.match == PrefaceMatch::kNeedMore) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(buf.data(), buf.size()), kTuple);
    if (ec) break;
    first.bytes.append(buf.data(), n);
    first.match = match_preface(first.bytes);
  }
  drain.leave_idle(id);
  waiting.reset();
  tcp.expires_never();
  if (first.match == PrefaceMatch::kNeedMore) co_return std::nullopt;
  co_return first;
}

// What the reader, the writer and the watchdog of one connection share; all
// on the connection's strand.
struct ConnIo {
  explicit ConnIo(beast::tcp_stream& t) : tcp(&t), timer(t.get_executor()) {}
  void abort() {
    if (!tcp) return;
    boost::system::error_code ignored;
    tcp->socket().close(ignored);
  }
  beast::tcp_stream* tcp;
  asio::steady_timer timer;
  Clock::time_point last_progress = Clock::now();
  Clock::time_point idle_since = Clock::now();
  Clock::time_point linger_since;
  bool writing = false;
  bool reader_done = false;
  bool lingering = false;
  bool ending = false;
};

// `protocol_failed`: the session already refused what was read first.
template <class Stream>
asio::awaitable<void> read_loop(Stream& stream, std::shared_ptr<Http2Session> session, std::shared_ptr<ConnIo> io,
                                bool protocol_failed, core::async::TrackedTask task) {
  std::string buf(kReadChunk, '\0');
  for (;;) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(buf.data(), buf.size()), kTuple);
    if (ec) break;
    // After the end (or a protocol failure) the bytes are only drained.
    if (io->lingering || protocol_failed || session->finished()) continue;
    if (!session->receive(std::string_view(buf.data(), n))) protocol_failed = true;
  }
  io->reader_done = true;
  session->output_wanted().notify_one();
  task.release();
}

asio::awaitable<void> watchdog(std::shared_ptr<Http2Session> session, std::shared_ptr<ConnIo> io, Limits limits,
                               core::async::TrackedTask task) {
  const auto tick = std::clamp<std::chrono::milliseconds>(std::min(limits.keep_alive_idle, limits.io_stall) / 4,
                                                          std::chrono::milliseconds(10), std::chrono::seconds(1));
  while (!io->ending) {
    io->timer.expires_after(tick);
    auto [ec] = co_await io->timer.async_wait(kTuple);
    (void)ec;
    if (io->ending) break;
    const auto now = Clock::now();
    if (io->lingering) {
      if (now - io->linger_since > kH2Linger) io->abort();
      continue;
    }
    if (io->writing || session->output_blocked()) {
      if (now - io->last_progress > limits.io_stall) io->abort();
    } else {
      io->last_progress = now;
    }
    if (!session->idle())
      io->idle_since = now;
    else if (now - io->idle_since > limits.keep_alive_idle)
      session->shut_down();
  }
  task.release();
}

template <class Stream>
asio::awaitable<void> run_http2(Stream& stream, std::string prefix, std::shared_ptr<const core::http::Router> router,
                                core::http::PeerSocketAddress peer, std::shared_ptr<DrainControl> drain,
                                Limits limits) {
  auto& tcp = beast::get_lowest_layer(stream);
  const auto strand = tcp.get_executor();
  auto session = Http2Session::create(strand, Http2Session::Options{std::move(router), peer, limits});
  if (!session) co_return;
  auto io = std::make_shared<ConnIo>(tcp);

  // A stopping listener shuts the session down gracefully; one that closes
  // everything closes the socket.
  const std::uint64_t id = drain->next_id();
  std::weak_ptr<Http2Session> weak_session = session;
  auto graceful = [weak_session, strand] {
    asio::post(strand, [weak_session] {
      if (auto s = weak_session.lock()) s->shut_down();
    });
  };
  std::weak_ptr<ConnIo> weak_io = io;
  auto hard_close = [weak_io, strand] {
    asio::post(strand, [weak_io] {
      if (auto p = weak_io.lock()) p->abort();
    });
  };
  const OpenConnection open(*drain, id, std::move(hard_close));
  if (!drain->enter_idle(id, std::move(graceful))) session->shut_down();

  core::async::TaskTracker reader;
  core::async::TaskTracker guard;
  // A malformed preface leaves only the GOAWAY to send.
  const bool refused = !prefix.empty() && !session->receive(prefix);
  auto reading = read_loop(stream, session, io, refused, reader.track());
  asio::co_spawn(strand, std::move(reading), asio::detached);
  auto watching = watchdog(session, io, limits, guard.track());
  asio::co_spawn(strand, std::move(watching), asio::detached);

  // The writer: drains everything the session has queued after every event
  // (it is woken whenever one may have queued output).
  std::string out;
  for (;;) {
    out.clear();
    if (!session->take_output(out, kWriteBatch)) break;
    if (!out.empty()) {
      io->writing = true;
      bool failed = false;
      for (std::size_t at = 0; at < out.size();) {
        auto [ec, n] = co_await stream.async_write_some(asio::buffer(out.data() + at, out.size() - at), kTuple);
        if (ec) {
          failed = true;
          break;
        }
        at += n;
        io->last_progress = Clock::now();
      }
      io->writing = false;
      if (failed) break;
      continue;
    }
    if (io->reader_done || session->finished()) break;
    co_await session->output_wanted().wait();
  }

  // Stop sending, then read until the client closes (bounded by the
  // watchdog), so unread input does not turn the close into a reset.
  io->linger_since = Clock::now();
  io->lingering = true;
  {
    boost::system::error_code ignored;
    tcp.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }
  reader.close();
  co_await reader.wait();
  io->ending = true;
  io->timer.cancel();
  io->abort();
  io->tcp = nullptr;
  session->close();
  guard.close();
  co_await guard.wait();
  drain->leave_idle(id);
  co_await session->wait_tasks();
}

std::string_view negotiated_protocol(TlsStream& stream) {
  const unsigned char* data = nullptr;
  unsigned len = 0;
  SSL_get0_alpn_selected(stream.native_handle(), &data, &len);
  if (!data) return {};
  return std::string_view(reinterpret_cast<const char*>(data), len);
}

}  // namespace

PrefaceMatch match_preface(std::string_view received) {
  const std::size_t n = std::min(received.size(), kPrefaceLine);
  if (received.substr(0, n) != kH2Preface.substr(0, n)) return PrefaceMatch::kHttp1;
  return n == kPrefaceLine ? PrefaceMatch::kHttp2 : PrefaceMatch::kNeedMore;
}

asio::awaitable<void> serve_plain_connection(tcp::socket socket, std::shared_ptr<const core::http::Router> router,
                                             core::http::PeerSocketAddress peer, std::shared_ptr<DrainControl> drain,
                                             Limits limits) {
  PlainStream stream(std::move(socket));
  auto first = co_await read_first_bytes(stream, *drain, limits);
  if (!first) co_return;
  if (first->match == PrefaceMatch::kHttp1) {
    co_await serve_http1(stream.release_socket(), std::move(first->bytes), std::move(router), peer, std::move(drain),
                         limits);
    co_return;
  }
  co_await run_http2(stream, std::move(first->bytes), std::move(router), peer, std::move(drain), limits);
}

asio::awaitable<void> serve_tls_connection(TlsStream stream, std::shared_ptr<const core::http::Router> router,
                                           core::http::PeerSocketAddress peer, std::shared_ptr<DrainControl> drain,
                                           Limits limits) {
  const std::string_view alpn = negotiated_protocol(stream);
  if (alpn == "h2") {
    co_await run_http2(stream, std::string(), std::move(router), peer, std::move(drain), limits);
    co_return;
  }
  if (alpn.empty()) {
    auto first = co_await read_first_bytes(stream, *drain, limits);
    if (!first) co_return;
    if (first->match == PrefaceMatch::kHttp2) {
      co_await run_http2(stream, std::move(first->bytes), std::move(router), peer, std::move(drain), limits);
      co_return;
    }
    co_await serve_http1_tls(std::move(stream), std::move(router), peer, std::move(drain), limits,
                             std::move(first->bytes));
    co_return;
  }
  co_await serve_http1_tls(std::move(stream), std::move(router), peer, std::move(drain), limits);
}

}  // namespace didiz::http::server
