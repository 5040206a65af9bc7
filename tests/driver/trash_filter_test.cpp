#include "driver/trash/trash_filter.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace didiz::driver::trash {
namespace {

TEST(TrashFilter, AppliesTheThirtyDayRecoveryRule) {
  const std::int64_t t = 1'700'000'000;
  TrashRecordView r{"pypi", "pypi/internal", t, true};
  TrashFilter restorable{.state = TrashState::kRestorable};
  TrashFilter expired{.state = TrashState::kExpired};
  EXPECT_TRUE(restorable.matches(r, t + kTrashRecoverySecs - 1));
  EXPECT_TRUE(expired.matches(r, t + kTrashRecoverySecs));
  EXPECT_FALSE(restorable.matches(r, t + kTrashRecoverySecs));

  TrashRecordView no_window{"pypi", "pypi/internal", t, false};
  EXPECT_TRUE(expired.matches(no_window, t));
  EXPECT_FALSE(restorable.matches(no_window, t));
  EXPECT_TRUE((TrashFilter{.deadline_before = t + kTrashRecoverySecs}.matches(no_window, t)));  // inclusive
  EXPECT_FALSE((TrashFilter{.deadline_before = t + kTrashRecoverySecs - 1}.matches(no_window, t)));

  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(recovery_deadline(TrashRecordView{"", "", max - 5, true}), max);

  EXPECT_TRUE(TrashFilter{}.matches(r, 0));
  EXPECT_FALSE(TrashFilter{.repository = "PYPI/internal"}.matches(r, t));
  EXPECT_FALSE(TrashFilter{.ecosystem = "oci"}.matches(r, t));
  EXPECT_TRUE((TrashFilter{.ecosystem = "pypi", .repository = "pypi/internal"}.matches(r, t)));
}

}  // namespace
}  // namespace didiz::driver::trash
