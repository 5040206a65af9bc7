#include "identity/acl.hpp"

#include <algorithm>
#include <chrono>

#include "core/env/clock.hpp"
#include "core/text/constant_time.hpp"

namespace didiz::identity {
namespace {

// The pattern positions (0..pattern size) alive after running the pattern over
// `text`: a Thompson-style simulation, linear in pattern times text, with no
// backtracking however many stars the pattern holds.
std::vector<std::uint8_t> alive_positions(std::string_view pattern, std::string_view text) {
  const std::size_t n = pattern.size();
  std::vector<std::uint8_t> current(n + 1, 0);
  std::vector<std::uint8_t> next(n + 1, 0);
  auto close = [&](std::vector<std::uint8_t>& set) {
    for (std::size_t i = 0; i < n; ++i) {
      if (set[i] && pattern[i] == '*') set[i + 1] = 1;
    }
  };
  current[0] = 1;
  close(current);
  for (char b : text) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (!current[i]) continue;
      if (pattern[i] == '*') {
        next[i] = 1;
        any = true;
      } else if (pattern[i] == b) {
        next[i + 1] = 1;
        any = true;
      }
    }
    close(next);
    current.swap(next);
    if (!any) break;  // nothing can revive an empty set
  }
  return current;
}

bool only_stars_from(std::string_view pattern, std::size_t pos) {
  return pattern.find_first_not_of('*', pos) == std::string_view::npos;
}

bool covers(const Grant& grant, const ResourceSelector& selector) {
  if (std::holds_alternative<AnyResource>(selector)) return true;
  if (const auto* name = std::get_if<ResourceName>(&selector)) {
    for (const auto& pattern : grant.resources) {
      if (grant_resource_matches(pattern, name->name)) return true;
    }
    return false;
  }
  const auto& exact = std::get<ExactResource>(selector);
  for (const auto& resource : grant.resources) {
    if (resource == exact.text) return true;
  }
  return false;
}

bool token_offers(const ConfiguredToken& token, AclAction action) {
  for (const auto& grant : token.grants) {
    if (grant.actions.contains(action)) return true;
  }
  return false;
}

std::int64_t system_now() { return std::max<std::int64_t>(0, core::env::system_clock()->unix_seconds()); }

// The steps both token-policy evaluations share; `decide` judges the matched token.
template <class Decide>
AccessDecision evaluate_token_policy(const TokenMatch& matched, const IndexAccessPolicy& policy, AclAction action,
                                     std::int64_t now, Decide decide) {
  if (action == AclAction::kRead && policy.anonymous_read) return AccessDecision::kAllowed;
  if (!matched.token_name) {
    for (const auto& token : policy.tokens) {
      bool alive = !token.expires_at || *token.expires_at > now;
      if (alive && token_offers(token, action)) return AccessDecision::kCredentialsRequired;
    }
    return AccessDecision::kNotOffered;
  }
  for (const auto& token : policy.tokens) {
    // Expiry was judged when the credential was matched.
    if (token.name == *matched.token_name) return decide(token);
  }
  return AccessDecision::kNotGranted;
}

}  // namespace

std::string_view to_string(AclAction action) {
  switch (action) {
    case AclAction::kRead: return "read";
    case AclAction::kWrite: return "write";
    case AclAction::kDelete: return "delete";
  }
  return "read";
}

std::optional<AclAction> parse_acl_action(std::string_view text) {
  for (AclAction a : kAllAclActions) {
    if (to_string(a) == text) return a;
  }
  return std::nullopt;
}

std::vector<AclAction> AclActionSet::to_vector() const {
  std::vector<AclAction> out;
  for (AclAction a : kAllAclActions) {
    if (contains(a)) out.push_back(a);
  }
  return out;
}

bool grant_resource_matches(std::string_view pattern, std::string_view name) {
  auto alive = alive_positions(pattern, name);
  for (std::size_t p = 0; p < alive.size(); ++p) {
    if (alive[p] && only_stars_from(pattern, p)) return true;
  }
  return false;
}

bool resource_pattern_admits_prefix(std::string_view pattern, std::string_view prefix) {
  auto alive = alive_positions(pattern, prefix);
  return std::find(alive.begin(), alive.end(), 1) != alive.end();
}

std::vector<std::string_view> residual_patterns(std::string_view pattern, std::string_view prefix) {
  auto alive = alive_positions(pattern, prefix);
  std::vector<std::string_view> out;
  for (std::size_t p = 0; p < alive.size(); ++p) {
    if (alive[p]) out.push_back(pattern.substr(p));
  }
  return out;
}

AccessDecision grants_allow(const std::vector<Grant>& grants, const ResourceSelector& selector, AclAction action) {
  for (const auto& grant : grants) {
    if (grant.actions.contains(action) && covers(grant, selector)) return AccessDecision::kAllowed;
  }
  return AccessDecision::kNotGranted;
}

TokenMatch match_configured_token(const std::vector<ConfiguredToken>& tokens,
                                  const std::optional<PresentedCredential>& credential, std::int64_t now) {
  if (!credential) return {};
  TokenMatch match;
  match.user_name = credential->user_name;
  for (const auto& token : tokens) {
    if (token.expires_at && now >= *token.expires_at) continue;
    if (core::text::constant_time_equals(token.secret, credential->secret)) {
      match.token_name = token.name;
      break;
    }
  }
  return match;
}

AccessDecision token_grants_allow(const TokenMatch& matched, const IndexAccessPolicy& policy,
                                  const ResourceSelector& selector, AclAction action, std::int64_t now) {
  return evaluate_token_policy(matched, policy, action, now, [&](const ConfiguredToken& token) {
    return grants_allow(token.grants, selector, action);
  });
}

AccessDecision token_grants_allow(const TokenMatch& matched, const IndexAccessPolicy& policy,
                                  const ResourceSelector& selector, AclAction action) {
  return token_grants_allow(matched, policy, selector, action, system_now());
}

AccessDecision token_grants_all_resources(const TokenMatch& matched, const IndexAccessPolicy& policy,
                                          AclAction action, std::int64_t now) {
  return evaluate_token_policy(matched, policy, action, now, [&](const ConfiguredToken& token) {
    for (const auto& grant : token.grants) {
      if (!grant.actions.contains(action)) continue;
      for (const auto& resource : grant.resources) {
        if (resource == "*") return AccessDecision::kAllowed;
      }
    }
    return AccessDecision::kNotGranted;
  });
}

AccessDecision token_grants_all_resources(const TokenMatch& matched, const IndexAccessPolicy& policy,
                                          AclAction action) {
  return token_grants_all_resources(matched, policy, action, system_now());
}

}  // namespace didiz::identity
