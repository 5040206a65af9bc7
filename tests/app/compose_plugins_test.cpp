#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ecosystem_registry.hpp"
#include "test_registration.hpp"

namespace didiz::app {
namespace {

using test::stub_registration;

TEST(ComposePlugins, ProgramListComposesAndTestListKeepsPriorityOrder) {
  EXPECT_TRUE(compose_plugins().registrations().empty());
  auto registry = compose_plugins_from({stub_registration("oci", 1, {"/v2/"}), stub_registration("pypi", 0)});
  ASSERT_EQ(registry.registrations().size(), 2u);
  EXPECT_EQ(registry.registrations()[0].id(), "pypi");
  EXPECT_EQ(registry.registrations()[1].id(), "oci");
  // A prefix sharing only leading characters is not a conflict.
  EXPECT_EQ(compose_plugins_from({stub_registration("oci", 1, {"/v2/"}), stub_registration("x", 2, {"/v20/"})})
                .registrations()
                .size(),
            2u);
}

TEST(ComposePluginsDeathTest, CollisionsStopTheProcessWithTheRegistryError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::vector<index::EcosystemRegistration> list;
    std::string pattern;
  };
  const std::vector<Case> cases = {
      {{stub_registration("pypi", 1), stub_registration("oci", 1)},
       "invariant failed: the composition root has unique plugin registrations: DuplicatePriority \\{ priority: 1 "
       "\\}"},
      {{stub_registration("pypi", 0), stub_registration("pypi", 1)},
       "unique plugin registrations: DuplicateEcosystem \\{ ecosystem: \"pypi\" \\}"},
      {{stub_registration("oci", 1, {"/v2/"}), stub_registration("x", 2, {"/v2"})},
       "unique plugin registrations: AbsolutePrefixConflict \\{ first_ecosystem: \"oci\", first_prefix: \"/v2/\", "
       "second_ecosystem: \"x\", second_prefix: \"/v2\" \\}"},
  };
  for (const auto& c : cases) {
    EXPECT_DEATH(compose_plugins_from(c.list), c.pattern);
  }
}

}  // namespace
}  // namespace didiz::app
