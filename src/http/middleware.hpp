#pragma once
// The per-route layers of the main router, and the body bound of the asset
// routes.
//
// The router matches a route on the target as received; then the route's
// layers run, outermost first:
//   1. security headers (the HSTS decision on the way in, the headers on the
//      response);
//   2. request preparation: body bounds, target normalisation, client address,
//      the accepted-request counter, the domain services;
//   3. the route descriptor (or the method-not-allowed marker) of the matched
//      template;
//   4. the read-only guard, on read-only replicas only;
//   5. the rate limiter, when enabled;
//   6. the request span and the response trace events;
//   7. the handler.
// A request refused at 4 or 5 never reaches 6 or 7; a request whose method its
// table template does not serve passes 4 and 5 uncounted and gets 405 from the
// method router. Asset routes get only 1 and the body bound.
//
// Thread-safety: a RouterChain is immutable after construction and serves any
// number of requests at once.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/http/router.hpp"
#include "driver/http_routes.hpp"
#include "driver/state/app_state.hpp"
#include "http/router_services.hpp"
#include "http/security_headers.hpp"

namespace didiz::http {

// The protocol version of a request (extension set by the front ends;
// "HTTP/1.1" when absent).
struct RequestVersion {
  std::string_view text = "HTTP/1.1";
};

// Template text -> the descriptors registered for it, in registration order.
using RouteDescriptorIndex = std::unordered_map<std::string, std::vector<driver::RouteDescriptor>>;
RouteDescriptorIndex build_route_descriptor_index(const std::vector<driver::RouteDescriptor>& descriptors);

// The descriptor step on `request` (needs the router's MatchedPath): inserts
// the first descriptor whose method fits (GET also fits HEAD), else the
// ProcessRouteMethodNotAllowed marker when the template is indexed, else
// nothing. False when the request has no matched template.
bool attach_route_descriptor(const RouteDescriptorIndex& index, core::http::Request& request);

// Whole seconds of `interval`, a fraction counting as one more.
std::uint64_t retry_after_secs(std::chrono::nanoseconds interval);

// True when some classifier claims the POST `request`.
bool ecosystem_post_is_classified(const std::vector<std::shared_ptr<const EcosystemPostClassifier>>& classifiers,
                                  const core::http::Request& request);

// The read-only refusal: 503 {"error":"read_only_replica",...}, `retry-after`
// when the state has a retry interval; the body is drained in the background.
boost::asio::awaitable<core::http::Response> reject_read_only_mutation(const driver::state::AppState& state,
                                                                       core::http::Request request);

// Reads `body` to its end on `executor`'s context, dropping what it reads; a
// read error is logged once at debug level.
void discard_rejected_body(boost::asio::any_io_executor executor, core::http::Body body);

// The `uri` field of the request span: the path alone for the sign-in
// callback path, else the whole target.
std::string_view span_uri(std::string_view target);
// "12 ms": whole milliseconds, truncated.
std::string format_latency(std::chrono::nanoseconds d);
// "Status code: 503 Service Unavailable".
std::string status_classification(std::uint16_t status);

// The log target of the trace events (its own, outside the module paths).
inline constexpr std::string_view kTraceTarget = "request_trace";
inline constexpr std::string_view kRouterTarget = "didiz_http::router";

class RouterChain {
 public:
  struct Settings {
    bool read_only_guard = false;
    bool rate_limit = false;
    HstsMode hsts = HstsMode::kNever;
  };

  RouterChain(std::shared_ptr<const driver::state::AppState> state, RouterServices services,
              HttpDomainServices domain, RouteDescriptorIndex index, Settings settings);

  const Settings& settings() const { return settings_; }
  const RouterServices& services() const { return services_; }

  // The whole chain of a main-router route around `next`.
  boost::asio::awaitable<core::http::Response> main(core::http::Request request, const core::http::Handler& next) const;
  // Security headers and body bound around an asset route.
  boost::asio::awaitable<core::http::Response> asset(core::http::Request request, const core::http::Handler& next) const;

 private:
  boost::asio::awaitable<core::http::Response> prepare(core::http::Request request, const core::http::Handler& next) const;
  boost::asio::awaitable<core::http::Response> guard(core::http::Request request, const core::http::Handler& next) const;
  boost::asio::awaitable<core::http::Response> limit(core::http::Request request, const core::http::Handler& next) const;
  boost::asio::awaitable<core::http::Response> trace(core::http::Request request, const core::http::Handler& next) const;

  std::shared_ptr<const driver::state::AppState> state_;
  RouterServices services_;
  HttpDomainServices domain_;
  RouteDescriptorIndex index_;
  Settings settings_;
  std::vector<config::model::IpNetwork> trusted_proxies_;
};

}  // namespace didiz::http
