#include "identity/role_assignment.hpp"

#include <algorithm>

namespace didiz::identity {

bool compare_role_assignments(const RoleAssignment& a, const RoleAssignment& b) {
  if (const int c = a.role.compare(b.role); c != 0) return c < 0;
  if (const int c = a.scope_kind().compare(b.scope_kind()); c != 0) return c < 0;
  const std::string_view ra = a.repository ? std::string_view(*a.repository) : std::string_view();
  const std::string_view rb = b.repository ? std::string_view(*b.repository) : std::string_view();
  return ra < rb;
}

void sort_unique_role_assignments(std::vector<RoleAssignment>& assignments) {
  std::stable_sort(assignments.begin(), assignments.end(), compare_role_assignments);
  assignments.erase(std::unique(assignments.begin(), assignments.end()), assignments.end());
}

}  // namespace didiz::identity
