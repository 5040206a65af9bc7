#pragma once
// Http2Session: the HTTP/2 state of one server connection (an nghttp2 server
// session) with its streams and their handlers, free of socket I/O. The
// connection (http2_connection.cpp) feeds it the bytes it reads and writes
// the bytes it produces; everything else happens here.
//
// Each request goes to the router once its header block is complete, on a
// task of its own, so the streams of one connection are served concurrently.
// Its body reaches the handler as frames in arrival order; the stream's
// receive window is reopened only as the handler takes them, so a handler
// that reads slowly holds at most one window of data (Limits::h2_stream_window)
// and a client that sends faster waits. Responses are bytes, a chunk stream
// or a file range; stream and file bodies are pulled by a producer task that
// keeps at most Limits::frame_size bytes queued ahead of what the peer's
// window lets out, and a body that fails part-way resets its stream so the
// client never takes a truncated body for a whole one. A response whose
// request body is still arriving ends with RST_STREAM(NO_ERROR), asking the
// client to stop sending.
//
// Fixed limits, beside those of Limits:
//  - kH2MaxConcurrentStreams streams may be open at once (SETTINGS);
//  - a request header list larger than kH2MaxHeaderList bytes (names and
//    values plus 32 per field, as HTTP/2 counts them) answers 431 without
//    reaching the router;
//  - when more than kH2MaxResetHandlers handlers are still running for
//    streams the client has already reset, the connection ends with
//    GOAWAY(ENHANCE_YOUR_CALM): resetting streams as fast as they are opened
//    must not pile up work the client never waits for.
//
// shut_down() announces with GOAWAY that no new stream is accepted; streams
// already open are answered, later ones are refused, and finished() turns
// true once nothing is left. close() is for a connection that is gone: every
// open stream fails (request bodies end with an error, producers stop) and
// the handlers still running find their responses dropped.
//
// Thread-safety: create() binds the session to the connection's strand; call
// every method on it. The request body handed to a handler may be read and
// dropped on any executor (it reaches the session by posting to the strand).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/async/notify.hpp"
#include "core/async/task_tracker.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"
#include "core/http/router.hpp"
#include "http/server/limits.hpp"

struct nghttp2_session;

namespace didiz::http::server {

inline constexpr std::uint32_t kH2MaxConcurrentStreams = 100;
inline constexpr std::uint32_t kH2MaxHeaderList = 64 * 1024;
inline constexpr std::size_t kH2MaxResetHandlers = 200;

class Http2Session : public std::enable_shared_from_this<Http2Session> {
 public:
  struct Options {
    std::shared_ptr<const core::http::Router> router;
    core::http::PeerSocketAddress peer;
    Limits limits;
  };

  // A session whose SETTINGS and connection window are queued for sending.
  // Null only when nghttp2 cannot allocate a session.
  static std::shared_ptr<Http2Session> create(boost::asio::any_io_executor strand, Options options);
  ~Http2Session();
  Http2Session(const Http2Session&) = delete;
  Http2Session& operator=(const Http2Session&) = delete;

  // Processes bytes read from the peer. False when the peer broke the
  // protocol: a GOAWAY is then queued when nghttp2 did not queue one itself,
  // and the connection should send what is queued and close.
  bool receive(std::string_view bytes);
  // Appends queued output to `out` until it holds at least `max` bytes or
  // nothing is queued. False on a failure of the session itself.
  bool take_output(std::string& out, std::size_t max);
  // Signalled whenever new output may be queued; the writer waits on it.
  const core::async::Notify& output_wanted() const { return output_wanted_; }
  // Nothing more will be read or written: the connection may close.
  bool finished() const;
  // No handler running and no response being sent: only the client could
  // start something.
  bool idle() const;
  // A response has bytes waiting for the peer to open its window.
  bool output_blocked() const;
  // Graceful shutdown (idempotent): GOAWAY naming the last stream taken.
  void shut_down();
  // The connection is gone (idempotent).
  void close();
  // Completes once every handler and producer of the session has ended;
  // call after close().
  boost::asio::awaitable<void> wait_tasks();

 private:
  struct Stream;
  friend struct Http2Callbacks;
  friend class Http2RequestBody;
  Http2Session(boost::asio::any_io_executor strand, Options options);

  void pump() const { output_wanted_.notify_one(); }
  void start_request(const std::shared_ptr<Stream>& stream);
  void respond(const std::shared_ptr<Stream>& stream, core::http::Response response, bool head_only);
  void resume(Stream& stream);
  void consume(std::int32_t stream_id, std::size_t bytes);
  void on_stream_closed(std::int32_t stream_id, std::uint32_t error_code);
  void handler_done(Stream& stream);

  static boost::asio::awaitable<void> run_handler(std::shared_ptr<Http2Session> self, std::shared_ptr<Stream> stream,
                                                  core::http::Request request, core::async::TrackedTask task);
  static boost::asio::awaitable<void> run_producer(std::shared_ptr<Http2Session> self, std::shared_ptr<Stream> stream,
                                                   core::http::ResponseBody body, core::async::TrackedTask task);

  boost::asio::any_io_executor strand_;
  Options options_;
  nghttp2_session* session_ = nullptr;
  std::unordered_map<std::int32_t, std::shared_ptr<Stream>> streams_;
  core::async::Notify output_wanted_;
  core::async::TaskTracker tasks_;
  std::size_t running_handlers_ = 0;
  std::size_t reset_handlers_ = 0;  // running for streams the client reset
  std::vector<std::pair<std::int32_t, std::size_t>> discarded_;  // data no one reads, to hand back
  std::int32_t goaway_last_id_ = 0;
  bool shutting_down_ = false;
  bool closed_ = false;
  bool broken_ = false;  // the session failed or was terminated
};

}  // namespace didiz::http::server
