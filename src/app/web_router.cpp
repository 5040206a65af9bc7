#include "app/web_router.hpp"

#include <utility>

#include "app/static_assets.hpp"
#include "core/invariant.hpp"

namespace didiz::app {

http::HttpRouter web_router(std::shared_ptr<const driver::state::AppState> state, http::RouterServices services,
                            http::HttpDomainServices domain, core::http::Router extra,
                            std::shared_ptr<core::async::BlockingPool> pool, const std::filesystem::path& site_root) {
  core::http::Router assets = static_asset_routes(site_root, std::move(pool));
  // Both route sets are fixed in the program: a clash is a defect.
  if (auto merged = assets.merge(std::move(extra)); !merged) {
    core::invariant_failed("the peer routes merge with the asset routes: " + merged.error().message());
  }
  return http::build_http_router(std::move(state), std::move(services), std::move(domain),
                                 driver::HttpRouteSet{}, std::move(assets));
}

}  // namespace didiz::app
