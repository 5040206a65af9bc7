#pragma once
// A role assignment: a role, by its wire name ("administrator", "operator",
// "repository_publisher", "repository_reader"), at a scope: server-wide or
// one repository. Sign-in derives lists of them from an identity provider's
// groups; they are kept in one text order so that a user's external grants
// compare and store the same way every time.
//
// Thread-safety: plain values and pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace didiz::identity {

struct RoleAssignment {
  std::string role;                       // wire name
  std::optional<std::string> repository;  // none: server-wide

  // "repository" or "server".
  std::string_view scope_kind() const { return repository ? "repository" : "server"; }
  friend bool operator==(const RoleAssignment&, const RoleAssignment&) = default;
};

// True when `a` orders before `b`: role names as byte strings, then scope kind
// names (so "repository" before "server"), then repository names (empty for a
// server-wide scope). Equal assignments order neither way.
bool compare_role_assignments(const RoleAssignment& a, const RoleAssignment& b);

// Sorts `assignments` stably by compare_role_assignments and keeps one of each
// run of equal assignments.
void sort_unique_role_assignments(std::vector<RoleAssignment>& assignments);

}  // namespace didiz::identity
