#pragma once
// build_http_router: the one router both protocol front ends serve, built
// once at start-up from the route table, the contributed route sets, the
// ecosystems' fixed prefixes, the catch-all to the ecosystem adapters, the
// web pages and the static assets.
//
// Routing is on the target as received; then the matched route's layers run
// (see middleware.hpp). Whether the read-only guard and the rate limiter are
// present, and the HSTS mode, are decided here from the serving state and the
// limiter's settings; changing them takes a new router.
//
// A route set that clashes stops start-up (the program's own tables never do).
//
// Thread-safety: the returned router is immutable; dispatch from any thread.

#include <memory>

#include "core/http/router.hpp"
#include "driver/http_routes.hpp"
#include "driver/state/app_state.hpp"
#include "http/middleware.hpp"
#include "http/router_services.hpp"

namespace didiz::http {

struct HttpRouter {
  std::shared_ptr<const core::http::Router> router;
  std::shared_ptr<const RouterChain> chain;  // the layers' shared state (tests, diagnostics)
  std::vector<driver::RouteDescriptor> descriptors;
};

// REQUIRES: the state's core has its rate limiter.
HttpRouter build_http_router(std::shared_ptr<const driver::state::AppState> state, RouterServices services,
                             HttpDomainServices domain, driver::HttpRouteSet web_pages,
                             core::http::Router assets);

}  // namespace didiz::http
