// The upstream client sets of the serving-state build: every entry of an
// upstream-backed index gets its client, in order, and a broken route or a
// half client identity on any entry refuses the configuration.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/serving_state_build.hpp"
#include "support/temp_dir.hpp"
#include "test_registration.hpp"

namespace didiz::app {
namespace {

namespace resolve = config::resolve;

std::string chain(const core::Error& e) {
  std::string out;
  for (const auto& m : e.chain()) out += (out.empty() ? "" : " / ") + m;
  return out;
}

resolve::ResolvedUpstream entry(std::string name, std::string url) {
  resolve::ResolvedUpstream up;
  up.name = std::move(name);
  up.url = std::move(url);
  return up;
}

class UpstreamClientSets : public ::testing::Test {
 protected:
  UpstreamClientSets() { config.data_dir = dir.path() / "data"; }

  // One upstream-backed index "mirror" over `entries` and `pins`.
  void mirror(std::vector<resolve::ResolvedUpstream> entries, std::map<std::string, std::string> pins = {}) {
    resolve::ResolvedIndex index;
    index.name = "mirror";
    index.route = "mirror";
    index.ecosystem = "pypi";
    resolve::UpstreamBackedIndex backed;
    backed.upstreams = std::move(entries);
    backed.pins = std::move(pins);
    index.kind = std::move(backed);
    config.indexes = {index};
  }

  test_support::TempDir dir;
  resolve::ResolvedConfig config;
  EcosystemRegistry registry = compose_plugins_from({test::stub_registration("pypi", 0)});
  std::shared_ptr<core::async::BlockingPool> pool =
      std::make_shared<core::async::BlockingPool>(core::async::BlockingPool::Options{2, "test-pool"});
};

TEST_F(UpstreamClientSets, RouteAndIdentityFaultsRefuseTheConfigurationWithOrWithoutARuntime) {
  const auto primary = entry("primary", "https://pkgs.example/simple/");
  const auto fallback = entry("fallback", "https://other.example/simple/");
  auto half_identity = fallback;
  half_identity.client_cert_file = dir.path() / "client.pem";
  auto unnamed = fallback;
  unnamed.name = "";
  struct Case {
    const char* what;
    std::vector<resolve::ResolvedUpstream> entries;
    std::map<std::string, std::string> pins;
    std::string error;  // empty: the build succeeds
  };
  const std::vector<Case> cases = {
      {"no entry", {}, {}, "build upstream clients for index mirror / an upstream route needs at least one source"},
      {"unnamed fallback",
       {primary, unnamed},
       {},
       "build upstream clients for index mirror / upstream source names must not be empty"},
      {"repeated name",
       {primary, primary},
       {},
       "build upstream clients for index mirror / duplicate upstream source primary"},
      {"empty pin key", {primary, fallback}, {{"", "primary"}},
       "build upstream clients for index mirror / route keys must not be empty"},
      {"pin to a missing entry", {primary, fallback}, {{"pkg", "mirror2"}},
       "build upstream clients for index mirror / cannot pin key pkg to unknown upstream mirror2"},
      {"pin to the fallback", {primary, fallback}, {{"pkg", "fallback"}}, ""},
      {"fallback with a certificate and no key",
       {primary, half_identity},
       {},
       "index mirror requires both upstream client certificate and private key files"},
  };
  boost::asio::io_context io;
  for (const auto& c : cases) {
    for (const bool with_runtime : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (with_runtime ? " (runtime)" : " (no runtime)"));
      mirror(c.entries, c.pins);
      auto built = with_runtime ? build_serving_state(config, registry, pool, {}, io.get_executor())
                                : build_serving_state(config, registry, pool);
      if (c.error.empty()) {
        ASSERT_TRUE(built) << chain(built.error());
        EXPECT_EQ(built->upstream_clients.size(), with_runtime ? 1u : 0u);
      } else {
        ASSERT_FALSE(built);
        EXPECT_EQ(chain(built.error()), c.error);
      }
    }
  }
}

TEST_F(UpstreamClientSets, PrimaryAndFallbackEachGetTheirClientInOrder) {
  auto fallback = entry("fallback", "http://127.0.0.1:9/simple/");
  fallback.artifact_url = "http://127.0.0.1:9/files/";
  fallback.token = resolve::InlineSecret{"fallback-token"};
  mirror({entry("primary", "http://127.0.0.1:9/primary/"), fallback}, {{"pinned", "fallback"}});
  boost::asio::io_context io;
  auto built = build_serving_state(config, registry, pool, {}, io.get_executor());
  ASSERT_TRUE(built) << chain(built.error());

  ASSERT_EQ(built->upstream_clients.size(), 1u);
  const auto& routes = *built->upstream_clients.at("mirror");
  const auto& sources = routes.sources();
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].name, "primary");
  EXPECT_EQ(sources[1].name, "fallback");
  ASSERT_EQ(sources[0].clients.size(), 1u);
  EXPECT_EQ(sources[0].clients[0].base_url.href(), "http://127.0.0.1:9/primary/");
  // The fallback's artifact URL gets a client of its own after its URL's.
  ASSERT_EQ(sources[1].clients.size(), 2u);
  EXPECT_EQ(sources[1].clients[0].base_url.href(), "http://127.0.0.1:9/simple/");
  EXPECT_EQ(sources[1].clients[1].base_url.href(), "http://127.0.0.1:9/files/");
  ASSERT_NE(routes.find("pinned"), nullptr);
  EXPECT_EQ(routes.find("pinned")->name, "fallback");

  // Each client holds its own entry's credential source from the build's map.
  const auto& primary_source = built->credentials.at({"mirror", "primary"});
  const auto& fallback_source = built->credentials.at({"mirror", "fallback"});
  ASSERT_NE(primary_source, fallback_source);
  EXPECT_EQ(sources[0].clients[0].credentials, primary_source);
  EXPECT_EQ(sources[1].clients[0].credentials, fallback_source);
  EXPECT_EQ(sources[1].clients[1].credentials, fallback_source);

  // The upstream report lists both entries, sharing each URL client's cell.
  const auto& health = built->state->core()->upstream_health.at("mirror");
  ASSERT_EQ(health.size(), 2u);
  EXPECT_EQ(health[0].name, "primary");
  EXPECT_EQ(health[1].name, "fallback");
  EXPECT_EQ(health[1].url, "http://127.0.0.1:9/simple/");
  sources[1].clients[0].health.mark(upstream::UpstreamHealthCell::kUnhealthy);
  EXPECT_EQ(health[1].health.load(), upstream::UpstreamHealthCell::kUnhealthy);
  EXPECT_EQ(health[0].health.load(), upstream::UpstreamHealthCell::kConfigured);
  sources[0].clients[0].health.mark(upstream::UpstreamHealthCell::kHealthy);
  EXPECT_EQ(health[0].health.load(), upstream::UpstreamHealthCell::kHealthy);
}

}  // namespace
}  // namespace didiz::app
