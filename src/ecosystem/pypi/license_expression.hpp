#pragma once
// License-Expression values (SPDX license expressions) of core metadata:
// licence and exception identifiers of the SPDX License List in exactly the
// list's spelling, LicenseRef-/AdditionRef- references, "+", WITH, AND, OR
// and parentheses (WITH binds tighter than AND, AND tighter than OR).
// Deprecated licence identifiers are refused, and so is "+" after a GNU
// licence, whose identifiers spell or-later out.
//
// Stateless free functions over constant tables; safe from any thread.

#include <optional>
#include <string>
#include <string_view>

#include "ecosystem/pypi/core_metadata.hpp"

namespace didiz::pypi {

inline constexpr std::string_view kUnknownSpdxIdentifier = "is not a known SPDX license identifier in its reference case";
inline constexpr std::string_view kDeprecatedSpdxIdentifier = "uses a deprecated SPDX license identifier";
inline constexpr std::string_view kInvalidSpdxExpression = "is not a valid SPDX license expression";

// A metadata field whose value was refused, with the reason shown after the
// value ("metadata <field> value <quoted value> <reason>").
struct MetadataValueFinding {
  std::string_view field;
  std::string value;
  std::string_view reason;
};

// Nothing when `expression` is valid, else one of the three reasons above:
// the first failure from the left.
std::optional<std::string_view> check_license_expression(std::string_view expression);

// Nothing when the document has no License-Expression or a valid one, else
// the finding for the field "License-Expression".
std::optional<MetadataValueFinding> validate_license_expression(const CoreMetadata& metadata);

}  // namespace didiz::pypi
