// The structure the requirement parser keeps; validity on a wide table is
// compared with another implementation in tests/e2e/test_pep440_oracle.py.
#include "ecosystem/pypi/requirement.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace didiz::pypi {
namespace {

TEST(Requirement, KeepsNameExtrasSpecifiersAndMarker) {
  auto req = Requirement::parse("Requests [security,socks, security] >= 2.8.1, ==2.8.* ; python_version < '2.7' and extra == 'Foo_Bar'");
  ASSERT_TRUE(req.has_value()) << req.error().message();
  EXPECT_EQ(req->name, "Requests");
  EXPECT_EQ(req->extras, (std::vector<std::string>{"security", "socks"}));
  EXPECT_EQ(req->specifiers.to_string(), ">=2.8.1,==2.8.*");
  EXPECT_FALSE(req->url.has_value());
  ASSERT_TRUE(req->marker.has_value());
  EXPECT_EQ(req->marker->to_string(), "python_version < \"2.7\" and extra == \"foo-bar\"");
  const auto& root = req->marker->root();
  ASSERT_EQ(root.terms.size(), 2u);
  EXPECT_EQ(root.joins, std::vector<MarkerJoin>{MarkerJoin::kAnd});
  const auto& first = std::get<MarkerComparison>(root.terms[0].value);
  EXPECT_TRUE(first.left.is_variable);
  EXPECT_EQ(first.left.text, "python_version");
  EXPECT_EQ(first.op, "<");
  EXPECT_EQ(first.right, (MarkerOperand{false, "2.7"}));
}

TEST(Requirement, DirectReferences) {
  auto req = Requirement::parse("pkg @ https://example.org/pkg-1.0.whl ; os.name == 'posix'");
  ASSERT_TRUE(req.has_value()) << req.error().message();
  EXPECT_EQ(req->url, "https://example.org/pkg-1.0.whl");
  EXPECT_TRUE(req->specifiers.empty());
  EXPECT_EQ(req->marker->to_string(), "os_name == \"posix\"");
  // A ";" touching the URL is part of it.
  auto joined = Requirement::parse("pkg @ https://example.org/a;b");
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(joined->url, "https://example.org/a;b");
  EXPECT_FALSE(joined->marker.has_value());
}

TEST(Requirement, MarkerGroupsKeepTheirParentheses) {
  auto marker = Marker::parse("(os_name == 'a' or os_name == 'b') and ((sys_platform != 'c'))");
  ASSERT_TRUE(marker.has_value()) << marker.error().message();
  EXPECT_EQ(marker->to_string(), "(os_name == \"a\" or os_name == \"b\") and sys_platform != \"c\"");
  // A string holding a double quote is written in single quotes, so it reads back.
  auto quoted = Marker::parse("os_name == 'a\"b'");
  ASSERT_TRUE(quoted.has_value());
  EXPECT_EQ(quoted->to_string(), "os_name == 'a\"b'");
  EXPECT_FALSE(Marker::parse(std::string(kMaxMarkerDepth + 2, '(') + "os_name == 'a'" + std::string(kMaxMarkerDepth + 2, ')')).has_value());
}

TEST(Requirement, DependencySpecifierCheck) {
  EXPECT_EQ(validate_dependency_specifier("requests>=2.0"), std::nullopt);
  EXPECT_EQ(validate_dependency_specifier("pkg[a,b]; python_version >= '3.8' and extra == 'x'"), std::nullopt);
  for (std::string_view bad : {"", ">=1.0", "pkg >=", "pkg; os_name"})
    EXPECT_EQ(validate_dependency_specifier(bad), "is not a valid dependency specifier") << bad;
}

TEST(Requirement, RefusalsSayWhereTheyStopped) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "expected a project name at byte 0"},
      {">=1.0", "expected a project name at byte 0"},
      {"name[a,]", "expected an extra name after the comma at byte 7"},
      {"name>=1.0 <2", "expected the end or ';' at byte 10"},
      {"name @ /a/b", "expected an absolute URL at byte 7"},
      {"name; os_name = 'a'", "expected a marker operator"},
  };
  for (const auto& [text, why] : cases) {
    const auto req = Requirement::parse(text);
    ASSERT_FALSE(req.has_value()) << text;
    EXPECT_NE(req.error().message().find(why), std::string::npos) << req.error().message();
    EXPECT_TRUE(req.error().message().starts_with("invalid requirement \"")) << req.error().message();
  }
}

}  // namespace
}  // namespace didiz::pypi
