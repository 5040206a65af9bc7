#pragma once
// Helpers shared by the record tests: a store in a fresh directory and the
// committed rows of one table.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "storage/meta/store.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::storage::meta::test_support {

inline MetaStore open_store(const TempDir& dir) {
  auto s = MetaStore::open(dir.db());
  EXPECT_TRUE(s.has_value()) << s.error().text();
  return std::move(*s);
}

// Every committed row of the table in key order; none when it does not exist.
inline std::vector<std::pair<std::string, std::string>> table_rows(const MetaStore& store, const TableDef& def) {
  std::vector<std::pair<std::string, std::string>> out;
  auto txn = store.begin_read();
  EXPECT_TRUE(txn.has_value());
  auto table = txn->open_table(def);
  EXPECT_TRUE(table.has_value());
  if (!*table) return out;
  auto walked = (*table)->range(std::nullopt, std::nullopt, false, [&](std::string_view k, std::string_view v) {
    out.emplace_back(k, v);
    return true;
  });
  EXPECT_TRUE(walked.has_value());
  return out;
}

inline std::vector<std::string> table_keys(const MetaStore& store, const TableDef& def) {
  std::vector<std::string> keys;
  for (auto& [k, v] : table_rows(store, def)) keys.push_back(std::move(k));
  return keys;
}

}  // namespace didiz::storage::meta::test_support
