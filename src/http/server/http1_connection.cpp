#include "http/server/http1_connection.hpp"
// g++ 12 reports Asio's coroutine frame allocator as mismatched; it is not.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <sys/sendfile.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <type_traits>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "core/http/response.hpp"

namespace didiz::http::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// What a connection and its request body stream share. `Stream` is the plain
// TCP stream or the TLS stream over it.
template <class Stream>
struct ConnState {
  explicit ConnState(Stream s) : stream(std::move(s)) {}
  beast::tcp_stream& tcp() { return beast::get_lowest_layer(stream); }
  Stream stream;
  beast::flat_buffer buffer;
  std::optional<bhttp::request_parser<bhttp::buffer_body>> parser;
  std::uint64_t generation = 0;  // bumped when a request's handler returns
  bool idle = false;             // waiting for a head (strand-owned)
  bool need_continue = false;    // "100 Continue" owed before the first body read
  bool broken = false;           // the socket cannot carry another request
  Limits limits;
};

// Reads up to `max` body bytes; an empty string with no error only at the end.
template <class Stream>
asio::awaitable<core::Result<std::string>> read_body_bytes(ConnState<Stream>& st, std::size_t max) {
  std::string buf(max, '\0');
  for (;;) {
    if (st.parser->is_done()) co_return std::string();
    auto& body = st.parser->get().body();
    body.data = buf.data();
    body.size = buf.size();
    st.tcp().expires_after(st.limits.io_stall);
    auto [ec, n] = co_await bhttp::async_read_some(st.stream, st.buffer, *st.parser, kTuple);
    (void)n;
    if (ec == bhttp::error::need_buffer) ec = {};
    const std::size_t got = buf.size() - st.parser->get().body().size;
    if (ec) {
      st.broken = true;
      co_return std::unexpected(core::Error("read request body: " + ec.message(), "http.body_read"));
    }
    if (got > 0) {
      buf.resize(got);
      co_return buf;
    }
  }
}

// Bodies up to this size are copied behind their head and written with it.
constexpr std::size_t kCoalescedBodyLimit = 16 * 1024;

template <class Stream>
asio::awaitable<boost::system::error_code> write_all(ConnState<Stream>& st, std::string_view bytes) {
  st.tcp().expires_after(st.limits.io_stall);
  auto [ec, n] = co_await asio::async_write(st.stream, asio::buffer(bytes.data(), bytes.size()), kTuple);
  (void)n;
  co_return ec;
}

template <class Stream>
class Http1BodySource final : public core::http::FrameSource {
 public:
  Http1BodySource(std::shared_ptr<ConnState<Stream>> st, core::http::SizeHint hint)
      : st_(std::move(st)), generation_(st_->generation), hint_(hint) {}

  asio::awaitable<core::http::Frame> next() override {
    if (st_->generation != generation_)
      co_return core::Result<std::string>(
          std::unexpected(core::Error("request body read after the response", "http.body_read")));
    if (st_->need_continue) {
      st_->need_continue = false;
      if (auto ec = co_await write_all(*st_, "HTTP/1.1 100 Continue\r\n\r\n")) {
        st_->broken = true;
        co_return core::Result<std::string>(
            std::unexpected(core::Error("write 100 Continue: " + ec.message(), "http.body_read")));
      }
    }
    auto got = co_await read_body_bytes(*st_, st_->limits.frame_size);
    if (!got) co_return core::Result<std::string>(std::unexpected(std::move(got.error())));
    if (got->empty()) co_return std::nullopt;
    co_return core::Result<std::string>(std::move(*got));
  }
  core::http::SizeHint size_hint() const override { return hint_; }

 private:
  std::shared_ptr<ConnState<Stream>> st_;
  std::uint64_t generation_;
  core::http::SizeHint hint_;
};

std::string hex(std::size_t n) {
  char buf[32];
  const int len = std::snprintf(buf, sizeof buf, "%zx", n);
  return std::string(buf, static_cast<std::size_t>(len));
}

std::string head_text(const core::http::Response& resp, bool keep_alive, const std::string& framing) {
  std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " ";
  const auto reason = bhttp::obsolete_reason(static_cast<bhttp::status>(resp.status));
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (const auto& [name, value] : resp.headers.fields()) {
    if (name == "connection" || name == "transfer-encoding" || name == "content-length" ||
        name == "keep-alive")
      continue;
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += framing;
  if (!keep_alive) out += "connection: close\r\n";
  out += "\r\n";
  return out;
}

// Sends `range` with sendfile(2); the head has been written already.
asio::awaitable<boost::system::error_code> send_file_range(ConnState<PlainStream>& st,
                                                          core::http::FileRange& range) {
  auto& sock = st.stream.socket();
  boost::system::error_code ec;
  sock.native_non_blocking(true, ec);
  if (ec) co_return ec;
  off_t offset = static_cast<off_t>(range.offset());
  std::uint64_t left = range.length();
  while (left > 0) {
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 20));
    const ssize_t sent = ::sendfile(sock.native_handle(), range.fd(), &offset, step);
    if (sent > 0) {
      left -= static_cast<std::uint64_t>(sent);
      continue;
    }
    if (sent == 0) co_return asio::error::make_error_code(asio::error::eof);  // the file ended early
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      co_return boost::system::error_code(errno, boost::system::system_category());
    st.stream.expires_never();
    auto [wec] = co_await sock.async_wait(tcp::socket::wait_write, kTuple);
    if (wec) co_return wec;
  }
  co_return boost::system::error_code();
}

// Under TLS the bytes must pass through the record layer: the range is read
// into a buffer and written like any other body.
asio::awaitable<boost::system::error_code> send_file_range(ConnState<TlsStream>& st, core::http::FileRange& range) {
  std::string buf(st.limits.frame_size, '\0');
  std::uint64_t left = range.length();
  while (left > 0) {
    auto got = range.read_next(std::span<char>(buf.data(), buf.size()));
    if (!got) co_return boost::system::error_code(EIO, boost::system::system_category());
    if (*got == 0) co_return asio::error::make_error_code(asio::error::eof);  // the file ended early
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(*got, left));
    if (auto ec = co_await write_all(st, std::string_view(buf.data(), n))) co_return ec;
    left -= n;
  }
  co_return boost::system::error_code();
}

// Writes the response; false when the connection cannot be reused.
template <class Stream>
asio::awaitable<bool> write_response(ConnState<Stream>& st, core::http::Response& resp, bool head_only, bool keep_alive) {
  using Kind = core::http::ResponseBody::Kind;
  const bool bodiless = head_only || resp.status == 204 || resp.status == 304 || resp.status < 200;
  const auto kind = resp.body.kind();
  const std::optional<std::uint64_t> length = resp.body.exact_size();
  const bool no_body_status = resp.status == 204 || resp.status == 304 || resp.status < 200;
  const bool chunked = !bodiless && !length && kind == Kind::kStream;
  std::string framing;
  if (no_body_status) {
  } else if (head_only && resp.headers.get("content-length")) {
    // A HEAD answer keeps the length its handler stated for the GET body.
    framing = "content-length: " + std::string(*resp.headers.get("content-length")) + "\r\n";
  } else if (length) {
    framing = "content-length: " + std::to_string(*length) + "\r\n";
  } else if (chunked) {
    framing = "transfer-encoding: chunked\r\n";
  }
  std::string head = head_text(resp, keep_alive, framing);
  // A small body held in memory leaves with its head in one write: one system
  // call and one segment per answer instead of two.
  if (!bodiless && kind == Kind::kBytes && resp.body.bytes().size() <= kCoalescedBodyLimit) {
    head += resp.body.bytes();
    if (auto ec = co_await write_all(st, head)) co_return false;
    co_return keep_alive;
  }
  if (auto ec = co_await write_all(st, head)) co_return false;
  if (bodiless) co_return keep_alive;
  switch (kind) {
    case Kind::kBytes:
      if (auto ec = co_await write_all(st, resp.body.bytes())) co_return false;
      break;
    case Kind::kFile:
      if (auto ec = co_await send_file_range(st, resp.body.file_range())) co_return false;
      break;
    case Kind::kStream: {
      std::uint64_t sent = 0;
      for (;;) {
        auto frame = co_await resp.body.chunks().next_frame();
        if (!frame) break;
        // A body that fails mid-way cannot be reported any more: end the
        // connection without the final chunk so the client sees it truncated.
        if (!*frame) co_return false;
        const std::string& data = **frame;
        if (data.empty()) continue;
        sent += data.size();
        if (chunked) {
          std::string framed = hex(data.size()) + "\r\n";
          framed += data;
          framed += "\r\n";
          if (auto ec = co_await write_all(st, framed)) co_return false;
        } else if (auto ec = co_await write_all(st, data)) {
          co_return false;
        }
      }
      if (chunked) {
        if (auto ec = co_await write_all(st, "0\r\n\r\n")) co_return false;
      } else if (length && sent != *length) {
        co_return false;
      }
      break;
    }
  }
  co_return keep_alive;
}

core::http::Response plain_error(std::uint16_t status, std::string text) {
  return core::http::Response::text(status, std::move(text));
}

template <class Stream>
asio::awaitable<void> serve_stream(Stream stream, std::string prefix, std::shared_ptr<const core::http::Router> router,
                                   core::http::PeerSocketAddress peer, std::shared_ptr<DrainControl> drain,
                                   Limits limits) {
  auto st = std::make_shared<ConnState<Stream>>(std::move(stream));
  st->limits = limits;
  if (!prefix.empty()) {
    auto dst = st->buffer.prepare(prefix.size());
    std::memcpy(dst.data(), prefix.data(), prefix.size());
    st->buffer.commit(prefix.size());
  }
  const std::uint64_t id = drain->next_id();
  const auto executor = st->tcp().get_executor();
  std::weak_ptr<ConnState<Stream>> weak = st;
  auto closer = [weak, executor] {
    asio::post(executor, [weak] {
      if (auto s = weak.lock(); s && s->idle) s->tcp().cancel();
    });
  };
  // A listener that closes every connection at once (HTTPS) closes this one
  // too, busy or not: its pending and later reads and writes fail.
  auto hard_close = [weak, executor] {
    asio::post(executor, [weak] {
      if (auto s = weak.lock()) {
        boost::system::error_code ignored;
        s->tcp().socket().close(ignored);
      }
    });
  };
  const OpenConnection open(*drain, id, std::move(hard_close));
  bool first = true;
  for (;;) {
    st->idle = true;
    if (!drain->enter_idle(id, closer)) break;
    st->parser.emplace();
    st->parser->body_limit(boost::none);
    st->parser->header_limit(limits.header_limit);
    st->tcp().expires_after(first ? limits.head_timeout : limits.keep_alive_idle);
    first = false;
    auto [ec, n] = co_await bhttp::async_read_header(st->stream, st->buffer, *st->parser, kTuple);
    (void)n;
    st->idle = false;
    drain->leave_idle(id);
    if (ec) {
      if (ec == bhttp::error::header_limit) {
        auto resp = plain_error(431, "request header fields too large");
        co_await write_response(*st, resp, false, false);
      } else if (ec != bhttp::error::end_of_stream && ec != asio::error::eof &&
                 ec != asio::error::operation_aborted && ec != beast::error::timeout &&
                 ec != asio::error::connection_reset && st->buffer.size() > 0) {
        auto resp = plain_error(400, "bad request");
        co_await write_response(*st, resp, false, false);
      }
      break;
    }
    auto& msg = st->parser->get();
    core::http::Request req;
    const auto method_text = msg.method_string();
    auto method = core::http::Method::parse(std::string_view(method_text.data(), method_text.size()));
    if (!method) {
      auto resp = plain_error(400, "bad request");
      co_await write_response(*st, resp, false, false);
      break;
    }
    req.method = std::move(*method);
    req.target = std::string(msg.target());
    for (const auto& field : msg) {
      const auto name = field.name_string();
      const auto value = field.value();
      req.headers.append(std::string_view(name.data(), name.size()), std::string(value.data(), value.size()));
    }
    req.peer = peer;
    const bool head_only = req.method.text() == "HEAD";
    bool keep_alive = msg.keep_alive();
    if (!st->parser->is_done()) {
      core::http::SizeHint hint;
      if (auto len = st->parser->content_length()) hint = core::http::SizeHint::exact(*len);
      const auto expect = msg[bhttp::field::expect];
      st->need_continue = beast::iequals(expect, "100-continue");
      req.body = core::http::Body::from_source(std::make_unique<Http1BodySource<Stream>>(st, hint));
    }
    core::http::Response resp = co_await router->dispatch(std::move(req));
    ++st->generation;
    if (!st->parser->is_done() && !st->broken) {
      if (st->need_continue) {
        // The client has not sent the body yet; do not invite it.
        keep_alive = false;
      } else {
        std::uint64_t discarded = 0;
        while (!st->parser->is_done() && discarded <= limits.discard_limit) {
          auto got = co_await read_body_bytes(*st, limits.frame_size);
          if (!got) break;
          discarded += got->size();
        }
        if (!st->parser->is_done()) keep_alive = false;
      }
    }
    if (st->broken) keep_alive = false;
    if (drain->stopping()) keep_alive = false;
    if (!co_await write_response(*st, resp, head_only, keep_alive) || !keep_alive) break;
  }
  boost::system::error_code ignored;
  st->tcp().socket().shutdown(tcp::socket::shutdown_send, ignored);
  st->tcp().close();
}

}  // namespace

asio::awaitable<void> serve_http1(tcp::socket socket, std::string prefix,
                                  std::shared_ptr<const core::http::Router> router,
                                  core::http::PeerSocketAddress peer, std::shared_ptr<DrainControl> drain,
                                  Limits limits) {
  co_await serve_stream(PlainStream(std::move(socket)), std::move(prefix), std::move(router), peer, std::move(drain),
                        limits);
}

asio::awaitable<void> serve_http1_tls(beast::ssl_stream<beast::tcp_stream> stream,
                                      std::shared_ptr<const core::http::Router> router,
                                      core::http::PeerSocketAddress peer, std::shared_ptr<DrainControl> drain,
                                      Limits limits, std::string prefix) {
  co_await serve_stream(std::move(stream), std::move(prefix), std::move(router), peer, std::move(drain), limits);
}

}  // namespace didiz::http::server
