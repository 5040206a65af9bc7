#include "app/serving_state_build.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/codec/codec.hpp"
#include "driver/http_services.hpp"
#include "serve/run_sync.hpp"
#include "storage/meta/records/quota.hpp"
#include "support/temp_dir.hpp"

namespace didiz::app {
namespace {

namespace fs = std::filesystem;
namespace resolve = config::resolve;
using test_support::TempDir;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The chain of messages, outermost first, joined by " / ".
std::string chain(const core::Error& e) {
  std::string out;
  for (const auto& m : e.chain()) out += (out.empty() ? "" : " / ") + m;
  return out;
}

class ServingStateBuild : public ::testing::Test {
 protected:
  ServingStateBuild() { config.data_dir = dir.path() / "data" / "nested"; }

  core::Result<ServingState> build(const BuildHooks& hooks = {}) {
    return build_serving_state(config, registry, pool, hooks);
  }

  TempDir dir;
  resolve::ResolvedConfig config;
  EcosystemRegistry registry;
  std::shared_ptr<core::async::BlockingPool> pool =
      std::make_shared<core::async::BlockingPool>(core::async::BlockingPool::Options{2, "test-pool"});
};

TEST_F(ServingStateBuild, EmptyDirectoryGetsStoreAndOwnerOnlySessionKeyReadBackNextTime) {
  std::string first_key;
  {
    auto built = build();
    ASSERT_TRUE(built.has_value()) << chain(built.error());
    EXPECT_TRUE(fs::exists(config.data_dir / "didiz.db"));
    const fs::path key = config.data_dir / "session-key";
    first_key = read_all(key);
    ASSERT_EQ(first_key.size(), 43u);
    EXPECT_EQ(first_key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const auto& state = *built->state;
    ASSERT_TRUE(state.api_description());
    EXPECT_EQ(*state.api_description(), serving_api_description(registry, {}));
    EXPECT_TRUE(state.core()->session_sealer);
    EXPECT_FALSE(state.core()->grant_verifier);
    EXPECT_FALSE(state.core()->read_only);
  }
  auto again = load_or_create_session_key(config, std::nullopt);
  ASSERT_TRUE(again.has_value()) << chain(again.error());
  EXPECT_EQ(again->value(), first_key);
  auto rebuilt = build();
  ASSERT_TRUE(rebuilt.has_value()) << chain(rebuilt.error());
  EXPECT_EQ(read_all(config.data_dir / "session-key"), first_key);
}

TEST_F(ServingStateBuild, WeakReferenceBeforeInstallFailsTheFirstInstallStep) {
  std::optional<driver::state::WeakHandle<driver::state::ServingCore>> weak;
  BuildHooks hooks;
  hooks.before_install = [&](driver::state::AppState& state) { weak = state.weak_core(); };
  auto built = build(hooks);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(chain(built.error()), "configure read-only state / serving state is already shared");
}

TEST_F(ServingStateBuild, ShortSigningKeyFailsBeforeTheDataDirectoryExists) {
  config.auth.signing_key = resolve::InlineSecret{std::string(31, 'k')};
  auto built = build();
  ASSERT_FALSE(built.has_value());
  EXPECT_NE(chain(built.error()).find("`auth.signing_key` must contain at least 32 bytes"), std::string::npos)
      << chain(built.error());
  EXPECT_FALSE(fs::exists(config.data_dir));
}

TEST_F(ServingStateBuild, SigningKeyInstallsTheRealmAndCreatesNoSessionKeyFile) {
  config.auth.signing_key = resolve::InlineSecret{std::string(32, 'k')};
  auto built = build();
  ASSERT_TRUE(built.has_value()) << chain(built.error());
  EXPECT_FALSE(fs::exists(config.data_dir / "session-key"));
  EXPECT_TRUE(built->state->core()->grant_verifier);
  EXPECT_TRUE(built->state->core()->session_sealer);
}

TEST_F(ServingStateBuild, ShortSessionKeyFileIsRefusedWithItsPath) {
  fs::create_directories(config.data_dir);
  const fs::path key = config.data_dir / "session-key";
  std::ofstream(key) << std::string(31, 'a') << "\n";
  auto built = build();
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(chain(built.error()),
            "session key " + key.string() + " must contain at least 32 bytes; delete it to generate a new one");
}

TEST_F(ServingStateBuild, AvailabilityModesAreRefusedAsNotBuiltInTheFirstStep) {
  for (auto mode : {config::model::AvailabilityMode::kDc, config::model::AvailabilityMode::kHa}) {
    config.availability.mode = mode;
    auto built = build();
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().message(), "validate configuration");
    EXPECT_NE(chain(built.error()).find("is not built yet"), std::string::npos) << chain(built.error());
    EXPECT_FALSE(fs::exists(config.data_dir));
  }
}

TEST_F(ServingStateBuild, AbandonedQuotaReservationsAreRepairedInPassesOf128) {
  fs::create_directories(config.data_dir);
  {
    auto store = storage::meta::MetaStore::open(config.data_dir / "didiz.db");
    ASSERT_TRUE(store.has_value());
    for (int i = 0; i < 300; ++i) {
      storage::meta::QuotaReservationRequest req{"main", "sha256:" + std::string(64, static_cast<char>('a' + i % 6)),
                                                 std::nullopt, std::nullopt, 10, 1700000000};
      ASSERT_TRUE(storage::meta::reserve_quota(*store, req, {}, std::nullopt).has_value());
    }
  }
  std::vector<std::uint64_t> passes;
  BuildHooks hooks;
  hooks.on_quota_pass = [&](std::uint64_t released) { passes.push_back(released); };
  auto built = build(hooks);
  ASSERT_TRUE(built.has_value()) << chain(built.error());
  EXPECT_EQ(passes, (std::vector<std::uint64_t>{128, 128, 44}));

  passes.clear();
  built = core::Result<ServingState>(std::unexpected(core::Error("released")));
  auto again = build(hooks);
  ASSERT_TRUE(again.has_value()) << chain(again.error());
  EXPECT_EQ(passes, (std::vector<std::uint64_t>{0}));
}

TEST_F(ServingStateBuild, ReadOnlyNodeRepairsNothing) {
  config.read_only = true;
  std::vector<std::uint64_t> passes;
  BuildHooks hooks;
  hooks.on_quota_pass = [&](std::uint64_t released) { passes.push_back(released); };
  auto built = build(hooks);
  ASSERT_TRUE(built.has_value()) << chain(built.error());
  EXPECT_TRUE(passes.empty());
  EXPECT_TRUE(built->state->core()->read_only);
}

}  // namespace
}  // namespace didiz::app

namespace didiz::app {
namespace {

TEST_F(ServingStateBuild, RouterAssemblesOverTheBuiltStateWithItsServices) {
  auto built = build();
  ASSERT_TRUE(built.has_value()) << chain(built.error());
  auto services = router_services(*built, config, "0.0.0-test");
  const auto& core = *built->state->core();
  EXPECT_TRUE(core.rate_limiter);
  EXPECT_TRUE(core.upstream_admission);
  EXPECT_TRUE(core.index_serving);
  EXPECT_TRUE(core.blob_health);
  EXPECT_EQ(core.local_authentication, built->local_auth);
  EXPECT_TRUE(services.local_credentials);
  auto router = build_serving_router(*built, std::move(services));
  ASSERT_TRUE(router.router);
  EXPECT_FALSE(router.descriptors.empty());
}

TEST_F(ServingStateBuild, ApiDescriptionIsTheFullDocumentServedOnItsRoute) {
  auto built = build();
  ASSERT_TRUE(built.has_value()) << chain(built.error());
  const std::string& text = *built->state->api_description();
  auto parsed = core::codec::read_json<core::codec::Value>(text);
  ASSERT_TRUE(parsed.has_value()) << text;
  const auto* paths = parsed->find("paths");
  ASSERT_TRUE(paths && paths->find("/+search")) << text;
  const auto* components = parsed->find("components");
  ASSERT_TRUE(components) << text;
  const auto* schemes = components->find("securitySchemes");
  ASSERT_TRUE(schemes && schemes->kind() == core::codec::Value::Kind::kObject) << text;
  EXPECT_EQ(schemes->as_object().size(), 4u) << text;

  auto router = build_serving_router(*built, router_services(*built, config, "0.0.0-test"));
  core::http::Request request;
  request.method = *core::http::Method::parse("GET");
  request.target = "/api-docs/openapi.json";
  request.peer = core::http::PeerSocketAddress{boost::asio::ip::make_address("127.0.0.1"), 40000};
  const core::http::Response response = serve::test_support::run_sync(router.router->dispatch(std::move(request)));
  EXPECT_EQ(response.status, 200);
  ASSERT_EQ(response.body.kind(), core::http::ResponseBody::Kind::kBytes);
  EXPECT_EQ(response.body.bytes(), text);
}

TEST_F(ServingStateBuild, JobHostAndRevocationWritersAreInstalled) {
  auto built = build();
  ASSERT_TRUE(built.has_value()) << chain(built.error());
  const auto& state = *built->state;
  ASSERT_TRUE(state.job_host());
  ASSERT_TRUE(state.revocation_writers());
  const auto hooks = state.replica_revocation_hooks();
  EXPECT_EQ(hooks.gate, state.revocation_writers()->gate);
  ASSERT_TRUE(hooks.invalidate_digest && hooks.invalidate_all);

  // A digest revocation now reaches the store, and its answer is cached
  // until a replica's wholesale invalidation drops it.
  const std::string digest(64, 'd');
  auto put = serve::test_support::run_sync(state.put_digest_revocation(digest, "leaked", "admin"));
  ASSERT_TRUE(put.has_value());
  EXPECT_EQ(put->kind, storage::meta::RevocationPutOutcome::Created);
  auto& cache = *state.revocation_writers()->cache;
  ASSERT_TRUE(cache.fill(digest, true, cache.generation()));
  EXPECT_EQ(cache.get(digest), std::optional<bool>(true));
  hooks.invalidate_all();
  EXPECT_EQ(cache.get(digest), std::nullopt);
}

TEST_F(ServingStateBuild, DomainServicesFillEverySlotButSearch) {
  auto built = build();
  ASSERT_TRUE(built.has_value()) << chain(built.error());
  const auto services = driver::HttpDomainServices::from_state(
      *built->state, driver::DomainServiceStores{built->blobs, built->usage, pool});
  EXPECT_TRUE(services.repository_service().has_value());
  EXPECT_TRUE(services.policy_decision_service().has_value());
  EXPECT_TRUE(services.quota_service().has_value());
  EXPECT_TRUE(services.retention_service().has_value());
  EXPECT_TRUE(services.query_service().has_value());
  EXPECT_TRUE(services.trash_service().has_value());
  EXPECT_FALSE(services.search);
  auto status = services.node_status_service();
  ASSERT_TRUE(status.has_value());
  auto serial = status->get().metadata_serial();
  ASSERT_TRUE(serial.has_value());
  EXPECT_EQ(*serial, built->meta.current_serial().value());
  EXPECT_TRUE(serve::test_support::run_sync(status->get().blob_health()));
}

}  // namespace
}  // namespace didiz::app
