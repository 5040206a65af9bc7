#include "http/web_ui_dispatch.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/text/percent.hpp"

namespace didiz::http {

namespace asio = boost::asio;

std::expected<WebUiIndexQuery, QueryStringError> parse_web_ui_index_query(std::optional<std::string_view> query) {
  std::optional<std::string> index;
  for (auto& [name, value] : core::text::form_urlencoded_parse(query.value_or(std::string_view()))) {
    if (name != "index") continue;
    if (index) return std::unexpected(QueryStringError::duplicate_field("index"));
    index = std::move(value);
  }
  if (!index) return std::unexpected(QueryStringError::missing_field("index"));
  return WebUiIndexQuery{std::move(*index)};
}

asio::awaitable<core::http::Response> dispatch_ecosystem_request(ServingContext context,
                                                                 std::shared_ptr<const WebUiMap> web_uis,
                                                                 core::http::Request request) {
  auto query = parse_web_ui_index_query(request.query());
  if (!query) co_return query.error().response();
  const HttpEcosystemWebUi* web_ui = nullptr;
  for (const auto& index : context->indexes) {
    if (index.name != query->index) continue;
    if (auto it = web_uis->find(index.ecosystem); it != web_uis->end()) web_ui = it->second.get();
    break;
  }
  if (web_ui == nullptr) co_return core::http::Response::text(404, "not found");
  co_return co_await web_ui->handle(std::move(context), std::move(request));
}

driver::HttpRouteSet EcosystemWebUiRoutes::http_routes(std::shared_ptr<const driver::state::AppState> state) const {
  driver::HttpRouteSet set;
  for (const auto& path : paths_) {
    core::http::MethodRouter methods;
    core::http::Handler handler = [state, web_uis = web_uis_](core::http::Request request) {
      return dispatch_ecosystem_request(state->share_core(), web_uis, std::move(request));
    };
    if (auto placed = methods.on({core::http::Method::Kind::kGet, core::http::Method::Kind::kHead}, std::move(handler));
        !placed) {
      std::fprintf(stderr, "web UI route %s: %s\n", path.c_str(), placed.error().message().c_str());
      std::abort();
    }
    // The descriptor views `path`, which this contributor keeps for the life
    // of the serving state.
    set = driver::add_http_route(std::move(set), driver::RouteDescriptor{path}, std::move(methods));
  }
  return set;
}

void install_web_ui_routes(const index::EcosystemRegistry& registry,
                           std::vector<std::shared_ptr<driver::state::RouteContributor>>& contributors) {
  if (registry.web_ui_routes().empty()) return;
  WebUiMap web_uis;
  for (const auto& r : registry.registrations()) {
    auto web_ui = std::dynamic_pointer_cast<const HttpEcosystemWebUi>(r.web_ui);
    if (web_ui) web_uis.insert_or_assign(r.id(), std::move(web_ui));
  }
  contributors.push_back(std::make_shared<EcosystemWebUiRoutes>(registry.web_ui_routes(), std::move(web_uis)));
}

}  // namespace didiz::http
