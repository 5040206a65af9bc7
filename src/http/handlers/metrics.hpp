#pragma once
// "/metrics": the process's counters in the Prometheus text format.
//
// In order: the accepted-request counter, the rate limiter's allowed and
// denied counters (six classes each), the upstream admission gates (two
// counts, two gauges), the nine fixed per-index families aggregated by
// (ecosystem, role) over the configured indexes (an index without counters
// reads zeros; with no index only the HELP and TYPE lines), the ecosystems'
// declared families, then the registered renderers. Reads memory only.
//
// Thread-safety: any number of scrapes at once.

#include <string>

#include "core/http/response.hpp"
#include "driver/state/app_state.hpp"
#include "http/router_services.hpp"

namespace didiz::http::handlers {

std::string render_metrics(const driver::state::AppState& state);
core::http::Response serve_metrics(const driver::state::AppState& state);

}  // namespace didiz::http::handlers
