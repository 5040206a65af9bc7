#pragma once
// Version specifiers: one comparison (~=, ==, !=, <=, >=, <, >, ===) against a
// version, and comma-separated sets of them, as Requires-Python values, index
// version filters, mirror selectors and requirements write them.
//
// Containment follows the PEP 440 operator rules, including the exclusive
// comparisons (<V admits no pre-release of V's release unless V is one; >V
// admits no post-release or local version of V's release unless V is a
// post-release), prefix matching with ".*", and local labels being ignored
// unless the specifier names one. It does not filter pre-releases: whether
// a caller prefers final releases is its own policy.
//
// Immutable values once parsed; safe to share between threads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "ecosystem/pypi/version.hpp"

namespace didiz::pypi {

enum class SpecifierOperator : std::uint8_t {
  kCompatible,     // ~=
  kEqual,          // ==
  kNotEqual,       // !=
  kLessEqual,      // <=
  kGreaterEqual,   // >=
  kLess,           // <
  kGreater,        // >
  kArbitrary,      // ===
};

std::string_view specifier_operator_text(SpecifierOperator op);

class VersionSpecifier {
 public:
  // One specifier, surrounding white space allowed: "==1.0.*", ">= 2".
  static core::Result<VersionSpecifier> parse(std::string_view text);

  SpecifierOperator op() const { return op_; }
  // The version as written (white space removed around it).
  const std::string& version_text() const { return text_; }
  // The parsed version; for === the text need not be a version and this is
  // the version "0" (unused).
  const Version& version() const { return version_; }
  bool is_wildcard() const { return wildcard_; }

  // Operator followed by the version as written: "==1.0.*".
  std::string to_string() const;

  bool contains(const Version& candidate) const;

 private:
  SpecifierOperator op_ = SpecifierOperator::kEqual;
  std::string text_;
  Version version_;
  bool wildcard_ = false;
};

class VersionSpecifiers {
 public:
  // A comma-separated list; blank items are skipped, so the empty text is the
  // set that admits every version.
  static core::Result<VersionSpecifiers> parse(std::string_view text);

  const std::vector<VersionSpecifier>& items() const { return items_; }
  bool empty() const { return items_.empty(); }

  // The items in the order written, joined by ",".
  std::string to_string() const;

  // True when every item contains the candidate.
  bool contains(const Version& candidate) const;

 private:
  std::vector<VersionSpecifier> items_;
};

// VersionSpecifiers::parse, for callers that name the operation.
core::Result<VersionSpecifiers> parse_version_specifiers(std::string_view text);

}  // namespace didiz::pypi
