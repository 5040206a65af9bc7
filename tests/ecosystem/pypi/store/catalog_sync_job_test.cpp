#include "ecosystem/pypi/store/catalog_sync_job.hpp"

#include <gtest/gtest.h>

namespace didiz::pypi {
namespace {

using core::codec::TomlEntry;
using core::codec::TomlInteger;
using core::codec::TomlTable;
using core::codec::TomlValue;

std::vector<config::resolve::ResolvedIndex> indexes() {
  std::vector<config::resolve::ResolvedIndex> out(4);
  out[0].name = "pypi";
  out[0].ecosystem = "pypi";
  config::resolve::UpstreamBackedIndex up;
  up.upstreams.emplace_back().name = "primary";
  out[0].kind = up;
  out[1].name = "hosted";
  out[1].ecosystem = "pypi";
  out[1].kind = config::resolve::HostedIndex{};
  out[2].name = "offline";
  out[2].ecosystem = "pypi";
  up.offline = true;
  out[2].kind = up;
  out[3].name = "images";
  out[3].ecosystem = "oci";
  out[3].kind = config::resolve::UpstreamBackedIndex{};
  return out;
}

TomlTable table(std::vector<std::pair<std::string, TomlValue>> entries) {
  TomlTable t;
  for (auto& [k, v] : entries) t.insert(TomlEntry{k, {}, std::move(v)});
  return t;
}

TEST(CatalogSyncJob, ChecksInOrder) {
  const auto idx = indexes();
  using V = TomlValue;
  struct Case {
    std::vector<std::pair<std::string, TomlValue>> fields;
    std::string refusal;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {{{"repository", V::string("pypi")}}, ""},
      {{{"repository", V::string("pypi")}, {"zz", V::integer(1)}, {"concurrency", V::integer(0)}},
       "unknown field `zz`"},
      {{{"repository", V::string("  ")}}, "catalog sync needs a non-empty `repository`"},
      {{{"repository", V::integer(1)}}, "catalog sync needs a non-empty `repository`"},
      {{}, "catalog sync needs a non-empty `repository`"},
      {{{"repository", V::string("pypi")}, {"source", V::string("")}}, "catalog sync `source` must not be empty"},
      {{{"repository", V::string("pypi")}, {"max_projects", V::integer(-1)}},
       "`max_projects` must be a non-negative integer"},
      {{{"repository", V::string("pypi")}, {"max_projects", V::string("5")}},
       "`max_projects` must be a non-negative integer"},
      {{{"repository", V::string("pypi")}, {"max_projects", V::integer(100001)}},
       "catalog sync `max_projects` exceeds the per-run limit"},
      {{{"repository", V::string("pypi")}, {"concurrency", V::integer(0)}},
       "catalog sync `concurrency` must be positive"},
      {{{"repository", V::string("pypi")}, {"concurrency", V::integer(33)}},
       "catalog sync `concurrency` exceeds the per-run limit"},
      {{{"repository", V::string("pypi")}, {"timeout_secs", V::integer(0)}},
       "catalog sync `timeout_secs` must be between 1 and 86400"},
      {{{"repository", V::string("pypi")}, {"timeout_secs", V::integer(86401)}},
       "catalog sync `timeout_secs` must be between 1 and 86400"},
      {{{"repository", V::string("pypi")}, {"timeout_secs", V::floating(1.0)}},
       "`timeout_secs` must be a non-negative integer"},
      {{{"repository", V::string("nope")}}, "catalog sync `repository` must name a configured index"},
      {{{"repository", V::string("hosted")}}, "catalog sync `repository` must name a cached index"},
      {{{"repository", V::string("offline")}}, "catalog sync needs an online repository with catalog support"},
      {{{"repository", V::string("images")}}, "catalog sync needs an online repository with catalog support"},
      {{{"repository", V::string("pypi")}, {"source", V::string("mirror")}},
       "catalog sync `source` must name a repository upstream"},
      {{{"repository", V::string("pypi")}, {"source", V::string("primary")}}, ""},
  };
  for (const auto& c : cases) {
    auto got = check_catalog_sync_job(table(c.fields), idx);
    if (c.refusal.empty()) {
      EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().message);
    } else {
      ASSERT_FALSE(got.has_value()) << c.refusal;
      EXPECT_EQ(got.error().message, c.refusal);
    }
  }
  auto defaults = check_catalog_sync_job(table({{"repository", V::string("pypi")}}), idx);
  EXPECT_EQ(*defaults, (CatalogSyncParams{"pypi", std::nullopt, 10000, 4, 900}));
}

TEST(CatalogSyncJob, OperatorCommand) {
  EXPECT_EQ(*check_catalog_sync_command("pypi", std::nullopt, std::nullopt, std::nullopt, std::nullopt),
            (CatalogSyncParams{"pypi", std::nullopt, 10000, 4, 900}));
  struct Case {
    std::string_view repo;
    std::optional<std::string_view> source;
    std::optional<std::uint64_t> projects, concurrency, timeout;
    const char* refusal;
  };
  const Case cases[] = {
      {" ", "", 0, 0, 0, "repository must not be empty"},
      {"pypi", "", 0, 0, 0, "source must not be empty"},
      {"pypi", std::nullopt, 100001, 0, 0, "max-projects exceeds the per-run limit"},
      {"pypi", std::nullopt, 0, 33, 0, "concurrency exceeds the per-run limit"},
      {"pypi", std::nullopt, 0, 0, 86401, "timeout-secs exceeds the per-run limit"},
      {"pypi", std::nullopt, 0, 0, 0, "max-projects must be positive"},
      {"pypi", std::nullopt, 1, 0, 0, "concurrency must be positive"},
      {"pypi", std::nullopt, 1, 1, 0, "timeout-secs must be positive"},
  };
  for (const auto& c : cases) {
    auto got = check_catalog_sync_command(c.repo, c.source, c.projects, c.concurrency, c.timeout);
    ASSERT_FALSE(got.has_value()) << c.refusal;
    EXPECT_EQ(got.error().message, c.refusal);
  }
}

}  // namespace
}  // namespace didiz::pypi
