#include "http/handlers/metrics.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>

namespace didiz::http::handlers {

namespace {

constexpr std::string_view kRoleNames[] = {"cached", "hosted", "virtual"};
constexpr std::uint8_t kAllRoles = 255;

struct FixedFamily {
  std::string_view name;
  std::string_view help;
  std::uint64_t IndexUsageCounters::*value;
  std::uint8_t roles;
};

constexpr FixedFamily kFixed[] = {
    {"didiz_pages_served_total", "Index listings served.", &IndexUsageCounters::pages, kAllRoles},
    {"didiz_artifacts_served_total", "Artifacts served.", &IndexUsageCounters::reads, kAllRoles},
    {"didiz_artifacts_served_bytes_total", "Artifact bytes served.", &IndexUsageCounters::bytes, kAllRoles},
    {"didiz_artifacts_rejected_total", "Downloads failing digest verification.", &IndexUsageCounters::rejected,
     kAllRoles},
    {"didiz_upstream_refreshes_total", "Upstream revalidations.", &IndexUsageCounters::refreshes, 0},
    {"didiz_upstream_pages_changed_total", "Revalidations that found upstream changed.", &IndexUsageCounters::changed,
     0},
    {"didiz_stale_pages_served_total", "Pages served stale with upstream down.", &IndexUsageCounters::stale_served, 0},
    {"didiz_upstream_errors_total", "Upstream failures with nothing cached.", &IndexUsageCounters::upstream_errors, 0},
    {"didiz_artifacts_uploaded_total", "Distributions uploaded.", &IndexUsageCounters::writes, 1},
};

void header(std::string& out, std::string_view name, std::string_view help, std::string_view type) {
  fmt::format_to(std::back_inserter(out), "# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
}

void single(std::string& out, std::string_view name, std::string_view help, std::string_view type, std::uint64_t v) {
  header(out, name, help, type);
  fmt::format_to(std::back_inserter(out), "{} {}\n", name, v);
}

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

void add_into(IndexUsageCounters& into, const IndexUsageCounters& c) {
  for (const auto& f : kFixed) into.*(f.value) = sat_add(into.*(f.value), c.*(f.value));
  for (const auto& [k, v] : c.ecosystem) into.ecosystem[k] = sat_add(into.ecosystem[k], v);
  for (const auto& [k, v] : c.roles) into.roles[k] = sat_add(into.roles[k], v);
}

std::uint8_t role_of(const config::resolve::ResolvedIndex& index) {
  if (std::holds_alternative<config::resolve::UpstreamBackedIndex>(index.kind)) return 0;
  if (std::holds_alternative<config::resolve::HostedIndex>(index.kind)) return 1;
  return 2;
}

}  // namespace

std::string render_metrics(const driver::state::AppState& state) {
  // The counters and metric sources are the serving core's.
  const driver::state::ServingCore& services = *state.core();
  std::string out;
  out.reserve(4096);
  single(out, "didiz_requests_total", "HTTP requests the server accepts.", "counter",
         services.accepted_requests ? services.accepted_requests->load(std::memory_order_relaxed) : 0);

  const auto counters = [&] {
    return services.rate_limiter ? services.rate_limiter->class_counters()
                                 : std::array<driver::rate_limit::ClassCounters, driver::rate_limit::kRateLimitClassCount>{};
  };
  auto allowed = counters();
  header(out, "didiz_rate_limit_allowed_total", "HTTP requests allowed by the hosted rate limiter.", "counter");
  for (std::size_t i = 0; i < allowed.size(); ++i) {
    fmt::format_to(std::back_inserter(out), "didiz_rate_limit_allowed_total{{class=\"{}\"}} {}\n",
                   driver::rate_limit::rate_limit_class_label(driver::rate_limit::kRateLimitClasses[i]),
                   allowed[i].allowed);
  }
  auto denied = counters();
  header(out, "didiz_rate_limit_denied_total", "HTTP requests denied by the hosted rate limiter.", "counter");
  for (std::size_t i = 0; i < denied.size(); ++i) {
    fmt::format_to(std::back_inserter(out), "didiz_rate_limit_denied_total{{class=\"{}\"}} {}\n",
                   driver::rate_limit::rate_limit_class_label(driver::rate_limit::kRateLimitClasses[i]),
                   denied[i].denied);
  }

  std::uint64_t gate_denied = 0, gate_refused = 0, in_flight = 0, waiting = 0;
  if (services.upstream_admission) {
    for (const auto& g : services.upstream_admission->snapshot()) {
      gate_denied = sat_add(gate_denied, g.timed_out);
      gate_refused = sat_add(gate_refused, g.refused);
      in_flight = sat_add(in_flight, g.in_flight);
      waiting = sat_add(waiting, g.waiting);
    }
  }
  single(out, "didiz_upstream_rate_limit_denied_total", "Upstream fetches denied by the hosted concurrency cap.",
         "counter", gate_denied);
  single(out, "didiz_upstream_admission_denied_total", "Upstream fetches refused admission before queueing.",
         "counter", gate_refused);
  single(out, "didiz_upstream_inflight_fetches", "Current upstream fetches held by the hosted concurrency cap.",
         "gauge", in_flight);
  single(out, "didiz_upstream_waiting_fetches", "Admitted upstream fetches waiting for a concurrency slot.", "gauge",
         waiting);

  const auto& indexes = state.core()->indexes;
  std::vector<std::string> routes;
  for (const auto& i : indexes) routes.push_back(i.route);
  std::vector<IndexUsageCounters> usage =
      services.index_usage ? services.index_usage->snapshot(routes) : std::vector<IndexUsageCounters>(routes.size());
  usage.resize(routes.size());
  std::map<std::pair<std::string, std::uint8_t>, IndexUsageCounters> aggregate;  // role codes order as role names
  for (std::size_t i = 0; i < indexes.size(); ++i) add_into(aggregate[{indexes[i].ecosystem, role_of(indexes[i])}], usage[i]);

  for (const auto& f : kFixed) {
    header(out, f.name, f.help, "counter");
    for (const auto& [key, c] : aggregate) {
      if (f.roles != kAllRoles && f.roles != key.second) continue;
      fmt::format_to(std::back_inserter(out), "{}{{ecosystem=\"{}\",role=\"{}\"}} {}\n", f.name, key.first,
                     kRoleNames[key.second], c.*(f.value));
    }
  }
  for (const auto& [ecosystem, families] : services.ecosystem_metric_families) {
    for (const auto& d : families) {
      header(out, d.name, d.help, d.gauge ? "gauge" : "counter");
      for (const auto& [key, c] : aggregate) {
        if (key.first != ecosystem || std::find(d.roles.begin(), d.roles.end(), key.second) == d.roles.end()) continue;
        const auto& map = d.group_key ? c.roles : c.ecosystem;
        auto it = map.find(d.key);
        fmt::format_to(std::back_inserter(out), "{}{{ecosystem=\"{}\",role=\"{}\"}} {}\n", d.name, key.first,
                       kRoleNames[key.second], it == map.end() ? 0 : it->second);
      }
    }
  }
  if (services.metrics_renderers) services.metrics_renderers->render_all(out);
  return out;
}

core::http::Response serve_metrics(const driver::state::AppState& state) {
  core::http::Response r{200, {}, render_metrics(state)};
  r.headers.set("content-type", "text/plain; version=0.0.4");
  return r;
}

}  // namespace didiz::http::handlers
