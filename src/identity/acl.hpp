#pragma once
// Access-control grants and their evaluation.
//
// A Grant names resource patterns and the actions it allows on resources that
// match them. Grants arrive inside an index's configured access tokens (Basic
// credentials whose password is the token secret) and inside the system's own
// signed grant tokens. Resource patterns are byte strings in which '*' stands
// for any run of bytes, '/' and the empty run included; every other byte,
// '?' too, stands for itself, case-sensitively, with no escape.
//
// Everything here is pure computation over the values handed in (the two
// token-policy evaluations also read the system clock).
//
// Thread-safety: value types and pure functions; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace didiz::identity {

// What a grant can allow, in set order. The wire names are "read", "write" and
// "delete", exact and case-sensitive.
enum class AclAction : std::uint8_t { kRead, kWrite, kDelete };
using GrantAction = AclAction;

inline constexpr AclAction kAllAclActions[] = {AclAction::kRead, AclAction::kWrite, AclAction::kDelete};

std::string_view to_string(AclAction action);
std::optional<AclAction> parse_acl_action(std::string_view text);

// A set of actions; iterates (and is written) in the order read, write, delete.
class AclActionSet {
 public:
  AclActionSet() = default;
  AclActionSet(std::initializer_list<AclAction> actions) {
    for (AclAction a : actions) insert(a);
  }
  void insert(AclAction a) { bits_ |= bit(a); }
  bool contains(AclAction a) const { return (bits_ & bit(a)) != 0; }
  bool empty() const { return bits_ == 0; }
  std::vector<AclAction> to_vector() const;
  friend bool operator==(const AclActionSet&, const AclActionSet&) = default;

 private:
  static std::uint8_t bit(AclAction a) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(a)); }
  std::uint8_t bits_ = 0;
};

struct Grant {
  std::vector<std::string> resources;  // patterns, in the order given, repeats kept
  AclActionSet actions;
  friend bool operator==(const Grant&, const Grant&) = default;
};

// What one access question asks about.
struct AnyResource {};
struct ResourceName {
  std::string name;  // covered by a pattern that matches the whole name
};
struct ExactResource {
  std::string text;  // covered only by a resource text equal to it ('*' is plain)
};
using ResourceSelector = std::variant<AnyResource, ResourceName, ExactResource>;

enum class AccessDecision : std::uint8_t {
  kAllowed,
  kNotGranted,           // a credential (or a grant list) was given, no grant covers the request
  kCredentialsRequired,  // no token matched, but an unexpired token would grant the action
  kNotOffered,           // no token matched and no unexpired token grants the action at all
};

// ---- resource patterns ----

// True when `pattern` matches the whole of `name`.
bool grant_resource_matches(std::string_view pattern, std::string_view name);
// True when some name beginning with `prefix` could match `pattern`.
bool resource_pattern_admits_prefix(std::string_view pattern, std::string_view prefix);
// The patterns that the rest of a name after `prefix` must match for the whole
// name to match `pattern`: one tail of `pattern` per position alive after the
// prefix, in increasing position order. Empty when the prefix is not admitted.
std::vector<std::string_view> residual_patterns(std::string_view pattern, std::string_view prefix);

// kAllowed when some grant lists the action and covers the selector; otherwise
// (and for an empty list) kNotGranted.
AccessDecision grants_allow(const std::vector<Grant>& grants, const ResourceSelector& selector, AclAction action);

// ---- configured index tokens ----

struct ConfiguredToken {
  std::string name;                    // unique among the index's tokens
  std::string secret;                  // the Basic password that presents it; never empty
  std::optional<std::int64_t> expires_at;  // Unix second from which it is dead
  std::vector<Grant> grants;
};

struct IndexAccessPolicy {
  std::vector<ConfiguredToken> tokens;  // configuration order: the first match wins
  bool anonymous_read = false;
};

struct PresentedCredential {
  std::string user_name;  // takes no part in matching
  std::string secret;
};

struct TokenMatch {
  std::optional<std::string> token_name;  // the matching token's name
  std::optional<std::string> user_name;   // the presented user name; absent without a credential
  friend bool operator==(const TokenMatch&, const TokenMatch&) = default;
};

// The first unexpired token (expires_at strictly after `now`) whose secret equals
// the presented one, compared in constant time after a plain length test.
TokenMatch match_configured_token(const std::vector<ConfiguredToken>& tokens,
                                  const std::optional<PresentedCredential>& credential, std::int64_t now);

// The decision for one action on one resource. Reads on an anonymous_read index
// are always allowed; without a matched token the answer tells whether an
// unexpired token would grant the action; with one, its grants decide.
AccessDecision token_grants_allow(const TokenMatch& matched, const IndexAccessPolicy& policy,
                                  const ResourceSelector& selector, AclAction action);
AccessDecision token_grants_allow(const TokenMatch& matched, const IndexAccessPolicy& policy,
                                  const ResourceSelector& selector, AclAction action, std::int64_t now);

// As token_grants_allow, for the action over every resource of the index: the
// matched token needs a grant that lists the action and holds the resource text
// "*" exactly.
AccessDecision token_grants_all_resources(const TokenMatch& matched, const IndexAccessPolicy& policy,
                                          AclAction action);
AccessDecision token_grants_all_resources(const TokenMatch& matched, const IndexAccessPolicy& policy,
                                          AclAction action, std::int64_t now);

}  // namespace didiz::identity
