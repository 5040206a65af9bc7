// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "http/router_assembly.hpp"
#include "http/web_ui_dispatch.hpp"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "core/invariant.hpp"
#include "http/handlers/dispatch.hpp"
#include "http/route_table.hpp"

namespace didiz::http {

namespace asio = boost::asio;
using core::http::Handler;
using core::http::MethodRouter;
using core::http::Request;
using core::http::Response;

namespace {

void must(core::Status status, std::string_view what) {
  if (status) return;
  std::string text;
  for (const std::string& m : status.error().chain()) text += (text.empty() ? "" : ": ") + m;
  std::fprintf(stderr, "failed to assemble the HTTP router (%.*s): %s\n", static_cast<int>(what.size()), what.data(),
               text.c_str());
  std::abort();
}

MethodRouter every_method(Handler h) {
  MethodRouter m;
  must(m.fallback(std::move(h)), "prefix route");
  return m;
}

}  // namespace

HttpRouter build_http_router(std::shared_ptr<const driver::state::AppState> state, RouterServices services,
                             HttpDomainServices domain, driver::HttpRouteSet web_pages, core::http::Router assets) {
  if (!state->core()->rate_limiter) core::invariant_failed("the router is built with a rate limiter");
  if (!services.body_clock) services.body_clock = steady_body_clock();

  // 1-2: the table, then every contributed route set in the state's order.
  auto table_context = std::make_shared<const RouteTableContext>(RouteTableContext{state, services});
  driver::HttpRouteSet routes = build_route_descriptors(table_context);
  for (const auto& contributor : state->route_contributors()) {
    if (const auto* http_contributor = dynamic_cast<const HttpRouteContributor*>(contributor.get())) {
      routes = driver::merge_http_routes(std::move(routes), http_contributor->http_routes());
    } else if (const auto* web_ui = dynamic_cast<const EcosystemWebUiRoutes*>(contributor.get())) {
      routes = driver::merge_http_routes(std::move(routes), web_ui->http_routes(state));
    }
  }
  core::http::Router router = *routes.router();
  std::vector<driver::RouteDescriptor> descriptors = routes.descriptors();

  // 3: the ecosystems' fixed prefixes serve every method, without descriptors.
  for (const auto& [prefix, driver] : state->prefix_routes()) {
    auto service = std::dynamic_pointer_cast<const PrefixRequestService>(driver);
    Handler h = [state, service](Request r) -> asio::awaitable<Response> {
      if (!service) co_return Response::text(404, std::string(handlers::kNotFound));
      co_return co_await service->serve(state->share_core(), std::move(r));
    };
    std::string base = prefix;
    must(router.route(base, every_method(h)), "prefix route");
    if (!base.ends_with('/')) base += '/';
    must(router.route(base + "{*rest}", every_method(h)), "prefix route");
  }

  // 4: the web pages' descriptors after everything else.
  descriptors.insert(descriptors.end(), web_pages.descriptors().begin(), web_pages.descriptors().end());

  // 5: the catch-all to the ecosystem adapters.
  auto dispatch = std::make_shared<const handlers::DispatchState>(
      handlers::DispatchState{state, services.post_classifiers, services.version,
                              state->core()->rate_limiter->trusted_proxies()});
  must(router.route("/{*path}", handlers::catch_all_methods(dispatch)), "catch-all route");

  // 7: the web pages.
  must(router.merge(*web_pages.router()), "web pages");

  // 8: one chain for the main routes...
  RouterChain::Settings settings;
  settings.read_only_guard = state->core()->read_only;
  settings.rate_limit = state->core()->rate_limiter->enabled();
  settings.hsts = select_hsts_mode(state->core()->tls_terminated, state->core()->rate_limiter->trusted_proxies());
  auto chain = std::make_shared<const RouterChain>(state, services, std::move(domain),
                                                   build_route_descriptor_index(descriptors), settings);

  // 9-11: ...and the asset routes, which get only the body bound and the
  // security headers. The router's layers wrap every route, so the one layer
  // picks the chain by the matched template.
  std::set<std::string, std::less<>> asset_templates;
  for (std::string_view t : assets.templates()) asset_templates.emplace(t);
  must(router.merge(std::move(assets)), "asset routes");
  router.route_layer([chain, asset_templates = std::move(asset_templates)](Request r,
                                                                          Handler next) -> asio::awaitable<Response> {
    const auto* matched = r.extensions.get<core::http::MatchedPath>();
    if (matched && asset_templates.contains(matched->path_template)) {
      co_return co_await chain->asset(std::move(r), next);
    }
    co_return co_await chain->main(std::move(r), next);
  });

  return HttpRouter{std::make_shared<const core::http::Router>(std::move(router)), std::move(chain),
                    std::move(descriptors)};
}

}  // namespace didiz::http
