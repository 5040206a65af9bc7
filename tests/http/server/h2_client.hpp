#pragma once
// A blocking HTTP/2 client for the front-end tests, on nghttp2's client
// session: an independent peer that speaks the protocol as real clients do.
// It also watches the raw frames it receives, so a test can hold the server's
// bytes back after a GOAWAY and act as a client that has not read it yet.

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace didiz::http::server::test_fixture {

// Follows the frame boundaries of a byte stream from the server.
class FrameScanner {
 public:
  struct Goaway {
    std::uint32_t last_stream_id = 0;
    std::uint32_t error_code = 0;
  };
  void scan(std::string_view bytes) {
    for (char c : bytes) {
      if (skip_ > 0) {
        if (type_ == NGHTTP2_GOAWAY && payload_.size() < 8) {
          payload_.push_back(c);
          if (payload_.size() == 8) goaways.push_back(Goaway{be32(payload_.data()) & 0x7fffffffu, be32(payload_.data() + 4)});
        }
        --skip_;
        continue;
      }
      header_.push_back(c);
      if (header_.size() < 9) continue;
      const auto* h = reinterpret_cast<const unsigned char*>(header_.data());
      skip_ = (std::size_t{h[0]} << 16) | (std::size_t{h[1]} << 8) | h[2];
      type_ = h[3];
      types.push_back(type_);
      header_.clear();
      payload_.clear();
    }
  }
  std::vector<int> types;  // frame types in arrival order
  std::vector<Goaway> goaways;

 private:
  static std::uint32_t be32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) | u[3];
  }
  std::string header_;
  std::string payload_;
  std::size_t skip_ = 0;
  int type_ = -1;
};

class H2Client {
 public:
  struct Reply {
    std::map<std::string, std::string> headers;  // ":status" included
    std::string body;
    bool closed = false;
    std::uint32_t error_code = 0;  // of the stream's close
  };

  explicit H2Client(const boost::asio::ip::tcp::endpoint& ep) : socket_(io_) {
    socket_.connect(ep);
    socket_.set_option(boost::asio::ip::tcp::no_delay(true));
    timeval tv{10, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    nghttp2_session_callbacks* cb = nullptr;
    nghttp2_session_callbacks_new(&cb);
    nghttp2_session_callbacks_set_on_header_callback(cb, &H2Client::on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, &H2Client::on_data);
    nghttp2_session_callbacks_set_on_stream_close_callback(cb, &H2Client::on_close);
    nghttp2_option* opt = nullptr;
    nghttp2_option_new(&opt);
    // Lets a test send a header list larger than the server accepts.
    nghttp2_option_set_max_send_header_block_length(opt, 1 << 20);
    nghttp2_session_client_new2(&session_, cb, this, opt);
    nghttp2_option_del(opt);
    nghttp2_session_callbacks_del(cb);
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
  }
  ~H2Client() { nghttp2_session_del(session_); }

  // Queues a request; `body` is sent as DATA frames as the window allows.
  std::int32_t request(const std::string& method, const std::string& path, std::optional<std::string> body = {},
                       std::vector<std::pair<std::string, std::string>> extra = {}) {
    std::vector<std::pair<std::string, std::string>> fields = {
        {":method", method}, {":scheme", "http"}, {":authority", "localhost"}, {":path", path}};
    for (auto& f : extra) fields.push_back(std::move(f));
    std::vector<nghttp2_nv> nv;
    for (auto& [n, v] : fields)
      nv.push_back({reinterpret_cast<uint8_t*>(n.data()), reinterpret_cast<uint8_t*>(v.data()), n.size(), v.size(),
                    NGHTTP2_NV_FLAG_NONE});
    std::int32_t id;
    if (body) {
      auto up = std::make_unique<Upload>();
      up->bytes = std::move(*body);
      nghttp2_data_provider provider{};
      provider.source.ptr = up.get();
      provider.read_callback = &H2Client::read_upload;
      id = nghttp2_submit_request(session_, nullptr, nv.data(), nv.size(), &provider, this);
      uploads_.push_back(std::move(up));
    } else {
      id = nghttp2_submit_request(session_, nullptr, nv.data(), nv.size(), nullptr, this);
    }
    EXPECT_GT(id, 0);
    replies_[id];
    return id;
  }
  void reset(std::int32_t id, std::uint32_t code = NGHTTP2_CANCEL) {
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, code);
  }
  // Sends everything queued.
  void flush() {
    for (;;) {
      const uint8_t* data = nullptr;
      const auto n = nghttp2_session_mem_send(session_, &data);
      ASSERT_GE(n, 0);
      if (n == 0) break;
      boost::system::error_code ec;
      boost::asio::write(socket_, boost::asio::buffer(data, static_cast<std::size_t>(n)), ec);
      if (ec) return;  // the server is gone; reads will tell
    }
  }
  // Sends and receives until `done()` holds (true) or the connection ends
  // (answers done() then).
  bool run_until(const std::function<bool()>& done) {
    std::string buf(16384, '\0');
    for (;;) {
      flush();
      if (done()) return true;
      if (server_closed) return done();
      boost::system::error_code ec;
      const std::size_t n = socket_.read_some(boost::asio::buffer(buf.data(), buf.size()), ec);
      if (ec) {
        server_closed = true;
        continue;
      }
      const std::string_view got(buf.data(), n);
      scanner.scan(got);
      if (hold_after_goaway && !scanner.goaways.empty()) {
        held_ += got;
        if (done()) return true;
        continue;
      }
      EXPECT_EQ(nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(got.data()), got.size()),
                static_cast<ssize_t>(got.size()));
    }
  }
  // Hands the bytes held back since the GOAWAY to the session.
  void release_held() {
    hold_after_goaway = false;
    nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(held_.data()), held_.size());
    held_.clear();
  }
  bool done(std::int32_t id) const { return replies_.at(id).closed; }
  const Reply& reply(std::int32_t id) const { return replies_.at(id); }

  FrameScanner scanner;
  bool hold_after_goaway = false;
  bool server_closed = false;

 private:
  struct Upload {
    std::string bytes;
    std::size_t at = 0;
  };
  static H2Client& of(void* p) { return *static_cast<H2Client*>(p); }
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                       const uint8_t* value, size_t valuelen, uint8_t, void* user) {
    auto& r = of(user).replies_[frame->hd.stream_id];
    r.headers[std::string(reinterpret_cast<const char*>(name), namelen)] =
        std::string(reinterpret_cast<const char*>(value), valuelen);
    return 0;
  }
  static int on_data(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t len, void* user) {
    of(user).replies_[id].body.append(reinterpret_cast<const char*>(data), len);
    return 0;
  }
  static int on_close(nghttp2_session*, int32_t id, uint32_t code, void* user) {
    auto& r = of(user).replies_[id];
    r.closed = true;
    r.error_code = code;
    return 0;
  }
  static ssize_t read_upload(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                             nghttp2_data_source* source, void*) {
    auto& up = *static_cast<Upload*>(source->ptr);
    const std::size_t n = std::min(length, up.bytes.size() - up.at);
    std::memcpy(buf, up.bytes.data() + up.at, n);
    up.at += n;
    if (up.at == up.bytes.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, Reply> replies_;
  std::vector<std::unique_ptr<Upload>> uploads_;
  std::string held_;
};

}  // namespace didiz::http::server::test_fixture
