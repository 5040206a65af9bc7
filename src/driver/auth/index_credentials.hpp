#pragma once
// What a resolved caller holds for one index, and which resources of each
// index a caller may see in search results.
//
// An index decides for itself who may read it: it may allow anonymous reads,
// it has configured access tokens (Basic credentials whose password is a
// token's secret), and local users reach it through role grants. The
// container, Python and shadow paths build their decisions on
// match_index_credentials; the query and search endpoints limit their
// results with search_visibility_for_caller.
//
// Thread-safety: pure functions over their arguments; no store is read.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "driver/auth/caller.hpp"
#include "identity/acl.hpp"

namespace didiz::driver::auth {

// The parts of a configured index that decide access to it.
struct IndexCredentialView {
  std::string_view name;   // the name repository-scoped role grants carry
  std::string_view route;  // the index route
  bool anonymous_read = false;
  // The index's configured tokens with their secrets read, configuration order.
  const std::vector<identity::ConfiguredToken>* tokens = nullptr;  // null: none
};

namespace credential_match {
struct Open {};  // anonymous reads are allowed; no credential is needed
struct Token {   // the presented Basic password is this live token's secret
  std::string name;
};
struct NoToken {};  // anonymous or Basic, and no live token matched
struct Grants {     // a verified bearer grant; its grants still meet the resource
  std::vector<identity::Grant> grants;
};
struct SessionRead {  // a signed-in local user
  bool read = false;  // some role grant gives repository:read on this index
};
}  // namespace credential_match

using IndexCredentialMatch = std::variant<credential_match::Open, credential_match::Token, credential_match::NoToken,
                                          credential_match::Grants, credential_match::SessionRead>;

// Classifies what `caller` holds for `index`.
IndexCredentialMatch match_index_credentials(const RequestPrincipal& caller, const IndexCredentialView& index);

// One resource pattern a caller may see: '*' matches any run of bytes ('/'
// and the empty run too), every other byte itself.
struct VisibleResource {
  std::string route;    // the index route
  std::string pattern;  // relative to the index
  friend bool operator==(const VisibleResource&, const VisibleResource&) = default;
};

// The resources `caller` may see in `indexes`, in index, grant, pattern and
// position order; duplicates are kept.
std::vector<VisibleResource> search_visibility_for_caller(const RequestPrincipal& caller,
                                                          const std::vector<IndexCredentialView>& indexes);

}  // namespace didiz::driver::auth
