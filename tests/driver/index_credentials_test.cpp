#include "driver/auth/index_credentials.hpp"

#include <gtest/gtest.h>

namespace didiz::driver::auth {
namespace {

using identity::AclAction;
namespace m = credential_match;
namespace meta = storage::meta;

const std::vector<identity::ConfiguredToken> kTokens = {
    identity::ConfiguredToken{"reader", "read-secret", std::nullopt,
                              {identity::Grant{{"team-*", "tools"}, {AclAction::kRead}},
                               identity::Grant{{"uploads"}, {AclAction::kWrite}}}},
    identity::ConfiguredToken{"old", "old-secret", 1000, {identity::Grant{{"*"}, {AclAction::kRead}}}},
};

IndexCredentialView closed(std::string_view route = "r", std::string_view name = "internal") {
  return IndexCredentialView{name, route, false, &kTokens};
}

BearerGrantCaller bearer(std::vector<std::string> patterns, identity::AclActionSet actions = {AclAction::kRead}) {
  return BearerGrantCaller{{identity::Grant{std::move(patterns), actions}}};
}

SessionCaller session(meta::GrantRole role, meta::GrantScope scope) {
  SessionCaller c;
  c.user.id = "usr_1";
  c.grants.push_back(meta::RoleGrant{"usr_1", role, std::move(scope)});
  return c;
}

std::vector<VisibleResource> visible(const RequestPrincipal& caller, const IndexCredentialView& index) {
  return search_visibility_for_caller(caller, {index});
}

TEST(IndexCredentials, ClassifiesEachKindOfCaller) {
  auto token = match_index_credentials(BasicCaller{"anyone", "read-secret", 10}, closed());
  ASSERT_TRUE(std::holds_alternative<m::Token>(token));
  EXPECT_EQ(std::get<m::Token>(token).name, "reader");
  EXPECT_TRUE(std::holds_alternative<m::NoToken>(match_index_credentials(BasicCaller{"a", "wrong", 10}, closed())));
  EXPECT_TRUE(std::holds_alternative<m::NoToken>(match_index_credentials(AnonymousCaller{10}, closed())));
  // A token is dead from its expiry second on.
  EXPECT_TRUE(std::holds_alternative<m::Token>(match_index_credentials(BasicCaller{"a", "old-secret", 999}, closed())));
  EXPECT_TRUE(std::holds_alternative<m::NoToken>(match_index_credentials(BasicCaller{"a", "old-secret", 1000}, closed())));
  EXPECT_TRUE(std::holds_alternative<m::Grants>(match_index_credentials(bearer({"r/*"}), closed())));
  // Anonymous reads open the index to everyone.
  IndexCredentialView open = closed();
  open.anonymous_read = true;
  EXPECT_TRUE(std::holds_alternative<m::Open>(match_index_credentials(AnonymousCaller{10}, open)));
  EXPECT_TRUE(std::holds_alternative<m::Open>(match_index_credentials(bearer({}), open)));
}

TEST(IndexCredentials, SessionReadNeedsARoleWithRepositoryReadOnThatIndex) {
  struct Case {
    meta::GrantRole role;
    meta::GrantScope scope;
    bool read;
  } cases[] = {
      {meta::GrantRole::kAdministrator, meta::ServerScope{}, true},
      {meta::GrantRole::kRepositoryReader, meta::RepositoryScope{"internal"}, true},
      {meta::GrantRole::kRepositoryPublisher, meta::RepositoryScope{"internal"}, true},
      {meta::GrantRole::kRepositoryReader, meta::RepositoryScope{"internal-2"}, false},
      {meta::GrantRole::kRepositoryReader, meta::RepositoryScope{"Internal"}, false},
      {meta::GrantRole::kOperator, meta::ServerScope{}, false},
  };
  for (const auto& c : cases) {
    auto matched = match_index_credentials(session(c.role, c.scope), closed());
    ASSERT_TRUE(std::holds_alternative<m::SessionRead>(matched));
    EXPECT_EQ(std::get<m::SessionRead>(matched).read, c.read) << meta::to_string(c.role);
    EXPECT_EQ(visible(session(c.role, c.scope), closed()).size(), c.read ? 1u : 0u);
  }
}

TEST(IndexCredentials, BearerPatternsBecomeTheTailsAfterTheIndexRoute) {
  using V = std::vector<VisibleResource>;
  EXPECT_EQ(visible(bearer({"*"}), closed()), (V{{"r", "*"}, {"r", ""}}));
  EXPECT_EQ(visible(bearer({"r/x*"}), closed()), (V{{"r", "x*"}}));
  EXPECT_EQ(visible(bearer({"other/x*"}), closed()), V{});
  EXPECT_EQ(visible(bearer({"*/y"}), closed()), (V{{"r", "*/y"}, {"r", "/y"}, {"r", "y"}}));
  EXPECT_EQ(visible(bearer({"r/"}), closed()), (V{{"r", ""}}));
  // A route that is a prefix of another route's text does not reach into it.
  EXPECT_EQ(visible(bearer({"r2/a"}), closed()), V{});
  // An empty route leaves the patterns whole.
  EXPECT_EQ(visible(bearer({"a*"}), closed("")), (V{{"", "a*"}}));
  EXPECT_EQ(visible(bearer({"*"}, {AclAction::kWrite, AclAction::kDelete}), closed()), V{});
}

TEST(IndexCredentials, VisibilityKeepsIndexGrantAndPatternOrder) {
  IndexCredentialView open{"public", "pub", true, nullptr};
  IndexCredentialView team = closed("team", "internal");
  using V = std::vector<VisibleResource>;
  // Only the token's read grants count, each pattern as configured.
  EXPECT_EQ(search_visibility_for_caller(BasicCaller{"u", "read-secret", 10}, {open, team}),
            (V{{"pub", "*"}, {"team", "team-*"}, {"team", "tools"}}));
  EXPECT_EQ(search_visibility_for_caller(AnonymousCaller{10}, {team, open}), (V{{"pub", "*"}}));
  EXPECT_EQ(search_visibility_for_caller(bearer({"team/a", "pub/b", "team/c"}), {team, open}),
            (V{{"team", "a"}, {"team", "c"}, {"pub", "*"}}));
}

}  // namespace
}  // namespace didiz::driver::auth
