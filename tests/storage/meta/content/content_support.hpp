#pragma once
// Helpers shared by the content-metadata tests: a fresh store in a temporary
// directory, a read-only handle on the same file, and digest texts.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "storage/meta/store.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::storage::meta::content::test_support {

using meta::test_support::TempDir;

inline MetaStore open_store(const TempDir& dir) {
  auto s = MetaStore::open(dir.db());
  EXPECT_TRUE(s.has_value()) << s.error().text();
  return std::move(*s);
}

// A read-only handle; REQUIRES: no read-write handle is open on the file.
inline MetaStore open_read_only(const TempDir& dir) {
  auto s = MetaStore::open_read_only(dir.db());
  EXPECT_TRUE(s.has_value()) << s.error().text();
  return std::move(*s);
}

// A 64-hex digest made of one repeated digit.
inline std::string hex(char digit) { return std::string(64, digit); }

// True when the table exists in a fresh read transaction.
inline bool has_table(const MetaStore& store, std::string_view name) {
  auto txn = store.begin_read();
  auto names = txn->list_tables();
  for (const auto& n : *names) {
    if (n == name) return true;
  }
  return false;
}

// The error of reading `json` as T with T::from_json, or none when it read.
template <class T>
std::optional<MetaError> decode_error(std::string_view json) {
  auto r = T::from_json(json);
  if (r) return std::nullopt;
  return r.error();
}

}  // namespace didiz::storage::meta::content::test_support
