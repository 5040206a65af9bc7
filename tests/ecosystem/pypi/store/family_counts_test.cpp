#include "ecosystem/pypi/store/family_counts.hpp"

#include <gtest/gtest.h>

#include "core/try.hpp"
#include "ecosystem/pypi/store/pypi_commit.hpp"
#include "ecosystem/pypi/store/row_key.hpp"
#include "storage/meta/records/fixture.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::pypi {
namespace {

using storage::meta::DriverTransaction;
using storage::meta::MetaStatus;
using storage::meta::MetaStore;
using storage::meta::test_support::open_store;
using storage::meta::test_support::TempDir;

void put(const MetaStore& store, char kind, std::string_view rest, std::string_view value) {
  auto done = commit_pypi_rows(store, false, "t", [&](DriverTransaction& txn) -> MetaStatus {
    return txn.put_local(pypi_kind_prefix(kind) + std::string(rest), value);
  });
  ASSERT_TRUE(done.has_value()) << done.error().text();
}

std::vector<std::uint64_t> counts(const MetaStore& store) {
  auto r = count_family_rows(store);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  std::vector<std::uint64_t> out;
  if (r) {
    for (const auto& f : *r) out.push_back(f.rows);
  }
  return out;
}

TEST(FamilyCounts, NineFamiliesInOrder) {
  TempDir dir;
  auto store = open_store(dir);
  auto empty = count_family_rows(store);
  ASSERT_TRUE(empty.has_value());
  std::vector<std::string> names;
  for (const auto& f : *empty) names.push_back(f.family);
  EXPECT_EQ(names, (std::vector<std::string>{"file_url_records", "metadata_records", "publication_records",
                                             "project_records", "upload_records", "override_records",
                                             "provenance_records", "summary_count_records",
                                             "summary_order_records"}));
  EXPECT_EQ(counts(store), std::vector<std::uint64_t>(9, 0));

  // File-url keys must split into three non-empty parts; the rest may hold "/".
  for (std::string_view rest : {"idx/proj/", "/proj/x", "idx//x", "idx/proj"}) put(store, 'f', rest, "\xff");
  put(store, 'f', "idx/proj/x/y", "u\nidx");
  put(store, 'u', "idx/proj/f.whl", "\xff");  // upload values are not looked at
  put(store, 'o', "idx/proj/f.whl", "{}");
  put(store, 'k', "idx", "1\n1");
  put(store, 'w', std::string("idx\0", 4) + "x", "{}");
  put(store, 'p', "idx/proj", "Proj");
  EXPECT_EQ(counts(store), (std::vector<std::uint64_t>{1, 0, 0, 1, 1, 1, 0, 1, 1}));

  // One metadata value that is not UTF-8 fails the whole count.
  put(store, 'd', std::string(64, 'a'), "\xff\xfe");
  auto failed = count_family_rows(store);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message.find("is not UTF-8"), std::string::npos) << failed.error().message;
}

}  // namespace
}  // namespace didiz::pypi
