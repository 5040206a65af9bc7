#include "driver/auth/index_token_gate.hpp"

#include <algorithm>

#include "identity/credentials.hpp"

namespace didiz::driver::auth {

IndexTokenDecision authorize_index_token(const state::AppState& state, const config::resolve::ResolvedIndex& index,
                                         std::optional<std::string_view> authorization, identity::AclAction action) {
  const auto& checks = state.services(state::ServiceKind::kCredentialChecks);
  if (checks.empty()) return IndexTokenDecision::kNoDecision;
  auto it = checks.find(index.ecosystem);
  if (it == checks.end()) return IndexTokenDecision::kNoDecision;
  auto check = std::dynamic_pointer_cast<const state::CredentialCheck>(it->second);
  if (!check || !authorization || !check->accepts(*authorization)) return IndexTokenDecision::kNoDecision;

  const state::ServingCore& core = *state.core();
  const std::int64_t now = core.now_unix();
  std::optional<identity::PresentedCredential> presented;
  if (auto basic = identity::parse_basic_credentials(*authorization)) {
    presented = identity::PresentedCredential{std::move(basic->user), std::move(basic->password)};
  }
  static const std::vector<identity::ConfiguredToken> kNone;
  auto tokens_it = core.index_tokens.find(index.name);
  const auto& tokens = tokens_it == core.index_tokens.end() ? kNone : tokens_it->second;
  const identity::TokenMatch matched = identity::match_configured_token(tokens, presented, now);
  if (!matched.token_name) return IndexTokenDecision::kNoDecision;

  auto token = std::find_if(tokens.begin(), tokens.end(), [&](const auto& t) { return t.name == *matched.token_name; });
  if (token == tokens.end()) return IndexTokenDecision::kDenied;
  for (const identity::Grant& grant : token->grants) {
    const bool everything = std::find(grant.resources.begin(), grant.resources.end(), "*") != grant.resources.end();
    if (grant.actions.contains(action) && everything) return IndexTokenDecision::kAllowed;
  }
  return IndexTokenDecision::kDenied;
}

}  // namespace didiz::driver::auth
