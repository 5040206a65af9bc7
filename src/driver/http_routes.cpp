#include "driver/http_routes.hpp"

#include <cstdio>
#include <cstdlib>

namespace didiz::driver {

namespace {

[[noreturn]] void stop_start_up(const core::Error& error) {
  std::string text;
  for (const std::string& m : error.chain()) text += (text.empty() ? "" : ": ") + m;
  std::fprintf(stderr, "failed to assemble the HTTP routes: %s\n", text.c_str());
  std::abort();
}

}  // namespace

core::http::Router HttpRouteSet::take_router() {
  std::shared_ptr<core::http::Router> r = std::move(router_);
  router_ = std::make_shared<core::http::Router>();
  if (r.use_count() == 1) return std::move(*r);
  return *r;  // handed out elsewhere: never modified, copied
}

HttpRouteSet add_http_route(HttpRouteSet set, RouteDescriptor descriptor, core::http::MethodRouter methods) {
  core::http::Router router = set.take_router();
  if (auto added = router.route(descriptor.path, std::move(methods)); !added) stop_start_up(added.error());
  set.router_ = std::make_shared<core::http::Router>(std::move(router));
  set.descriptors_.push_back(descriptor);
  return set;
}

HttpRouteSet merge_http_routes(HttpRouteSet set, HttpRouteSet other) {
  core::http::Router router = set.take_router();
  if (auto merged = router.merge(other.take_router()); !merged) stop_start_up(merged.error());
  set.router_ = std::make_shared<core::http::Router>(std::move(router));
  set.descriptors_.insert(set.descriptors_.end(), other.descriptors_.begin(), other.descriptors_.end());
  return set;
}

}  // namespace didiz::driver
