#include "identity/acl.hpp"

#include <gtest/gtest.h>

namespace didiz::identity {
namespace {

TEST(ResourcePattern, Matches) {
  struct Case {
    std::string pattern, name;
    bool matches;
  } cases[] = {
      {"*", "", true},          {"*", "anything/at/all", true}, {"**", "", true},        {"**", "x/y", true},
      {"pkg*", "pkg", true},    {"pkg*", "pkg-a", true},        {"pkg*", "pkg/x/y", true}, {"pkg*", "Pkg", false},
      {"pkg*", "xpkg", false},  {"a*b", "ab", true},            {"a*b", "a/b/b", true},  {"a*b", "a/bc", false},
      {"", "", true},           {"", "a", false},               {"a?c", "abc", false},   {"a?c", "a?c", true},
      {"*a*a*a*a*a*b", std::string(64, 'a'), false},            {"*/*", "team/app", true}, {"*/*", "team", false},
      {"team/app", "team/app", true}, {"team/app", "team/apps", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(grant_resource_matches(c.pattern, c.name), c.matches) << c.pattern << " ~ " << c.name;
  }
}

TEST(ResourcePattern, PrefixAdmissionAndResiduals) {
  EXPECT_TRUE(resource_pattern_admits_prefix("team/*", "team/"));
  EXPECT_TRUE(resource_pattern_admits_prefix("team/app", "tea"));
  EXPECT_FALSE(resource_pattern_admits_prefix("team/app", "other/"));
  EXPECT_TRUE(resource_pattern_admits_prefix("", ""));
  EXPECT_FALSE(resource_pattern_admits_prefix("", "a"));
  EXPECT_TRUE(resource_pattern_admits_prefix("a*", "abcdef"));

  EXPECT_EQ(residual_patterns("team/app", "tea"), (std::vector<std::string_view>{"m/app"}));
  EXPECT_EQ(residual_patterns("a*b*", "ab"), (std::vector<std::string_view>{"*b*", "b*", "*", ""}));
  EXPECT_TRUE(residual_patterns("x*", "y").empty());
}

Grant grant(std::vector<std::string> resources, AclActionSet actions) { return Grant{std::move(resources), actions}; }

TEST(GrantsAllow, SelectorsAndActions) {
  const std::vector<Grant> grants = {
      grant({"pkg*"}, {AclAction::kRead}),
      grant({}, {AclAction::kWrite}),
      grant({"*", "catalog"}, {AclAction::kDelete}),
  };
  struct Case {
    ResourceSelector selector;
    AclAction action;
    AccessDecision expected;
  } cases[] = {
      {ResourceName{"pkg-a"}, AclAction::kRead, AccessDecision::kAllowed},
      {ResourceName{"other"}, AclAction::kRead, AccessDecision::kNotGranted},
      {AnyResource{}, AclAction::kRead, AccessDecision::kAllowed},
      // An empty resource list covers only the question about no resource.
      {AnyResource{}, AclAction::kWrite, AccessDecision::kAllowed},
      {ResourceName{"pkg-a"}, AclAction::kWrite, AccessDecision::kNotGranted},
      {ExactResource{"catalog"}, AclAction::kDelete, AccessDecision::kAllowed},
      {ExactResource{"*"}, AclAction::kDelete, AccessDecision::kAllowed},
      {ExactResource{"pkg*"}, AclAction::kRead, AccessDecision::kAllowed},
      {ExactResource{"pkg-a"}, AclAction::kRead, AccessDecision::kNotGranted},
      {ExactResource{"*"}, AclAction::kRead, AccessDecision::kNotGranted},
      {ResourceName{"*"}, AclAction::kDelete, AccessDecision::kAllowed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(grants_allow(grants, c.selector, c.action), c.expected)
        << c.selector.index() << " " << to_string(c.action);
  }
  EXPECT_EQ(grants_allow({}, AnyResource{}, AclAction::kRead), AccessDecision::kNotGranted);
}

TEST(ConfiguredTokens, MatchingAndExpiry) {
  const std::vector<ConfiguredToken> tokens = {
      {"old", "s3cret", 1000, {}},
      {"first", "shared", std::nullopt, {}},
      {"second", "shared", std::nullopt, {}},
      {"late", "s3cret", std::nullopt, {}},
  };
  auto match = [&](std::string secret, std::int64_t now) {
    return match_configured_token(tokens, PresentedCredential{"ci", std::move(secret)}, now);
  };
  EXPECT_EQ(match("s3cret", 999), (TokenMatch{"old", "ci"}));
  EXPECT_EQ(match("s3cret", 1000), (TokenMatch{"late", "ci"}));  // expiry second itself is dead
  EXPECT_EQ(match("shared", 0), (TokenMatch{"first", "ci"}));     // configuration order wins
  EXPECT_EQ(match("s3cre", 0), (TokenMatch{std::nullopt, "ci"}));
  EXPECT_EQ(match("", 0), (TokenMatch{std::nullopt, "ci"}));
  EXPECT_EQ(match_configured_token(tokens, std::nullopt, 0), (TokenMatch{}));
}

TEST(ConfiguredTokens, PolicyDecisions) {
  IndexAccessPolicy policy;
  policy.tokens = {
      {"uploader", "u", std::nullopt, {grant({"pkg*"}, {AclAction::kWrite})}},
      {"expired-deleter", "d", 1000, {grant({"*"}, {AclAction::kDelete})}},
      {"admin", "a", std::nullopt, {grant({"a*", "*"}, {AclAction::kWrite, AclAction::kDelete})}},
  };
  const TokenMatch none{std::nullopt, std::nullopt};
  const TokenMatch unknown{std::nullopt, "ci"};
  const TokenMatch uploader{"uploader", "ci"};
  const TokenMatch admin{"admin", "ci"};
  const TokenMatch vanished{"gone", "ci"};
  const ResourceSelector pkg = ResourceName{"pkg-a"};
  struct Case {
    const TokenMatch* match;
    AclAction action;
    bool anonymous_read;
    AccessDecision expected;
  } cases[] = {
      {&none, AclAction::kWrite, false, AccessDecision::kCredentialsRequired},
      {&unknown, AclAction::kWrite, false, AccessDecision::kCredentialsRequired},
      {&none, AclAction::kRead, false, AccessDecision::kNotOffered},
      {&none, AclAction::kRead, true, AccessDecision::kAllowed},
      {&unknown, AclAction::kRead, true, AccessDecision::kAllowed},
      {&uploader, AclAction::kWrite, false, AccessDecision::kAllowed},
      {&uploader, AclAction::kDelete, false, AccessDecision::kNotGranted},
      {&uploader, AclAction::kWrite, true, AccessDecision::kAllowed},
      {&vanished, AclAction::kWrite, false, AccessDecision::kNotGranted},
  };
  for (const auto& c : cases) {
    policy.anonymous_read = c.anonymous_read;
    EXPECT_EQ(token_grants_allow(*c.match, policy, pkg, c.action, 500), c.expected)
        << (c.match->token_name ? *c.match->token_name : "-") << " " << to_string(c.action);
  }
  policy.anonymous_read = false;
  // The expired deleter no longer counts for a challenge once its second has come;
  // admin still offers delete, so the answer stays a challenge.
  EXPECT_EQ(token_grants_allow(none, policy, pkg, AclAction::kDelete, 1000), AccessDecision::kCredentialsRequired);
  policy.tokens.pop_back();
  EXPECT_EQ(token_grants_allow(none, policy, pkg, AclAction::kDelete, 999), AccessDecision::kCredentialsRequired);
  EXPECT_EQ(token_grants_allow(none, policy, pkg, AclAction::kDelete, 1000), AccessDecision::kNotOffered);
  EXPECT_EQ(token_grants_allow(none, IndexAccessPolicy{}, AnyResource{}, AclAction::kRead, 0),
            AccessDecision::kNotOffered);
}

TEST(ConfiguredTokens, AllResourcesNeedsTheSingleStar) {
  IndexAccessPolicy policy;
  policy.tokens = {
      {"narrow", "n", std::nullopt, {grant({"pkg*"}, {AclAction::kWrite})}},
      {"double", "d", std::nullopt, {grant({"**"}, {AclAction::kWrite})}},
      {"wide", "w", std::nullopt, {grant({"pkg*", "*"}, {AclAction::kWrite})}},
      {"reader", "r", std::nullopt, {grant({"*"}, {AclAction::kRead})}},
  };
  auto decide = [&](const char* name, AclAction action) {
    return token_grants_all_resources(TokenMatch{name, "u"}, policy, action, 0);
  };
  EXPECT_EQ(decide("narrow", AclAction::kWrite), AccessDecision::kNotGranted);
  EXPECT_EQ(decide("double", AclAction::kWrite), AccessDecision::kNotGranted);
  EXPECT_EQ(decide("wide", AclAction::kWrite), AccessDecision::kAllowed);
  EXPECT_EQ(decide("reader", AclAction::kWrite), AccessDecision::kNotGranted);
  EXPECT_EQ(decide("reader", AclAction::kRead), AccessDecision::kAllowed);
  EXPECT_EQ(token_grants_all_resources(TokenMatch{}, policy, AclAction::kWrite, 0),
            AccessDecision::kCredentialsRequired);
  EXPECT_EQ(token_grants_all_resources(TokenMatch{}, policy, AclAction::kDelete, 0), AccessDecision::kNotOffered);
}

}  // namespace
}  // namespace didiz::identity
