#include "driver/http_routes.hpp"

#include <gtest/gtest.h>

namespace didiz::driver {
namespace {

using rate_limit::RateLimitClass;

core::http::Handler ok() {
  return [](core::http::Request) -> boost::asio::awaitable<core::http::Response> {
    co_return core::http::Response::empty(200);
  };
}

core::http::MethodRouter on(core::http::Method::Kind kind) {
  core::http::MethodRouter m;
  EXPECT_TRUE(m.on({kind}, ok()));
  return m;
}

RouteDescriptor d(std::string_view path, RouteMethod method, RouteRateLimit limit = RouteRateLimit::of(RateLimitClass::kAdmin)) {
  return RouteDescriptor{path, limit, method, true, false};
}

TEST(HttpRoutes, KeepsDescriptorsInRegistrationAndMergeOrder) {
  HttpRouteSet a;
  a = add_http_route(std::move(a), d("/+tokens", RouteMethod::kGet), on(core::http::Method::Kind::kGet));
  a = add_http_route(std::move(a), d("/+tokens", RouteMethod::kPost), on(core::http::Method::Kind::kPost));
  HttpRouteSet b;
  b = add_http_route(std::move(b), d("/+health", RouteMethod::kGet, RouteRateLimit::exempt()),
                     on(core::http::Method::Kind::kGet));
  auto shared_router = b.router();  // handed out: must stay as it is
  b = merge_http_routes(std::move(b), std::move(a));
  EXPECT_EQ(shared_router->route_count(), 1u);
  ASSERT_EQ(b.descriptors().size(), 3u);
  EXPECT_EQ(b.descriptors()[0].path, "/+health");
  EXPECT_EQ(b.descriptors()[1].path, "/+tokens");
  EXPECT_EQ(b.descriptors()[2].method, RouteMethod::kPost);
  EXPECT_EQ(b.router()->route_count(), 2u);
  EXPECT_TRUE(b.descriptors()[0].rate_limit.is_exempt());
  EXPECT_EQ(b.descriptors()[1].rate_limit.request_class(), RateLimitClass::kAdmin);
  EXPECT_FALSE(RouteRateLimit::from_request().request_class());

  HttpRouteSet empty;
  b = merge_http_routes(std::move(b), std::move(empty));
  EXPECT_EQ(b.descriptors().size(), 3u);
}

TEST(HttpRoutesDeathTest, ClashesStopStartUp) {
  EXPECT_DEATH(
      {
        HttpRouteSet s;
        s = add_http_route(std::move(s), d("/+tokens", RouteMethod::kGet), on(core::http::Method::Kind::kGet));
        s = add_http_route(std::move(s), d("/+tokens", RouteMethod::kGet), on(core::http::Method::Kind::kGet));
      },
      "a handler for GET is already registered");
  EXPECT_DEATH(
      {
        HttpRouteSet s;
        s = add_http_route(std::move(s), d("no-slash", RouteMethod::kGet), on(core::http::Method::Kind::kGet));
      },
      "invalid route template");
}

}  // namespace
}  // namespace didiz::driver
