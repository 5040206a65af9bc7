// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// The assembled router: method routing, the read-only guard, the rate
// limiter, the security headers, the trace events, the ecosystem dispatch,
// the probes and the metrics, all through build_http_router.

#include <gtest/gtest.h>

#include "events/log_capture.hpp"
#include "http/handlers/dispatch.hpp"
#include "router_fixture.hpp"

namespace didiz::http::test_support {
namespace {

using driver::rate_limit::RateLimitClass;
using events::test_support::log_capture;

config::model::IpNetwork network(std::string_view text) {
  auto n = config::model::IpNetwork::parse(text);
  EXPECT_TRUE(n.has_value()) << text;
  return *n;
}

std::array<driver::rate_limit::ClassLimit, 6> limits_with(RateLimitClass c, std::uint64_t n, std::uint64_t secs) {
  std::array<driver::rate_limit::ClassLimit, 6> l{};
  l[static_cast<std::size_t>(c)] = {n, secs};
  return l;
}

TEST(HttpRouter, TableHasItsFiftyFourRoutes) {
  Fixture f;
  std::size_t table = 0;
  std::set<std::string_view> templates;
  for (const auto& d : f.http.descriptors) {
    ++table;
    templates.insert(d.path);
  }
  EXPECT_EQ(table, 54u);
  EXPECT_EQ(templates.size(), 47u);  // the distinct templates of the 54 rows
}

TEST(HttpRouter, MethodNotAllowedOnWriterAndReplicaAndNeverCounted) {
  for (bool replica : {false, true}) {
    Options o;
    o.read_only = replica;
    o.rate_limit = true;
    o.limits = limits_with(RateLimitClass::kAdmin, 1, 60);
    Fixture f(o);
    for (int i = 0; i < 3; ++i) {
      auto r = f.call("PATCH", "/+tokens");
      EXPECT_EQ(r.status, 405) << replica;
      EXPECT_EQ(header(r, "allow"), "GET,HEAD,POST");
    }
    EXPECT_EQ(f.limiter->class_counters()[4].allowed, 0u);
    EXPECT_EQ(f.limiter->class_counters()[4].denied, 0u);

    auto catch_all = f.call("PATCH", "/pypi/x");
    if (replica) {
      EXPECT_EQ(catch_all.status, 503);
    } else {
      EXPECT_EQ(catch_all.status, 405);
      EXPECT_EQ(header(catch_all, "allow"), "GET,HEAD,PUT,DELETE,POST");
    }
  }
}

TEST(HttpRouter, HeadHealthAnswersLikeGetWithoutBody) {
  Fixture f;
  auto get = f.call("GET", "/+health");
  auto head = f.call("HEAD", "/+health");
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(body(get), R"({"status":"live"})");
  EXPECT_EQ(header(get, "cache-control"), "no-store");
  EXPECT_EQ(header(get, "content-type"), "application/json");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(body(head), "");
  EXPECT_EQ(header(head, "content-length"), "17");
  EXPECT_EQ(header(head, "cache-control"), "no-store");
}

TEST(HttpRouter, EscapedTablePathReachesTheCatchAllWithThePlainPath) {
  Options o;
  o.indexes = {index_at("plus", "+tokens")};
  o.install_driver = true;
  Fixture f(o);
  auto r = f.call("GET", "/+%74okens/x%2Fy?q=%41");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(body(r), "get x%2Fy");  // the catch-all, not the token handler
  EXPECT_EQ(f.echo->seen_target, "/+tokens/x%2Fy?q=%41");
  EXPECT_EQ(f.call("GET", "/+tokens").status, 501);  // the table route itself
}

TEST(HttpRouter, ReplicaGuard) {
  Options o;
  o.read_only = true;
  o.retry = std::chrono::milliseconds(2500);
  Fixture f(o);
  auto refused = f.call("POST", "/+tokens");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(body(refused), R"({"error":"read_only_replica","message":"this replica does not accept mutations"})");
  EXPECT_EQ(header(refused, "retry-after"), "3");
  EXPECT_EQ(header(refused, "content-type"), "application/json");
  EXPECT_EQ(header(refused, "x-content-type-options"), "nosniff");  // outer layers still run
  // Replica-safe routes pass the guard (and reach their not-built handlers).
  // The password sign-in passes too; its handler answers 500 here, as this
  // fixture's state has no session key.
  EXPECT_EQ(f.call("POST", "/_/login/password").status, 500);
  EXPECT_EQ(f.call("POST", "/+query").status, 501);
  EXPECT_EQ(f.call("GET", "/+tokens").status, 501);
  EXPECT_EQ(f.call("GET", "/_/login/x/callback").status, 503);  // its GET is not replica-safe
  EXPECT_EQ(f.call("PUT", "/pypi/a").status, 503);
  EXPECT_EQ(f.call("DELETE", "/pypi/a").status, 503);
  EXPECT_EQ(f.call("POST", "/pypi/a").status, 503);  // no classifier claims it
  EXPECT_EQ(f.call("GET", "/pypi/a").status, 404);  // passes the guard; no index route there
  EXPECT_EQ(body(f.call("GET", "/pypi/a")), "not found");
}

// Two frames, then the client goes away.
class BrokenUpload final : public core::http::FrameSource {
 public:
  boost::asio::awaitable<core::http::Frame> next() override {
    if (n_++ < 2) co_return core::http::Frame(std::string(1000, 'x'));
    co_return core::http::Frame(std::unexpected(core::Error("connection reset by peer", "test.io")));
  }
  core::http::SizeHint size_hint() const override { return {0, std::nullopt}; }

 private:
  int n_ = 0;
};

TEST(HttpRouter, RefusedBodyIsDrainedInTheBackground) {
  Options o;
  o.read_only = true;
  o.indexes = {index_at("a", "a")};
  Fixture f(o);
  log_capture().clear();
  auto r = Fixture::request("PUT", "/a/file");
  r.body = core::http::Body::from_source(std::make_unique<BrokenUpload>());
  EXPECT_EQ(f.call(std::move(r)).status, 503);
  auto events = log_capture().with_message("rejected request body closed before it was discarded");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text("error"), "connection reset by peer");
  EXPECT_EQ(events[0].level, log::Level::Debug);

  log_capture().clear();
  auto whole = Fixture::request("PUT", "/a/file");
  whole.body = core::http::Body::from_bytes(std::string(5000, 'y'));
  EXPECT_EQ(f.call(std::move(whole)).status, 503);
  EXPECT_TRUE(log_capture().with_message("rejected request body closed before it was discarded").empty());
}

TEST(HttpRouter, RetryAfterRoundsUpAndIsAbsentWithoutInterval) {
  EXPECT_EQ(retry_after_secs(std::chrono::seconds(2)), 2u);
  EXPECT_EQ(retry_after_secs(std::chrono::nanoseconds(2'000'000'001)), 3u);
  Options o;
  o.read_only = true;
  Fixture f(o);
  EXPECT_EQ(header(f.call("POST", "/+tokens"), "retry-after"), "<absent>");
}

TEST(HttpRouter, RateLimitWindowAndExemptProbes) {
  Options o;
  o.rate_limit = true;
  o.limits = limits_with(RateLimitClass::kListing, 600, 60);
  o.limits[static_cast<std::size_t>(RateLimitClass::kAdmin)] = {1, 60};
  Fixture f(o);
  for (int i = 0; i < 600; ++i) ASSERT_EQ(f.call("GET", "/+search").status, 501) << i;
  f.clock->advance(std::chrono::seconds(10));
  auto denied = f.call("GET", "/+search");
  EXPECT_EQ(denied.status, 429);
  EXPECT_EQ(body(denied), "rate limit exceeded");
  EXPECT_EQ(header(denied, "retry-after"), "50");
  // Another address has its own window; the probes are never counted.
  EXPECT_EQ(f.call("GET", "/+search", "192.0.2.8").status, 501);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(f.call("GET", "/+health").status, 200);
  EXPECT_EQ(f.call("GET", "/+ready").status, 503);  // no store: not ready, but not limited
  const auto counters = f.limiter->class_counters();
  EXPECT_EQ(counters[0].allowed, 601u);
  EXPECT_EQ(counters[0].denied, 1u);
  EXPECT_EQ(counters[4].allowed + counters[4].denied, 0u);
}

std::string basic(std::string_view user, std::string_view password) {
  // base64 of "user:password" for the two pairs used below.
  if (user == "alice" && password == "wrong") return "Basic YWxpY2U6d3Jvbmc=";
  return "Basic YWxpY2U6cmlnaHQ=";  // alice:right
}

TEST(HttpRouter, WrongPasswordsCountAgainstTheAddressAndStopBeforeDerivation) {
  Options o;
  o.rate_limit = true;
  o.limits = limits_with(RateLimitClass::kAdmin, 120, 60);
  Fixture f(o);
  for (int i = 0; i < 120; ++i) {
    auto r = Fixture::request("GET", "/+status");
    r.headers.set("authorization", basic("alice", "wrong"));
    ASSERT_EQ(f.call(std::move(r)).status, 501) << i;
  }
  EXPECT_EQ(f.credentials->calls.load(), 120);
  auto r = Fixture::request("GET", "/+status");
  r.headers.set("authorization", basic("alice", "right"));
  EXPECT_EQ(f.call(std::move(r)).status, 429);
  EXPECT_EQ(f.credentials->calls.load(), 120);  // refused before any derivation
  EXPECT_EQ(f.limiter->class_counters()[4].denied, 1u);
}

TEST(HttpRouter, VerifiedUserGetsOwnWindowAndHandlerSeesTheOutcome) {
  Options o;
  o.rate_limit = true;
  o.limits = limits_with(RateLimitClass::kAdmin, 2, 60);
  Fixture f(o);
  // Route a handler that reports the extension: a contributed route is not
  // available here, so check through the limiter's buckets instead: two
  // verified requests and two anonymous ones all pass under a limit of 2.
  for (int i = 0; i < 2; ++i) {
    auto r = Fixture::request("GET", "/+status");
    r.headers.set("authorization", basic("alice", "right"));
    EXPECT_EQ(f.call(std::move(r)).status, 501);
  }
  EXPECT_EQ(f.call("GET", "/+status").status, 501);
  EXPECT_EQ(f.call("GET", "/+status").status, 501);
  EXPECT_EQ(f.call("GET", "/+status").status, 429);
  // "/metrics" has no local credentials: Basic is ignored there.
  auto m = Fixture::request("GET", "/metrics", "192.0.2.9");
  m.headers.set("authorization", basic("alice", "right"));
  EXPECT_EQ(f.call(std::move(m)).status, 200);
  EXPECT_EQ(f.credentials->calls.load(), 2);
}

// Contributes GET "/+whoami" (admin class, local credentials) whose handler
// shows the limiter's credential outcome, and GET "/+mine" without a descriptor.
class WhoAmI final : public driver::state::RouteContributor, public HttpRouteContributor {
 public:
  driver::HttpRouteSet http_routes() const override {
    core::http::MethodRouter m;
    EXPECT_TRUE(m.get([](core::http::Request r) -> boost::asio::awaitable<core::http::Response> {
      const auto* outcome = r.extensions.get<LocalCredentialOutcome>();
      std::string text = !outcome ? "none" : outcome->user_id ? *outcome->user_id : "rejected";
      co_return core::http::Response::text(200, text);
    }));
    return driver::add_http_route(driver::HttpRouteSet{},
                                  driver::RouteDescriptor{"/+whoami", driver::RouteRateLimit::of(RateLimitClass::kAdmin),
                                                          driver::RouteMethod::kGet, true, true},
                                  std::move(m));
  }
};

TEST(HttpRouter, ContributedRouteSeesTheCredentialOutcome) {
  Options o;
  o.rate_limit = true;
  o.contributor = std::make_shared<WhoAmI>();
  Fixture f(o);
  auto ask = [&](std::optional<std::string> authorization) {
    auto r = Fixture::request("GET", "/+whoami");
    if (authorization) r.headers.set("authorization", *authorization);
    return body(f.call(std::move(r)));
  };
  EXPECT_EQ(ask(basic("alice", "right")), "usr_alice");
  EXPECT_EQ(ask(basic("alice", "wrong")), "rejected");
  EXPECT_EQ(ask(std::string("Basic !!!")), "none");
  EXPECT_EQ(ask(std::string("Bearer abc")), "none");
  EXPECT_EQ(ask(std::nullopt), "none");
  EXPECT_EQ(f.call("PATCH", "/+whoami").status, 405);
}

TEST(HttpRouter, MalformedForwardedHeaderFromTrustedProxyIs400) {
  Options o;
  o.rate_limit = true;
  o.trusted_proxies = {network("10.0.0.0/8")};
  Fixture f(o);
  auto r = Fixture::request("GET", "/+search", "10.1.2.3");
  r.headers.set("x-forwarded-for", "not-an-address");
  auto answer = f.call(std::move(r));
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(body(answer), "malformed forwarded header");
}

TEST(HttpRouter, LimiterEventsCarryNoAddressTokenOrUser) {
  log_capture().clear();
  Options o;
  o.rate_limit = true;
  o.limits = limits_with(RateLimitClass::kAdmin, 1, 60);
  Fixture f(o);
  auto first = Fixture::request("GET", "/+status", "198.51.100.23");
  first.headers.set("authorization", basic("alice", "wrong"));
  f.call(std::move(first));
  auto second = Fixture::request("GET", "/+status", "198.51.100.23");
  second.headers.set("authorization", basic("alice", "wrong"));
  EXPECT_EQ(f.call(std::move(second)).status, 429);
  const auto denials = log_capture().with_message("request rate limit denied");
  ASSERT_FALSE(denials.empty());
  for (const auto& e : log_capture().all()) {
    for (const auto& [name, value] : e.fields) {
      const std::string text = log::plain_text(value);
      EXPECT_EQ(text.find("198.51.100.23"), std::string::npos) << e.message;
      EXPECT_EQ(text.find("alice"), std::string::npos) << e.message;
      EXPECT_EQ(text.find("YWxpY2U6"), std::string::npos) << e.message;
    }
  }
  EXPECT_EQ(denials.front().text("client"), "ip");
}

TEST(HttpRouter, SecurityHeadersOnAssembledAnswers) {
  Fixture f;
  auto json = f.call("GET", "/+health");
  EXPECT_EQ(header(json, "x-content-type-options"), "nosniff");
  EXPECT_EQ(header(json, "content-security-policy"), "<absent>");
  EXPECT_EQ(header(json, "x-frame-options"), "<absent>");
  EXPECT_EQ(header(json, "strict-transport-security"), "<absent>");

  Options tls;
  tls.tls = true;
  Fixture g(tls);
  EXPECT_EQ(header(g.call("GET", "/nothing"), "strict-transport-security"), "max-age=31536000");
}

TEST(HttpRouter, TraceEventsOnlyForRequestsThatReachTheHandler) {
  Options o;
  o.read_only = true;
  o.indexes = {index_at("a", "a")};
  Fixture f(o);
  log_capture().clear();
  EXPECT_EQ(f.call("GET", "/a/x").status, 503);  // no ecosystem installed: the handler's 503
  auto finished = log_capture().with_message("finished processing request");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].text("status"), "503");
  EXPECT_EQ(finished[0].level, log::Level::Info);
  auto failed = log_capture().with_message("response failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].text("classification"), "Status code: 503 Service Unavailable");
  EXPECT_EQ(failed[0].text("latency"), finished[0].text("latency"));

  log_capture().clear();
  EXPECT_EQ(f.call("POST", "/+tokens").status, 503);  // the guard's refusal
  EXPECT_TRUE(log_capture().with_message("finished processing request").empty());
  EXPECT_TRUE(log_capture().with_message("started processing request").empty());
  EXPECT_TRUE(log_capture().with_message("response failed").empty());
}

TEST(HttpRouter, TraceOf404AndLimiterRefusal) {
  Options o;
  o.indexes = {index_at("a", "a")};
  o.install_driver = true;
  o.rate_limit = true;
  o.limits = limits_with(RateLimitClass::kListing, 1, 60);
  Fixture f(o);
  log_capture().clear();
  EXPECT_EQ(f.call("GET", "/ab").status, 404);
  auto finished = log_capture().with_message("finished processing request");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].text("status"), "404");
  EXPECT_TRUE(log_capture().with_message("response failed").empty());
  EXPECT_EQ(log_capture().with_message("started processing request").size(), 1u);

  log_capture().clear();
  EXPECT_EQ(f.call("GET", "/ab").status, 429);
  EXPECT_TRUE(log_capture().with_message("finished processing request").empty());
  EXPECT_TRUE(log_capture().with_message("started processing request").empty());
}

TEST(HttpRouter, DispatchToEcosystemRoutes) {
  Options o;
  o.indexes = {index_at("a", "a"), index_at("ab", "a/b")};
  o.install_driver = true;
  Fixture f(o);
  EXPECT_EQ(body(f.call("GET", "/a/b/c")), "get c");
  EXPECT_EQ(body(f.call("GET", "/a/x")), "get x");
  EXPECT_EQ(body(f.call("POST", "/a/b/c")), "post c");
  EXPECT_EQ(body(f.call("POST", "//a/")), "post ");
  EXPECT_EQ(body(f.call("PUT", "/a/b/c")), "put");
  EXPECT_EQ(body(f.call("DELETE", "/a/x")), "delete");
  auto missing = f.call("GET", "/ab");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(body(missing), "not found");
  EXPECT_EQ(header(missing, "content-type"), "text/plain; charset=utf-8");

  auto api = f.call("GET", "/a/+api");
  EXPECT_EQ(api.status, 200);
  EXPECT_EQ(body(api), R"({"index":{"ecosystem":"pypi","kind":"hosted","name":"a","route":"a"},"version":"2026.1010.0"})");
}

TEST(HttpRouter, DispatchWithoutInstalledEcosystem) {
  Options o;
  o.indexes = {index_at("a", "a")};
  Fixture f(o);
  for (const char* m : {"GET", "PUT", "DELETE", "POST"}) {
    auto r = f.call(m, "/a/x");
    EXPECT_EQ(r.status, 503) << m;
    EXPECT_EQ(body(r), "no ecosystem driver configured") << m;
  }
  EXPECT_EQ(f.call("PUT", "/elsewhere").status, 404);
}

TEST(HttpRouter, LargePostOnCatchAllIsNotCappedBySize) {
  Options o;
  o.indexes = {index_at("a", "a")};
  o.install_driver = true;
  Fixture f(o);
  auto r = Fixture::request("POST", "/a/upload");
  r.body = core::http::Body::from_bytes(std::string(3'000'000, 'x'));
  EXPECT_EQ(body(f.call(std::move(r))), "post upload");
}

TEST(HttpRouter, ReadinessProbe) {
  Options replica;
  replica.read_only = true;
  replica.with_store = true;
  Fixture f(replica);
  EXPECT_EQ(body(f.call("GET", "/+ready")), R"({"status":"ready"})");
  auto writes = f.call("GET", "/+ready?writes=true");
  EXPECT_EQ(writes.status, 503);
  EXPECT_EQ(body(writes), R"({"status":"not_ready"})");
  EXPECT_EQ(header(writes, "cache-control"), "no-store");
  auto bad = f.call("GET", "/+ready?writes=1");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(body(bad), "Failed to deserialize query string: provided string was not `true` or `false`");
  EXPECT_EQ(body(f.call("GET", "/+ready?writes=true&writes=true")),
            "Failed to deserialize query string: duplicate field `writes`");
  EXPECT_EQ(f.call("GET", "/+ready?verbose=1&wr%69tes=fals%65").status, 200);

  Options writer;
  writer.with_store = true;
  Fixture w(writer);
  EXPECT_EQ(w.call("GET", "/+ready?writes=true").status, 200);
}

TEST(HttpRouter, MetricsWithoutIndexes) {
  Fixture f;
  f.call("GET", "/+health");
  auto r = f.call("GET", "/metrics");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(header(r, "content-type"), "text/plain; version=0.0.4");
  const std::string text = body(r);
  EXPECT_NE(text.find("# HELP didiz_requests_total HTTP requests the server accepts.\n"
                      "# TYPE didiz_requests_total counter\ndidiz_requests_total 2\n"),
            std::string::npos)
      << text;
  for (std::string_view family : {"didiz_rate_limit_allowed_total{", "didiz_rate_limit_denied_total{"}) {
    std::size_t n = 0;
    for (auto at = text.find(family); at != std::string::npos; at = text.find(family, at + 1)) ++n;
    EXPECT_EQ(n, 6u) << family;
  }
  EXPECT_NE(text.find("didiz_rate_limit_allowed_total{class=\"listing\"} 0\n"), std::string::npos);
  for (std::string_view family :
       {"didiz_pages_served_total", "didiz_artifacts_served_total", "didiz_artifacts_served_bytes_total",
        "didiz_artifacts_rejected_total", "didiz_upstream_refreshes_total", "didiz_upstream_pages_changed_total",
        "didiz_stale_pages_served_total", "didiz_upstream_errors_total", "didiz_artifacts_uploaded_total"}) {
    EXPECT_NE(text.find("# TYPE " + std::string(family) + " counter\n"), std::string::npos) << family;
    EXPECT_EQ(text.find(std::string(family) + "{"), std::string::npos) << family;
  }
}

TEST(HttpRouter, MetricsAggregateIndexesByEcosystemAndRole) {
  Options o;
  o.indexes = {index_at("h1", "h1", "pypi"), index_at("h2", "h2", "pypi"), index_at("o", "o", "oci")};
  Fixture f(o);
  const std::string text = body(f.call("GET", "/metrics"));
  EXPECT_NE(text.find("didiz_pages_served_total{ecosystem=\"oci\",role=\"hosted\"} 0\n"
                      "didiz_pages_served_total{ecosystem=\"pypi\",role=\"hosted\"} 0\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("didiz_upstream_refreshes_total{"), std::string::npos);  // cached only
  EXPECT_NE(text.find("didiz_artifacts_uploaded_total{ecosystem=\"pypi\",role=\"hosted\"} 0\n"), std::string::npos);
}

TEST(HttpRouter, DiscoveryDocument) {
  Options o;
  o.indexes = {index_at("a", "a")};
  Fixture f(o);
  auto r = Fixture::request("GET", "/+api/");
  r.headers.set("host", "example.org:8080");
  auto doc = f.call(std::move(r));
  EXPECT_EQ(doc.status, 200);
  EXPECT_EQ(body(doc),
            R"({"indexes":[{"ecosystem":"pypi","kind":"hosted","name":"a","route":"a"}],"urls":{)"
            R"("api":"http://example.org:8080/+api","health":"http://example.org:8080/+health",)"
            R"("openapi":"http://example.org:8080/api-docs/openapi.json","readiness":"http://example.org:8080/+ready",)"
            R"("stats":"http://example.org:8080/+stats","status":"http://example.org:8080/+status",)"
            R"("web":"http://example.org:8080/"},"version":"2026.1010.0"})");
  auto bare = f.call("GET", "/+api");
  EXPECT_NE(body(bare).find(R"("api":"/+api")"), std::string::npos);
  auto head = f.call("HEAD", "/api-docs/openapi.json");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(header(head, "content-type"), "application/json");
  EXPECT_EQ(body(head), "");
}

TEST(HttpRouter, UnbuiltRoutesAnswer501NamingTheService) {
  Fixture f;
  auto r = f.call("GET", "/+tokens");
  EXPECT_EQ(r.status, 501);
  EXPECT_EQ(body(r), R"({"error":"not_implemented","message":"the token service is not built into this server"})");
}

}  // namespace
}  // namespace didiz::http::test_support
