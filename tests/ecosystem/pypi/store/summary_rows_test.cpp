#include "ecosystem/pypi/store/summary_rows.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/try.hpp"

#include "ecosystem/pypi/store/index_keys.hpp"
#include "ecosystem/pypi/store/pypi_commit.hpp"
#include "storage/meta/records/fixture.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::pypi {
namespace {

using namespace std::string_literals;
using storage::meta::DriverTransaction;
using storage::meta::MetaStatus;
using storage::meta::test_support::open_store;
using storage::meta::test_support::TempDir;

TEST(SummaryCounts, AdjustSaturatesAndRemovesTheZeroRow) {
  struct Case {
    std::optional<std::string> stored;
    std::int64_t projects;
    std::uint64_t uploads;
    std::optional<std::string> expected;
  } cases[] = {
      {std::nullopt, 1, 0, "1\n0"},
      {"1\n0", -1, 0, std::nullopt},  // 0 and 0: removed, not written
      {std::nullopt, -1, 0, std::nullopt},
      {"0\n3", -5, 0, "0\n3"},  // clamps at 0
      {"2\n18446744073709551615", 0, 1, "2\n18446744073709551615"},
      {"18446744073709551615\n0", INT64_MAX, 0, "18446744073709551615\n0"},
      {"5\n1", INT64_MIN, 0, "0\n1"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto store = open_store(dir);
    const std::string key = summary_count_key("m");
    auto done = commit_pypi_rows(store, true, "t", [&](DriverTransaction& txn) -> MetaStatus {
      if (c.stored) DIDIZ_TRY_VOID(txn.put_local(key, *c.stored));
      return adjust_summary_counts(txn, true, "m", c.projects, c.uploads);
    });
    ASSERT_TRUE(done.has_value()) << done.error().text();
    EXPECT_EQ(*store.read_driver_record(key), c.expected) << c.stored.value_or("(none)");
  }
}

TEST(SummaryCounts, ProjectRowsCountOnceAndJournalByTheFlag) {
  TempDir dir;
  auto store = open_store(dir);
  auto run = [&](auto&& work) {
    auto done = commit_pypi_rows(store, true, "t", work);
    ASSERT_TRUE(done.has_value()) << done.error().text();
  };
  run([](DriverTransaction& txn) -> MetaStatus {
    DIDIZ_TRY_VOID(put_project_row(txn, false, "h", "demo", "Demo"));
    return put_project_row(txn, false, "h", "demo", "demo");  // not new: no second count
  });
  EXPECT_EQ(*store.read_driver_record(summary_count_key("h")), "1\n0");
  auto page = store.read_change_page(0, 10);
  ASSERT_EQ(page->entries.size(), 1u);
  EXPECT_EQ(page->entries[0].mutations.size(), 2u);  // project row and count row, final values
  bool removed = false;
  run([&](DriverTransaction& txn) -> MetaStatus {
    removed = DIDIZ_TRY(delete_project_row(txn, false, "h", "demo"));
    return {};
  });
  EXPECT_TRUE(removed);
  EXPECT_EQ(*store.read_driver_record(summary_count_key("h")), std::nullopt);
  run([&](DriverTransaction& txn) -> MetaStatus {
    removed = DIDIZ_TRY(delete_project_row(txn, false, "h", "demo"));
    return {};
  });
  EXPECT_FALSE(removed);
  EXPECT_EQ(*store.current_serial(), 2u);  // the empty removal journaled nothing
}

}  // namespace
}  // namespace didiz::pypi
