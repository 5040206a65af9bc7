// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// The layers' pure steps: target normalisation, security headers and the
// HSTS decision, the descriptor step, span fields, and the body bounds on a
// test clock.

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/middleware.hpp"
#include "http/request_bounds.hpp"
#include "http/target_normalization.hpp"
#include "router_fixture.hpp"

namespace didiz::http::test_support {
namespace {

namespace asio = boost::asio;

TEST(TargetNormalization, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a%41b", "/aAb"},       {"/%7e%7E", "/~~"},          {"/x%2dy%2E%5fz", "/x-y._z"}, {"/%30%39", "/09"},
      {"/a%2Fb", "/a%2Fb"},     {"/a%2fb", "/a%2fb"},        {"/%20", "/%20"},             {"/%C3%A9", "/%C3%A9"},
      {"/%00", "/%00"},         {"/%7F", "/%7F"},            {"/%", "/%"},                 {"/a%4", "/a%4"},
      {"/%G1", "/%G1"},         {"/%4G", "/%4G"},            {"/%%41", "/%A"},             {"/%2541", "/%2541"},
      {"/%%", "/%%"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_request_target(in), out) << in;
}

TEST(TargetNormalization, TargetsKeepQueryAndAuthority) {
  EXPECT_EQ(normalized_target("/%41?q=%41"), "/A?q=%41");
  EXPECT_EQ(normalized_target("/%41?"), "/A?");
  EXPECT_EQ(normalized_target("/x?q=%41"), std::nullopt);  // no '%' in the path: untouched
  EXPECT_EQ(normalized_target("/a%2Fb"), "/a%2Fb");       // rewritten to an equal target
  EXPECT_EQ(normalized_target("http://h:1/%41?%41"), "http://h:1/A?%41");
  EXPECT_EQ(normalized_target("h:443"), std::nullopt);  // authority form: no path
}

core::http::Response with_type(std::uint16_t status, std::optional<std::string> type) {
  core::http::Response r = core::http::Response::empty(status);
  if (type) r.headers.set("content-type", *type);
  return r;
}

TEST(SecurityHeaders, HtmlDetection) {
  const std::pair<const char*, bool> cases[] = {
      {"text/html", true},        {"text/html; charset=utf-8", true}, {"TEXT/HTML", true},
      {"text/html\tx", true},     {"text/html x", true},              {"text/htmlx", false},
      {"application/xhtml+xml", false}, {"text/plain", false},        {" text/html", false},
  };
  for (const auto& [type, html] : cases) {
    auto r = apply_security_headers(with_type(200, std::string(type)), false);
    EXPECT_EQ(r.headers.contains("content-security-policy"), html) << type;
    EXPECT_EQ(r.headers.contains("x-frame-options"), html) << type;
    EXPECT_EQ(r.headers.contains("referrer-policy"), html) << type;
    EXPECT_EQ(header(r, "x-content-type-options"), "nosniff");
  }
  auto html = apply_security_headers(with_type(200, "text/html; charset=utf-8"), false);
  EXPECT_EQ(header(html, "content-security-policy"), "frame-ancestors 'none'; base-uri 'none'; object-src 'none'");
  EXPECT_EQ(header(html, "x-frame-options"), "DENY");
  EXPECT_EQ(header(html, "referrer-policy"), "no-referrer");

  auto json = apply_security_headers(with_type(200, "application/json"), false);
  EXPECT_EQ(json.headers.size(), 2u);  // its content type and nosniff only
}

TEST(SecurityHeaders, KeepsHandlerValuesAndFirstContentTypeDecides) {
  auto r = with_type(200, "text/plain");
  r.headers.append("content-type", "text/html");
  r.headers.set("x-content-type-options", "custom");
  r = apply_security_headers(std::move(r), true);
  EXPECT_FALSE(r.headers.contains("content-security-policy"));
  EXPECT_EQ(r.headers.all("x-content-type-options").size(), 1u);
  EXPECT_EQ(header(r, "x-content-type-options"), "custom");
  EXPECT_EQ(header(r, "strict-transport-security"), "max-age=31536000");
}

TEST(SecurityHeaders, NotModifiedLeavesWithoutLengthAndBody) {
  core::http::Response r{304, {}, std::string(1234, 'x')};
  r.headers.set("content-length", "1234");
  r.headers.set("etag", "\"v\"");
  r = apply_security_headers(std::move(r), false);
  EXPECT_FALSE(r.headers.contains("content-length"));
  EXPECT_EQ(body(r), "");
  EXPECT_EQ(header(r, "etag"), "\"v\"");
  core::http::Response ok{200, {}, std::string("abc")};
  ok.headers.set("content-length", "3");
  EXPECT_EQ(header(apply_security_headers(std::move(ok), false), "content-length"), "3");
}

TEST(Hsts, ForwardedProtoTable) {
  const std::vector<config::model::IpNetwork> proxies = {*config::model::IpNetwork::parse("10.0.0.0/8")};
  auto decide = [&](std::string peer, std::vector<std::string> protos) {
    auto r = Fixture::request("GET", "/", std::move(peer));
    for (auto& p : protos) r.headers.append("x-forwarded-proto", p);
    return decide_hsts(HstsMode::kTrustedProxy, proxies, r);
  };
  EXPECT_TRUE(decide("10.1.2.3", {"https"}));
  EXPECT_TRUE(decide("10.1.2.3", {"HTTPS"}));
  EXPECT_TRUE(decide("10.1.2.3", {" \thttps\t "}));
  EXPECT_TRUE(decide("10.1.2.3", {"https, http"}));
  EXPECT_FALSE(decide("10.1.2.3", {"http"}));
  EXPECT_FALSE(decide("10.1.2.3", {""}));
  EXPECT_FALSE(decide("10.1.2.3", {"http,https"}));
  EXPECT_FALSE(decide("10.1.2.3", {"httpsx"}));
  EXPECT_FALSE(decide("10.1.2.3", {"http", "https"}));
  EXPECT_TRUE(decide("10.1.2.3", {"https", "http"}));
  EXPECT_FALSE(decide("10.1.2.3", {"https\x01"}));
  EXPECT_FALSE(decide("10.1.2.3", {"https\xc3\xa9"}));
  EXPECT_FALSE(decide("192.0.2.1", {"https"}));
  EXPECT_TRUE(decide("::ffff:10.1.2.3", {"https"}));
  EXPECT_FALSE(decide("", {"https"}));  // no connection information
  auto r = Fixture::request("GET", "/", "192.0.2.1");
  EXPECT_TRUE(decide_hsts(HstsMode::kAlways, proxies, r));
  r.headers.set("x-forwarded-proto", "https");
  EXPECT_FALSE(decide_hsts(HstsMode::kNever, proxies, r));
  EXPECT_EQ(select_hsts_mode(true, proxies), HstsMode::kAlways);
  EXPECT_EQ(select_hsts_mode(false, proxies), HstsMode::kTrustedProxy);
  EXPECT_EQ(select_hsts_mode(false, {}), HstsMode::kNever);
}

TEST(DescriptorStep, FirstFittingDescriptorOrMarker) {
  using driver::RouteMethod;
  const std::vector<driver::RouteDescriptor> ds = {
      {"/r/{id}", driver::RouteRateLimit::exempt(), RouteMethod::kGet, true, false},
      {"/r/{id}", driver::RouteRateLimit::exempt(), RouteMethod::kPut, false, false},
      {"/p", driver::RouteRateLimit::exempt(), RouteMethod::kPost, false, false},
  };
  const auto index = build_route_descriptor_index(ds);
  auto step = [&](std::string_view method, std::string tmpl) {
    auto r = Fixture::request(method, "/x");
    r.extensions.insert(core::http::MatchedPath{std::move(tmpl)});
    EXPECT_TRUE(attach_route_descriptor(index, r));
    return r;
  };
  EXPECT_EQ(step("HEAD", "/r/{id}").extensions.get<driver::RouteDescriptor>()->method, RouteMethod::kGet);
  EXPECT_EQ(step("PUT", "/r/{id}").extensions.get<driver::RouteDescriptor>()->method, RouteMethod::kPut);
  auto get_on_post = step("GET", "/p");
  EXPECT_NE(get_on_post.extensions.get<driver::ProcessRouteMethodNotAllowed>(), nullptr);
  EXPECT_EQ(get_on_post.extensions.get<driver::RouteDescriptor>(), nullptr);
  EXPECT_NE(step("OPTIONS", "/r/{id}").extensions.get<driver::ProcessRouteMethodNotAllowed>(), nullptr);
  auto outside = step("PUT", "/{*path}");
  EXPECT_EQ(outside.extensions.size(), 1u);  // only the matched path
  auto unmatched = Fixture::request("GET", "/x");
  EXPECT_FALSE(attach_route_descriptor(index, unmatched));
}

TEST(TraceFields, CallbackUriAndLatencyText) {
  EXPECT_EQ(span_uri("/_/login/example/callback?code=secret"), "/_/login/example/callback");
  EXPECT_EQ(span_uri("/_/login//callback?x=1"), "/_/login//callback?x=1");
  EXPECT_EQ(span_uri("/_/login/a/b/callback?x=1"), "/_/login/a/b/callback?x=1");
  EXPECT_EQ(span_uri("/a?b"), "/a?b");
  EXPECT_EQ(format_latency(std::chrono::microseconds(999)), "0 ms");
  EXPECT_EQ(format_latency(std::chrono::milliseconds(1234)), "1234 ms");
  EXPECT_EQ(status_classification(500), "Status code: 500 Internal Server Error");
  EXPECT_EQ(status_classification(599), "Status code: 599 <unknown status code>");
}

// A clock whose sleeps pass in 5 real milliseconds, then move its own time
// by the whole duration; a sleep cancelled before (a read that is ready wins
// the race at once) moves nothing.
class TestClock final : public BodyClock {
 public:
  driver::rate_limit::Instant now() const override { return driver::rate_limit::Instant(now_.load()); }
  asio::awaitable<void> sleep(std::chrono::nanoseconds d) const override {
    asio::steady_timer real(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
    co_await real.async_wait(asio::use_awaitable);  // throws when cancelled
    now_.fetch_add(d.count());
  }
  void advance(std::chrono::nanoseconds d) const { now_.fetch_add(d.count()); }

 private:
  mutable std::atomic<std::int64_t> now_{0};
};

// Never delivers anything (until cancelled).
class SilentSource final : public core::http::FrameSource {
 public:
  asio::awaitable<core::http::Frame> next() override {
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await t.async_wait(asio::use_awaitable);
    co_return std::nullopt;
  }
  core::http::SizeHint size_hint() const override { return {0, std::nullopt}; }
};

// Delivers `frames` chunks of `size` bytes, moving the clock by `step` before each.
class PacedSource final : public core::http::FrameSource {
 public:
  PacedSource(const TestClock& clock, int frames, std::size_t size, std::chrono::nanoseconds step)
      : clock_(clock), frames_(frames), size_(size), step_(step) {}
  asio::awaitable<core::http::Frame> next() override {
    if (frames_-- <= 0) co_return std::nullopt;
    clock_.advance(step_);
    co_return core::http::Frame(std::string(size_, 'x'));
  }
  core::http::SizeHint size_hint() const override { return {0, std::nullopt}; }

 private:
  const TestClock& clock_;
  int frames_;
  std::size_t size_;
  std::chrono::nanoseconds step_;
};

TEST(BodyBounds, SilenceStalls) {
  auto clock = std::make_shared<TestClock>();
  auto body = bound_body(core::http::Body::from_source(std::make_unique<SilentSource>()), clock);
  auto frame = run(body.next_frame());
  ASSERT_TRUE(frame.has_value());
  ASSERT_FALSE(frame->has_value());
  EXPECT_EQ(frame->error().message(), "the request body sent nothing for 30s");
  EXPECT_EQ(clock->now(), std::chrono::seconds(30));
}

TEST(BodyBounds, ThroughputFloorAfterGrace) {
  auto clock = std::make_shared<TestClock>();
  // The first read at t=0 (nothing yet), then frames of 4096 bytes every 1 s:
  // at t=60 the body has 245,760 bytes exactly when 60 frames arrived.
  auto body = bound_body(core::http::Body::from_source(std::make_unique<PacedSource>(*clock, 100, 2048,
                                                                                       std::chrono::seconds(1))),
                         clock);
  std::string failure;
  std::uint64_t delivered = 0;
  run([&]() -> asio::awaitable<void> {
    for (;;) {
      auto f = co_await body.next_frame();
      if (!f) co_return;
      if (!*f) {
        failure = f->error().message();
        co_return;
      }
      delivered += (*f)->size();
    }
  }());
  // 2048 bytes per second: elapsed t against 30 + 2048 t / 8192 = 30 + t/4
  // seconds; measured at each read's start, the check fails once t - 1 > 30 +
  // t/4, first at t = 42 (41 s elapsed against 40.5 s allowed).
  EXPECT_EQ(failure, "the request body delivered 86016 bytes below the sustained throughput floor");
  EXPECT_EQ(delivered, 41u * 2048);
}

TEST(BodyBounds, AllowedTimeArithmetic) {
  BodyBounds b;
  EXPECT_EQ(allowed_body_time(b, 245'760), std::chrono::seconds(60));
  EXPECT_EQ(allowed_body_time(b, 0), std::chrono::seconds(30));
  EXPECT_EQ(allowed_body_time(b, std::numeric_limits<std::uint64_t>::max()), std::nullopt);
}

TEST(BodyBounds, CompleteBodiesAreNotWrappedAndHintsPassThrough) {
  auto clock = std::make_shared<TestClock>();
  auto empty = bound_body(core::http::Body::empty(), clock);
  EXPECT_EQ(empty.size_hint(), core::http::SizeHint::exact(0));
  auto sized = bound_body(core::http::Body::from_bytes(std::string(1000, 'x')), clock);
  EXPECT_EQ(sized.size_hint(), core::http::SizeHint::exact(1000));
  auto read = run(core::http::read_capped(sized, std::nullopt));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->size(), 1000u);
}

}  // namespace
}  // namespace didiz::http::test_support

namespace didiz::http::test_support {
namespace {
TEST(BodyBounds, SteadyClockStallsToo) {
  BodyBounds b;
  b.idle_limit = std::chrono::milliseconds(10);
  auto body = bound_body(core::http::Body::from_source(std::make_unique<SilentSource>()), steady_body_clock(), b);
  auto frame = run(body.next_frame());
  ASSERT_TRUE(frame.has_value());
  ASSERT_FALSE(frame->has_value());
  EXPECT_EQ(frame->error().message(), "the request body sent nothing for 10ms");
}
}  // namespace
}  // namespace didiz::http::test_support
