#include "ecosystem/pypi/store/migration/quota_reservation_row.hpp"

#include <gtest/gtest.h>

#include <string>

#include "storage/meta/records/quota.hpp"

namespace didiz::pypi {
namespace {

using storage::meta::MigrationOutcome;

const std::string kOlder =
    R"({"id":"0123ABCD-89AB-CDEF-0123-456789ABCDEF","repository":"r","project":"demo","version":"1.0",)"
    R"("digest":"d","bytes":10,"class":"cached","state":"committed","created_at_unix":5,)"
    R"("violations":["file_bytes","projects"],"project_file_bytes":true,"extra":{"x":[]}})";
const std::string kCurrent =
    R"({"id":"0123abcd-89ab-cdef-0123-456789abcdef","repository":"r","resource":"demo","group":"1.0",)"
    R"("digest":"d","bytes":10,"class":"hosted","state":"committed","created_at_unix":5,)"
    R"("violations":["artifact_bytes","resources"],"resource_artifact_bytes":true})";

std::string with(std::string base, const std::string& from, const std::string& to) {
  auto at = base.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return base.replace(at, from.size(), to);
}

TEST(QuotaReservationRowMigration, ConvertsOlderValues) {
  const std::string bare_current =
      R"({"id":"0123abcd-89ab-cdef-0123-456789abcdef","repository":"r","resource":null,"group":null,)"
      R"("digest":"d","bytes":0,"class":"hosted","state":"reserved","created_at_unix":-7,)"
      R"("violations":["groups_per_resource","groups_per_resource"],"resource_artifact_bytes":false})";
  struct {
    std::string value;
    std::string current;
  } cases[] = {
      {kOlder, kCurrent},
      {R"({"id":"0123abcd89abcdef0123456789ABCDEF","repository":"r","digest":"d","bytes":0,"class":{"trash":null},)"
       R"("state":"reserved","created_at_unix":-7,"violations":["versions_per_project","versions_per_project"],)"
       R"("project_file_bytes":false})",
       bare_current},
      {R"(["0123abcd-89ab-cdef-0123-456789abcdef","r",null,null,"d",0,"hosted","reserved",-7,)"
       R"(["versions_per_project","versions_per_project"],false])",
       bare_current},
      {with(kOlder, R"(["file_bytes","projects"])", "[]"), with(kCurrent, R"(["artifact_bytes","resources"])", "[]")},
  };
  for (const auto& c : cases) {
    MigrationOutcome out = migrate_quota_reservation_row({"key", c.value});
    ASSERT_EQ(out.kind, MigrationOutcome::Kind::Replacement) << c.value;
    EXPECT_EQ(out.key, "key");
    EXPECT_EQ(out.value, c.current);
    EXPECT_EQ(migrate_quota_reservation_row({"key", out.value}).kind, MigrationOutcome::Kind::Unchanged);
  }
}

TEST(QuotaReservationRowMigration, LeavesCurrentAndUnreadableValuesAlone) {
  const std::string cases[] = {
      kCurrent,
      // Current, in another key order and with whitespace.
      R"( { "resource_artifact_bytes" : false, "violations" : [], "created_at_unix" : 1, "state" : "reserved",)"
      R"( "class" : "hosted", "bytes" : 1, "digest" : "d", "repository" : "r",)"
      R"( "id" : "0123abcd-89ab-cdef-0123-456789abcdef" } )",
      "",
      "[]",
      with(kOlder, R"("bytes":10)", R"("bytes":-10)"),
      with(kOlder, R"("state":"committed")", R"("state":"pending")"),
      with(kOlder, R"("violations":["file_bytes","projects"])", R"("violations":["bytes"])"),
      with(kOlder, R"("id":"0123ABCD-89AB-CDEF-0123-456789ABCDEF")", R"("id":"nope")"),
      with(kOlder, R"("digest":"d")", R"("digest":"d","digest":"e")"),
      kOlder + "x",
      R"(["0123abcd-89ab-cdef-0123-456789abcdef","r",null,null,"d",0,"hosted","reserved",-7,[]])",
  };
  for (const auto& value : cases) {
    MigrationOutcome out = migrate_quota_reservation_row({"key", value});
    EXPECT_EQ(out.kind, MigrationOutcome::Kind::Unchanged) << value << " -> " << out.value;
  }
}

}  // namespace
}  // namespace didiz::pypi
