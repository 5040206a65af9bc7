#include "http/token_actions.hpp"

#include <gtest/gtest.h>

namespace didiz::http {
namespace {

using identity::AclAction;

TEST(TokenActions, AcceptedForms) {
  auto a = read_token_actions_json(R"( ["read", {"write": null}, "read", {"delete":null}])");
  ASSERT_TRUE(a.has_value()) << a.error().message();
  EXPECT_EQ(*a, (std::vector<AclAction>{AclAction::kRead, AclAction::kWrite, AclAction::kRead, AclAction::kDelete}));
  auto empty = read_token_actions_json("[]");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(TokenActions, RefusedForms) {
  for (const char* text : {R"(["READ"])", R"([{"write": true}])", R"([{"write": null, "read": null}])", R"([1])",
                           R"({"read": null})", R"([" read"])", R"([{"admin": null}])"}) {
    auto a = read_token_actions_json(text);
    ASSERT_FALSE(a.has_value()) << text;
  }
  auto upper = read_token_actions_json(R"(["READ"])");
  EXPECT_EQ(upper.error().message(), "unknown variant \"READ\", expected one of `read`, `write`, `delete`");
}

TEST(FieldVisibility, GrantsAndSortedOutput) {
  const CandidateField fields[] = {
      {"status", core::codec::Value::string("ok"), 0},
      {"digest", core::codec::Value::string("sha256:x"), 1},
      {"reason", core::codec::Value::string("r"), 2},
      {"actor", core::codec::Value::string("a"), 3},
  };
  EXPECT_EQ(visible_fields(fields, 0), R"({"status":"ok"})");
  EXPECT_EQ(visible_fields(fields, 1), R"({"digest":"sha256:x","status":"ok"})");
  EXPECT_EQ(visible_fields(fields, 2), R"({"reason":"r","status":"ok"})");
  EXPECT_EQ(visible_fields(fields, 3), R"({"actor":"a","digest":"sha256:x","reason":"r","status":"ok"})");
  const CandidateField hidden[] = {{"x", core::codec::Value::string("y"), 3}};
  EXPECT_EQ(visible_fields(hidden, 2), "{}");
}

}  // namespace
}  // namespace didiz::http
