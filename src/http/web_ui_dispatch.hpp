#pragma once
// The ecosystems' web pages ("/upload" and "/+ui/..."): GET and HEAD routes
// for every web UI path of the activated registry, each handing the request
// to the web UI of the ecosystem of the index named by the `index` query
// parameter.
//
// The query is read as form-urlencoded pairs ("+" is a space); `index` must
// occur exactly once, other parameters are ignored and stay in the request.
// A bad query is answered 400 "Failed to deserialize query string: " and the
// reason; an unknown index, or one whose ecosystem has no web UI, 404 "not
// found". The request reaches the ecosystem's handler unchanged.
//
// Thread-safety: the contributor and its map are immutable after install;
// requests share them without locks.

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/http/request.hpp"
#include "core/http/response.hpp"
#include "driver/http_routes.hpp"
#include "driver/state/app_state.hpp"
#include "http/ecosystem_http.hpp"
#include "http/query_error.hpp"
#include "index/ecosystem_registry.hpp"

namespace didiz::http {

// An ecosystem's web UI as the HTTP layer serves it.
class HttpEcosystemWebUi : public index::EcosystemWebUi {
 public:
  virtual boost::asio::awaitable<core::http::Response> handle(ServingContext context,
                                                              core::http::Request request) const = 0;
};

using WebUiMap = std::map<index::EcosystemId, std::shared_ptr<const HttpEcosystemWebUi>, std::less<>>;

struct WebUiIndexQuery {
  std::string index;
};

// The `index` parameter of `query` (none: no query), or why it could not be
// read (missing or duplicate field `index`).
std::expected<WebUiIndexQuery, QueryStringError> parse_web_ui_index_query(std::optional<std::string_view> query);

// The route contributor the serving-state build adds when some activated
// ecosystem has web pages.
class EcosystemWebUiRoutes : public driver::state::RouteContributor {
 public:
  EcosystemWebUiRoutes(std::vector<std::string> paths, WebUiMap web_uis)
      : paths_(std::move(paths)), web_uis_(std::make_shared<const WebUiMap>(std::move(web_uis))) {}
  const std::vector<std::string>& paths() const { return paths_; }
  const WebUiMap& web_uis() const { return *web_uis_; }

  // register_ecosystem_method_routes: one GET and HEAD route per path; each
  // request is served with the state's shared core.
  driver::HttpRouteSet http_routes(std::shared_ptr<const driver::state::AppState> state) const;

 private:
  std::vector<std::string> paths_;
  std::shared_ptr<const WebUiMap> web_uis_;
};

// Appends an EcosystemWebUiRoutes to `contributors` when the registry has web
// UI routes; ecosystems whose web UI is not an HttpEcosystemWebUi are left
// out of the map.
void install_web_ui_routes(const index::EcosystemRegistry& registry,
                           std::vector<std::shared_ptr<driver::state::RouteContributor>>& contributors);

boost::asio::awaitable<core::http::Response> dispatch_ecosystem_request(ServingContext context,
                                                                        std::shared_ptr<const WebUiMap> web_uis,
                                                                        core::http::Request request);

}  // namespace didiz::http
