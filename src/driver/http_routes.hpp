#pragma once
// Route registration: the descriptors of every registered route beside the
// router that serves them.
//
// A RouteDescriptor says, for one method at one path template, how the rate
// limiter treats it, whether a read-only replica may serve it and whether the
// server verifies local users' Basic credentials on it. The method-not-allowed
// answer and the discovery document read the descriptor list; the router
// serves requests. A route the router refuses (a bad template, a method twice
// at one path, two fallbacks) can only come from the program's own tables:
// start-up stops with the router's message.
//
// Thread-safety: built on one thread at start-up; afterwards read-only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/http/router.hpp"
#include "driver/rate_limit/rate_limit_class.hpp"

namespace didiz::driver {

// 0 to 5: a RateLimitClass; 254: the limiter classifies the request; 255: exempt.
class RouteRateLimit {
 public:
  static constexpr std::uint8_t kFromRequest = 254;
  static constexpr std::uint8_t kExempt = 255;

  constexpr static RouteRateLimit of(rate_limit::RateLimitClass c) {
    return RouteRateLimit(static_cast<std::uint8_t>(c));
  }
  constexpr static RouteRateLimit from_request() { return RouteRateLimit(kFromRequest); }
  constexpr static RouteRateLimit exempt() { return RouteRateLimit(kExempt); }

  constexpr std::uint8_t value() const { return v_; }
  constexpr bool is_exempt() const { return v_ == kExempt; }
  // The named class, or none (from the request, or exempt).
  std::optional<rate_limit::RateLimitClass> request_class() const { return rate_limit::rate_limit_class_at(v_); }
  friend constexpr bool operator==(RouteRateLimit, RouteRateLimit) = default;

 private:
  constexpr explicit RouteRateLimit(std::uint8_t v) : v_(v) {}
  std::uint8_t v_;
};

// GET also serves HEAD.
enum class RouteMethod : std::uint8_t { kDelete = 0, kGet = 1, kPost = 2, kPut = 3 };

struct RouteDescriptor {
  std::string_view path;  // the template as registered, static text
  RouteRateLimit rate_limit = RouteRateLimit::from_request();
  RouteMethod method = RouteMethod::kGet;
  bool replica_safe = false;
  bool local_credentials = false;
  friend bool operator==(const RouteDescriptor&, const RouteDescriptor&) = default;
};

// Marks a request whose template is registered but not for its method.
struct ProcessRouteMethodNotAllowed {};

class HttpRouteSet {
 public:
  HttpRouteSet() : router_(std::make_shared<core::http::Router>()) {}

  const std::vector<RouteDescriptor>& descriptors() const { return descriptors_; }
  const std::shared_ptr<core::http::Router>& router() const { return router_; }

 private:
  friend HttpRouteSet add_http_route(HttpRouteSet, RouteDescriptor, core::http::MethodRouter);
  friend HttpRouteSet merge_http_routes(HttpRouteSet, HttpRouteSet);
  // The router to change: this set's own, or a copy when it is shared.
  core::http::Router take_router();

  std::vector<RouteDescriptor> descriptors_;
  std::shared_ptr<core::http::Router> router_;
};

// The set with one more route at the descriptor's path; stops start-up when
// the router refuses it.
HttpRouteSet add_http_route(HttpRouteSet set, RouteDescriptor descriptor, core::http::MethodRouter methods);
// The set with every route, the fallback and the descriptors of `other`
// after its own; stops start-up when both have a fallback or routes clash.
HttpRouteSet merge_http_routes(HttpRouteSet set, HttpRouteSet other);

}  // namespace didiz::driver
