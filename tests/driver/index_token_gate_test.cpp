#include "driver/auth/index_token_gate.hpp"

#include <gtest/gtest.h>

#include "core/text/base64.hpp"
#include "identity/credentials.hpp"

namespace didiz::driver::auth {
namespace {

using identity::AclAction;

class BasicCheck : public state::CredentialCheck {
 public:
  bool accepts(std::string_view v) const override { return identity::parse_basic_credentials(v).has_value(); }
};

std::string basic(std::string_view user, std::string_view password) {
  std::string raw = std::string(user) + ":" + std::string(password);
  return "Basic " + core::text::base64_standard_encode(raw);
}

TEST(IndexTokenGate, DecidesOnlyForTheIndexsOwnTokensOverEverything) {
  state::ServiceRegistrar registrar;
  registrar.register_service(state::ServiceKind::kCredentialChecks, "pypi", std::make_shared<BasicCheck>());
  state::ServingCore core;
  core.clock = [] { return std::int64_t{1000}; };
  core.index_tokens["internal"] = {
      identity::ConfiguredToken{"ci", "ci-secret", std::nullopt, {identity::Grant{{"*"}, {AclAction::kWrite}}}},
      identity::ConfiguredToken{"narrow", "narrow-secret", std::nullopt,
                                {identity::Grant{{"team-*"}, {AclAction::kWrite}}}},
      identity::ConfiguredToken{"old", "old-secret", 1000, {identity::Grant{{"*"}, {AclAction::kRead}}}},
  };
  state::AppState app({"pypi"}, std::move(registrar), std::move(core));
  config::resolve::ResolvedIndex internal;
  internal.name = "internal";
  internal.ecosystem = "pypi";
  config::resolve::ResolvedIndex image;
  image.name = "internal";
  image.ecosystem = "oci";

  struct Case {
    const config::resolve::ResolvedIndex* index;
    std::optional<std::string> header;
    AclAction action;
    IndexTokenDecision decision;
  };
  const Case cases[] = {
      {&internal, basic("x", "ci-secret"), AclAction::kWrite, IndexTokenDecision::kAllowed},
      {&internal, basic("x", "ci-secret"), AclAction::kRead, IndexTokenDecision::kDenied},
      {&internal, basic("x", "narrow-secret"), AclAction::kWrite, IndexTokenDecision::kDenied},
      {&internal, basic("x", "old-secret"), AclAction::kRead, IndexTokenDecision::kNoDecision},  // expired
      {&internal, basic("x", "unknown"), AclAction::kRead, IndexTokenDecision::kNoDecision},
      {&internal, std::nullopt, AclAction::kRead, IndexTokenDecision::kNoDecision},
      {&internal, "Bearer abc", AclAction::kRead, IndexTokenDecision::kNoDecision},
      {&image, basic("x", "ci-secret"), AclAction::kWrite, IndexTokenDecision::kNoDecision},  // no check for oci
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> header;
    if (c.header) header = *c.header;
    EXPECT_EQ(authorize_index_token(app, *c.index, header, c.action), c.decision) << c.header.value_or("none");
  }
  state::AppState bare{state::ServingCore{}};
  EXPECT_EQ(authorize_index_token(bare, internal, basic("x", "ci-secret"), AclAction::kWrite),
            IndexTokenDecision::kNoDecision);
}

}  // namespace
}  // namespace didiz::driver::auth
