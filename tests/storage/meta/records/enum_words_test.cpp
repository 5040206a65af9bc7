// The enumeration words of stored records are read byte for byte: a word in
// another case or with spaces inside the quotes is no word at all.
#include <gtest/gtest.h>

#include "storage/meta/records.hpp"

namespace didiz::storage::meta {
namespace {

std::string revocation_with_state(std::string_view state) {
  return R"({"digest":{"sha256":")" + std::string(64, 'a') +
         R"("},"reason":"r","created_by":"u","created_at_unix":1,"state":)" + std::string(state) +
         R"(,"revision":1})";
}

struct Case {
  std::string json;
  std::string error_part;  // empty: accepted
};

template <std::size_t N, class Read>
void expect_cases(const Case (&cases)[N], Read read) {
  for (const auto& c : cases) {
    auto r = read(c.json);
    if (c.error_part.empty()) {
      EXPECT_TRUE(r.has_value()) << c.json << ": " << r.error().text();
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.json;
    EXPECT_NE(r.error().text().find(c.error_part), std::string::npos) << r.error().text();
  }
}

TEST(EnumerationWords, RevocationStatusAndMutationOperationAreExact) {
  const Case states[] = {
      {R"({"status":"active"})", ""},
      {R"({"status":"lifted","lifted_by":"u","lifted_at_unix":2})", ""},
      // A gathered value also takes the variant's position.
      {R"({"status":0})", ""},
      {R"({"status":2})", "variant index 0 <= i < 2"},
      {R"({"status":"Active"})", "unknown variant `Active`, expected `active` or `lifted`"},
      {R"({"status":" active"})", "unknown variant ` active`"},
      {R"({"status":"ACTIVE"})", "unknown variant `ACTIVE`"},
      {R"({"status":null})", "invalid type"},
  };
  expect_cases(states,
               [](const std::string& state) { return DigestRevocation::from_json(revocation_with_state(state)); });
  const Case operations[] = {
      {R"([{"operation":"delete","key":"k"}])", ""},
      {R"([{"operation":"Delete","key":"k"}])", "unknown variant `Delete`, expected `put` or `delete`"},
      {R"([{"operation":"put ","key":"k","value":[]}])", "unknown variant `put `"},
      {R"([{"operation":true,"key":"k"}])", "invalid type"},
      // Unlike the revocation's status, the operation is a word only.
      {R"([{"operation":0,"key":"k"}])", "invalid type: integer `0`, expected variant identifier"},
      {R"([[1,"k"]])", "invalid type: integer `1`, expected variant identifier"},
  };
  expect_cases(operations, [](const std::string& json) { return DriverMutation::deserialize_list(json); });
}

}  // namespace
}  // namespace didiz::storage::meta
