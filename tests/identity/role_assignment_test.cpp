#include "identity/role_assignment.hpp"

#include <gtest/gtest.h>

namespace didiz::identity {
namespace {

RoleAssignment server(std::string role) { return {std::move(role), std::nullopt}; }
RoleAssignment repo(std::string role, std::string name) { return {std::move(role), std::move(name)}; }

TEST(RoleAssignmentOrder, RoleThenRepositoryBeforeServerThenName) {
  std::vector<RoleAssignment> v{server("operator"), repo("administrator", "b"), repo("administrator", "a"),
                                server("administrator")};
  sort_unique_role_assignments(v);
  EXPECT_EQ(v, (std::vector<RoleAssignment>{repo("administrator", "a"), repo("administrator", "b"),
                                            server("administrator"), server("operator")}));
}

TEST(RoleAssignmentOrder, WireNamesCompareAsBytes) {
  std::vector<RoleAssignment> v{server("repository_reader"), server("repository_publisher"), server("operator"),
                                server("administrator")};
  sort_unique_role_assignments(v);
  EXPECT_EQ(v, (std::vector<RoleAssignment>{server("administrator"), server("operator"),
                                            server("repository_publisher"), server("repository_reader")}));
  // A name that is a prefix of another orders first; letter case is not folded.
  EXPECT_TRUE(compare_role_assignments(server("admin"), server("administrator")));
  EXPECT_TRUE(compare_role_assignments(server("Operator"), server("administrator")));
  // A server-wide scope never orders before a repository of the same role,
  // even one with an empty name.
  EXPECT_TRUE(compare_role_assignments(repo("operator", ""), server("operator")));
  EXPECT_FALSE(compare_role_assignments(server("operator"), repo("operator", "")));
}

TEST(RoleAssignmentOrder, EqualAssignmentsOrderNeitherWayAndCollapse) {
  EXPECT_FALSE(compare_role_assignments(server("operator"), server("operator")));
  EXPECT_FALSE(compare_role_assignments(repo("operator", "x"), repo("operator", "x")));
  std::vector<RoleAssignment> v{repo("operator", "x"), server("operator"), repo("operator", "x"), server("operator")};
  sort_unique_role_assignments(v);
  EXPECT_EQ(v, (std::vector<RoleAssignment>{repo("operator", "x"), server("operator")}));
}

}  // namespace
}  // namespace didiz::identity
