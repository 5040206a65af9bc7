// The HTTP/2 front end on the plain listener, against nghttp2's client
// session and curl: prior knowledge, concurrent streams, flow control both
// ways, HEAD, failing bodies, the GOAWAY drain, idle shutdown and the limits.

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>
#include <unistd.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "h2_client.hpp"
#include "http/server/http2_connection.hpp"
#include "http/server/http2_session.hpp"
#include "server_fixture.hpp"
#include "support/temp_dir.hpp"

namespace didiz::http::server {
namespace {

namespace fs = std::filesystem;
using namespace test_fixture;

std::string write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string base_url(const Server& server) {
  return "http://127.0.0.1:" + std::to_string(server.endpoint().port());
}

TEST(Http2Preface, FirstBytesChooseTheProtocol) {
  struct Case {
    std::string_view bytes;
    PrefaceMatch want;
  };
  const Case cases[] = {
      {"", PrefaceMatch::kNeedMore},
      {"P", PrefaceMatch::kNeedMore},
      {"PRI * HTTP/2.0\r\n", PrefaceMatch::kHttp2},
      {kH2Preface, PrefaceMatch::kHttp2},
      // The first line decides; the session checks the rest of the preface.
      {"PRI * HTTP/2.0\r\n\r\nXX\r\n\r\n", PrefaceMatch::kHttp2},
      {"PRI * HTTP/2.0\r", PrefaceMatch::kNeedMore},
      {"POST /hash HTTP/1.1\r\n", PrefaceMatch::kHttp1},
      {"GET / HTTP/1.1\r\n\r\n", PrefaceMatch::kHttp1},
      {"PRI * HTTP/1.1\r\n", PrefaceMatch::kHttp1},
  };
  for (const auto& c : cases) EXPECT_EQ(match_preface(c.bytes), c.want) << c.bytes;
}

TEST(Http2Server, StreamsOfOneConnectionAreServedConcurrently) {
  TestRoutes routes;
  Server server(routes.build());
  H2Client client(server.endpoint());
  const auto slow = client.request("GET", "/slow");
  ASSERT_TRUE(client.run_until([&] { return routes.slow_entered.load(); }));
  // While /slow holds its stream, the others are answered on the same
  // connection; the upload is four times the server's stream window.
  const std::string upload = random_bytes(1 << 20);
  const auto hello = client.request("GET", "/hello");
  const auto stream = client.request("GET", "/stream");
  const auto hash = client.request("POST", "/hash", upload);
  ASSERT_TRUE(client.run_until([&] { return client.done(hello) && client.done(stream) && client.done(hash); }));
  EXPECT_FALSE(client.done(slow));
  EXPECT_EQ(client.reply(hello).headers.at(":status"), "200");
  EXPECT_EQ(client.reply(hello).body, "hi");
  EXPECT_TRUE(client.reply(stream).body == "alpha" + std::string(100000, 'b') + "omega");
  EXPECT_EQ(client.reply(hash).body, std::to_string(upload.size()) + " " + sha256_hex(upload));
  routes.slow_release = true;
  ASSERT_TRUE(client.run_until([&] { return client.done(slow); }));
  EXPECT_EQ(client.reply(slow).body, "done");
  // The connection goes on serving.
  const auto again = client.request("GET", "/hello");
  ASSERT_TRUE(client.run_until([&] { return client.done(again); }));
  EXPECT_EQ(client.reply(again).body, "hi");
  EXPECT_EQ(client.reply(again).error_code, 0u);
}

TEST(Http2Server, LargeFileRangeIsSentWholeAndHeadSendsNoBody) {
  test_support::TempDir tmp;
  const fs::path dir = tmp.path();
  TestRoutes routes;
  const std::string content = random_bytes(3 * 1024 * 1024 + 100);
  routes.file_path = write_file(dir / "blob", content);
  routes.file_offset = 37;
  routes.file_length = content.size() - 100;
  Server server(routes.build());
  H2Client client(server.endpoint());
  // Far beyond the client's 64 KiB window: the server must resume after
  // every window update.
  const auto file = client.request("GET", "/file");
  const auto head_file = client.request("HEAD", "/file");
  const auto head_hello = client.request("HEAD", "/hello");
  ASSERT_TRUE(
      client.run_until([&] { return client.done(file) && client.done(head_file) && client.done(head_hello); }));
  EXPECT_EQ(client.reply(file).error_code, 0u);
  EXPECT_EQ(client.reply(file).headers.at("content-length"), std::to_string(routes.file_length));
  EXPECT_TRUE(client.reply(file).body == content.substr(37, routes.file_length));
  for (auto id : {head_file, head_hello}) {
    EXPECT_EQ(client.reply(id).headers.at(":status"), "200");
    EXPECT_EQ(client.reply(id).body, "");
    EXPECT_EQ(client.reply(id).error_code, 0u);
  }
  EXPECT_EQ(client.reply(head_file).headers.at("content-length"), std::to_string(routes.file_length));
  EXPECT_EQ(client.reply(head_hello).headers.at("content-length"), "2");
}

TEST(Http2Server, CurlWithPriorKnowledgeDownloadsAndUploads) {
  test_support::TempDir tmp;
  const fs::path dir = tmp.path();
  TestRoutes routes;
  const std::string content = random_bytes(600000);
  routes.file_path = write_file(dir / "blob", content);
  const std::string upload = random_bytes(8 * 1024 * 1024);
  const std::string upload_path = write_file(dir / "upload", upload);
  Server server(routes.build());
  // One transfer per curl run: curl 7.88 fails a second transfer on a reused
  // prior-knowledge connection before sending it (over TLS it reuses fine);
  // several requests on one connection are covered with nghttp2's client.
  struct Case {
    std::string args;  // after the URL
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {"", "/file", content.substr(10, 200000)},
      {"", "/stream", "alpha" + std::string(100000, 'b') + "omega"},
      // 32 times the server's stream window, read slowly by the handler.
      {" --data-binary @" + upload_path, "/hash", std::to_string(upload.size()) + " " + sha256_hex(upload)},
  };
  for (const auto& c : cases) {
    const fs::path out = dir / "out";
    const std::string version =
        curl("-s --http2-prior-knowledge -w '%{http_version}' -o " + out.string() + " " + base_url(server) + c.path +
             c.args);
    EXPECT_EQ(version, "2") << c.path;
    EXPECT_TRUE(read_file(out) == c.want) << c.path;
  }
}

TEST(Http2Server, UpgradeOfferIsAnsweredOverHttp11) {
  TestRoutes routes;
  Server server(routes.build());
  // curl --http2 on plain HTTP offers "Upgrade: h2c"; the request is served
  // as HTTP/1.1 all the same.
  EXPECT_EQ(curl("-s --http2 -w '|%{http_version}' " + base_url(server) + "/hello"), "hi|1.1");
}

TEST(Http2Server, ShutdownAnswersTheOpenStreamAndRefusesANewOne) {
  TestRoutes routes;
  Server server(routes.build());
  H2Client client(server.endpoint());
  const auto slow = client.request("GET", "/slow");
  ASSERT_TRUE(client.run_until([&] { return routes.slow_entered.load(); }));
  client.hold_after_goaway = true;
  server.shutdown();
  ASSERT_TRUE(client.run_until([&] { return !client.scanner.goaways.empty(); }));
  EXPECT_EQ(client.scanner.goaways[0].error_code, static_cast<std::uint32_t>(NGHTTP2_NO_ERROR));
  EXPECT_EQ(client.scanner.goaways[0].last_stream_id, static_cast<std::uint32_t>(slow));
  // A client that has not read the GOAWAY yet opens another stream.
  const auto late = client.request("GET", "/hello");
  client.flush();
  client.release_held();
  routes.slow_release = true;
  ASSERT_TRUE(client.run_until([&] { return client.done(slow) && client.done(late); }));
  EXPECT_EQ(client.reply(slow).headers.at(":status"), "200");
  EXPECT_EQ(client.reply(slow).body, "done");
  EXPECT_EQ(client.reply(late).error_code, static_cast<std::uint32_t>(NGHTTP2_REFUSED_STREAM));
  EXPECT_TRUE(client.reply(late).headers.empty());
  EXPECT_TRUE(client.run_until([&] { return client.server_closed; }));
  EXPECT_TRUE(server.drained(std::chrono::seconds(20)));
  EXPECT_EQ(routes.hello_calls.load(), 0);
}

TEST(Http2Server, MalformedPrefaceGetsGoawayAndNoHttp11Answer) {
  TestRoutes routes;
  Server server(routes.build());
  asio::io_context io;
  tcp::socket raw(io);
  raw.connect(server.endpoint());
  timeval tv{10, 0};
  ::setsockopt(raw.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  asio::write(raw, asio::buffer(std::string_view("PRI * HTTP/2.0\r\n\r\nXX\r\n\r\nGET / HTTP/1.1\r\n\r\n")));
  std::string got;
  boost::system::error_code ec;
  asio::read(raw, asio::dynamic_buffer(got), ec);
  EXPECT_EQ(ec, asio::error::eof) << ec.message();  // closed by the server, not by the client's limit
  EXPECT_EQ(got.find("HTTP/1.1"), std::string::npos);
  FrameScanner frames;
  frames.scan(got);
  ASSERT_EQ(frames.goaways.size(), 1u);
  EXPECT_EQ(frames.goaways[0].error_code, static_cast<std::uint32_t>(NGHTTP2_PROTOCOL_ERROR));
  EXPECT_EQ(routes.hello_calls.load(), 0);
}

// Frames that each come a little later, as from a slow upstream.
class TrickleFrames final : public core::http::FrameSource {
 public:
  explicit TrickleFrames(int count) : left_(count) {}
  asio::awaitable<core::http::Frame> next() override {
    if (left_ == 0) co_return std::nullopt;
    co_await sleep_for(std::chrono::milliseconds(1));
    --left_;
    co_return core::Result<std::string>(std::string(1000, static_cast<char>('a' + left_ % 26)));
  }
  core::http::SizeHint size_hint() const override { return {}; }

 private:
  int left_;
};

// Adds GET `path` answering a stream body from `make()`.
template <class Source>
void route_stream_body(core::http::Router& router, std::string_view path,
                       std::function<std::unique_ptr<Source>()> make) {
  core::http::MethodRouter get;
  ASSERT_TRUE(get.get([make](Request) -> asio::awaitable<Response> {
                   Response r;
                   r.body = core::http::ResponseBody::stream(core::http::Body::from_source(make()));
                   co_return r;
                 }).has_value());
  ASSERT_TRUE(router.route(path, std::move(get)).has_value());
}

TEST(Http2Server, BodyProducedLaterIsSentAsItComes) {
  core::http::Router router;
  route_stream_body<TrickleFrames>(router, "/trickle", [] { return std::make_unique<TrickleFrames>(40); });
  Server server(std::make_shared<const core::http::Router>(std::move(router)));
  std::string want;
  for (int left = 39; left >= 0; --left) want += std::string(1000, static_cast<char>('a' + left % 26));
  // The stream runs dry between frames: each new frame must wake it again.
  H2Client client(server.endpoint());
  const auto first = client.request("GET", "/trickle");
  ASSERT_TRUE(client.run_until([&] { return client.done(first); }));
  EXPECT_TRUE(client.reply(first).body == want);
  const auto second = client.request("GET", "/trickle");
  ASSERT_TRUE(client.run_until([&] { return client.done(second); }));
  EXPECT_TRUE(client.reply(second).body == want);
  EXPECT_TRUE(curl("-s --http2-prior-knowledge " + base_url(server) + "/trickle") == want);
}

// A body that announces 100 bytes and fails after 5.
class FailingFrames final : public core::http::FrameSource {
 public:
  asio::awaitable<core::http::Frame> next() override {
    if (sent_) co_return core::Result<std::string>(std::unexpected(core::Error("disk gone")));
    sent_ = true;
    co_return core::Result<std::string>(std::string("12345"));
  }
  core::http::SizeHint size_hint() const override { return core::http::SizeHint::exact(100); }

 private:
  bool sent_ = false;
};

TEST(Http2Server, BodyFailingPartWayResetsOnlyItsStream) {
  core::http::Router router;
  route_stream_body<FailingFrames>(router, "/broken", [] { return std::make_unique<FailingFrames>(); });
  core::http::MethodRouter ok;
  ASSERT_TRUE(ok.get([](Request) -> asio::awaitable<Response> { co_return Response::text(200, "fine"); })
                  .has_value());
  ASSERT_TRUE(router.route("/ok", std::move(ok)).has_value());
  Server server(std::make_shared<const core::http::Router>(std::move(router)));
  H2Client client(server.endpoint());
  const auto bad = client.request("GET", "/broken");
  ASSERT_TRUE(client.run_until([&] { return client.done(bad); }));
  // Reset, so the client cannot take the five bytes for the whole body.
  EXPECT_EQ(client.reply(bad).error_code, static_cast<std::uint32_t>(NGHTTP2_INTERNAL_ERROR));
  const auto good = client.request("GET", "/ok");
  ASSERT_TRUE(client.run_until([&] { return client.done(good); }));
  EXPECT_EQ(client.reply(good).body, "fine");
}

TEST(Http2Server, RequestsCarryTheAuthorityInTheTargetAndOneCookieLine) {
  core::http::Router router;
  core::http::MethodRouter echo;
  ASSERT_TRUE(echo.get([](Request req) -> asio::awaitable<Response> {
                    const auto cookies = req.headers.all("cookie");
                    std::string text = req.target + "|" + std::to_string(cookies.size());
                    for (auto c : cookies) text += "|" + std::string(c);
                    co_return Response::text(200, text);
                  }).has_value());
  ASSERT_TRUE(router.route("/echo", std::move(echo)).has_value());
  Server server(std::make_shared<const core::http::Router>(std::move(router)));
  H2Client client(server.endpoint());
  // HTTP/2 may send the cookie as several fields; handlers expect one line.
  const auto echoed = client.request("GET", "/echo?x=1", std::nullopt, {{"cookie", "a=1"}, {"cookie", "b=2"}});
  const auto not_origin_form = client.request("GET", "echo");
  ASSERT_TRUE(client.run_until([&] { return client.done(echoed) && client.done(not_origin_form); }));
  EXPECT_EQ(client.reply(echoed).body, "http://localhost/echo?x=1|1|a=1; b=2");
  // A path that is neither origin-form nor "*" never reaches a handler.
  EXPECT_EQ(client.reply(not_origin_form).error_code, static_cast<std::uint32_t>(NGHTTP2_PROTOCOL_ERROR));
  EXPECT_TRUE(client.reply(not_origin_form).headers.empty());
}

TEST(Http2Server, ClientResetEndsTheRequestBodyWithAnError) {
  std::promise<void> first_frame;
  std::promise<std::string> outcome;
  core::http::Router router;
  core::http::MethodRouter sink;
  ASSERT_TRUE(sink.post([&](Request req) -> asio::awaitable<Response> {
                    bool first = true;
                    std::string result = "complete";
                    for (;;) {
                      auto frame = co_await req.body.next_frame();
                      if (!frame) break;
                      if (!*frame) {
                        result = "failed: " + frame->error().message();
                        break;
                      }
                      if (first) first_frame.set_value();
                      first = false;
                    }
                    outcome.set_value(result);
                    co_return Response::text(200, result);
                  }).has_value());
  sink.set_body_limit(core::http::BodyLimit::disabled());
  ASSERT_TRUE(router.route("/sink", std::move(sink)).has_value());
  Server server(std::make_shared<const core::http::Router>(std::move(router)));
  H2Client client(server.endpoint());
  // More than one window: the rest waits for the handler, which is still
  // reading when the client gives up.
  const auto upload = client.request("POST", "/sink", random_bytes(1 << 20));
  client.flush();
  ASSERT_EQ(first_frame.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  client.reset(upload);
  client.flush();
  auto result = outcome.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // An error, never a clean end that would pass a truncated upload as whole.
  EXPECT_EQ(result.get(), "failed: the client reset the HTTP/2 stream");
}

TEST(Http2Server, OversizedHeaderListAnswers431AndTheConnectionGoesOn) {
  TestRoutes routes;
  Server server(routes.build());
  H2Client client(server.endpoint());
  std::vector<std::pair<std::string, std::string>> big;
  for (int i = 0; i < 10; ++i) big.emplace_back("x-big-" + std::to_string(i), std::string(8000, 'v'));
  const auto refused = client.request("GET", "/hello", std::nullopt, big);
  ASSERT_TRUE(client.run_until([&] { return client.done(refused); }));
  EXPECT_EQ(client.reply(refused).headers.at(":status"), "431");
  EXPECT_EQ(routes.hello_calls.load(), 0);
  const auto next = client.request("GET", "/hello");
  ASSERT_TRUE(client.run_until([&] { return client.done(next); }));
  EXPECT_EQ(client.reply(next).body, "hi");
}

TEST(Http2Server, ResettingStreamsFasterThanTheyFinishEndsTheConnection) {
  TestRoutes routes;
  Server server(routes.build());
  H2Client client(server.endpoint());
  // Each reset stream leaves its /slow handler running; past the bound the
  // connection is refused as abusive.
  for (std::size_t i = 0; i < kH2MaxResetHandlers + 20 && client.scanner.goaways.empty(); ++i) {
    const auto id = client.request("GET", "/slow");
    client.flush();
    client.reset(id);
    client.flush();
  }
  ASSERT_TRUE(client.run_until([&] { return !client.scanner.goaways.empty(); }));
  EXPECT_EQ(client.scanner.goaways[0].error_code, static_cast<std::uint32_t>(NGHTTP2_ENHANCE_YOUR_CALM));
  routes.slow_release = true;
  EXPECT_TRUE(client.run_until([&] { return client.server_closed; }));
}

TEST(Http2Server, IdleConnectionIsShutDownWithGoaway) {
  TestRoutes routes;
  ServeOptions options;
  options.limits.keep_alive_idle = std::chrono::milliseconds(200);
  Server server(routes.build(), options);
  H2Client client(server.endpoint());
  const auto hello = client.request("GET", "/hello");
  ASSERT_TRUE(client.run_until([&] { return client.done(hello); }));
  ASSERT_TRUE(client.run_until([&] { return client.server_closed; }));
  ASSERT_EQ(client.scanner.goaways.size(), 1u);
  EXPECT_EQ(client.scanner.goaways[0].error_code, static_cast<std::uint32_t>(NGHTTP2_NO_ERROR));
  EXPECT_EQ(client.scanner.goaways[0].last_stream_id, static_cast<std::uint32_t>(hello));
}

}  // namespace
}  // namespace didiz::http::server
