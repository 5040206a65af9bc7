// Reading the body of a repository update.
#include "http/admin_values.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace didiz::http {
namespace {

TEST(UpdateBody, Reading) {
  struct Case {
    std::string body;
    std::optional<std::string> definition;  // written back; absent: refused
  } cases[] = {
      {R"({"display_name":"Team A"})", "null"},
      {R"({"definition":{"kind":"hosted"},"display_name":"Team A"})", R"({"kind":"hosted"})"},
      {R"({"display_name":"A","definition":"text"})", R"("text")"},
      {R"({"display_name":"A","definition":[1,2.5,true]})", "[1,2.5,true]"},
      {"{\"display_name\":\"A\"} \r\n\t", "null"},
      {R"(["A"])", "null"},
      {R"(["A",{"x":1}])", R"({"x":1})"},
      {R"([])", std::nullopt},
      {R"(["A",1,2])", std::nullopt},
      {R"({"display_name":"A","extra":null})", std::nullopt},
      {R"({"display_name":null})", std::nullopt},
      {R"({"display_name":"A","display_name":"B"})", std::nullopt},
      {R"({"definition":1})", std::nullopt},
      {R"({"display_name":"A"} {})", std::nullopt},
      {R"({"display_name":"A"}x)", std::nullopt},
      {R"("A")", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = read_update_body(c.body);
    ASSERT_EQ(r.has_value(), c.definition.has_value()) << c.body;
    if (r) {
      EXPECT_EQ(core::codec::write_json(r->definition), *c.definition) << c.body;
    }
  }
  EXPECT_EQ(read_update_body(R"({"display_name":"Caf\u00e9 \"A\""})")->display_name, "Caf\u00E9 \"A\"");
}

}  // namespace
}  // namespace didiz::http
