#pragma once
// What the HTTP layer asks of the ecosystem adapters (which sit above it).
//
// The serving state registers an adapter's driver as an
// driver::state::EcosystemDriver; a driver that serves requests also
// implements EcosystemRequestDriver, and the router finds that side with a
// dynamic cast. A fixed-prefix service ("/v2/") implements
// PrefixRequestService the same way. POST classifiers and route contributors
// are separate objects.
//
// Thread-safety: implementations are shared by every request and must be safe
// to call from any thread.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/http/request.hpp"
#include "core/http/response.hpp"
#include "driver/http_routes.hpp"
#include "driver/rate_limit/rate_limit_class.hpp"
#include "driver/state/counted_handle.hpp"
#include "index/route_trie.hpp"
#include "driver/state/serving_core.hpp"

namespace didiz::http {

// The shared inner serving state handed to ecosystem request operations.
using ServingContext = driver::state::CountedHandle<driver::state::ServingCore>;

class EcosystemRequestDriver {
 public:
  virtual ~EcosystemRequestDriver() = default;
  // `rest` is the path after the index route and its '/', empty at the route.
  virtual boost::asio::awaitable<core::http::Response> get(ServingContext context, std::string rest,
                                                           core::http::Request request) const = 0;
  virtual boost::asio::awaitable<core::http::Response> post(ServingContext context, std::string rest,
                                                            core::http::Request request) const = 0;
  virtual boost::asio::awaitable<core::http::Response> put(ServingContext context, core::http::Request request) const = 0;
  virtual boost::asio::awaitable<core::http::Response> del(ServingContext context, core::http::Request request) const = 0;

  // The rate limiter's identity of a request carrying `authorization`.
  //
  // REQUIRES of implementations: answer only for a credential this ecosystem
  // has verified (a token it issued and checked, not merely one that parses).
  // The limiter gives each identity its own window; answering for unverified
  // text would let a client that invents a token per request escape its
  // address's window and push real clients' buckets out of the store.
  // Default: none (the request is keyed by its address).
  virtual std::optional<std::string> verified_request_identity(const ServingContext& context,
                                                               const core::http::Request& request) const {
    (void)context;
    (void)request;
    return std::nullopt;
  }
};

// The handler behind an ecosystem's fixed route prefix: every method, every
// path below the prefix.
class PrefixRequestService {
 public:
  virtual ~PrefixRequestService() = default;
  virtual boost::asio::awaitable<core::http::Response> serve(ServingContext context,
                                                             core::http::Request request) const = 0;
};

// An adapter's claim on POST requests outside its index routes (the Python
// index's XML-RPC endpoint).
class EcosystemPostClassifier {
 public:
  virtual ~EcosystemPostClassifier() = default;
  // `path` has no leading '/'; none when the request is not one of this
  // adapter's POSTs.
  virtual std::optional<driver::rate_limit::RateLimitClass> classify_post(std::string_view path,
                                                                          const core::http::Request& request) const = 0;
  virtual boost::asio::awaitable<core::http::Response> handle_post(ServingContext context,
                                                                   core::http::Request request) const = 0;
};

// A serving-state route contributor that brings HTTP routes.
class HttpRouteContributor {
 public:
  virtual ~HttpRouteContributor() = default;
  virtual driver::HttpRouteSet http_routes() const = 0;
};

}  // namespace didiz::http
