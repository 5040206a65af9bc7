#include "ecosystem/pypi/store/policy_dry_run.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "core/try.hpp"
#include "ecosystem/pypi/cache/cached_page.hpp"
#include "ecosystem/pypi/store/index_keys.hpp"
#include "ecosystem/pypi/store/pypi_commit.hpp"
#include "ecosystem/pypi/store/uploaded.hpp"
#include "storage/meta/records/fixture.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::pypi {
namespace {

using config::resolve::ResolvedIndex;
using storage::meta::DriverTransaction;
using storage::meta::MetaStatus;
using storage::meta::MetaStore;

ResolvedIndex index(std::string name, std::string route) {
  ResolvedIndex i;
  i.name = std::move(name);
  i.route = std::move(route);
  i.ecosystem = "pypi";
  i.kind = config::resolve::HostedIndex{};
  return i;
}

std::string page_row(std::string project, std::uint64_t size) {
  CachedIndex page;
  page.header.fetched_at_unix = 1;
  page.body = R"({"meta":{"api-version":"1.0"},"name":")" + project + R"(","files":[{"filename":")" + project +
              R"(-1.0.tar.gz","url":"u","hashes":{},"size":)" + std::to_string(size) + "}]}";
  return page.encode();
}

std::string upload_row(std::string filename) {
  Uploaded u;
  u.version = "1.0";
  u.file.filename = std::move(filename);
  u.file.url = "u";
  u.file.size = 10;
  return serialize_uploaded(u);
}

std::string dry_run(const MetaStore& store, const std::vector<ResolvedIndex>& indexes,
                    std::optional<std::string_view> index_filter = std::nullopt,
                    std::optional<std::string_view> project_filter = std::nullopt) {
  std::ostringstream out;
  auto done = run_policy_dry_run(store, indexes, index_filter, project_filter, out);
  EXPECT_TRUE(done.has_value()) << done.error().message();
  return out.str();
}

TEST(PolicyDryRun, FindingsOfPagesAndUploads) {
  storage::meta::test_support::TempDir dir;
  auto store = storage::meta::test_support::open_store(dir);
  EXPECT_EQ(dry_run(store, {index("team", "team")}), "");  // empty store: no rows

  std::vector<ResolvedIndex> indexes{index("team", "t"), index("team/internal", "ti")};
  indexes[0].policy.block_resources = {"blocked"};
  indexes[1].policy.max_artifact_size_bytes = 100;
  auto put = commit_pypi_rows(store, false, "t", [&](DriverTransaction& txn) -> MetaStatus {
    DIDIZ_TRY_VOID(txn.put_local(pypi_row_key(kCachedPageRowKind, {"team/internal", "demo-pkg"}),
                                 page_row("demo-pkg", 500)));
    DIDIZ_TRY_VOID(txn.put_local(pypi_row_key(kCachedPageRowKind, {"gone", "demo"}), page_row("demo", 500)));
    DIDIZ_TRY_VOID(txn.put_local(upload_row_key("team", "blocked", "blocked-1.0.tar.gz"),
                                 upload_row("blocked-1.0.tar.gz")));
    DIDIZ_TRY_VOID(txn.put_local(upload_row_key("team", "fine", "fine-1.0.tar.gz"), upload_row("fine-1.0.tar.gz")));
    return txn.put_local(upload_row_key("gone", "blocked", "blocked-1.0.tar.gz"), upload_row("blocked-1.0.tar.gz"));
  });
  ASSERT_TRUE(put.has_value());

  const std::string page_finding =
      "serve\tteam/internal\tdemo-pkg\tdemo-pkg-1.0.tar.gz\t1.0\tmax-artifact-size\tsize\t";
  const std::string all = dry_run(store, indexes);
  // The page of team/internal/demo-pkg belongs to team/internal, not team.
  EXPECT_TRUE(all.starts_with(page_finding)) << all;
  // A resource finding has no artifact and no group: empty fields.
  EXPECT_NE(all.find("upload\tteam\tblocked\t\t\t"), std::string::npos) << all;
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 2);

  EXPECT_TRUE(dry_run(store, indexes, "ti").starts_with(page_finding));  // a route selects its index
  const std::string routed = dry_run(store, indexes, "ti");
  EXPECT_EQ(std::count(routed.begin(), routed.end(), '\n'), 1);
  EXPECT_TRUE(dry_run(store, indexes, std::nullopt, "Demo_Pkg").starts_with(page_finding));
  EXPECT_EQ(dry_run(store, indexes, std::nullopt, "nothing"), "");

  // A corrupt page stops the run with its key.
  auto broken = commit_pypi_rows(store, false, "t", [&](DriverTransaction& txn) -> MetaStatus {
    return txn.put_local(pypi_row_key(kCachedPageRowKind, {"team", "bad"}), "garbage");
  });
  ASSERT_TRUE(broken.has_value());
  std::ostringstream out;
  auto failed = run_policy_dry_run(store, indexes, std::nullopt, std::nullopt, out);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().message().starts_with("corrupt cached page team/bad: ")) << failed.error().message();
}

}  // namespace
}  // namespace didiz::pypi
