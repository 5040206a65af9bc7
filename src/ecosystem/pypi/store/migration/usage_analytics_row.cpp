#include "ecosystem/pypi/store/migration/usage_analytics_row.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "core/codec/codec.hpp"
#include "core/invariant.hpp"
#include "storage/meta/records/usage_analytics.hpp"

namespace didiz::pypi {

namespace {

using storage::meta::DailySnapshot;
using storage::meta::MigrationOutcome;
using storage::meta::ReadSnapshot;

struct LegacyDailyUsage {
  std::int64_t day = 0;
  std::string repository;
  std::string project;
  std::string version;
  std::string source;
  std::uint64_t downloads = 0;
  std::uint64_t bytes = 0;
};
struct LegacyDailySnapshot {
  std::uint32_t schema = 0;
  std::vector<LegacyDailyUsage> buckets;
};
struct LegacyArtifactUsageRow {
  std::string route;
  std::string project;
  std::string filename;
  std::uint64_t downloads = 0;
  std::uint64_t bytes = 0;
};
struct LegacyReadSnapshot {
  std::vector<LegacyArtifactUsageRow> files;
};

constexpr auto describe(core::codec::Tag<LegacyDailyUsage>) {
  using R = LegacyDailyUsage;
  namespace c = core::codec;
  return c::record<R>("LegacyDailyUsage", c::field("day", &R::day), c::field("repository", &R::repository),
                      c::field("project", &R::project), c::field("version", &R::version),
                      c::field("source", &R::source), c::field("downloads", &R::downloads),
                      c::field("bytes", &R::bytes));
}
constexpr auto describe(core::codec::Tag<LegacyDailySnapshot>) {
  using R = LegacyDailySnapshot;
  namespace c = core::codec;
  return c::record<R>("LegacyDailySnapshot", c::field("schema", &R::schema), c::field("buckets", &R::buckets));
}
constexpr auto describe(core::codec::Tag<LegacyArtifactUsageRow>) {
  using R = LegacyArtifactUsageRow;
  namespace c = core::codec;
  return c::record<R>("LegacyArtifactUsageRow", c::field("route", &R::route), c::field("project", &R::project),
                      c::field("filename", &R::filename), c::field("downloads", &R::downloads),
                      c::field("bytes", &R::bytes));
}
constexpr auto describe(core::codec::Tag<LegacyReadSnapshot>) {
  using R = LegacyReadSnapshot;
  namespace c = core::codec;
  return c::record<R>("LegacyReadSnapshot", c::field("files", &R::files));
}

template <class Current>
std::string encode_checked(const Current& current) {
  std::string value = core::codec::write_json(current);
  if (!core::codec::read_json<Current>(value)) core::invariant_failed("owned migration records serialize");
  return value;
}

MigrationOutcome migrate_daily(const storage::meta::MigrationRow& row) {
  if (core::codec::read_json<DailySnapshot>(row.value)) return MigrationOutcome::unchanged();
  auto legacy = core::codec::read_json<LegacyDailySnapshot>(row.value);
  if (!legacy) return MigrationOutcome::unchanged();
  DailySnapshot current;
  current.schema = legacy->schema;
  current.buckets.reserve(legacy->buckets.size());
  for (auto& b : legacy->buckets) {
    current.buckets.push_back({b.day, std::move(b.repository), std::move(b.project), std::move(b.version),
                               std::move(b.source), b.downloads, b.bytes});
  }
  return MigrationOutcome::replacement(row.key, encode_checked(current));
}

MigrationOutcome migrate_reads(const storage::meta::MigrationRow& row) {
  if (core::codec::read_json<ReadSnapshot>(row.value)) return MigrationOutcome::unchanged();
  auto legacy = core::codec::read_json<LegacyReadSnapshot>(row.value);
  if (!legacy) return MigrationOutcome::unchanged();
  ReadSnapshot current;
  current.artifacts.reserve(legacy->files.size());
  for (auto& f : legacy->files) {
    current.artifacts.push_back(
        {std::move(f.route), std::move(f.project), std::move(f.filename), f.downloads, f.bytes});
  }
  return MigrationOutcome::replacement("reads", encode_checked(current));
}

}  // namespace

MigrationOutcome migrate_usage_analytics_row(const storage::meta::MigrationRow& row) {
  if (row.key == "daily_usage") return migrate_daily(row);
  if (row.key == "reads" || row.key == "downloads") return migrate_reads(row);
  return MigrationOutcome::unchanged();
}

}  // namespace didiz::pypi
