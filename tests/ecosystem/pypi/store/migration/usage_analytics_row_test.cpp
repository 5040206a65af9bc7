#include "ecosystem/pypi/store/migration/usage_analytics_row.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace didiz::pypi {
namespace {

using storage::meta::MigrationOutcome;

const std::string kOlderDaily =
    R"({"schema":1,"buckets":[{"day":19800,"repository":"r","project":"p","version":"1.0","source":"s",)"
    R"("downloads":3,"bytes":42,"route":"x"}]})";
const std::string kCurrentDaily =
    R"({"schema":1,"buckets":[{"day":19800,"repository":"r","resource":"p","group":"1.0","source":"s",)"
    R"("reads":3,"bytes":42}]})";
const std::string kOlderReads =
    R"({"files":[{"route":"r","project":"p","filename":"p-1.0.tar.gz","downloads":2,"bytes":10}]})";
const std::string kCurrentReads =
    R"({"artifacts":[{"repository":"r","resource":"p","artifact":"p-1.0.tar.gz","reads":2,"bytes":10}]})";

std::string with(std::string base, const std::string& from, const std::string& to) {
  auto at = base.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return base.replace(at, from.size(), to);
}

TEST(UsageAnalyticsRowMigration, Conversions) {
  struct {
    std::string key;
    std::string value;
    std::optional<std::pair<std::string, std::string>> converted;  // none: unchanged
  } cases[] = {
      {"daily_usage", kOlderDaily, std::pair{"daily_usage", kCurrentDaily}},
      {"daily_usage", with(with(kOlderDaily, R"("day":19800)", R"("day":-1)"), R"("schema":1)", R"("schema":2)"),
       std::pair{"daily_usage",
                 with(with(kCurrentDaily, R"("day":19800)", R"("day":-1)"), R"("schema":1)", R"("schema":2)")}},
      {"downloads", kOlderReads, std::pair{"reads", kCurrentReads}},
      {"reads", kOlderReads, std::pair{"reads", kCurrentReads}},
      {"downloads", R"({"files":[]})", std::pair{"reads", R"({"artifacts":[]})"}},
      {"reads", R"({"files":[["r","p","p-1.0.tar.gz",2,10]]})", std::pair{"reads", kCurrentReads}},
      // Already current.
      {"daily_usage", kCurrentDaily, std::nullopt},
      {"daily_usage", R"({"schema":1,"buckets":[]})", std::nullopt},
      {"daily_usage", R"({"schema":1,"buckets":[[19800,"r","p","1.0","s",3,42]]})", std::nullopt},
      {"downloads", kCurrentReads, std::nullopt},
      // Unreadable as either shape.
      {"daily_usage", R"({"schema":1,"buckets":[[19800,"r","p","1.0","s",3]]})", std::nullopt},
      {"daily_usage", with(kOlderDaily, R"("downloads":3)", R"("downloads":-3)"), std::nullopt},
      {"daily_usage", with(kOlderDaily, R"("downloads":3)", R"("downloads":3.5)"), std::nullopt},
      {"daily_usage", with(kOlderDaily, R"("project":"p")", R"("project":null)"), std::nullopt},
      {"daily_usage", with(kOlderDaily, R"("schema":1)", R"("schema":4294967296)"), std::nullopt},
      {"reads", with(kOlderReads, R"("bytes":10)", R"("bytes":10,"bytes":11)"), std::nullopt},
      {"reads", kOlderReads + "}", std::nullopt},
      {"reads", "", std::nullopt},
      // Other keys are never looked at.
      {"Daily_usage", kOlderDaily, std::nullopt},
      {"download", kOlderReads, std::nullopt},
      {"apply_state", kOlderReads, std::nullopt},
  };
  for (const auto& c : cases) {
    MigrationOutcome out = migrate_usage_analytics_row({c.key, c.value});
    if (!c.converted) {
      EXPECT_EQ(out.kind, MigrationOutcome::Kind::Unchanged) << c.key << ": " << c.value << " -> " << out.value;
      continue;
    }
    ASSERT_EQ(out.kind, MigrationOutcome::Kind::Replacement) << c.key << ": " << c.value;
    EXPECT_EQ(out.key, c.converted->first);
    EXPECT_EQ(out.value, c.converted->second);
    EXPECT_EQ(migrate_usage_analytics_row({out.key, out.value}).kind, MigrationOutcome::Kind::Unchanged);
  }
}

}  // namespace
}  // namespace didiz::pypi
