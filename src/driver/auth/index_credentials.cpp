#include "driver/auth/index_credentials.hpp"

#include <algorithm>

#include "driver/auth/role_authorization.hpp"

namespace didiz::driver::auth {
namespace {

namespace meta = storage::meta;
namespace m = credential_match;

const std::vector<identity::ConfiguredToken>& tokens_of(const IndexCredentialView& index) {
  static const std::vector<identity::ConfiguredToken> kNone;
  return index.tokens ? *index.tokens : kNone;
}

IndexCredentialMatch match_token(const IndexCredentialView& index, const std::optional<identity::PresentedCredential>& presented,
                                 std::int64_t now) {
  // Expired tokens are skipped; the user name plays no part.
  auto matched = identity::match_configured_token(tokens_of(index), presented, now);
  if (!matched.token_name) return m::NoToken{};
  return m::Token{std::move(*matched.token_name)};
}

bool grants_index_read(const std::vector<meta::RoleGrant>& grants, std::string_view index_name) {
  return std::any_of(grants.begin(), grants.end(), [&](const meta::RoleGrant& g) {
    if (!role_grants(g.role, Permission::kRepositoryRead)) return false;
    if (std::holds_alternative<meta::ServerScope>(g.scope)) return true;
    return std::get<meta::RepositoryScope>(g.scope).name == index_name;
  });
}

void add_token_patterns(const IndexCredentialView& index, std::string_view token_name, std::vector<VisibleResource>& out) {
  const auto& tokens = tokens_of(index);
  auto token = std::find_if(tokens.begin(), tokens.end(), [&](const auto& t) { return t.name == token_name; });
  if (token == tokens.end()) return;
  for (const identity::Grant& grant : token->grants) {
    if (!grant.actions.contains(identity::AclAction::kRead)) continue;
    for (const std::string& pattern : grant.resources) out.push_back({std::string(index.route), pattern});
  }
}

// Bearer grant patterns name "<route>/<resource>": what remains of each after
// the index's prefix is a pattern relative to the index.
void add_grant_patterns(const IndexCredentialView& index, const std::vector<identity::Grant>& grants,
                        std::vector<VisibleResource>& out) {
  const std::string prefix = index.route.empty() ? std::string() : std::string(index.route) + "/";
  for (const identity::Grant& grant : grants) {
    if (!grant.actions.contains(identity::AclAction::kRead)) continue;
    for (const std::string& pattern : grant.resources) {
      for (std::string_view tail : identity::residual_patterns(pattern, prefix)) {
        out.push_back({std::string(index.route), std::string(tail)});
      }
    }
  }
}

}  // namespace

IndexCredentialMatch match_index_credentials(const RequestPrincipal& caller, const IndexCredentialView& index) {
  if (index.anonymous_read) return m::Open{};
  return std::visit(
      [&](const auto& c) -> IndexCredentialMatch {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, AnonymousCaller>) {
          return match_token(index, std::nullopt, c.now_unix);
        } else if constexpr (std::is_same_v<T, BasicCaller>) {
          return match_token(index, identity::PresentedCredential{c.user, c.password}, c.now_unix);
        } else if constexpr (std::is_same_v<T, BearerGrantCaller>) {
          return m::Grants{c.grants};
        } else {
          return m::SessionRead{grants_index_read(c.grants, index.name)};
        }
      },
      caller);
}

std::vector<VisibleResource> search_visibility_for_caller(const RequestPrincipal& caller,
                                                          const std::vector<IndexCredentialView>& indexes) {
  std::vector<VisibleResource> out;
  for (const IndexCredentialView& index : indexes) {
    IndexCredentialMatch matched = match_index_credentials(caller, index);
    if (std::holds_alternative<m::Open>(matched)) {
      out.push_back({std::string(index.route), "*"});
    } else if (const auto* session = std::get_if<m::SessionRead>(&matched)) {
      if (session->read) out.push_back({std::string(index.route), "*"});
    } else if (const auto* token = std::get_if<m::Token>(&matched)) {
      add_token_patterns(index, token->name, out);
    } else if (const auto* bearer = std::get_if<m::Grants>(&matched)) {
      add_grant_patterns(index, bearer->grants, out);
    }
  }
  return out;
}

}  // namespace didiz::driver::auth
