#include "http/web_ui_dispatch.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "router_fixture.hpp"

namespace didiz::http {
namespace {

using test_support::body;
using test_support::Fixture;
using test_support::Options;

// Answers "<ecosystem> <method> <target>" so a test sees what reached it.
class EchoWebUi final : public HttpEcosystemWebUi {
 public:
  EchoWebUi(std::string ecosystem, std::vector<std::string> paths)
      : ecosystem_(std::move(ecosystem)), paths_(std::move(paths)) {}
  std::vector<std::string> routes() const override { return paths_; }
  mutable std::string last_method;
  boost::asio::awaitable<core::http::Response> handle(ServingContext, core::http::Request request) const override {
    last_method = std::string(request.method.text());
    co_return core::http::Response::text(200, ecosystem_ + " " + std::string(request.method.text()) + " " +
                                                  request.target);
  }

 private:
  std::string ecosystem_;
  std::vector<std::string> paths_;
};

struct Descriptor : index::EcosystemDescriptor {
  std::string id_;
  index::EcosystemId id() const override { return id_; }
  index::ProtocolDriver protocol_driver() const override { return {}; }
  void register_services(index::ServiceRegistrar&) const override {}
};

index::EcosystemRegistration registration(std::string id, std::uint16_t priority, std::vector<std::string> paths) {
  auto d = std::make_shared<Descriptor>();
  d->id_ = id;
  index::EcosystemRegistration r;
  r.descriptor = d;
  r.priority = priority;
  r.web_ui = std::make_shared<EchoWebUi>(id, std::move(paths));
  return r;
}

const std::vector<std::string> kPypiPaths = {"/upload", "/+ui/projects", "/+ui/project", "/+ui/members",
                                             "/+ui/member", "/+ui/browse"};

config::resolve::ResolvedIndex index_named(std::string name, std::string ecosystem) {
  config::resolve::ResolvedIndex i;
  i.name = name;
  i.route = name;
  i.ecosystem = std::move(ecosystem);
  i.kind = config::resolve::HostedIndex{};
  return i;
}

std::shared_ptr<driver::state::RouteContributor> contributor_for(std::vector<index::EcosystemRegistration> rs) {
  auto registry = index::EcosystemRegistry::create(std::move(rs));
  EXPECT_TRUE(registry);
  std::vector<std::shared_ptr<driver::state::RouteContributor>> list;
  install_web_ui_routes(*registry, list);
  return list.empty() ? nullptr : list.front();
}

TEST(WebUiIndexQuery, ReadsTheIndexOnceFromTheFormEncodedQuery) {
  struct Case {
    std::optional<std::string_view> query;
    std::string expected;  // the index, or "!" and the failure
  };
  const std::vector<Case> cases = {
      {std::nullopt, "!missing field `index`"},
      {"", "!missing field `index`"},
      {"other=1", "!missing field `index`"},
      {"index=a&index=a", "!duplicate field `index`"},
      {"index=team+a%2Fb&x=1", "team a/b"},
      {"&&index=&", ""},
      {"index", ""},
  };
  for (const auto& c : cases) {
    auto q = parse_web_ui_index_query(c.query);
    EXPECT_EQ(q ? q->index : "!" + q.error().reason(), c.expected) << c.query.value_or("<none>");
  }
}

TEST(WebUiDispatch, TheNamedIndexPicksItsEcosystemsWebUi) {
  Options o;
  o.indexes = {index_named("root/pypi", "pypi"), index_named("team a", "pypi"), index_named("images", "oci")};
  auto pypi = registration("pypi", 0, kPypiPaths);
  auto web_ui = std::static_pointer_cast<const EchoWebUi>(pypi.web_ui);
  o.contributor = contributor_for({pypi});
  Fixture f(o);
  auto ok = f.call("GET", "/+ui/projects?index=root%2Fpypi&page=2");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(body(ok), "pypi GET /+ui/projects?index=root%2Fpypi&page=2");  // unchanged
  EXPECT_EQ(f.call("HEAD", "/upload?index=team+a").status, 200);
  EXPECT_EQ(web_ui->last_method, "HEAD");

  auto missing = f.call("GET", "/+ui/projects");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(body(missing), "Failed to deserialize query string: missing field `index`");
  auto twice = f.call("GET", "/+ui/projects?index=root%2Fpypi&index=root%2Fpypi");
  EXPECT_EQ(twice.status, 400);
  EXPECT_EQ(body(twice), "Failed to deserialize query string: duplicate field `index`");

  for (const char* target : {"/+ui/projects?index=", "/+ui/projects?index=nope", "/+ui/projects?index=ROOT%2Fpypi",
                             "/+ui/projects?index=images"}) {
    auto r = f.call("GET", target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(body(r), "not found") << target;
    EXPECT_EQ(test_support::header(r, "content-type"), "text/plain; charset=utf-8");
  }
  // With the Python ecosystem alone the container's page is not routed here.
  EXPECT_NE(body(f.call("GET", "/+ui/manifest?index=images")).substr(0, 3), "oci");
  EXPECT_NE(f.call("POST", "/+ui/projects?index=root%2Fpypi").status, 200);
}

TEST(WebUiDispatch, NoContributorWithoutWebUiRoutes) {
  auto registry = index::EcosystemRegistry::create({});
  ASSERT_TRUE(registry);
  std::vector<std::shared_ptr<driver::state::RouteContributor>> list;
  install_web_ui_routes(*registry, list);
  EXPECT_TRUE(list.empty());
  auto both = contributor_for({registration("pypi", 0, kPypiPaths),
                               registration("oci", 1, {"/+ui/browse", "/+ui/manifest"})});
  const auto& routes = dynamic_cast<const EcosystemWebUiRoutes&>(*both);
  EXPECT_EQ(routes.paths().size(), 7u);
  EXPECT_EQ(routes.paths().back(), "/+ui/manifest");
  EXPECT_EQ(routes.web_uis().size(), 2u);
}

}  // namespace
}  // namespace didiz::http
