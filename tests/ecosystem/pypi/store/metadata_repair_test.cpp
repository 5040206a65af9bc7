#include "ecosystem/pypi/store/metadata_repair.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "ecosystem/pypi/store/maintenance_fixture.hpp"
#include "ecosystem/pypi/store/plugins/maintenance_plugins.hpp"
#include "ecosystem/pypi/store/repair_rows.hpp"
#include "storage/meta/records/fixture.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::pypi {
namespace {

using namespace test_support;
using storage::meta::MetaStore;
using storage::meta::test_support::open_store;
using storage::meta::test_support::table_rows;
using storage::meta::test_support::TempDir;
namespace tables = storage::meta::tables;

TEST(RepairRows, OwnerIsTheLongestProxyOrHostedName) {
  const std::vector<config::resolve::ResolvedIndex> indexes{proxy_index("a"), hosted_index("a/b"), proxy_index("c"),
                                                            virtual_index("c/d"), proxy_index("x/y/z")};
  const RepairIndexNames names = repair_index_names(indexes);
  struct Case {
    std::string rest;
    std::optional<std::string> owner;
    std::string remainder;
    bool proxy;
  };
  const Case cases[] = {
      {"a/b/x", "a/b", "x", false},     {"a/c/x", "a", "c/x", true},   {"a/b/", "a", "b/", true},
      {"c/d/x", "c", "d/x", true},      {"x/y/z/p", "x/y/z", "p", true}, {"a/", std::nullopt, "", false},
      {"ab/x", std::nullopt, "", false}, {"q/x", std::nullopt, "", false},
  };
  for (const auto& c : cases) {
    auto owner = resolve_row_owner(c.rest, names);
    ASSERT_EQ(owner.has_value(), c.owner.has_value()) << c.rest;
    if (!owner) continue;
    EXPECT_EQ(owner->index, *c.owner) << c.rest;
    EXPECT_EQ(owner->remainder, c.remainder) << c.rest;
    EXPECT_EQ(owner->proxy, c.proxy) << c.rest;
  }
}

// One row's finding as "label|action|message|key text", or "" when usable.
std::string classify(char kind, const std::string& rest, const std::string& value,
                     const std::vector<config::resolve::ResolvedIndex>& indexes) {
  RepairInventory inventory;
  for (std::size_t i = 0; i < kRepairFamilies.size(); ++i) {
    if (kRepairFamilies[i] == kind) inventory.families[i].push_back({"pypi\0"s + kind + "\0"s + rest, value});
  }
  auto findings = plan_row_repairs(inventory, indexes);
  if (findings.empty()) return "";
  EXPECT_EQ(findings.size(), 1u);
  const auto& f = findings.front();
  return std::string(f.kind) + "|" + std::string(f.action) + "|" + f.message + "|" + f.key_text;
}

TEST(RepairRows, ClassificationTable) {
  const std::vector<config::resolve::ResolvedIndex> indexes{proxy_index("mirror"), proxy_index("a"),
                                                            proxy_index("a/b"), hosted_index("h")};
  const std::string unknown = "row ownership is unknown; inspect or restore it";
  const std::string not_derivable =
      "record is not derivable; restore it from backup or retire it through the normal delete workflow";
  struct Case {
    char kind;
    std::string rest;
    std::string value;
    std::string finding;
  };
  const Case cases[] = {
      {'i', "mirror/p", good_page(), ""},
      {'i', "mirror/p", "", "index|remove|remove unreadable cached page; refetch the project|mirror/p"},
      {'i', "h/p", "", "index|report-only|" + unknown + "|h/p"},
      {'i', "mirror/", "", "index|report-only|" + unknown + "|mirror/"},
      {'f', "a/b/foo/" + kHexA, "u\nmain", ""},
      {'f', "a/foo/bar/" + kHexA, "u\nmain", ""},  // the remainder splits at its last "/"
      {'f', "foo/bar", "u\nmain",
       "file-url|remove|remove legacy or malformed cache locator with no publication owner|foo/bar"},
      {'f', "x/y/z", "u", "file-url|report-only|" + unknown + "|x/y/z"},
      {'f', "h/p/" + kHexA, "u",
       "file-url|report-only|hosted row is not derivable; restore it from backup or retire it through the normal "
       "delete workflow|h/p/" + kHexA},
      {'f', "mirror/p/" + kHexA, "u",
       "file-url|report-only|cached row is not safely derivable; refetch the project or restore the row|mirror/p/" +
           kHexA},
      {'n', "mirror/p/" + kHexA + "/f.whl", "", ""},
      {'n', "foo/bar", "up\n" + kHexA, "publication|report-only|" + unknown + "|foo/bar"},
      {'d', kHexA.substr(1), kHexB, "pep658|remove|remove unusable row with an invalid artifact digest|" + kHexA.substr(1)},
      {'d', kHexA, "ABC",
       "pep658|report-only|metadata digest is not derivable; restore the row or rebuild metadata from the artifact|" +
           kHexA},
      {'p', "mirror/foo", "", "project|remove|remove corrupt cached project row; refetch the project|mirror/foo"},
      {'p', "h/foo", "", "project|report-only|hosted project name is not derivable; restore it from backup|h/foo"},
      {'p', "/foo", "Foo", "project|report-only|invalid project key; inspect or restore the row|/foo"},
      // The digest's spelling is not judged here (the reader lowers an
      // uppercase one); a record without a usable sha256 entry is reported.
      {'u', "h/p/f.tar.gz", upload_value("A" + kHexA.substr(1)), ""},
      {'u', "h/p/f.tar.gz", R"({"version":"1","file":{"filename":"f","url":"u","hashes":{}}})",
       "upload|report-only|" + not_derivable + "|h/p/f.tar.gz"},
      {'o', "h/p/f.whl", R"({"hidden":true,"yanked":false})", ""},
      {'o', "h/p", R"({"hidden":true,"yanked":false})", "override|report-only|" + not_derivable + "|h/p"},
      {'a', "h/p/" + kHexA + "/f.whl", kHexA + "\n5", ""},
      {'a', "h/p/x", "\xff", "provenance|report-only|" + not_derivable + "|h/p/x"},
      {'p', "mirror/a\0b\tc\xc3\xa9'"s, "", "project|remove|remove corrupt cached project row; refetch the "
                                            "project|mirror/a\\u{0}b\\tc\\u{e9}\\'"},
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.kind, c.rest, c.value, indexes), c.finding) << c.kind << " " << c.rest;
}

TEST(RepairRows, FindingsSortByFamilyLabelThenKeyText) {
  RepairInventory inventory;
  auto family = [&](char kind) -> std::vector<RepairRow>& {
    for (std::size_t i = 0; i < kRepairFamilies.size(); ++i) {
      if (kRepairFamilies[i] == kind) return inventory.families[i];
    }
    throw std::logic_error("no such family");
  };
  family('u').push_back({"pypi\0u\0h/p/x"s, "{}"});
  family('o').push_back({"pypi\0o\0z/z"s, "{}"});
  family('o').push_back({"pypi\0o\0a/a"s, "{}"});
  family('f').push_back({"pypi\0f\0foo/bar"s, "x"});
  family('i').push_back({"pypi\0i\0q/p"s, ""});
  std::vector<std::string> order;
  for (const auto& f : plan_row_repairs(inventory, {})) order.push_back(std::string(f.kind) + " " + f.key_text);
  EXPECT_EQ(order, (std::vector<std::string>{"file-url foo/bar", "index q/p", "override a/a", "override z/z",
                                             "upload h/p/x"}));
}

struct RepairRun {
  TempDir dir;
  MetaStore store = open_store(dir);
  std::vector<config::resolve::ResolvedIndex> indexes{proxy_index("mirror"), hosted_index("h")};
  std::ostringstream out;

  PypiStoreResult<RepairTotals> plan() {
    out.str("");
    return plan_metadata_repairs(store, indexes, out);
  }
  PypiStoreResult<RepairTotals> apply() {
    out.str("");
    return apply_metadata_repairs(store, indexes, out);
  }
  std::vector<std::string> keys() {
    std::vector<std::string> keys;
    for (auto& [k, v] : table_rows(store, tables::kDriverKv)) keys.push_back(k);
    return keys;
  }
};

TEST(MetadataRepair, AnEmptyStoreHasNothingToDo) {
  RepairRun run;
  EXPECT_EQ(run.plan().value(), (RepairTotals{0, 0}));
  EXPECT_EQ(run.apply().value(), (RepairTotals{0, 0}));
  EXPECT_EQ(run.out.str(), "");
}

TEST(MetadataRepair, AnUnreadableProxyPageIsRemovedWithItsOverlayOnce) {
  RepairRun run;
  const std::string key = "mirror/demo";
  put_rows(run.store, {{"pypi\0i\0"s + key, "didiz1\n{broken"}, {"pypi\0h\0"s + key, R"({"fetched_at_unix":1})"}});
  const std::string line =
      "metadata\tpypi\tindex\t" + key + "\tremove\tremove unreadable cached page; refetch the project\n";
  EXPECT_EQ(run.plan().value(), (RepairTotals{1, 0}));
  EXPECT_EQ(run.out.str(), line);
  EXPECT_EQ(run.keys().size(), 2u);  // planning changes nothing

  EXPECT_EQ(run.apply().value(), (RepairTotals{1, 0}));
  EXPECT_EQ(run.out.str(), line);
  EXPECT_TRUE(run.keys().empty());
  EXPECT_TRUE(table_rows(run.store, tables::kJournal).empty());  // cached rows are each node's own

  EXPECT_EQ(run.apply().value(), (RepairTotals{0, 0}));
  EXPECT_EQ(run.out.str(), "");
}

TEST(MetadataRepair, SummaryCorrectionsComeFirstAndReportOnlyRowsStay) {
  RepairRun run;
  put_rows(run.store, {
                          {"pypi\0p\0mirror/bar"s, "Bar"},
                          {"pypi\0p\0mirror/foo"s, ""},
                          {"pypi\0k\0mirror"s, "2\n0"},
                          {"pypi\0u\0h/p/f.tar.gz"s, "not json"},
                          {"pypi\0k\0h"s, "5\n0"},
                      });
  const std::string expected =
      "metadata\tpypi\tsummary-count\tpypi\0k\0h\trebuild\tcount row says 5 projects and 0 uploads, rows hold 0 "
      "projects and 1 uploads\n"
      "metadata\tpypi\tproject\tmirror/foo\tremove\tremove corrupt cached project row; refetch the project\n"
      "metadata\tpypi\tupload\th/p/f.tar.gz\treport-only\trecord is not derivable; restore it from backup or retire "
      "it through the normal delete workflow\n"s;
  EXPECT_EQ(run.plan().value(), (RepairTotals{2, 1}));
  EXPECT_EQ(run.out.str(), expected);

  EXPECT_EQ(run.apply().value(), (RepairTotals{2, 1}));
  EXPECT_EQ(run.out.str(), expected);
  const auto rows = table_rows(run.store, tables::kDriverKv);
  const std::vector<std::pair<std::string, std::string>> left{
      {"pypi\0k\0h"s, "0\n1"}, {"pypi\0k\0mirror"s, "1\n0"}, {"pypi\0p\0mirror/bar"s, "Bar"},
      {"pypi\0u\0h/p/f.tar.gz"s, "not json"}};
  EXPECT_EQ(rows, left);
  // The hosted index's count row is rewritten journaled; nothing else is.
  EXPECT_EQ(table_rows(run.store, tables::kJournal).size(), 1u);

  EXPECT_EQ(run.apply().value(), (RepairTotals{0, 1}));
}

TEST(MetadataRepair, AReadOnlyStorePlansButDoesNotApply) {
  TempDir dir;
  const std::vector<config::resolve::ResolvedIndex> indexes{proxy_index("mirror")};
  {
    MetaStore writer = open_store(dir);
    put_rows(writer, {{"pypi\0i\0mirror/demo"s, ""}});
  }
  auto read_only = MetaStore::open_read_only(dir.db());
  ASSERT_TRUE(read_only.has_value()) << read_only.error().text();
  std::ostringstream out;
  EXPECT_EQ(plan_metadata_repairs(*read_only, indexes, out).value(), (RepairTotals{1, 0}));
  EXPECT_NE(out.str(), "");
  PypiMetadataRepair plugin;
  auto refused = plugin.apply_repairs(*read_only, indexes, out);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message().ends_with("metadata store is read-only")) << refused.error().message();
  EXPECT_EQ(table_rows(*read_only, tables::kDriverKv).size(), 1u);
}

}  // namespace
}  // namespace didiz::pypi
