// The serving-state build over configured indexes: upstream credentials,
// serving-index checks, repositories, ecosystem settings and index tokens.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/serving_state_build.hpp"
#include "storage/meta/records/repository.hpp"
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

resolve::ResolvedIndex hosted(std::string name) {
  resolve::ResolvedIndex i;
  i.route = name;
  i.name = std::move(name);
  i.ecosystem = "pypi";
  i.kind = resolve::HostedIndex{};
  return i;
}

class BuildWithIndexes : public ::testing::Test {
 protected:
  BuildWithIndexes() {
    config.data_dir = dir.path() / "data";
    auto h = hosted("internal");
    h.tokens.push_back({"ci", resolve::InlineSecret{"ci-secret"}, {config::model::TokenAction::kWrite}, {"*"}, {}});
    auto p = hosted("mirror");
    resolve::UpstreamBackedIndex backed;
    resolve::ResolvedUpstream up;
    up.name = "primary";
    up.url = "https://pkgs.example/simple/";
    backed.upstreams.push_back(up);
    p.kind = backed;
    config.indexes = {h, p};
  }

  core::Result<ServingState> build() { return build_serving_state(config, registry, pool); }

  test_support::TempDir dir;
  resolve::ResolvedConfig config;
  EcosystemRegistry registry = compose_plugins_from({test::stub_registration("pypi", 0)});
  std::shared_ptr<core::async::BlockingPool> pool =
      std::make_shared<core::async::BlockingPool>(core::async::BlockingPool::Options{2, "test-pool"});
};

TEST_F(BuildWithIndexes, TokensCredentialsAndRepositoriesComeFromTheIndexes) {
  { std::ofstream(dir.path() / "netrc") << "machine pkgs.example login n password np\n"; }
  config.netrc = dir.path() / "netrc";
  auto built = build();
  ASSERT_TRUE(built) << chain(built.error());

  const auto& tokens = built->state->core()->index_tokens;
  ASSERT_TRUE(tokens.contains("internal"));
  ASSERT_EQ(tokens.at("internal").size(), 1u);
  EXPECT_EQ(tokens.at("internal")[0].secret, "ci-secret");
  EXPECT_TRUE(tokens.at("mirror").empty());

  ASSERT_EQ(built->credentials.size(), 1u);
  const auto& source = built->credentials.at({"mirror", "primary"});
  ASSERT_TRUE(source->current()->credential);
  EXPECT_EQ(std::get<upstream::BasicCredential>(*source->current()->credential).username, "n");
  ASSERT_EQ(built->serving_indexes.size(), 2u);
  EXPECT_EQ(std::get<ServingUpstream>(built->serving_indexes[1].part).credentials, source);

  auto page = storage::meta::list_repositories(built->meta, std::nullopt, std::nullopt, 10);
  ASSERT_TRUE(page && *page);
  ASSERT_EQ((*page)->records.size(), 2u);
  EXPECT_EQ((*page)->records[0].created_by, "usr_system");
}

TEST_F(BuildWithIndexes, EachLaterStepStopsTheBuildWithItsContext) {
  {
    auto reserved = config;
    reserved.indexes[0].route = "admin";
    auto r = build_serving_state(reserved, registry, pool);
    ASSERT_FALSE(r);
    EXPECT_EQ(chain(r.error()),
              "invalid index route admin: invalid route admin: prefix /admin/status is reserved by didiz UI");
  }
  {
    auto missing_netrc = config;
    missing_netrc.netrc = dir.path() / "no-such-netrc";
    auto r = build_serving_state(missing_netrc, registry, pool);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain().front(), "load upstream netrc");
  }
  {
    auto refusing = compose_plugins_from({test::stub_registration("pypi", 0, {}, "unknown field `x`")});
    auto r = build_serving_state(config, refusing, pool);
    ASSERT_FALSE(r);
    EXPECT_EQ(chain(r.error()), "compile ecosystem settings for internal / unknown field `x`");
  }
  {
    // Another ecosystem already holds the route: the repositories step refuses.
    auto moved = config;
    moved.indexes[0].ecosystem = "oci";
    auto both = compose_plugins_from({test::stub_registration("pypi", 0), test::stub_registration("oci", 1)});
    ASSERT_TRUE(build());
    auto r = build_serving_state(moved, both, pool);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain().front(), "persist configured repositories [internal, mirror]");
  }
}

}  // namespace
}  // namespace didiz::app
