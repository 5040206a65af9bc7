#include "http/server/http2_session.hpp"
// g++ 12 reports Asio's coroutine frame allocator as mismatched; it is not.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <charconv>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "log/log.hpp"

namespace didiz::http::server {

namespace asio = boost::asio;
using core::http::Request;
using core::http::Response;

namespace {

constexpr std::string_view kLogTarget = "didiz_http::server";

// The part of a request body between the session, which receives it, and the
// handler, which may read it on another executor.
struct Inbound {
  std::mutex mu;
  std::deque<std::string> chunks;
  bool ended = false;
  std::optional<core::Error> failure;
  bool reader_gone = false;  // no one reads: data is handed back at once
  core::async::Notify arrived;
};

bool connection_specific(std::string_view name) {
  return name == "connection" || name == "keep-alive" || name == "proxy-connection" ||
         name == "transfer-encoding" || name == "upgrade" || name == "content-length";
}

nghttp2_nv make_nv(std::string_view name, std::string_view value) {
  return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                    NGHTTP2_NV_FLAG_NONE};
}

}  // namespace

struct Http2Session::Stream {
  explicit Stream(std::int32_t i) : id(i) {}
  const std::int32_t id;
  // The request head, as the header block arrives.
  std::string method, scheme, authority, path;
  core::http::HeaderMap headers;
  std::vector<std::string> cookies;
  std::size_t header_bytes = 0;
  bool too_large = false;
  std::shared_ptr<Inbound> inbound = std::make_shared<Inbound>();
  // The response body bytes waiting for the peer's window, and its state.
  std::string out;
  std::size_t out_at = 0;
  bool out_ended = false;
  bool out_failed = false;
  bool deferred = false;  // the data source answered "deferred"
  core::async::Notify room;
  bool closed = false;
  bool handler_running = false;
  bool responded = false;
  bool counted_reset = false;

  std::size_t queued() const { return out.size() - out_at; }
};

// The request body as the handler sees it. Taking a frame reopens the window
// by that many bytes; dropping the body hands back whatever is still queued
// and lets later data be discarded as it arrives.
class Http2RequestBody final : public core::http::FrameSource {
 public:
  Http2RequestBody(std::shared_ptr<Inbound> inbound, std::weak_ptr<Http2Session> session,
                   asio::any_io_executor strand, std::int32_t stream_id, core::http::SizeHint hint)
      : inbound_(std::move(inbound)), session_(std::move(session)), strand_(std::move(strand)), id_(stream_id),
        hint_(hint) {}

  ~Http2RequestBody() override {
    std::size_t dropped = 0;
    {
      std::lock_guard lock(inbound_->mu);
      inbound_->reader_gone = true;
      for (const auto& c : inbound_->chunks) dropped += c.size();
      inbound_->chunks.clear();
    }
    give_back(dropped);
  }

  asio::awaitable<core::http::Frame> next() override {
    for (;;) {
      core::http::Frame frame;
      bool have = false;
      std::size_t taken = 0;
      {
        std::lock_guard lock(inbound_->mu);
        if (!inbound_->chunks.empty()) {
          taken = inbound_->chunks.front().size();
          frame = core::Result<std::string>(std::move(inbound_->chunks.front()));
          inbound_->chunks.pop_front();
          have = true;
        } else if (inbound_->failure) {
          frame = core::Result<std::string>(std::unexpected(*inbound_->failure));
          have = true;
        } else if (inbound_->ended) {
          have = true;  // none: the body is complete
        }
      }
      if (have) {
        give_back(taken);
        co_return frame;
      }
      co_await inbound_->arrived.wait();
    }
  }

  core::http::SizeHint size_hint() const override { return hint_; }

 private:
  void give_back(std::size_t bytes) {
    if (bytes == 0) return;
    auto weak = session_;
    const std::int32_t id = id_;
    asio::post(strand_, [weak, id, bytes] {
      if (auto s = weak.lock()) s->consume(id, bytes);
    });
  }

  std::shared_ptr<Inbound> inbound_;
  std::weak_ptr<Http2Session> session_;
  asio::any_io_executor strand_;
  std::int32_t id_;
  core::http::SizeHint hint_;
};

// nghttp2's callbacks, with access to the session.
struct Http2Callbacks {
  static Http2Session& of(void* user_data) { return *static_cast<Http2Session*>(user_data); }

  static std::shared_ptr<Http2Session::Stream> find(Http2Session& s, std::int32_t id) {
    auto it = s.streams_.find(id);
    return it == s.streams_.end() ? nullptr : it->second;
  }

  static int on_begin_headers(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
    auto& s = of(user_data);
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    const std::int32_t id = frame->hd.stream_id;
    if (s.shutting_down_ && id > s.goaway_last_id_) {
      // Announced as not taken: the client may safely send it again elsewhere.
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_REFUSED_STREAM);
      return 0;
    }
    s.streams_.emplace(id, std::make_shared<Http2Session::Stream>(id));
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name_data, size_t namelen,
                       const uint8_t* value_data, size_t valuelen, uint8_t, void* user_data) {
    auto& s = of(user_data);
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;  // trailers
    auto st = find(s, frame->hd.stream_id);
    if (!st) return 0;
    st->header_bytes += namelen + valuelen + 32;
    if (st->header_bytes > kH2MaxHeaderList) st->too_large = true;
    if (st->too_large) return 0;
    const std::string_view name(reinterpret_cast<const char*>(name_data), namelen);
    std::string value(reinterpret_cast<const char*>(value_data), valuelen);
    if (name == ":method") {
      st->method = std::move(value);
    } else if (name == ":scheme") {
      st->scheme = std::move(value);
    } else if (name == ":authority") {
      st->authority = std::move(value);
    } else if (name == ":path") {
      st->path = std::move(value);
    } else if (name == "cookie") {
      st->cookies.push_back(std::move(value));
    } else if (!name.starts_with(':')) {
      st->headers.append(name, std::move(value));
    }
    return 0;
  }

  static void end_inbound(Http2Session::Stream& st) {
    {
      std::lock_guard lock(st.inbound->mu);
      st.inbound->ended = true;
    }
    st.inbound->arrived.notify_one();
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    auto& s = of(user_data);
    const bool end_stream = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    switch (frame->hd.type) {
      case NGHTTP2_HEADERS: {
        auto st = find(s, frame->hd.stream_id);
        if (!st) return 0;
        if (end_stream) end_inbound(*st);
        if (frame->headers.cat == NGHTTP2_HCAT_REQUEST) s.start_request(st);
        break;
      }
      case NGHTTP2_DATA: {
        auto st = find(s, frame->hd.stream_id);
        if (st && end_stream) end_inbound(*st);
        break;
      }
      default: break;
    }
    return 0;
  }

  static int on_data_chunk(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data, size_t len,
                           void* user_data) {
    auto& s = of(user_data);
    auto st = find(s, stream_id);
    bool queued = false;
    if (st) {
      std::lock_guard lock(st->inbound->mu);
      if (!st->inbound->reader_gone) {
        st->inbound->chunks.emplace_back(reinterpret_cast<const char*>(data), len);
        queued = true;
      }
    }
    if (queued) {
      st->inbound->arrived.notify_one();
    } else {
      // Nobody will read it: reopen the window at once (after this receive).
      s.discarded_.emplace_back(stream_id, len);
    }
    return 0;
  }

  static int on_stream_close(nghttp2_session*, int32_t stream_id, uint32_t error_code, void* user_data) {
    of(user_data).on_stream_closed(stream_id, error_code);
    return 0;
  }

  static int on_frame_send(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
    auto& s = of(user_data);
    const bool end_stream = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (!end_stream || (frame->hd.type != NGHTTP2_DATA && frame->hd.type != NGHTTP2_HEADERS)) return 0;
    // The response is complete while the request body still arrives: ask the
    // client to stop sending it.
    if (find(s, frame->hd.stream_id) && nghttp2_session_get_stream_remote_close(session, frame->hd.stream_id) == 0)
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_NO_ERROR);
    return 0;
  }

  static ssize_t read_body(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* data_flags,
                           nghttp2_data_source* source, void*) {
    auto& st = *static_cast<Http2Session::Stream*>(source->ptr);
    if (st.queued() == 0) {
      if (st.out_failed) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;  // resets the stream
      if (st.out_ended) {
        *data_flags |= NGHTTP2_DATA_FLAG_EOF;
        return 0;
      }
      st.deferred = true;
      return NGHTTP2_ERR_DEFERRED;
    }
    const std::size_t n = std::min(length, st.queued());
    std::memcpy(buf, st.out.data() + st.out_at, n);
    st.out_at += n;
    if (st.queued() == 0) {
      st.out.clear();
      st.out_at = 0;
      if (st.out_ended) *data_flags |= NGHTTP2_DATA_FLAG_EOF;
    }
    st.room.notify_one();
    return static_cast<ssize_t>(n);
  }
};

Http2Session::Http2Session(asio::any_io_executor strand, Options options)
    : strand_(std::move(strand)), options_(std::move(options)) {}

Http2Session::~Http2Session() {
  if (session_) nghttp2_session_del(session_);
}

std::shared_ptr<Http2Session> Http2Session::create(asio::any_io_executor strand, Options options) {
  std::shared_ptr<Http2Session> self(new Http2Session(std::move(strand), std::move(options)));
  nghttp2_session_callbacks* callbacks = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) return nullptr;
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &Http2Callbacks::on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &Http2Callbacks::on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Http2Callbacks::on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Http2Callbacks::on_data_chunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Http2Callbacks::on_stream_close);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, &Http2Callbacks::on_frame_send);
  nghttp2_option* option = nullptr;
  if (nghttp2_option_new(&option) != 0) {
    nghttp2_session_callbacks_del(callbacks);
    return nullptr;
  }
  // Windows reopen as handlers take the data, not as it arrives.
  nghttp2_option_set_no_auto_window_update(option, 1);
  const int rv = nghttp2_session_server_new2(&self->session_, callbacks, self.get(), option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
  if (rv != 0) return nullptr;

  const std::uint32_t window = self->options_.limits.h2_stream_window;
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kH2MaxConcurrentStreams},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, window},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, kH2MaxHeaderList},
  };
  if (nghttp2_submit_settings(self->session_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) != 0) return nullptr;
  const std::uint64_t connection_window =
      std::min<std::uint64_t>(std::uint64_t{window} * kH2MaxConcurrentStreams, NGHTTP2_MAX_WINDOW_SIZE);
  if (nghttp2_session_set_local_window_size(self->session_, NGHTTP2_FLAG_NONE, 0,
                                            static_cast<int32_t>(connection_window)) != 0)
    return nullptr;
  return self;
}

bool Http2Session::receive(std::string_view bytes) {
  if (closed_ || broken_) return false;
  const auto rv = nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  for (const auto& [id, n] : discarded_) consume(id, n);
  discarded_.clear();
  if (rv < 0) {
    // A malformed preface or frame: tell the peer, then close.
    nghttp2_session_terminate_session(session_, NGHTTP2_PROTOCOL_ERROR);
    pump();
    return false;
  }
  if (reset_handlers_ > kH2MaxResetHandlers) {
    nghttp2_session_terminate_session(session_, NGHTTP2_ENHANCE_YOUR_CALM);
    pump();
    return false;
  }
  pump();
  return true;
}

bool Http2Session::take_output(std::string& out, std::size_t max) {
  if (broken_) return false;
  while (out.size() < max) {
    const uint8_t* data = nullptr;
    const auto n = nghttp2_session_mem_send(session_, &data);
    if (n < 0) {
      broken_ = true;
      return false;
    }
    if (n == 0) break;
    out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
  }
  return true;
}

bool Http2Session::finished() const {
  return closed_ || broken_ || (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_));
}

bool Http2Session::idle() const {
  if (running_handlers_ != 0) return false;
  return std::none_of(streams_.begin(), streams_.end(), [](const auto& e) { return e.second->responded; });
}

bool Http2Session::output_blocked() const {
  return std::any_of(streams_.begin(), streams_.end(), [](const auto& e) { return e.second->queued() > 0; });
}

void Http2Session::shut_down() {
  if (shutting_down_ || closed_ || broken_) return;
  shutting_down_ = true;
  goaway_last_id_ = nghttp2_session_get_last_proc_stream_id(session_);
  nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, goaway_last_id_, NGHTTP2_NO_ERROR, nullptr, 0);
  pump();
}

void Http2Session::close() {
  if (closed_) return;
  closed_ = true;
  auto streams = std::move(streams_);
  streams_.clear();
  for (auto& [id, st] : streams) {
    st->closed = true;
    st->room.notify_one();
    {
      std::lock_guard lock(st->inbound->mu);
      if (!st->inbound->ended && !st->inbound->failure)
        st->inbound->failure = core::Error("the HTTP/2 connection closed", "http.body_read");
    }
    st->inbound->arrived.notify_one();
  }
  pump();
}

asio::awaitable<void> Http2Session::wait_tasks() {
  tasks_.close();
  co_await tasks_.wait();
}

void Http2Session::consume(std::int32_t stream_id, std::size_t bytes) {
  if (closed_ || broken_) return;
  nghttp2_session_consume(session_, stream_id, bytes);
  pump();
}

void Http2Session::on_stream_closed(std::int32_t stream_id, std::uint32_t) {
  auto it = streams_.find(stream_id);
  if (it == streams_.end()) return;
  auto st = std::move(it->second);
  streams_.erase(it);
  st->closed = true;
  st->room.notify_one();
  {
    std::lock_guard lock(st->inbound->mu);
    if (!st->inbound->ended && !st->inbound->failure)
      st->inbound->failure = core::Error("the client reset the HTTP/2 stream", "http.body_read");
  }
  st->inbound->arrived.notify_one();
  if (st->handler_running && !st->responded) {
    st->counted_reset = true;
    ++reset_handlers_;
  }
  pump();
}

void Http2Session::start_request(const std::shared_ptr<Stream>& st) {
  auto refuse = [&](std::uint16_t status, std::string text) {
    {
      std::lock_guard lock(st->inbound->mu);
      st->inbound->reader_gone = true;
    }
    respond(st, Response::text(status, std::move(text)), st->method == "HEAD");
  };
  if (st->too_large) return refuse(431, "request header fields too large");
  auto method = core::http::Method::parse(st->method);
  // Only CONNECT comes without a path, and this server tunnels nothing; a
  // path is origin-form or "*", never a URI of its own.
  if (!method || (!st->path.starts_with('/') && st->path != "*")) return refuse(400, "bad request");

  Request req;
  req.method = std::move(*method);
  // The request URI carries the authority, as HTTP/2 sends it: the target is
  // in absolute form, which the router and the base-URL logic understand.
  if (!st->authority.empty() && st->path != "*")
    req.target = st->scheme + "://" + st->authority + st->path;
  else
    req.target = st->path;
  req.headers = std::move(st->headers);
  if (!st->cookies.empty()) {
    // HTTP/2 may split the cookie header; readers expect one line.
    std::string joined;
    for (const auto& c : st->cookies) {
      if (!joined.empty()) joined += "; ";
      joined += c;
    }
    req.headers.append("cookie", std::move(joined));
  }
  req.peer = options_.peer;
  bool ended = false;
  {
    std::lock_guard lock(st->inbound->mu);
    ended = st->inbound->ended;
  }
  if (!ended) {
    core::http::SizeHint hint;
    if (auto cl = req.headers.get("content-length")) {
      std::uint64_t n = 0;
      const auto* end = cl->data() + cl->size();
      if (auto [p, ec] = std::from_chars(cl->data(), end, n); ec == std::errc() && p == end)
        hint = core::http::SizeHint::exact(n);
    }
    req.body = core::http::Body::from_source(
        std::make_unique<Http2RequestBody>(st->inbound, weak_from_this(), strand_, st->id, hint));
  }
  st->handler_running = true;
  ++running_handlers_;
  auto handler = run_handler(shared_from_this(), st, std::move(req), tasks_.track());
  asio::co_spawn(strand_, std::move(handler), asio::detached);
}

asio::awaitable<void> Http2Session::run_handler(std::shared_ptr<Http2Session> self, std::shared_ptr<Stream> st,
                                                Request req, core::async::TrackedTask task) {
  const bool head_only = req.method.kind() == core::http::Method::Kind::kHead;
  std::optional<Response> response;
  try {
    response = co_await self->options_.router->dispatch(std::move(req));
  } catch (const std::exception& e) {
    DIDIZ_WARN(kLogTarget, "request handler failed", {"error", std::string_view(e.what())});
  }
  self->handler_done(*st);
  if (response) {
    self->respond(st, std::move(*response), head_only);
  } else if (!self->closed_ && !self->broken_ && !st->closed) {
    nghttp2_submit_rst_stream(self->session_, NGHTTP2_FLAG_NONE, st->id, NGHTTP2_INTERNAL_ERROR);
    self->pump();
  }
  task.release();
}

void Http2Session::handler_done(Stream& st) {
  st.handler_running = false;
  --running_handlers_;
  if (st.counted_reset) --reset_handlers_;
  pump();
}

void Http2Session::respond(const std::shared_ptr<Stream>& st, Response response, bool head_only) {
  using Kind = core::http::ResponseBody::Kind;
  if (closed_ || broken_ || st->closed) return;  // nobody waits for it any more
  st->responded = true;
  const bool no_body_status = response.status == 204 || response.status == 304 || response.status < 200;
  const bool bodiless = head_only || no_body_status;
  const auto length = response.body.exact_size();
  std::string content_length;
  if (no_body_status) {
  } else if (head_only) {
    // A HEAD answer keeps the length its handler stated for the GET body; its
    // own (empty) body says nothing about that length.
    if (auto stated = response.headers.get("content-length")) content_length = std::string(*stated);
  } else if (length) {
    content_length = std::to_string(*length);
  }
  const std::string status = std::to_string(response.status);
  std::vector<nghttp2_nv> nv;
  nv.reserve(response.headers.size() + 2);
  nv.push_back(make_nv(":status", status));
  for (const auto& [name, value] : response.headers.fields())
    if (!connection_specific(name)) nv.push_back(make_nv(name, value));
  if (!content_length.empty()) nv.push_back(make_nv("content-length", content_length));

  int rv = 0;
  if (bodiless) {
    rv = nghttp2_submit_response(session_, st->id, nv.data(), nv.size(), nullptr);
  } else {
    nghttp2_data_provider provider{};
    provider.source.ptr = st.get();
    provider.read_callback = &Http2Callbacks::read_body;
    if (response.body.kind() == Kind::kBytes) {
      st->out = response.body.bytes();
      st->out_ended = true;
    } else {
      auto producer = run_producer(shared_from_this(), st, std::move(response.body), tasks_.track());
      asio::co_spawn(strand_, std::move(producer), asio::detached);
    }
    rv = nghttp2_submit_response(session_, st->id, nv.data(), nv.size(), &provider);
  }
  if (rv != 0) {
    st->out_failed = true;
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, st->id, NGHTTP2_INTERNAL_ERROR);
  }
  pump();
}

void Http2Session::resume(Stream& st) {
  if (st.deferred && !st.closed && !closed_ && !broken_) {
    st.deferred = false;
    nghttp2_session_resume_data(session_, st.id);
  }
  pump();
}

asio::awaitable<void> Http2Session::run_producer(std::shared_ptr<Http2Session> self, std::shared_ptr<Stream> st,
                                                 core::http::ResponseBody body, core::async::TrackedTask task) {
  const std::size_t ahead = self->options_.limits.frame_size;
  auto stopped = [&] { return st->closed || self->closed_ || self->broken_; };
  auto fail = [&] {
    st->out_failed = true;
    self->resume(*st);
  };
  try {
    if (body.kind() == core::http::ResponseBody::Kind::kFile) {
      // Read in place, as the TLS HTTP/1.1 path does: the ranges served are
      // local files and one read is at most one frame.
      auto& range = body.file_range();
      std::uint64_t left = range.length();
      std::string buf;
      while (left > 0) {
        while (!stopped() && st->queued() >= ahead) co_await st->room.wait();
        if (stopped()) break;
        buf.resize(static_cast<std::size_t>(std::min<std::uint64_t>(ahead, left)));
        auto got = range.read_next(std::span<char>(buf.data(), buf.size()));
        if (!got || *got == 0) break;  // failed, or the file ended before the range
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(*got, left));
        st->out.append(buf.data(), n);
        left -= n;
        if (left == 0) st->out_ended = true;
        self->resume(*st);
      }
      if (!stopped() && left == 0) {
        st->out_ended = true;
        self->resume(*st);
      } else if (!stopped()) {
        fail();
      }
    } else {
      const auto declared = body.exact_size();
      std::uint64_t sent = 0;
      for (;;) {
        while (!stopped() && st->queued() >= ahead) co_await st->room.wait();
        if (stopped()) break;
        auto frame = co_await body.chunks().next_frame();
        if (stopped()) break;
        if (!frame) {
          if (declared && sent != *declared) {
            fail();
          } else {
            st->out_ended = true;
            self->resume(*st);
          }
          break;
        }
        if (!*frame) {
          fail();
          break;
        }
        sent += (*frame)->size();
        if (declared && sent > *declared) {
          fail();
          break;
        }
        st->out.append(**frame);
        self->resume(*st);
      }
    }
  } catch (const std::exception& e) {
    DIDIZ_WARN(kLogTarget, "response body failed", {"error", std::string_view(e.what())});
    if (!stopped()) fail();
  }
  task.release();
}

}  // namespace didiz::http::server
