#pragma once
// Requirement: one PEP 508 dependency specifier, as Requires-Dist,
// Provides-Dist and Obsoletes-Dist values and requirement files write it:
// a project name, optional extras, then version specifiers or a direct URL,
// then an optional environment marker after ";".
//
// Markers are kept as written in structure (a flat run of comparisons and
// parenthesised groups joined by "and"/"or"); nothing here evaluates them
// against an environment. Legacy variable spellings (os.name,
// python_implementation...) are read as their current names, and the value
// compared with "extra" is normalised like a project name, because extras
// match that way.
//
// Immutable values once parsed; safe to share between threads.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "ecosystem/pypi/specifier.hpp"

namespace didiz::pypi {

// A marker operand: an environment variable or a quoted string's contents.
struct MarkerOperand {
  bool is_variable = false;
  std::string text;
  friend bool operator==(const MarkerOperand&, const MarkerOperand&) = default;
};

// One comparison; `op` is one of <=, <, !=, ==, >=, >, ~=, ===, "in", "not in".
struct MarkerComparison {
  MarkerOperand left;
  std::string op;
  MarkerOperand right;
};

enum class MarkerJoin : std::uint8_t { kAnd, kOr };

// A run of terms joined left to right; a term is a comparison or a
// parenthesised group. terms.size() == joins.size() + 1.
struct MarkerGroup {
  struct Term {
    std::variant<MarkerComparison, std::shared_ptr<const MarkerGroup>> value;
  };
  std::vector<Term> terms;
  std::vector<MarkerJoin> joins;
};

class Marker {
 public:
  // Parses a whole marker expression (the text after ";").
  static core::Result<Marker> parse(std::string_view text);

  const MarkerGroup& root() const { return *root_; }

  // The normal written form: operands separated by single spaces, strings in
  // double quotes, groups in parentheses unless they hold a single term or
  // are the whole expression.
  std::string to_string() const;

 private:
  friend class RequirementParser;
  Marker() = default;  // only the parser makes markers, always with a root
  std::shared_ptr<const MarkerGroup> root_;
};

struct Requirement {
  std::string name;                 // as written
  std::vector<std::string> extras;  // as written, first occurrence of each
  VersionSpecifiers specifiers;     // empty with a URL
  std::optional<std::string> url;
  std::optional<Marker> marker;

  // The whole text must be one requirement; surrounding spaces and tabs are
  // allowed.
  static core::Result<Requirement> parse(std::string_view text);
};

inline constexpr std::string_view kInvalidDependencySpecifier = "is not a valid dependency specifier";

// The check of Requires-Dist, Provides-Dist and Obsoletes-Dist values: nothing
// when `value` is one whole requirement, else kInvalidDependencySpecifier.
std::optional<std::string_view> validate_dependency_specifier(std::string_view value);

// Deepest nesting of parentheses a marker may use.
inline constexpr std::size_t kMaxMarkerDepth = 64;

}  // namespace didiz::pypi
