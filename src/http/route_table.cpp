// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "http/route_table.hpp"

#include "http/handlers/discover.hpp"
#include "http/handlers/login.hpp"
#include "http/handlers/login_password.hpp"
#include "http/handlers/metrics.hpp"
#include "http/handlers/probes.hpp"

namespace didiz::http {

namespace asio = boost::asio;
using core::http::Handler;
using core::http::MethodRouter;
using core::http::Request;
using core::http::Response;
using driver::RouteDescriptor;
using driver::RouteMethod;
using driver::RouteRateLimit;
using driver::rate_limit::RateLimitClass;

namespace {

using Ctx = std::shared_ptr<const RouteTableContext>;

constexpr RouteRateLimit kAdmin = RouteRateLimit::of(RateLimitClass::kAdmin);
constexpr RouteRateLimit kListing = RouteRateLimit::of(RateLimitClass::kListing);
constexpr RouteRateLimit kAuth = RouteRateLimit::of(RateLimitClass::kAuthentication);
constexpr RouteRateLimit kExempt = RouteRateLimit::exempt();
constexpr std::uint64_t kRepositoryBodyLimit = 65'536;

struct Row {
  std::string_view path;
  RouteMethod method;
  RouteRateLimit rate_limit;
  bool replica_safe;
  bool local_credentials;
  std::string_view missing;  // the service a 501 names; empty when a handler is built here
};

MethodRouter methods_for(RouteMethod m, Handler h) {
  MethodRouter r;
  core::Status st;
  switch (m) {
    case RouteMethod::kDelete: st = r.del(std::move(h)); break;
    case RouteMethod::kGet: st = r.get(std::move(h)); break;
    case RouteMethod::kPost: st = r.post(std::move(h)); break;
    case RouteMethod::kPut: st = r.put(std::move(h)); break;
  }
  (void)st;  // a fresh method router takes any one method
  return r;
}

Handler not_built_handler(std::string_view what) {
  return [what](Request) -> asio::awaitable<Response> { co_return handlers::not_built(what); };
}

// The browser sign-in routes; none for another path.
Handler sign_in_handler(const Ctx& ctx, std::string_view path) {
  if (path == "/_/login/{provider}") {
    return [ctx](Request r) -> asio::awaitable<Response> {
      co_return co_await handlers::start_oidc_login(*ctx->state, std::move(r));
    };
  }
  if (path == "/_/login/{provider}/callback") {
    return [ctx](Request r) -> asio::awaitable<Response> {
      co_return co_await handlers::oidc_login_callback(*ctx->state, std::move(r));
    };
  }
  if (path == "/_/login/password") {
    return [ctx](Request r) -> asio::awaitable<Response> {
      co_return co_await handlers::password_login(*ctx->state, std::move(r));
    };
  }
  if (path == "/_/password") {
    return [ctx](Request r) -> asio::awaitable<Response> {
      co_return co_await handlers::change_password(*ctx->state, std::move(r));
    };
  }
  if (path == "/_/logout") {
    return [](Request) -> asio::awaitable<Response> { co_return handlers::logout(); };
  }
  if (path == "/_/session") {
    return [ctx](Request r) -> asio::awaitable<Response> {
      co_return co_await handlers::session_state(*ctx->state, std::move(r));
    };
  }
  return nullptr;
}

Handler built_handler(const Ctx& ctx, std::string_view path) {
  if (Handler h = sign_in_handler(ctx, path)) return h;
  if (path == "/api-docs/openapi.json") {
    return [ctx](Request) -> asio::awaitable<Response> { co_return handlers::serve_api_description(*ctx->state); };
  }
  if (path == "/+api" || path == "/+api/") {
    return [ctx](Request r) -> asio::awaitable<Response> {
      const auto& limiter = ctx->state->core()->rate_limiter;
      std::span<const config::model::IpNetwork> proxies;
      if (limiter) proxies = limiter->trusted_proxies();
      co_return handlers::serve_discovery_document(*ctx->state, proxies, r, ctx->services.version);
    };
  }
  if (path == "/+health") {
    return [](Request) -> asio::awaitable<Response> { co_return handlers::liveness_response(); };
  }
  if (path == "/+ready") {
    return [ctx](Request r) -> asio::awaitable<Response> {
      co_return co_await handlers::readiness_handler(*ctx->state, ctx->state->core()->blob_health, r.query());
    };
  }
  // "/metrics"
  return [ctx](Request) -> asio::awaitable<Response> {
    co_return handlers::serve_metrics(*ctx->state);
  };
}

driver::HttpRouteSet group(const Ctx& ctx, std::initializer_list<Row> rows) {
  driver::HttpRouteSet set;
  for (const Row& row : rows) {
    Handler h = row.missing.empty() ? built_handler(ctx, row.path) : not_built_handler(row.missing);
    MethodRouter m = methods_for(row.method, std::move(h));
    if ((row.path == "/+repositories" && row.method == RouteMethod::kPost) ||
        (row.path == "/+repositories/{id}" && row.method == RouteMethod::kPut)) {
      m.set_body_limit(core::http::BodyLimit::limited(kRepositoryBodyLimit));
    }
    set = driver::add_http_route(std::move(set),
                                 RouteDescriptor{row.path, row.rate_limit, row.method, row.replica_safe,
                                                 row.local_credentials},
                                 std::move(m));
  }
  return set;
}

constexpr auto G = RouteMethod::kGet;
constexpr auto P = RouteMethod::kPost;
constexpr auto U = RouteMethod::kPut;
constexpr auto D = RouteMethod::kDelete;

}  // namespace

driver::HttpRouteSet build_route_descriptors(std::shared_ptr<const RouteTableContext> context) {
  const Ctx& c = context;
  auto documents = group(c, {
      {"/api-docs/openapi.json", G, kAdmin, true, false, ""},
      {"/+api", G, kAdmin, true, false, ""},
      {"/+api/", G, kAdmin, true, false, ""},
      {"/+search", G, kListing, true, false, "full-text search"},
      {"/+search/", G, kListing, true, false, "full-text search"},
      {"/+status", G, kAdmin, true, true, "the status document"},
      {"/+health", G, kExempt, true, false, ""},
      {"/+ready", G, kExempt, true, false, ""},
      {"/+acl", G, kAdmin, true, false, "the access-control view"},
  });
  auto sign_in = group(c, {
      {"/_/login/{provider}", G, kAuth, true, false, ""},
      {"/_/login/{provider}/callback", G, kAuth, false, false, ""},
      {"/_/login/password", P, kAuth, true, false, ""},
      {"/_/password", P, kAuth, false, false, ""},
      {"/_/logout", P, kAuth, true, false, ""},
      {"/_/session", G, kAuth, true, false, ""},
  });
  auto statistics = group(c, {
      {"/+stats", G, kAdmin, true, true, "statistics"},
      {"/+analytics/top-resources", G, kAdmin, true, true, "usage analytics"},
      {"/+analytics/unused", G, kAdmin, true, true, "usage analytics"},
      {"/+analytics/groups", G, kAdmin, true, true, "usage analytics"},
      {"/+analytics/sources", G, kAdmin, true, true, "usage analytics"},
      {"/+analytics/timeline", G, kAdmin, true, true, "usage analytics"},
      {"/+policy/decisions", G, kAdmin, true, true, "policy decisions"},
      {"/+query", P, kAdmin, true, true, "the query service"},
      {"/+quota", G, kAdmin, true, true, "quotas"},
      {"/+quota/repository", G, kAdmin, true, true, "quotas"},
  });
  auto repositories = group(c, {
      {"/+repositories", G, kAdmin, true, true, "repository administration"},
      {"/+repositories", P, kAdmin, false, true, "repository administration"},
      {"/+repositories/{id}", G, kAdmin, true, true, "repository administration"},
      {"/+repositories/{id}", U, kAdmin, false, true, "repository administration"},
      {"/+repositories/{id}/disable", P, kAdmin, false, true, "repository administration"},
      {"/+repositories/{id}/enable", P, kAdmin, false, true, "repository administration"},
      {"/+cache/purge", P, kAdmin, false, true, "cache administration"},
      {"/+cache", G, kAdmin, true, true, "cache administration"},
      {"/+cache/size", G, kAdmin, true, true, "cache administration"},
      {"/+cache/fsck", G, kAdmin, true, true, "cache administration"},
      {"/+retention/plan", P, kAdmin, true, true, "retention plans"},
      {"/+retention/export", P, kAdmin, true, true, "retention plans"},
      {"/+trash", G, kAdmin, true, true, "the trash"},
      {"/+trash/record", G, kAdmin, true, true, "the trash"},
  });
  auto governance = group(c, {
      {"/+revocations", G, kAdmin, true, true, "digest revocations"},
      {"/+revocations/{digest}", G, kAdmin, true, true, "digest revocations"},
      {"/+revocations/{digest}", U, kAdmin, false, true, "digest revocations"},
      {"/+revocations/{digest}/lift", P, kAdmin, false, true, "digest revocations"},
      {"/+grants", G, kAdmin, true, true, "role grants"},
      {"/+grants", P, kAdmin, false, true, "role grants"},
      {"/+grants/{id}", G, kAdmin, true, true, "role grants"},
      {"/+grants/{id}", D, kAdmin, false, true, "role grants"},
      {"/+tokens", G, kAdmin, true, true, "the token service"},
      {"/+tokens", P, kAdmin, false, true, "the token service"},
      {"/+tokens/{id}", G, kAdmin, true, true, "the token service"},
      {"/+tokens/{id}", D, kAdmin, false, true, "the token service"},
      {"/+tokens/{id}/rotate", P, kAdmin, false, true, "the token service"},
      {"/+jobs/{id}/cancel", P, kAdmin, false, true, "job administration"},
      {"/metrics", G, kAdmin, true, false, ""},
  });
  auto all = driver::merge_http_routes(std::move(documents), std::move(sign_in));
  all = driver::merge_http_routes(std::move(all), std::move(statistics));
  all = driver::merge_http_routes(std::move(all), std::move(repositories));
  return driver::merge_http_routes(std::move(all), std::move(governance));
}

}  // namespace didiz::http
