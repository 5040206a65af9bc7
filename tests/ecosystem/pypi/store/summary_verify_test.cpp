#include "ecosystem/pypi/store/summary_verify.hpp"

#include <gtest/gtest.h>

#include "ecosystem/pypi/store/maintenance_fixture.hpp"
#include "ecosystem/pypi/store/upload_rows.hpp"
#include "storage/meta/records/fixture.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::pypi {
namespace {

using namespace test_support;
using storage::meta::MetaStore;
using storage::meta::test_support::open_store;
using storage::meta::test_support::TempDir;
namespace tables = storage::meta::tables;

std::vector<RowIssue> verify(const MetaStore& store, const std::vector<SummaryIndex>& indexes) {
  auto txn = store.begin_read();
  EXPECT_TRUE(txn.has_value());
  auto table = txn->open_table(tables::kDriverKv);
  EXPECT_TRUE(table.has_value() && table->has_value());
  auto issues = verify_index_summaries(**table, indexes);
  EXPECT_TRUE(issues.has_value());
  return issues.value_or(std::vector<RowIssue>{});
}

std::string upload(std::string_view filename, std::optional<std::string_view> time, std::uint64_t size) {
  std::string out = R"({"version":"1.0","file":{"filename":")" + std::string(filename) + R"(","size":)" +
                    std::to_string(size);
  if (time) out += R"(,"upload-time":")" + std::string(*time) + "\"";
  return out + "}}";
}

std::string order_key(std::string_view index, std::string_view project, std::string_view file, std::string_view value) {
  return summary_order_key(index, *read_upload_order_fields(project, file, value), file);
}
std::string order_value(std::string_view project, std::string_view file, std::string_view value) {
  return encode_upload_order_record(*read_upload_order_fields(project, file, value));
}

TEST(SummaryVerify, OwnersAreTheCachedAndHostedPythonIndexes) {
  auto other = proxy_index("o");
  other.ecosystem = "oci";
  const std::vector<config::resolve::ResolvedIndex> indexes{proxy_index("m"), virtual_index("v"), hosted_index("h"),
                                                            other};
  EXPECT_EQ(collect_summary_owners(indexes), (std::vector<SummaryIndex>{{"m", true}, {"h", false}}));
}

TEST(SummaryVerify, CountRowsAreComparedWithTheRowsTheyCount) {
  TempDir dir;
  MetaStore store = open_store(dir);
  put_rows(store, {
                      {"pypi\0p\0a/b/x"s, "X"},  // a/b's, not a's
                      {"pypi\0p\0a/y"s, "Y"},
                      {"pypi\0p\0a/"s, "-"},     // nothing after the index: not counted
                      {"pypi\0u\0a/b/x/x-1.tar.gz"s, "not json"},
                      {"pypi\0u\0a/b/x"s, "not json"},  // no file part: not counted
                      {"pypi\0k\0a"s, "1\n0"},          // right
                      {"pypi\0k\0a/b"s, "1\n5"},        // wrong
                      {"pypi\0k\0h"s, "0\n0"},          // nothing to count
                      {"pypi\0k\0v"s, "1\n1"},          // a virtual index keeps none
                      {"pypi\0k\0x"s, "7"},             // unreadable, and x has rows
                      {"pypi\0p\0x/p"s, "P"},
                      {"pypi\0p\0y/p"s, "P"},           // y has rows and no count row
                  });
  const std::vector<SummaryIndex> indexes{{"a", true}, {"a/b", true}, {"h", false}, {"x", false}, {"y", false}};
  const auto issues = verify(store, indexes);
  struct Want {
    std::string key;
    std::string message;
    std::optional<std::string> replacement;
    bool unrecorded;
  };
  const Want want[] = {
      {"pypi\0k\0a/b"s, "count row says 1 projects and 5 uploads, rows hold 1 projects and 1 uploads", "1\n1", true},
      {"pypi\0k\0h"s, "count row says 0 projects and 0 uploads, rows hold none", std::nullopt, false},
      {"pypi\0k\0v"s, "no cached or hosted index owns this row", std::nullopt, true},
      {"pypi\0k\0x"s, "", "1\n0", false},  // the reader's error: checked below
      {"pypi\0k\0y"s, "count row is absent, rows hold 1 projects and 0 uploads", "1\n0", false},
  };
  ASSERT_EQ(issues.size(), std::size(want));
  for (std::size_t i = 0; i < issues.size(); ++i) {
    EXPECT_EQ(issues[i].key, want[i].key) << i;
    EXPECT_EQ(issues[i].key_text, want[i].key) << i;
    EXPECT_EQ(issues[i].family, "summary-count") << i;
    if (want[i].message.empty()) {
      EXPECT_TRUE(issues[i].message.starts_with("driver record ")) << issues[i].message;
      EXPECT_TRUE(issues[i].message.ends_with(" is missing field \"uploads\"")) << issues[i].message;
    } else {
      EXPECT_EQ(issues[i].message, want[i].message) << i;
    }
    EXPECT_EQ(issues[i].replacement, want[i].replacement) << i;
    EXPECT_EQ(issues[i].unrecorded, want[i].unrecorded) << i;
  }
}

TEST(SummaryVerify, OrderRowsAreComparedWithTheUploads) {
  TempDir dir;
  MetaStore store = open_store(dir);
  const std::string dated = upload("p-1.tar.gz", "2024-01-02T03:04:05Z", 10);
  const std::string undated = upload("p-2.tar.gz", std::nullopt, 20);
  const std::string other = upload("p-3.tar.gz", "2024-01-01T00:00:00Z", 30);
  const std::string missing = upload("p-4.tar.gz", "2023-01-01T00:00:00Z", 40);
  const std::string dated_key = order_key("h", "p", "p-1.tar.gz", dated);
  const std::string undated_key = order_key("h", "p", "p-2.tar.gz", undated);
  const std::string other_key = order_key("h", "p", "p-3.tar.gz", other);
  const std::string missing_key = order_key("h", "p", "p-4.tar.gz", missing);
  ASSERT_NE(undated_key.find("\0"s + "100000000000000000000/"), std::string::npos);
  ASSERT_LT(dated_key, undated_key);  // undated rows sort after every dated one

  put_rows(store, {
                      {"pypi\0k\0h"s, "0\n4"},
                      {"pypi\0u\0h/p/p-1.tar.gz"s, dated},
                      {"pypi\0u\0h/p/p-2.tar.gz"s, undated},
                      {"pypi\0u\0h/p/p-3.tar.gz"s, other},
                      {"pypi\0u\0h/p/p-4.tar.gz"s, missing},
                      {dated_key, order_value("p", "p-1.tar.gz", upload("p-1.tar.gz", "2024-01-02T03:04:05Z", 11))},
                      {undated_key, "not json"},
                      {other_key, order_value("p", "p-3.tar.gz", other)},  // right
                      {"pypi\0w\0h\0"s + "0x/extra\0p\0extra"s, order_value("p", "extra", other)},
                      {"pypi\0w\0gone\0"s + "0x/f\0p\0f"s, "{}"},
                  });
  const auto issues = verify(store, {{"h", false}});
  ASSERT_EQ(issues.size(), 5u);
  // In key order: the stray order row of gone, then h's rows, then what is missing.
  EXPECT_EQ(issues[0].message, "no cached or hosted index owns this row");
  EXPECT_TRUE(issues[0].unrecorded);
  EXPECT_EQ(issues[1].key, dated_key);
  EXPECT_EQ(issues[1].message, "order row does not match upload h/p/p-1.tar.gz");
  EXPECT_EQ(issues[1].replacement, order_value("p", "p-1.tar.gz", dated));
  EXPECT_EQ(issues[2].key, "pypi\0w\0h\0"s + "0x/extra\0p\0extra"s);
  EXPECT_EQ(issues[2].message, "order row has no upload");
  EXPECT_EQ(issues[2].replacement, std::nullopt);
  EXPECT_EQ(issues[3].key, undated_key);
  EXPECT_NE(issues[3].message.find(" at line 1 column "), std::string::npos) << issues[3].message;
  EXPECT_EQ(issues[3].replacement, order_value("p", "p-2.tar.gz", undated));
  EXPECT_EQ(issues[4].key, missing_key);
  EXPECT_EQ(issues[4].message, "upload h/p/p-4.tar.gz has no order row");
  EXPECT_EQ(issues[4].replacement, order_value("p", "p-4.tar.gz", missing));
  for (const auto& issue : issues) EXPECT_EQ(issue.family, "summary-order");

  auto reported = report_summary_issues(store, std::vector<SummaryIndex>{{"h", false}});
  ASSERT_TRUE(reported.has_value());
  ASSERT_EQ(reported->size(), 5u);
  EXPECT_EQ((*reported)[4], (SummaryFinding{missing_key, "upload h/p/p-4.tar.gz has no order row", "summary-order"}));
}

}  // namespace
}  // namespace didiz::pypi
