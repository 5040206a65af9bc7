#include "driver/state/app_state.hpp"

#include <gtest/gtest.h>

#include "storage/meta/blob_references.hpp"

namespace didiz::driver::state {
namespace {

class FakeDriver : public PrefixDriver {
 public:
  FakeDriver(std::string eco, std::vector<std::string> prefixes) : eco_(std::move(eco)), prefixes_(std::move(prefixes)) {}
  std::string_view ecosystem() const override { return eco_; }
  rate_limit::RateLimitClass classify(std::string_view, std::string_view) const override {
    return rate_limit::RateLimitClass::kArtifact;
  }
  std::vector<std::string> prefixes() const override { return prefixes_; }

 private:
  std::string eco_;
  std::vector<std::string> prefixes_;
};

// Runs every install step once and answers their outcomes.
std::vector<core::Status> all_install_steps(AppState& state) {
  std::vector<core::Status> out;
  out.push_back(state.configure_read_only(true));
  out.push_back(state.configure_tls_termination(true));
  out.push_back(state.configure_read_only_retry(std::chrono::seconds(3)));
  out.push_back(state.install_token_realm(identity::TokenRealm("a signing key of some length"), 7));
  out.push_back(state.install_session_sealer(identity::SessionSealer::derive_payload_keys("session key material")));
  out.push_back(state.install_distributed_context(std::make_shared<const DistributedContext>()));
  if (auto c = state.authentication_install_context(); c) {
    out.emplace_back();
  } else {
    out.push_back(std::unexpected(c.error()));
  }
  if (auto c = state.local_runtime_install_context(); c) {
    out.emplace_back();
  } else {
    out.push_back(std::unexpected(c.error()));
  }
  return out;
}

TEST(AppState, InstallStepsNeedTheCoreUnshared) {
  for (int sharing : {0, 1}) {  // 0: a clone of the core, 1: only a weak reference
    AppState state{ServingCore{}};
    std::optional<CountedHandle<ServingCore>> clone;
    std::optional<WeakHandle<ServingCore>> weak;
    if (sharing == 0) clone = state.share_core();
    if (sharing == 1) weak = state.weak_core();
    for (const core::Status& s : all_install_steps(state)) {
      ASSERT_FALSE(s) << sharing;
      EXPECT_EQ(s.error().message(), "serving state is already shared");
    }
    const ServingCore& core = *state.core();
    EXPECT_FALSE(core.read_only);
    EXPECT_FALSE(core.tls_terminated);
    EXPECT_FALSE(core.read_only_retry);
    EXPECT_EQ(core.grant_verifier, nullptr);
    EXPECT_EQ(core.grant_verifier_setting, 0u);
    EXPECT_EQ(core.session_sealer, nullptr);
    EXPECT_EQ(core.distributed, nullptr);
  }
  // Once the clone and the weak reference are gone, the steps apply.
  AppState state{ServingCore{}};
  { auto clone = state.share_core(); auto weak = state.weak_core(); }
  for (const core::Status& s : all_install_steps(state)) EXPECT_TRUE(s);
  EXPECT_TRUE(state.core()->read_only);
  EXPECT_EQ(state.core()->grant_verifier_setting, 7u);
  EXPECT_EQ(state.core()->grant_verifier->realm().key(), "a signing key of some length");
  EXPECT_NE(state.core()->distributed, nullptr);
}

TEST(AppState, WeakReferencesLockOnlyWhileTheCoreLives) {
  std::optional<WeakHandle<ServingCore>> weak;
  {
    AppState state{ServingCore{}};
    weak = state.weak_core();
    EXPECT_EQ(state.core().weak_count(), 1u);
    auto locked = weak->lock();
    ASSERT_TRUE(locked);
    EXPECT_EQ(state.core().strong_count(), 2u);
  }
  EXPECT_FALSE(weak->lock());
}

TEST(AppState, WipesTheTokenRealmKey) {
  identity::TokenRealm realm("a key long enough to live on the heap, not inline");
  std::string_view key = realm.key();
  wipe_token_realm(realm);
  EXPECT_EQ(std::string(key), std::string(key.size(), '\0'));
}

TEST(AppState, RegisteringARouteProviderReplacesTheEcosystemsPrefixes) {
  AppState state{ServingCore{}};
  auto ctx = state.local_runtime_install_context();
  ASSERT_TRUE(ctx);
  ctx->register_route_provider(RouteTarget::prefix_driver(std::make_shared<FakeDriver>("oci", std::vector<std::string>{"/v2/", "/x"})));
  ctx->register_route_provider(RouteTarget::prefix_driver(std::make_shared<FakeDriver>("oci", std::vector<std::string>{"/v2/"})));
  ctx->register_route_provider(RouteTarget::driver(std::make_shared<FakeDriver>("pypi", std::vector<std::string>{})));
  ASSERT_EQ(state.prefix_routes().size(), 1u);
  EXPECT_EQ(state.prefix_routes()[0].first, "/v2/");
  EXPECT_EQ(state.driver_for_route("oci"), nullptr);  // a prefix driver
  EXPECT_NE(state.driver_for_route("pypi"), nullptr);
  EXPECT_TRUE(state.route_target("oci")->is_prefix_driver());
  EXPECT_FALSE(state.route_target("npm"));
}

class BasicOnly : public CredentialCheck {
 public:
  bool accepts(std::string_view v) const override { return v.starts_with("Basic "); }
};

TEST(AppState, RegistrarKindsAreOneNumbering) {
  ServiceRegistrar registrar;
  auto first = std::make_shared<BasicOnly>();
  registrar.register_service(ServiceKind::kCredentialChecks, "pypi", std::make_shared<BasicOnly>());
  registrar.register_service(ServiceKind::kCredentialChecks, "pypi", first);  // replaces
  EXPECT_EQ(static_cast<int>(ServiceKind::kCredentialChecks), 17);
  EXPECT_EQ(static_cast<int>(ServiceKind::kReportProviders), 12);
  AppState state({"pypi"}, std::move(registrar), ServingCore{});
  EXPECT_EQ(state.services(ServiceKind::kCredentialChecks).size(), 1u);
  EXPECT_EQ(state.services(ServiceKind::kCredentialChecks).at("pypi"), first);
  EXPECT_TRUE(state.credentials_match_any_index("Basic dTpw"));
  EXPECT_FALSE(state.credentials_match_any_index("Bearer x"));
}

// One error type serves the blob-reference collection everywhere: the
// store's, which the serving state reports as it is.
TEST(MissingReferenceDriversError, NamesTheEcosystemsInOrder) {
  EXPECT_EQ(storage::meta::MissingReferenceDriversError::missing_drivers({"b", "a"}).text(),
            "metadata contains repositories for ecosystems without blob-reference drivers: a, b");
}

}  // namespace
}  // namespace didiz::driver::state

namespace didiz::driver::state {
namespace {

TEST(RouteTrie, TheDeepestConfiguredRouteWins) {
  RouteTrie trie;
  trie.insert("pypi", 0);
  trie.insert("pypi/internal", 1);
  trie.insert("oci/mirror", 2);
  struct Case {
    const char* path;
    std::optional<RouteMatch> match;
  };
  const Case cases[] = {
      {"pypi/internal/simple/x/", RouteMatch{1, "simple/x/"}},
      {"pypi/internal", RouteMatch{1, ""}},
      {"pypi/internal/", RouteMatch{1, ""}},
      {"pypi/other/simple/", RouteMatch{0, "other/simple/"}},
      {"PYPI/internal", std::nullopt},
      {"oci", std::nullopt},
      {"oci/mirror/+api", RouteMatch{2, "+api"}},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(trie.resolve(c.path), c.match) << c.path;
}

TEST(AppState, FindsTheDriverOfAPath) {
  ServingCore core;
  config::resolve::ResolvedIndex a, b;
  a.name = "internal";
  a.route = "pypi/internal";
  a.ecosystem = "pypi";
  b.name = "npm";
  b.route = "npm";
  b.ecosystem = "npm";
  core.indexes = {a, b};
  core.index_routes = RouteTrie::build(core.indexes);
  AppState state(std::move(core));
  auto ctx = state.local_runtime_install_context();
  ASSERT_TRUE(ctx);
  ctx->register_route_provider(RouteTarget::driver(std::make_shared<FakeDriver>("pypi", std::vector<std::string>{})));
  ctx->register_route_provider(
      RouteTarget::prefix_driver(std::make_shared<FakeDriver>("oci", std::vector<std::string>{"/v2"})));

  auto v2 = state.driver_for_path("/v2/library/x");
  ASSERT_TRUE(v2);
  EXPECT_EQ(v2->driver->ecosystem(), "oci");
  EXPECT_FALSE(v2->index);
  EXPECT_FALSE(state.driver_for_path("/v2x"));
  auto py = state.driver_for_path("//pypi/internal/simple/");
  ASSERT_TRUE(py);
  EXPECT_EQ(py->driver->ecosystem(), "pypi");
  EXPECT_EQ(py->index, 0u);
  EXPECT_FALSE(state.driver_for_path("/npm/x"));  // no driver for its ecosystem
}

}  // namespace
}  // namespace didiz::driver::state
