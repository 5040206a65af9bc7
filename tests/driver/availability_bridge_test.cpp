#include "driver/availability/availability_bridge.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "core/text/base64.hpp"
#include "storage/meta/records/role_grant.hpp"
#include "storage/meta/records/users.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::driver::availability {
namespace {

namespace meta = storage::meta;

identity::PasswordPolicy cheap() { return *identity::PasswordPolicy::make(1024, 1, 1); }

std::string basic(std::string_view user, std::string_view password) {
  return "Basic " + core::text::base64_standard_encode(std::string(user) + ":" + std::string(password));
}

class EpochReader : public state::AuthorityEpochReader {
 public:
  boost::asio::awaitable<std::uint64_t> authority_epoch(std::string authority) const override {
    co_return authority == "pypi/internal/widget" ? 7 : 0;
  }
};

struct Fixture {
  meta::test_support::TempDir dir;
  meta::MetaStore store = *meta::MetaStore::open(dir.db());
  core::async::BlockingPool pool{{.threads = 4, .thread_name = "test-av"}};
  std::shared_ptr<const users::LocalAuthentication> auth =
      std::make_shared<const users::LocalAuthentication>(meta::AsyncMetaStore(store, pool), pool, cheap());
  std::shared_ptr<state::AppState> state;

  explicit Fixture(std::shared_ptr<const state::DistributedContext> distributed = nullptr) {
    state::ServingCore core;
    core.meta = store;
    core.local_authentication = auth;
    core.distributed = std::move(distributed);
    state = std::make_shared<state::AppState>(std::move(core));
  }

  std::string add_user(std::string_view name, std::string_view password, bool disabled = false) {
    auto txn = store.begin_write();
    auto user_name = *identity::canonical_user_name(name);
    auto user = meta::create_server_user_in_txn(*txn, user_name, *identity::hash_password_phc(cheap(), password),
                                                meta::user_change::Created{user_name.display});
    EXPECT_TRUE(user);
    if (disabled) {
      user->state = identity::ServerUserState::kDisabled;
      EXPECT_TRUE(meta::put_server_user_in_txn(*txn, *user));
    }
    EXPECT_TRUE(txn->commit());
    return user->id;
  }
  void grant(const std::string& user, meta::GrantRole role, meta::GrantScope scope = meta::ServerScope{}) {
    auto granted = meta::grant_role(store, meta::RoleGrant{user, role, std::move(scope)}, "usr_admin", 1000);
    ASSERT_TRUE(granted);
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    auto f = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.run();
    return f.get();
  }
  AvailabilityViewAccess view(std::optional<std::string> authorization) {
    return run(AvailabilityViewAuthenticator(state).authenticate_view(std::move(authorization)));
  }
  OperatorAuthentication control(std::optional<std::string> authorization) {
    return run(AvailabilityIdentityStore(state).authenticate_operator(std::move(authorization)));
  }
};

TEST(AvailabilityBridge, ViewAccessFollowsTheServerWideRoles) {
  Fixture f;
  f.grant(f.add_user("admin", "admin password"), meta::GrantRole::kAdministrator);
  f.grant(f.add_user("ops", "ops password"), meta::GrantRole::kOperator);
  f.grant(f.add_user("reader", "reader password"), meta::GrantRole::kRepositoryReader, meta::RepositoryScope{"r"});
  f.grant(f.add_user("gone", "gone password", /*disabled=*/true), meta::GrantRole::kAdministrator);

  EXPECT_EQ(f.view(basic("admin", "admin password")), AvailabilityViewAccess::kAdministrator);
  EXPECT_EQ(f.view(basic("ops", "ops password")), AvailabilityViewAccess::kOperator);
  EXPECT_EQ(f.view(basic("reader", "reader password")), AvailabilityViewAccess::kNone);
  EXPECT_EQ(f.view(basic("admin", "wrong")), AvailabilityViewAccess::kNone);
  EXPECT_EQ(f.view(basic("gone", "gone password")), AvailabilityViewAccess::kNone);
  const std::uint64_t derivations = f.auth->derivations_started();
  EXPECT_EQ(f.view(std::nullopt), AvailabilityViewAccess::kNone);
  EXPECT_EQ(f.view("Bearer abc"), AvailabilityViewAccess::kNone);
  EXPECT_EQ(f.auth->derivations_started(), derivations);  // no header, no derivation
}

TEST(AvailabilityBridge, OperatorAuthenticationAndPermissions) {
  Fixture f;
  const std::string admin = f.add_user("admin", "admin password");
  f.grant(admin, meta::GrantRole::kAdministrator);
  const std::string ops = f.add_user("ops", "ops password");
  f.grant(ops, meta::GrantRole::kOperator);
  f.add_user("gone", "gone password", /*disabled=*/true);

  auto ok = f.control(basic("admin", "admin password"));
  ASSERT_TRUE(std::holds_alternative<OperatorAuthenticated>(ok));
  EXPECT_EQ(std::get<OperatorAuthenticated>(ok).user_id, admin);
  EXPECT_TRUE(std::holds_alternative<OperatorNotAuthenticated>(f.control(basic("gone", "gone password"))));
  EXPECT_TRUE(std::holds_alternative<OperatorNotAuthenticated>(f.control(std::nullopt)));

  AvailabilityIdentityStore store(f.state);
  EXPECT_TRUE(store.authorize_operator(admin, false));
  EXPECT_TRUE(store.authorize_operator(admin, true));
  EXPECT_FALSE(store.authorize_operator(ops, false));
  EXPECT_FALSE(store.authorize_operator(ops, true));
  EXPECT_FALSE(store.authorize_operator("usr_00000000000000000000000000000000", false));
}

TEST(AvailabilityBridge, AFullDerivationCapacityIsUnavailableNotWrong) {
  Fixture f;
  f.grant(f.add_user("admin", "admin password"), meta::GrantRole::kAdministrator);
  std::vector<users::DerivationTicket> held;
  for (std::size_t i = 0; i < users::kPasswordDerivationCapacity; ++i) held.push_back(*f.auth->admit_password_derivation());
  EXPECT_EQ(f.view(basic("admin", "admin password")), AvailabilityViewAccess::kUnavailable);
  EXPECT_EQ(f.view(basic("admin", "wrong")), AvailabilityViewAccess::kUnavailable);
  EXPECT_TRUE(std::holds_alternative<OperatorIdentityUnavailable>(f.control(basic("admin", "admin password"))));
}

TEST(AvailabilityBridge, LocalFrontierIsTheSerialWithTheAuthorityEpoch) {
  Fixture standalone;
  const std::uint64_t serial = *standalone.store.current_serial();
  auto frontier = standalone.run(LocalFrontierSource(standalone.state).read_local_frontier("pypi/internal/widget"));
  EXPECT_EQ(frontier, (LocalFrontier{0, serial}));

  auto context = std::make_shared<state::DistributedContext>();
  context->ownership = std::make_shared<EpochReader>();
  Fixture distributed(context);
  auto known = distributed.run(LocalFrontierSource(distributed.state).read_local_frontier("pypi/internal/widget"));
  EXPECT_EQ(known, (LocalFrontier{7, *distributed.store.current_serial()}));
  auto unknown = distributed.run(LocalFrontierSource(distributed.state).read_local_frontier("pypi/other"));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->epoch, 0u);
}

}  // namespace
}  // namespace didiz::driver::availability
