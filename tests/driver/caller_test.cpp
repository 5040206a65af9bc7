#include "driver/auth/caller.hpp"

#include <gtest/gtest.h>

#include "core/text/base64.hpp"
#include "driver/auth/role_authorization.hpp"
#include "storage/meta/records/users.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::driver::auth {
namespace {

namespace meta = storage::meta;

struct Fixture {
  meta::test_support::TempDir dir;
  meta::MetaStore store = *meta::MetaStore::open(dir.db());
  state::ServingCore core;
  identity::SessionSealer sealer = identity::SessionSealer::derive_payload_keys("session key material");

  Fixture() {
    core.meta = store;
    core.clock = [] { return std::int64_t{2'000'000'000}; };
    core.session_sealer = std::make_shared<const state::SessionSealerHolder>(sealer);
  }

  identity::ServerUser add_user(std::string_view name) {
    auto txn = store.begin_write();
    auto user_name = *identity::canonical_user_name(name);
    auto user = meta::create_server_user_in_txn(*txn, user_name, std::nullopt, meta::user_change::Created{user_name.display});
    EXPECT_TRUE(txn->commit());
    return *user;
  }
  void grant(const identity::ServerUser& u, meta::GrantRole role, meta::GrantScope scope) {
    auto r = meta::grant_role(store, meta::RoleGrant{u.id, role, std::move(scope)}, "usr_admin", 1);
    ASSERT_TRUE(r);
  }
  core::http::HeaderMap cookie_of(const identity::ServerUser& u, std::int64_t exp, std::string extra = {}) {
    core::http::HeaderMap h;
    h.append("cookie", "theme=dark; didiz_session=" + identity::seal_session_envelope(sealer, u, exp) + extra);
    return h;
  }
};

TEST(CallerIdentification, SessionCookies) {
  Fixture f;
  const auto alice = f.add_user("alice");
  f.grant(alice, meta::GrantRole::kOperator, meta::ServerScope{});
  const std::int64_t now = 2'000'000'000;

  auto principal = resolve_session_user(f.core, f.cookie_of(alice, now + 60));
  ASSERT_TRUE(std::holds_alternative<SessionCaller>(principal));
  EXPECT_EQ(std::get<SessionCaller>(principal).user.id, alice.id);
  EXPECT_EQ(std::get<SessionCaller>(principal).grants.size(), 1u);

  EXPECT_FALSE(read_session_cookie(f.core, f.cookie_of(alice, now)));  // expires this second
  EXPECT_FALSE(read_session_cookie(f.core, f.cookie_of(alice, now + 60, "=")));  // padded: refused
  // A second cookie header is never read.
  core::http::HeaderMap second;
  second.append("cookie", "theme=dark");
  second.append("cookie", "didiz_session=" + identity::seal_session_envelope(f.sealer, alice, now + 60));
  EXPECT_FALSE(read_session_cookie(f.core, second));
  // A raised session epoch ends the session.
  identity::ServerUser stale = alice;
  stale.session_epoch = alice.session_epoch + 1;
  EXPECT_FALSE(read_session_cookie(f.core, f.cookie_of(stale, now + 60)));
  // A user that does not exist.
  identity::ServerUser ghost = alice;
  ghost.id = "usr_" + std::string(32, '0');
  EXPECT_FALSE(read_session_cookie(f.core, f.cookie_of(ghost, now + 60)));

  // A bad Authorization header never falls back to the session.
  auto with_header = f.cookie_of(alice, now + 60);
  with_header.append("authorization", "Bearer forged");
  auto anonymous = resolve_session_user(f.core, with_header);
  ASSERT_TRUE(std::holds_alternative<AnonymousCaller>(anonymous));
  EXPECT_EQ(std::get<AnonymousCaller>(anonymous).now_unix, now);
  EXPECT_TRUE(std::holds_alternative<AnonymousCaller>(bearer_grant_claims(f.core, f.cookie_of(alice, now + 60))));

  core::http::HeaderMap basic;
  basic.append("authorization", "Basic " + core::text::base64_standard_encode("alice:pw"));
  auto b = resolve_session_user(f.core, basic);
  ASSERT_TRUE(std::holds_alternative<BasicCaller>(b));
  EXPECT_EQ(std::get<BasicCaller>(b).password, "pw");
}

TEST(RoleAuthorization, GrantsByRoleAndScope) {
  Fixture f;
  const auto reader = f.add_user("reader");
  const auto op = f.add_user("op");
  const auto admin = f.add_user("admin");
  const auto nobody = f.add_user("nobody");
  f.grant(reader, meta::GrantRole::kRepositoryReader, meta::RepositoryScope{"a"});
  f.grant(op, meta::GrantRole::kOperator, meta::ServerScope{});
  f.grant(admin, meta::GrantRole::kAdministrator, meta::RepositoryScope{"a"});
  f.grant(nobody, meta::GrantRole::kAdministrator, meta::ServerScope{});

  struct Case {
    const identity::ServerUser* user;
    Permission p;
    std::optional<std::string_view> repo;
    RoleDecision d;
  };
  const Case cases[] = {
      {&reader, Permission::kRepositoryRead, "a", RoleDecision::kAllowed},
      {&reader, Permission::kRepositoryRead, "b", RoleDecision::kNoGrant},
      {&reader, Permission::kRepositoryRead, "A", RoleDecision::kNoGrant},
      {&op, Permission::kOperatorRead, std::nullopt, RoleDecision::kAllowed},
      {&op, Permission::kAdministrationRead, std::nullopt, RoleDecision::kNoGrant},
      {&admin, Permission::kAdministrationRead, std::nullopt, RoleDecision::kNoGrant},
      {&admin, Permission::kRepositoryDelete, "a", RoleDecision::kAllowed},
      {&nobody, Permission::kRepositoryRead, std::nullopt, RoleDecision::kNoGrant},  // needs a repository
      {&nobody, Permission::kAnalyticsRead, "a", RoleDecision::kNoGrant},           // takes none
      {&nobody, Permission::kAdministrationWrite, std::nullopt, RoleDecision::kAllowed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(authorize_role(f.store, c.user->id, c.p, c.repo), c.d)
        << c.user->name.display << " " << permission_name(c.p) << " " << c.repo.value_or("-");
  }
}

}  // namespace
}  // namespace didiz::driver::auth
