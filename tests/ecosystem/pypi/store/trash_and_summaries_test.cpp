#include <gtest/gtest.h>

#include "core/try.hpp"
#include "ecosystem/pypi/store/hosted_summaries.hpp"
#include "ecosystem/pypi/store/index_keys.hpp"
#include "ecosystem/pypi/store/pypi_commit.hpp"
#include "ecosystem/pypi/store/trash_inventory.hpp"
#include "ecosystem/pypi/store/uploaded.hpp"
#include "ecosystem/pypi/store/local_rows_fixture.hpp"
#include "storage/meta/records/fixture.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::pypi {
namespace {

using namespace std::string_literals;
using storage::meta::DriverTransaction;
using storage::meta::MetaStatus;
using storage::meta::MetaStore;
using storage::meta::test_support::open_store;
using storage::meta::test_support::TempDir;

std::string upload(std::string filename, std::optional<TrashInfo> trashed, bool with_digest = true) {
  Uploaded u;
  u.version = "1.0";
  u.file.filename = std::move(filename);
  u.file.url = "u";
  if (with_digest) u.file.hashes["sha256"] = std::string(64, 'e');
  u.trashed = std::move(trashed);
  return serialize_uploaded(u);
}

TEST(TrashInventory, TrashedUploadsPerRepository) {
  TempDir dir;
  auto store = open_store(dir);
  test_support::put_local_rows(store, {
                      {upload_row_key("demo", "p", "p-1.0.tar.gz"), upload("p-1.0.tar.gz", TrashInfo{7, "alice", "oops"})},
                      {upload_row_key("demo", "p", "p-1.1.tar.gz"), upload("p-1.1.tar.gz", std::nullopt)},
                      {upload_row_key("demo", "q", "q-1.0.tar.gz"),
                       upload("q-1.0.tar.gz", TrashInfo{9, std::nullopt, std::nullopt}, false)},
                      {upload_row_key("demo-2", "r", "r-1.0.tar.gz"), upload("r-1.0.tar.gz", TrashInfo{1, "bob", "x"})},
                      {upload_row_key("live", "s", "s-1.0.tar.gz"), upload("s-1.0.tar.gz", std::nullopt)},
                  });
  auto listed = list_trash(store, {"demo-2", "demo", "live", "proxy"});
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  ASSERT_EQ(listed->size(), 3u);
  // Input order of repositories, key order within one; demo never sees demo-2's rows.
  EXPECT_EQ((*listed)[0].repository, "demo-2");
  const auto& first = (*listed)[1];
  EXPECT_EQ(first.ecosystem, "pypi");
  EXPECT_EQ(first.repository, "demo");
  EXPECT_EQ(first.resource, "p");
  EXPECT_EQ(first.artifact, "p-1.0.tar.gz");
  EXPECT_EQ(first.digest, "sha256:" + std::string(64, 'e'));
  EXPECT_EQ(first.deleted_at_unix, 7);
  EXPECT_EQ(first.actor, "alice");
  EXPECT_EQ(first.reason, "oops");
  EXPECT_EQ((*listed)[2].digest, std::nullopt);  // no sha256 entry
  EXPECT_TRUE(list_trash(store, {})->empty());

  test_support::put_local_rows(store, {{upload_row_key("live", "s", "s-2.0.tar.gz"), "{"}});
  auto broken = PypiTrashInventory().scan(store, {"demo", "live"});
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().message().starts_with("corrupt upload record s/s-2.0.tar.gz: "))
      << broken.error().message();
}

std::string order_key(std::string_view index, int n) {
  return summary_order_prefix(index) + "0" + std::to_string(10000000000000000000ull + n) + "/f\0p\0f"s;
}
std::string recent(std::string_view artifact) {
  return R"({"resource":"p","artifact":")" + std::string(artifact) +
         R"(","group":"1.0","written_at":"2027-01-01T00:00:00Z","size":3})";
}

TEST(HostedSummaries, CountsAndNewestWrites) {
  TempDir dir;
  auto store = open_store(dir);
  std::vector<std::pair<std::string, std::string>> rows{{summary_count_key("demo"), "3\n12"},
                                                        {order_key("demo2", 0), recent("other")}};
  for (int i = 0; i < 12; ++i) rows.emplace_back(order_key("demo", i), recent("a" + std::to_string(i)));
  test_support::put_local_rows(store, rows);

  auto got = load_hosted_summaries(store, {"demo", "demo2", "empty", "demo"}, 5);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  ASSERT_EQ(got->size(), 3u);
  const HostedIndexSummary& demo = got->at("demo");
  EXPECT_EQ(demo.projects, 3u);
  EXPECT_EQ(demo.uploads, 12u);
  ASSERT_EQ(demo.recent.size(), 5u);
  EXPECT_EQ(demo.recent[0].artifact, "a0");
  EXPECT_EQ(demo.recent[4].artifact, "a4");
  // demo2's rows are apart from demo's (the NUL after the name).
  ASSERT_EQ(got->at("demo2").recent.size(), 1u);
  EXPECT_EQ(got->at("demo2").projects, std::nullopt);
  EXPECT_EQ(got->at("empty"), HostedIndexSummary{});
  EXPECT_TRUE(load_hosted_summaries(store, {"demo"}, 0)->at("demo").recent.empty());

  test_support::put_local_rows(store, {{order_key("demo2", 1), "not json"}});
  EXPECT_FALSE(load_hosted_summaries(store, {"demo2"}, 5).has_value());
  test_support::put_local_rows(store, {{summary_count_key("bad"), "x\n1"}});
  EXPECT_FALSE(load_hosted_summaries(store, {"bad"}, 5).has_value());
}

TEST(HostedSummaries, ReportProviderView) {
  TempDir dir;
  auto store = open_store(dir);
  test_support::put_local_rows(store, {{summary_count_key("demo"), "2\n3"}, {order_key("demo", 0), recent("a")}});
  auto core = driver::state::CountedHandle<driver::state::ServingCore>::make();
  core->meta = store;
  auto reports = PypiIndexReports().reports({core, 5}, {"demo", "empty"});
  ASSERT_TRUE(reports.has_value());
  const auto& demo = reports->at("demo");
  EXPECT_EQ(demo.resources, 2u);
  EXPECT_EQ(demo.writes, 3u);
  ASSERT_EQ(demo.recent_writes.size(), 1u);
  EXPECT_EQ(demo.recent_writes[0], (driver::state::RecentWrite{"p", 1798761600}));  // 2027-01-01T00:00:00Z
  EXPECT_EQ(reports->at("empty"), driver::state::IndexReport{});

  // Unreadable rows are invalid data, not a storage failure.
  test_support::put_local_rows(store, {{summary_count_key("bad"), "x"}});
  auto invalid = PypiIndexReports().reports({core, 5}, {"bad"});
  ASSERT_FALSE(invalid.has_value());
  EXPECT_TRUE(invalid.error().invalid_data);
}

}  // namespace
}  // namespace didiz::pypi
