#pragma once
// Writes Python index rows as they stand (unjournaled) in one commit, for the
// tests that read them back.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/try.hpp"
#include "ecosystem/pypi/store/pypi_commit.hpp"
#include "storage/meta/store.hpp"

namespace didiz::pypi::test_support {

inline void put_local_rows(const storage::meta::MetaStore& store,
                           const std::vector<std::pair<std::string, std::string>>& rows) {
  auto done = commit_pypi_rows(store, false, "test",
                               [&](storage::meta::DriverTransaction& txn) -> storage::meta::MetaStatus {
                                 for (const auto& [k, v] : rows) DIDIZ_TRY_VOID(txn.put_local(k, v));
                                 return {};
                               });
  ASSERT_TRUE(done.has_value()) << done.error().text();
}

}  // namespace didiz::pypi::test_support
