#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ecosystem/pypi/cache/cached_page.hpp"
#include "ecosystem/pypi/project_name.hpp"
#include "ecosystem/pypi/store/index_keys.hpp"
#include "ecosystem/pypi/store/index_values.hpp"
#include "ecosystem/pypi/store/metadata_record.hpp"

namespace didiz::pypi {
namespace {

using namespace std::string_literals;
using storage::meta::MetaErrorKind;

TEST(PypiRowKeys, EveryKindLaysOutItsParts) {
  const std::string digest(64, 'a');
  EXPECT_EQ(pypi_row_key(kCachedPageRowKind, {cache_key("mirror-a", normalize_project_name("Foo.Bar"))}),
            "pypi\0i\0mirror-a/foo-bar"s);
  EXPECT_EQ(pypi_kind_prefix(kCachedPageRowKind), "\x70\x79\x70\x69\x00\x69\x00"s);
  struct Case {
    std::string key;
    std::string expected;
  } cases[] = {
      {project_row_key("m", "p"), "pypi\0p\0m/p"s},
      {project_status_key("m", "p"), "pypi\0s\0m/p"s},
      {missing_project_key("m", "p"), "pypi\0x\0m/p"s},
      {project_counters_key("m", "p"), "pypi\0l\0m/p"s},
      {file_url_key("m", "p", digest), "pypi\0f\0m/p/"s + digest},
      {file_url_prefix("m", "p"), "pypi\0f\0m/p/"s},
      {metadata_record_key(digest), "pypi\0d\0"s + digest},
      {publication_row_key("m", "p", digest, "p-1.whl"), "pypi\0n\0m/p/"s + digest + "/p-1.whl"},
      {publication_prefix("m", "p"), "pypi\0n\0m/p/"s},
      {upload_row_key("m", "p", "p-1.whl"), "pypi\0u\0m/p/p-1.whl"s},
      {provenance_row_key("m", "p", digest, "p-1.whl"), "pypi\0a\0m/p/"s + digest + "/p-1.whl"},
      {summary_count_key("a/b"), "pypi\0k\0a/b"s},
      {summary_order_prefix("a/b"), "pypi\0w\0a/b\0"s},
      {active_version_key("m", "p", digest, "p-1.whl"), "pypi\0v\0m/p/active/"s + digest + "/p-1.whl"},
      {active_version_prefix("m", "p"), "pypi\0v\0m/p/active/"s},
  };
  for (const auto& c : cases) EXPECT_EQ(c.key, c.expected);
}

TEST(PypiRowKeys, ProjectKeysSplitFromTheRight) {
  using Split = std::optional<std::pair<std::string_view, std::string_view>>;
  struct Case {
    std::string key;
    Split expected;
  } cases[] = {
      {"pypi\0i\0a/b/c"s, Split({"a/b", "c"})},
      {"pypi\0h\0a/b/c"s, Split({"a/b", "c"})},
      {"pypi\0p\0main/demo"s, Split({"main", "demo"})},
      {"pypi\0u\0a/b/demo/demo-1.whl"s, Split({"a/b", "demo"})},
      {"pypi\0o\0main/demo/"s, Split({"main", "demo"})},  // the name may be empty
      {"pypi\0b\0main/demo/x"s, Split({"main", "demo"})},
      {"pypi\0i\0solo"s, std::nullopt},
      {"pypi\0i\0/demo"s, std::nullopt},
      {"pypi\0i\0main/"s, std::nullopt},
      {"pypi\0u\0main/demo"s, std::nullopt},
      {"pypi\0f\0main/demo/x"s, std::nullopt},  // not a project key kind
      {"oci\0i\0main/demo"s, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(split_index_project_key(c.key), c.expected) << c.key;
  // An index whose name holds a slash round-trips through its cache key.
  EXPECT_EQ(split_index_project_key(pypi_row_key(kCachedPageRowKind, {cache_key("a/b", "c")})), Split({"a/b", "c"}));
}

TEST(PypiRowKeys, ConfiguredNameSplits) {
  using P = std::pair<std::string, std::string>;
  const std::vector<std::string> long_first{"a/b", "a"};
  const std::vector<std::string> short_first{"a", "a/b"};
  // The page scan takes the names in the order its callers give them.
  EXPECT_EQ(split_cached_page_key("a/b/c", long_first), P("a/b", "c"));
  EXPECT_EQ(split_cached_page_key("a/b/c", short_first), P("a", "b/c"));
  // The row splitter finds the longest name whatever the order.
  EXPECT_EQ(split_index_key("a/b/c", short_first), P("a/b", "c"));
  EXPECT_EQ(split_index_key("a/b/c", long_first), P("a/b", "c"));
  for (auto split : {&split_cached_page_key, &split_index_key}) {
    EXPECT_EQ(split("solo", long_first), P("solo", ""));
    EXPECT_EQ(split("x/y/z", long_first), P("x", "y/z"));
    EXPECT_EQ(split("a/b", std::vector<std::string>{"a/b"}), P("a", "b"));  // the whole key is no match
  }
}

TEST(PypiRowValues, FileUrlRecordsRoundTrip) {
  struct Case {
    std::optional<std::uint64_t> size;
    std::optional<std::string_view> upstream;
    std::string text;
  } cases[] = {
      {std::nullopt, std::nullopt, "u\nmirror-a"},
      {42, std::nullopt, "u\nmirror-a\n42"},
      {std::nullopt, "pypi-org", "u\nmirror-a\n\npypi-org"},
      {7, "pypi-org", "u\nmirror-a\n7\npypi-org"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_file_url_record("u", "mirror-a", c.size, c.upstream), c.text);
    auto back = decode_file_url_record("k", c.text);
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_EQ(*back, (FileUrlRecord{"u", "mirror-a", c.size, c.upstream ? std::optional<std::string>(*c.upstream)
                                                                         : std::nullopt}));
  }
}

TEST(PypiRowValues, FileUrlRecordReaderEdges) {
  auto read = [](std::string_view text) { return decode_file_url_record("pypi\0f\0m/p/d"s, text); };
  EXPECT_EQ(read("u\ns\n+42")->size, 42u);
  EXPECT_EQ(*read("u\ns\n"), (FileUrlRecord{"u", "s", std::nullopt, std::nullopt}));
  EXPECT_EQ(*read("u\ns\n7\na\nb"), (FileUrlRecord{"u", "s", 7, "a\nb"}));
  EXPECT_EQ(*read("u\ns\n7\n"), (FileUrlRecord{"u", "s", 7, std::nullopt}));
  EXPECT_EQ(*read("u\n"), (FileUrlRecord{"u", "", std::nullopt, std::nullopt}));
  EXPECT_EQ(*read("\ns"), (FileUrlRecord{"", "s", std::nullopt, std::nullopt}));
  for (std::string_view text : {"u", ""}) {
    auto r = read(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "driver record \"pypi\\0f\\0m/p/d\" is missing field \"source\"");
  }
  const std::pair<std::string_view, std::string_view> bad_sizes[] = {
      {"-1", "invalid digit found in string"},
      {"+", "invalid digit found in string"},
      {"4x", "invalid digit found in string"},
      {"18446744073709551616", "number too large to fit in target type"},
      {"++1", "invalid digit found in string"},
  };
  for (const auto& [size, cause] : bad_sizes) {
    auto r = read("u\ns\n"s + std::string(size));
    ASSERT_FALSE(r.has_value()) << size;
    EXPECT_EQ(r.error().kind(), MetaErrorKind::DriverRecordInteger);
    EXPECT_EQ(r.error().text(), "driver record \"pypi\\0f\\0m/p/d\" has invalid integer field \"size\"");
    EXPECT_EQ(r.error().cause(), std::optional<std::string>(cause)) << size;
  }
  EXPECT_EQ(read("u\ns\xff").error().kind(), MetaErrorKind::DriverRecordUtf8);
}

TEST(PypiRowValues, PublicationRecords) {
  const std::string meta(64, 'b');
  EXPECT_EQ(encode_publication_record(std::nullopt, meta, "m", "o"), "");
  EXPECT_EQ(*decode_publication_record("k", ""), std::nullopt);
  const std::string four = encode_publication_record("pypi-org", meta, "m", std::nullopt);
  EXPECT_EQ(four, "pypi-org\n" + meta + "\nm\n");
  EXPECT_EQ(**decode_publication_record("k", four), (PublicationRecord{"pypi-org", meta, "m"}));
  EXPECT_EQ(decode_publication_record("k", "up").error().text(),
            "driver record \"k\" is missing field \"metadata_sha256\"");
  EXPECT_EQ(decode_publication_record("k", "up\n" + meta).error().text(),
            "driver record \"k\" is missing field \"source\"");
}

TEST(PypiRowValues, CountRows) {
  EXPECT_EQ(encode_summary_count({1, 0}), "1\n0");
  EXPECT_EQ(*decode_summary_count("k", "+3\n18446744073709551615"), (SummaryCounts{3, UINT64_MAX}));
  EXPECT_EQ(SummaryCounts({2, 5}).display(), "2 projects and 5 uploads");
  EXPECT_EQ(decode_summary_count("k", "3").error().text(), "driver record \"k\" is missing field \"uploads\"");
  EXPECT_EQ(decode_summary_count("k", "x\n1").error().text(),
            "driver record \"k\" has invalid integer field \"projects\"");
  EXPECT_EQ(decode_summary_count("k", "1\n-1").error().text(),
            "driver record \"k\" has invalid integer field \"uploads\"");
  EXPECT_EQ(decode_summary_count("k", "\n1").error().cause(),
            std::optional<std::string>("cannot parse integer from empty string"));
  EXPECT_EQ(encode_project_counters({-2, 9}), "-2\n9");
  EXPECT_EQ(*decode_project_counters("l", "-2\n+9"), (ProjectCounters{-2, 9}));
  EXPECT_EQ(decode_project_counters("l", "1").error().text(), "driver record \"l\" is missing field \"total\"");
  EXPECT_EQ(decode_project_counters("l", "1\n9223372036854775808").error().kind(), MetaErrorKind::DriverRecordInteger);
  EXPECT_EQ(decode_project_counters("l", "-9223372036854775809\n1").error().cause(),
            std::optional<std::string>("number too small to fit in target type"));
}

TEST(PypiRowValues, OrderTimeComponentSortsNewestFirst) {
  EXPECT_EQ(summary_order_time_component("1970-01-01T00:00:00Z"), "009223372036854775807");
  EXPECT_EQ(summary_order_time_component("1970-01-01T00:00:01Z"), "009223372036854775806");
  EXPECT_EQ(summary_order_time_component("1970-01-01T01:00:01+01:00"), "009223372036854775806");
  EXPECT_EQ(summary_order_time_component(std::nullopt), "100000000000000000000");
  EXPECT_EQ(summary_order_time_component("yesterday"), "100000000000000000000");
  const auto newer = summary_order_time_component("2027-01-02T00:00:00Z");
  const auto older = summary_order_time_component("2027-01-01T00:00:00Z");
  EXPECT_EQ(newer.size(), 21u);
  EXPECT_LT(newer, older);
  EXPECT_LT(older, summary_order_time_component(std::nullopt));
  // Before 1970 the mapping still decreases.
  EXPECT_EQ(summary_order_time_component("1969-12-31T23:59:59Z"), "009223372036854775808");
  EXPECT_LT(older, summary_order_time_component("1969-12-31T23:59:59Z"));
}

TEST(PypiRowValues, PageAndStatusValuesAreExact) {
  CachedIndex page;
  page.header.fetched_at_unix = 5;
  const std::string stored = page.encode();
  EXPECT_EQ(stored,
            "didiz1\n{\"source\":null,\"etag\":null,\"last_modified\":null,\"last_serial\":null,"
            "\"fetched_at_unix\":5,\"content_type\":null,\"fresh_secs\":null}\n");
  EXPECT_EQ(*CachedIndex::decode(stored), page);
  const ProjectStatusRecord status{std::nullopt, "gone"};
  EXPECT_EQ(serialize_project_status_record(status), "{\"status\":null,\"reason\":\"gone\"}");
  EXPECT_EQ(*deserialize_project_status_record(serialize_project_status_record(status)), status);
  EXPECT_EQ(encode_freshness_overlay({9, std::nullopt}), "{\"fetched_at_unix\":9,\"fresh_secs\":null}");
}

}  // namespace
}  // namespace didiz::pypi
