// The TOML-tree reader: the configuration's texts, the byte range of the key or
// value at fault, and the key path. Trees are built by hand, as the parser would
// fill them.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/codec/codec.hpp"

namespace didiz::core::codec::test_support {
namespace {

enum class Sink { kStdout, kFile, kJournald };
constexpr auto describe(Tag<Sink>) { return unit_enum<Sink>("Sink", "stdout", "file", "journald"); }

struct Log {
  std::optional<std::string> level;
  std::optional<Sink> sink;
};
constexpr auto describe(Tag<Log>) {
  return record<Log>("PartialLogConfig", field("level", &Log::level), field("sink", &Log::sink))
      .deny_unknown_fields();
}

struct Index {
  std::string name;
  std::optional<std::string> url;
};
constexpr auto describe(Tag<Index>) {
  return record<Index>("RawIndex", field("name", &Index::name), field("url", &Index::url)).deny_unknown_fields();
}

struct Config {
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::optional<std::filesystem::path> data_dir;
  std::optional<bool> offline;
  std::optional<std::int64_t> cache_ttl_secs;
  std::optional<std::uint64_t> hot_cache_bytes;
  std::optional<std::uint32_t> usage_retention_days;
  std::optional<NonZero<Usize>> workers;
  std::optional<std::vector<Index>> index;
  std::optional<Log> log;
};
constexpr auto describe(Tag<Config>) {
  using R = Config;
  return record<R>("PartialConfig", field("host", &R::host), field("port", &R::port),
                   field("data_dir", &R::data_dir), field("offline", &R::offline),
                   field("cache_ttl_secs", &R::cache_ttl_secs), field("hot_cache_bytes", &R::hot_cache_bytes),
                   field("usage_retention_days", &R::usage_retention_days), field("workers", &R::workers),
                   field("index", &R::index), field("log", &R::log))
      .deny_unknown_fields();
}

// Tree builders. Spans are made up but distinct, so tests can tell which node
// an error points at.
std::size_t next_offset = 0;
ByteRange span() {
  next_offset += 10;
  return {next_offset, next_offset + 5};
}
TomlValue str(std::string s) { return TomlValue::string(std::move(s), span()); }
TomlValue integer(std::int64_t v) { return TomlValue::integer(v, span()); }
TomlValue big(bool negative, unsigned __int128 magnitude) {
  return TomlValue::integer(TomlInteger{negative, magnitude}, span());
}
TomlValue table(std::vector<std::pair<std::string, TomlValue>> entries,
                TomlTableStyle style = TomlTableStyle::kHeader) {
  TomlTable t;
  t.style = style;
  for (auto& [k, v] : entries) {
    t.insert(TomlEntry{k, span(), std::move(v)});
  }
  return TomlValue::table(std::move(t), span());
}
TomlValue array(std::vector<TomlValue> items, TomlArrayStyle style = TomlArrayStyle::kInline) {
  return TomlValue::array(TomlArray{style, std::move(items)}, span());
}
TomlValue root(std::vector<std::pair<std::string, TomlValue>> entries) {
  return table(std::move(entries), TomlTableStyle::kRoot);
}
TomlValue date() { return TomlValue::datetime(TomlDateTime{TomlDate{1979, 5, 27}, {}, {}}, span()); }

std::string error_of(const TomlValue& doc) {
  auto r = read_toml<Config>(doc);
  return r ? std::string("accepted") : r.error().message;
}

TEST(TomlReader, ScalarKeysAndTheirTexts) {
  constexpr unsigned __int128 k2p64 = static_cast<unsigned __int128>(1) << 64;
  constexpr unsigned __int128 k2p127 = static_cast<unsigned __int128>(1) << 127;
  struct Case {
    std::string key;
    TomlValue value;
    std::string want;
  };
  const Case cases[] = {
      {"port", integer(0), "accepted"},
      {"port", integer(65535), "accepted"},
      {"port", integer(65536), "invalid value: integer `65536`, expected u16"},
      {"port", integer(-1), "invalid value: integer `-1`, expected u16"},
      {"port", str("4433"), "invalid type: string \"4433\", expected u16"},
      {"port", TomlValue::floating(4433.0, span()), "invalid type: floating point `4433.0`, expected u16"},
      {"usage_retention_days", integer(4294967295), "accepted"},
      {"usage_retention_days", integer(4294967296), "invalid value: integer `4294967296`, expected u32"},
      {"cache_ttl_secs", integer(-1), "accepted"},
      {"cache_ttl_secs", big(false, static_cast<unsigned __int128>(9223372036854775808ull)),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"hot_cache_bytes", big(false, 18446744073709551615ull), "accepted"},
      {"hot_cache_bytes", str("1GiB"), "invalid type: string \"1GiB\", expected u64"},
      {"hot_cache_bytes", big(false, k2p64), "invalid type: integer `18446744073709551616` as i128, expected u64"},
      {"hot_cache_bytes", big(true, k2p64), "invalid type: integer `-18446744073709551616` as i128, expected u64"},
      {"hot_cache_bytes", big(false, k2p127),
       "invalid type: integer `170141183460469231731687303715884105728` as u128, expected u64"},
      {"hot_cache_bytes", big(true, k2p127),
       "invalid type: integer `-170141183460469231731687303715884105728` as i128, expected u64"},
      {"offline", str("true"), "invalid type: string \"true\", expected a boolean"},
      {"offline", integer(1), "invalid type: integer `1`, expected a boolean"},
      {"host", date(), "invalid type: map, expected a string"},
      {"host", array({}), "invalid type: sequence, expected a string"},
      {"data_dir", integer(3), "invalid type: integer `3`, expected path string"},
      {"workers", integer(0), "invalid value: integer `0`, expected a nonzero usize"},
      {"workers", integer(4), "accepted"},
      {"index", array({}), "accepted"},
      {"index", table({{"name", str("x")}}), "invalid type: map, expected a sequence"},
      {"log", date(), "invalid type: map, expected struct PartialLogConfig"},
      {"Host", str("h"),
       "unknown field `Host`, expected one of `host`, `port`, `data_dir`, `offline`, `cache_ttl_secs`, "
       "`hot_cache_bytes`, `usage_retention_days`, `workers`, `index`, `log`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(root({{c.key, c.value}})), c.want) << c.key;
  }
}

TEST(TomlReader, ValuesReadIntoTheRecord) {
  auto r = read_toml<Config>(root({{"host", str("::1")},
                                   {"port", integer(4433)},
                                   {"hot_cache_bytes", big(false, 18446744073709551615ull)},
                                   {"index", array({table({{"name", str("a")}}, TomlTableStyle::kHeader),
                                                    table({{"name", str("b")}, {"url", str("u")}})},
                                                   TomlArrayStyle::kArrayOfTables)},
                                   {"log", table({{"sink", table({{"file", table({}, TomlTableStyle::kInline)}},
                                                                 TomlTableStyle::kInline)}},
                                                 TomlTableStyle::kDotted)}}));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->host, "::1");
  EXPECT_EQ(r->port, 4433);
  EXPECT_EQ(r->hot_cache_bytes, 18446744073709551615ull);
  ASSERT_TRUE(r->index.has_value());
  ASSERT_EQ(r->index->size(), 2u);
  EXPECT_EQ((*r->index)[1].url, "u");
  EXPECT_EQ(r->log->sink, Sink::kFile);
  EXPECT_FALSE(r->offline.has_value());
  auto empty = read_toml<Config>(root({}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->port.has_value());
}

TEST(TomlReader, EnumerationForms) {
  struct Case {
    TomlValue value;
    std::string want;
  };
  const Case cases[] = {
      {str("journald"), "accepted"},
      {str("Journald"), "unknown variant `Journald`, expected one of `stdout`, `file`, `journald`"},
      {integer(1), "wanted string or table"},
      {array({str("file")}), "wanted string or table"},
      {date(), "wanted string or table"},
      {table({}, TomlTableStyle::kInline), "wanted exactly 1 element, found 0 elements"},
      {table({{"file", table({})}, {"stdout", table({})}}, TomlTableStyle::kInline),
       "wanted exactly 1 element, more than 1 element"},
      {table({{"file", table({})}}, TomlTableStyle::kInline), "accepted"},
      {table({{"file", array({})}}, TomlTableStyle::kInline), "accepted"},
      {table({{"file", table({{"x", integer(1)}})}}, TomlTableStyle::kInline), "expected empty table"},
      {table({{"file", array({integer(1)})}}, TomlTableStyle::kInline), "expected empty array"},
      {table({{"file", integer(1)}}, TomlTableStyle::kInline), "expected table, found integer"},
      {table({{"pipe", table({})}}, TomlTableStyle::kInline),
       "unknown variant `pipe`, expected one of `stdout`, `file`, `journald`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(root({{"log", table({{"sink", c.value}})}})), c.want);
  }
}

TEST(TomlReader, ErrorCarriesSpanAndKeyPath) {
  // The fault at the key that sorts first is the one reported.
  TomlValue bad_port = str("x");
  const ByteRange port_span = bad_port.span();
  auto r = read_toml<Config>(root({{"zzz", integer(1)}, {"port", std::move(bad_port)}}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "invalid type: string \"x\", expected u16");
  EXPECT_EQ(r.error().span, port_span);
  EXPECT_EQ(r.error().key_path, std::vector<std::string>{"port"});
  EXPECT_FALSE(r.error().position.has_value());

  // An unknown key is reported at the key itself.
  TomlTable log;
  log.style = TomlTableStyle::kHeader;
  const ByteRange key_span{100, 103};
  log.insert(TomlEntry{"lvl", key_span, str("debug")});
  auto u = read_toml<Config>(root({{"log", TomlValue::table(std::move(log), span())}}));
  ASSERT_FALSE(u.has_value());
  EXPECT_EQ(u.error().message, "unknown field `lvl`, expected `level` or `sink`");
  EXPECT_EQ(u.error().span, key_span);
  EXPECT_EQ(u.error().key_path, (std::vector<std::string>{"log", "lvl"}));

  // A missing field is reported at its table, inside a list element.
  TomlValue element = table({{"url", str("u")}});
  const ByteRange element_span = element.span();
  auto m = read_toml<Config>(root({{"index", array({table({{"name", str("a")}}), std::move(element)})}}));
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message, "missing field `name`");
  EXPECT_EQ(m.error().span, element_span);
  EXPECT_EQ(m.error().key_path, std::vector<std::string>{"index"});
}

TEST(TomlReader, PositionalRecordForm) {
  struct Case {
    TomlValue value;
    std::string want;
  };
  const Case cases[] = {
      // An optional value without a declared default must still be given.
      {array({str("a")}), "invalid length 1, expected struct RawIndex with 2 elements"},
      {array({str("a"), str("u")}), "accepted"},
      {array({}), "invalid length 0, expected struct RawIndex with 2 elements"},
      {array({str("a"), str("u"), integer(1), integer(2)}), "invalid length 4, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(root({{"index", array({c.value})}})), c.want);
  }
}

struct LocalBlob {
  std::optional<std::string> path;
};
constexpr auto describe(Tag<LocalBlob>) {
  return record<LocalBlob>("LocalBlob", field("path", &LocalBlob::path)).deny_unknown_fields();
}
struct S3Blob {
  std::string bucket;
  std::optional<Sink> log_sink;
};
constexpr auto describe(Tag<S3Blob>) {
  return record<S3Blob>("S3Blob", field("bucket", &S3Blob::bucket), field("log_sink", &S3Blob::log_sink));
}
using Blob = std::variant<LocalBlob, S3Blob>;
constexpr auto describe(Tag<Blob>) {
  return variant_enum<Blob>("RawBlobStorage", alt("local"), alt("s3")).internally_tagged("backend");
}

TEST(TomlReader, InternallyTaggedSection) {
  auto s3 = read_toml<Blob>(table({{"bucket", str("b")}, {"backend", str("s3")}, {"log_sink", str("file")}}));
  ASSERT_TRUE(s3.has_value()) << s3.error().message;
  ASSERT_TRUE(std::holds_alternative<S3Blob>(*s3));
  EXPECT_EQ(std::get<S3Blob>(*s3).log_sink, Sink::kFile);

  struct Case {
    TomlValue value;
    std::string want;
  };
  const Case cases[] = {
      {table({{"backend", str("local")}}), "accepted"},
      {table({{"backend", str("gcs")}}), "unknown variant `gcs`, expected `local` or `s3`"},
      {table({{"bucket", str("b")}}), "missing field `backend`"},
      {table({{"backend", integer(1)}, {"bucket", str("b")}}), "invalid type: integer `1`, expected variant identifier"},
      {table({{"backend", str("s3")}}), "missing field `bucket`"},
      {table({{"backend", str("local")}, {"bucket", str("b")}}), "unknown field `bucket`, expected `path`"},
      {table({{"backend", str("s3")}, {"bucket", str("b")}, {"log_sink", integer(1)}}), "wanted string or table"},
      {str("s3"), "invalid type: string \"s3\", expected internally tagged enum RawBlobStorage"},
  };
  for (const Case& c : cases) {
    auto r = read_toml<Blob>(c.value);
    EXPECT_EQ(r ? std::string("accepted") : r.error().message, c.want);
  }
}

struct Storage {
  std::optional<Blob> blob;
};
constexpr auto describe(Tag<Storage>) { return record<Storage>("Storage", field("blob", &Storage::blob)); }

TEST(TomlReader, InternallyTaggedFaultPointsAtTheMember) {
  struct Member {
    std::string key;
    TomlValue value;
  };
  enum class At { kKey, kValue, kTable };
  struct Case {
    std::vector<Member> members;
    std::string want;
    std::string culprit;  // the member at fault; empty for the table itself
    At at;
  };
  // Key spans start far from the made-up value spans so the two never meet.
  std::size_t key_offset = 1'000'000;
  const Case cases[] = {
      {{{"backend", str("s3")}, {"bucket", str("b")}, {"log_sink", integer(1)}},
       "wanted string or table", "log_sink", At::kValue},
      {{{"backend", str("local")}, {"bucket", str("b")}}, "unknown field `bucket`, expected `path`", "bucket",
       At::kKey},
      {{{"backend", str("gcs")}, {"bucket", str("b")}}, "unknown variant `gcs`, expected `local` or `s3`", "backend",
       At::kValue},
      {{{"backend", integer(7)}}, "invalid type: integer `7`, expected variant identifier", "backend",
       At::kValue},
      {{{"backend", str("s3")}, {"log_sink", str("file")}}, "missing field `bucket`", "", At::kTable},
  };
  for (const Case& c : cases) {
    TomlTable t;
    ByteRange want_span{};
    for (const Member& m : c.members) {
      const ByteRange key_span{key_offset, key_offset + 3};
      key_offset += 10;
      if (m.key == c.culprit) want_span = c.at == At::kKey ? key_span : m.value.span();
      t.insert(TomlEntry{m.key, key_span, m.value});
    }
    const TomlValue blob = TomlValue::table(std::move(t), span());
    if (c.at == At::kTable) want_span = blob.span();
    std::vector<std::string> want_path{"blob"};
    if (!c.culprit.empty()) want_path.push_back(c.culprit);

    auto r = read_toml<Storage>(root({{"blob", blob}}));
    ASSERT_FALSE(r.has_value()) << c.want;
    EXPECT_EQ(r.error().message, c.want);
    EXPECT_EQ(r.error().span, want_span) << c.want;
    EXPECT_EQ(r.error().key_path, want_path) << c.want;
  }

  // Tagged tables in consecutive list elements: each table passes over its
  // own tag only, and the variant reads every other member.
  auto nested = read_toml<std::vector<Storage>>(array(
      {table({{"blob", table({{"backend", str("local")}, {"path", str("p")}})}}),
       table({{"blob", table({{"backend", str("s3")}, {"bucket", str("b")}})}})}));
  ASSERT_TRUE(nested.has_value()) << nested.error().message;
  ASSERT_EQ(nested->size(), 2u);
  EXPECT_EQ(std::get<LocalBlob>(*(*nested)[0].blob).path, "p");
  EXPECT_EQ(std::get<S3Blob>(*(*nested)[1].blob).bucket, "b");
}

}  // namespace
}  // namespace didiz::core::codec::test_support
