#include "storage/meta/records.hpp"

#include <gtest/gtest.h>

#include "storage/meta/key_encoding.hpp"

namespace didiz::storage::meta {
namespace {

CheckpointManifest manifest() {
  CheckpointManifest m;
  m.generation = 3;
  m.identity = {"writer-a", 2, 7};
  m.serial = 10;
  m.rows = 1;
  m.bytes = 19;
  m.digest = std::string(64, 'e');
  return m;
}

TEST(CheckpointManifestJson, WritesKeysInFieldOrderWithoutSpaces) {
  EXPECT_EQ(manifest().to_json(),
            "{\"generation\":3,\"identity\":{\"source\":\"writer-a\",\"protocol_version\":2,\"schema_version\":7},"
            "\"serial\":10,\"rows\":1,\"revocations\":0,\"blobs\":0,\"bytes\":19,\"digest\":\"" +
                std::string(64, 'e') + "\"}");
  EXPECT_EQ(CheckpointManifest::from_json(manifest().to_json()).value(), manifest());
}

TEST(CheckpointManifestJson, ReaderRules) {
  const std::string id = "\"identity\":{\"source\":\"s\",\"protocol_version\":1,\"schema_version\":1}";
  const std::string rest = ",\"serial\":10,\"rows\":1,\"revocations\":0,\"blobs\":0,\"bytes\":19";
  struct Case {
    std::string json;
    std::string error;  // empty: reads
  } cases[] = {
      {"{" + id + rest + ",\"digest\":\"d\"}", ""},                            // no generation: 0
      {"{" + id + rest + ",\"digest\":\"d\",\"extra\":[1,{\"x\":2}]}", ""},    // unknown key skipped
      {"{" + id + rest + "}", "missing field `digest`"},
      {"{" + id + rest + ",\"digest\":\"d\",\"digest\":\"e\"}", "duplicate field `digest`"},
      {"{\"identity\":{\"source\":\"s\",\"protocol_version\":70000,\"schema_version\":1}" + rest +
           ",\"digest\":\"d\"}",
       "invalid value: integer `70000`, expected u16"},
      {"{\"identity\":{\"source\":\"s\",\"protocol_version\":1,\"schema_version\":-1}" + rest + ",\"digest\":\"d\"}",
       "expected u32"},
      {"{" + id + rest + ",\"digest\":\"d\"} {}", "trailing characters at line 1 column"},
      {"{" + id + rest + ",\"digest\":\"d\"", "EOF while parsing an object"},
  };
  for (const auto& c : cases) {
    auto r = CheckpointManifest::from_json(c.json);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.json << ": " << r.error().text();
      EXPECT_EQ(r->generation, 0u);
      EXPECT_EQ(r->digest, "d");
    } else {
      ASSERT_FALSE(r.has_value()) << c.json;
      EXPECT_EQ(r.error().kind(), MetaErrorKind::Decode);
      EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error().text();
      EXPECT_NE(r.error().text().find(" at line "), std::string::npos) << r.error().text();
    }
  }
}

TEST(CheckpointPinJson, RoundTripsAndReadsTheArrayForm) {
  CheckpointPin pin{5, 1000, 1030};
  EXPECT_EQ(pin.to_json(), "{\"generation\":5,\"started_at\":1000,\"expires_at\":1030}");
  EXPECT_EQ(CheckpointPin::from_json(pin.to_json() + "\n").value(), pin);
  EXPECT_EQ(CheckpointPin::from_json("[5, 1000, 1030]").value(), pin);
  auto missing = CheckpointPin::from_json("{\"generation\":5,\"started_at\":1000}");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().text().find("missing field `expires_at`"), std::string::npos);
  EXPECT_FALSE(CheckpointPin::from_json(pin.to_json() + pin.to_json()).has_value());
}

TEST(DigestRevocationJson, SignedTimesAndStrictIntegers) {
  DigestRevocation r{std::string(64, 'a'), "reason \"quoted\"", "usr_1", -5, std::nullopt, 2};
  std::string json = r.to_json();
  EXPECT_NE(json.find("\"created_at_unix\":-5"), std::string::npos);
  EXPECT_NE(json.find("\"reason\":\"reason \\\"quoted\\\"\""), std::string::npos);
  EXPECT_EQ(DigestRevocation::from_json(json).value(), r);
  std::string with_note = json.substr(0, json.size() - 1) + ",\"note\":\"x\"}";
  EXPECT_EQ(DigestRevocation::from_json(with_note).value(), r);
  for (const char* bad_revision : {"-1", "1.5", "1e2", "\"1\""}) {
    std::string bad = json;
    bad.replace(bad.find("\"revision\":2") + 11, 1, bad_revision);
    EXPECT_FALSE(DigestRevocation::from_json(bad).has_value()) << bad;
  }
}

TEST(DriverMutationJson, RoundTripAndRejectsBadBytes) {
  std::vector<DriverMutation> list = {DriverMutation::put("k", std::string("\0\xff", 2)),
                                      DriverMutation::remove("gone")};
  std::string json = DriverMutation::serialize_list(list);
  EXPECT_EQ(json,
            "[{\"operation\":\"put\",\"key\":\"k\",\"value\":[0,255]},{\"operation\":\"delete\",\"key\":\"gone\"}]");
  EXPECT_EQ(DriverMutation::deserialize_list(json).value(), list);
  for (const char* bad : {"[{\"operation\":\"put\",\"key\":\"k\",\"value\":[256]}]",
                          "[{\"operation\":\"put\",\"key\":\"k\"}]", "[{\"operation\":\"move\",\"key\":\"k\"}]",
                          "{\"operation\":\"delete\",\"key\":\"k\"}"}) {
    EXPECT_FALSE(DriverMutation::deserialize_list(bad).has_value()) << bad;
  }
}

TEST(KeyEncodings, PreserveOrder) {
  std::vector<std::uint64_t> u = {0, 1, 255, 256, 1ULL << 40, UINT64_MAX};
  for (std::size_t i = 1; i < u.size(); ++i) EXPECT_LT(encode_u64(u[i - 1]), encode_u64(u[i]));
  std::vector<std::int64_t> s = {INT64_MIN, -256, -1, 0, 1, INT64_MAX};
  for (std::size_t i = 1; i < s.size(); ++i) EXPECT_LT(encode_i64(s[i - 1]), encode_i64(s[i]));
  for (auto v : s) EXPECT_EQ(decode_i64(encode_i64(v)), v);
  EXPECT_LT(encode_u128(UINT64_MAX), encode_u128(static_cast<u128>(UINT64_MAX) + 1));
  using namespace std::string_literals;
  const std::vector<std::vector<std::string>> tuples = {{"a", "z"}, {"a\0"s, ""}, {"ab", ""}, {"b", ""}};
  std::vector<std::string> enc;
  for (const auto& t : tuples) enc.push_back(encode_text_tuple({t.begin(), t.end()}));
  for (std::size_t i = 1; i < enc.size(); ++i) EXPECT_LT(enc[i - 1], enc[i]) << i;
  const std::string with_nul = "a\0b"s;
  auto back = decode_text_tuple(encode_text_tuple({with_nul, "", "c"}));
  EXPECT_EQ(back, (std::vector<std::string>{"a\0b"s, "", "c"}));
}

}  // namespace
}  // namespace didiz::storage::meta
