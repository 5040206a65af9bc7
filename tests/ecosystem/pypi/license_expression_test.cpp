#include "ecosystem/pypi/license_expression.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ecosystem/pypi/spdx_lists.hpp"

namespace didiz::pypi {
namespace {

TEST(LicenseExpression, JudgesExpressions) {
  const std::string_view kOk{};
  struct Case {
    std::string expression;
    std::string_view reason;  // empty: valid
  };
  const Case cases[] = {
      {"MIT", kOk},
      {"Apache-2.0 OR MIT", kOk},
      {"(MIT AND BSD-3-Clause) OR Apache-2.0", kOk},
      {"GPL-3.0-or-later WITH GCC-exception-3.1", kOk},
      {"MIT or Apache-2.0", kOk},
      {"GPL-2.0-only", kOk},
      {"Apache-2.0+", kOk},
      {"LicenseRef-Proprietary", kOk},
      {"DocumentRef-spdx-tool-1.2:LicenseRef-MIT-Style-2", kOk},
      {"MIT WITH AdditionRef-custom", kOk},
      {"MIT\xe2\x80\x83OR\tApache-2.0", kOk},  // any Unicode white space separates
      {"mit", kUnknownSpdxIdentifier},
      {"mit or apache-2.0", kUnknownSpdxIdentifier},
      {"MIT And Apache-2.0", kUnknownSpdxIdentifier},
      {"LicenseRef-", kUnknownSpdxIdentifier},
      {"DocumentRef-x", kUnknownSpdxIdentifier},
      {"GPL-2.0", kDeprecatedSpdxIdentifier},
      {"LGPL-2.1", kDeprecatedSpdxIdentifier},
      {"MIT OR wxWindows", kDeprecatedSpdxIdentifier},
      {"Apache-2.0 +", kInvalidSpdxExpression},
      {"GPL-2.0-or-later+", kInvalidSpdxExpression},
      {"MIT WITH Apache-2.0", kInvalidSpdxExpression},
      {"MIT AND", kInvalidSpdxExpression},
      {"(MIT and MIT) )", kInvalidSpdxExpression},
      {"(MIT", kInvalidSpdxExpression},
      {"MIT/Apache-2.0", kInvalidSpdxExpression},
      {"GCC-exception-3.1", kInvalidSpdxExpression},
      {"()", kInvalidSpdxExpression},
      {"+MIT", kInvalidSpdxExpression},
      {"MIT MIT", kInvalidSpdxExpression},
      {std::string(100, '(') + "MIT" + std::string(100, ')'), kInvalidSpdxExpression},
  };
  for (const auto& c : cases) {
    const auto reason = check_license_expression(c.expression);
    EXPECT_EQ(reason.value_or(kOk), c.reason) << c.expression;
  }
}

TEST(LicenseExpression, ReadsOnlyThePresentField) {
  CoreMetadata meta;
  EXPECT_FALSE(validate_license_expression(meta).has_value());
  meta.license_expression = "MIT OR mit";
  const auto finding = validate_license_expression(meta);
  ASSERT_TRUE(finding.has_value());
  EXPECT_EQ(finding->field, "License-Expression");
  EXPECT_EQ(finding->value, "MIT OR mit");
  EXPECT_EQ(finding->reason, kUnknownSpdxIdentifier);
}

TEST(LicenseExpression, GeneratedTablesAreSortedAndMarked) {
  for (const auto table : {spdx_licenses(), spdx_exceptions()}) {
    ASSERT_FALSE(table.empty());
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.id < b.id; }));
    EXPECT_EQ(std::adjacent_find(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.id == b.id; }),
              table.end());
  }
  const auto deprecated = std::count_if(spdx_licenses().begin(), spdx_licenses().end(), [](const auto& e) { return e.deprecated; });
  EXPECT_GT(deprecated, 0);
  EXPECT_LT(deprecated, static_cast<std::ptrdiff_t>(spdx_licenses().size()));
  EXPECT_TRUE(spdx_lists_source().starts_with("spdx-license-ids@"));
}

}  // namespace
}  // namespace didiz::pypi
