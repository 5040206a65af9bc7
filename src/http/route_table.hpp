#pragma once
// The server's own routes: 54 descriptors on 45 templates (service documents,
// browser sign-in, the administrative API, metrics) with their handlers.
//
// The discovery document, the API description, the probes and the metrics
// are served here; every other route keeps its descriptor and answers 501
// with a JSON error naming the service that is not built into this server
// yet, so the descriptors, the guard and the limiter already behave as they
// will once the service lands.
//
// Thread-safety: built once at start-up; the handlers only read shared state.

#include <memory>
#include <string>

#include "driver/http_routes.hpp"
#include "driver/state/app_state.hpp"
#include "http/router_services.hpp"

namespace didiz::http {

// What the table's handlers read.
struct RouteTableContext {
  std::shared_ptr<const driver::state::AppState> state;
  RouterServices services;
};

// The table, in its fixed order, in five merged groups.
driver::HttpRouteSet build_route_descriptors(std::shared_ptr<const RouteTableContext> context);

}  // namespace didiz::http
