// The stored lists of a journal entry: row mutations and blob references.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage/meta/records.hpp"

namespace didiz::storage::meta {
namespace {

using ::testing::HasSubstr;

TEST(DriverMutationList, KeysEscapeExactlyAndEmptyValuesStayPuts) {
  const std::vector<DriverMutation> list = {DriverMutation::put(std::string("q\"b\\t\t\x01/\x7f\xc3\xa9", 11), ""),
                                            DriverMutation::put("abc", "\x01\x02\xff"), DriverMutation::remove("abc")};
  const std::string stored = "[{\"operation\":\"put\",\"key\":\"q\\\"b\\\\t\\t\\u0001/\x7f\xc3\xa9\",\"value\":[]},"
                             "{\"operation\":\"put\",\"key\":\"abc\",\"value\":[1,2,255]},"
                             "{\"operation\":\"delete\",\"key\":\"abc\"}]";
  EXPECT_EQ(DriverMutation::serialize_list(list), stored);
  EXPECT_EQ(*DriverMutation::deserialize_list(stored + " \n"), list);
}

TEST(DriverMutationList, ReaderRules) {
  struct Case {
    std::string_view json;
    std::optional<std::string_view> error;  // none: reads
  } cases[] = {
      {R"([{"key":"k","operation":"put","value":[1]}])", std::nullopt},
      {R"([{"operation":"delete","key":"k","value":[1]}])", std::nullopt},
      {R"([{"operation":"put","key":"k","value":[],"extra":{"a":[1,{}]}}])", std::nullopt},
      {R"([["put","k",[1,2]],["delete","k"]])", std::nullopt},
      {R"([{"operation":"Put","key":"k","value":[]}])", "unknown variant"},
      {R"([{"operation":"put","key":"k"}])", "missing field `value`"},
      {R"([{"operation":"put"}])", "missing field `key`"},
      {R"([{"operation":"put","key":"a","key":"b","value":[]}])", "duplicate field `key`"},
      {R"([{"key":"k"}])", "missing field `operation`"},
      {R"([["put","k"]])", "struct variant DriverMutation::Put with 2 elements"},
      {R"([["delete","k",1]])", "invalid length 2"},
      {R"([[]])", "missing field `operation`"},
      {R"([{"operation":"put","key":"k","value":[256]}])", "u8"},
      {R"([{"operation":"put","key":"k","value":[-1]}])", "u8"},
      {R"([{"operation":"put","key":"k","value":[1.0]}])", "u8"},
      {R"([{"operation":"put","key":"k","value":"AQI="}])", "a sequence"},
      {R"({"operation":"delete","key":"k"})", "a sequence"},
      {R"([] x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto r = DriverMutation::deserialize_list(c.json);
    if (!c.error) {
      EXPECT_TRUE(r.has_value()) << c.json << ": " << r.error().text();
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.json;
    EXPECT_EQ(r.error().kind(), MetaErrorKind::Decode);
    EXPECT_THAT(r.error().text(), HasSubstr(*c.error)) << c.json;
  }
}

TEST(DriverBlobReferenceList, ReaderRules) {
  const std::vector<DriverBlobReference> refs = {{"aa", 1}, {"bb", UINT64_MAX}};
  EXPECT_EQ(DriverBlobReference::serialize_list(refs),
            R"([{"sha256":"aa","size":1},{"sha256":"bb","size":18446744073709551615}])");
  EXPECT_EQ(*DriverBlobReference::deserialize(R"([{"sha256":"aa","size":1},{"x":{},"size":18446744073709551615,"sha256":"bb"}])"
                                              "\n"),
            refs);
  EXPECT_EQ(*DriverBlobReference::deserialize(R"([["aa",1]])"), (std::vector<DriverBlobReference>{{"aa", 1}}));
  EXPECT_TRUE(DriverBlobReference::deserialize("[]")->empty());
  struct Bad {
    std::string_view json, message;
  } bad[] = {
      {R"([["aa"]])", "struct DriverBlobReference with 2 elements"},
      {R"([{"sha256":"aa","size":-1}])", "invalid value"},
      {R"([{"sha256":"aa","size":1.5}])", "invalid type"},
      {R"([{"sha256":"aa","size":"1"}])", "invalid type"},
      {R"([{}])", "missing field `sha256`"},
      {R"({"sha256":"aa","size":1})", "a sequence"},
      {R"([]x)", "trailing characters"},
  };
  for (const auto& b : bad) {
    auto r = DriverBlobReference::deserialize(b.json);
    ASSERT_FALSE(r.has_value()) << b.json;
    EXPECT_THAT(r.error().text(), HasSubstr(b.message)) << b.json;
  }
}

}  // namespace
}  // namespace didiz::storage::meta
