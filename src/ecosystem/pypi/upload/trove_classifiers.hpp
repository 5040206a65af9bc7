#pragma once
// The trove classifiers an upload may declare, and the deprecated ones with
// the reason an upload naming them is refused. The tables are generated from
// the published classifier list by scripts/gen-trove-classifiers; the
// lookup sets are built once on first use and read-only afterwards.
//
// Safe from any thread.

#include <optional>
#include <span>
#include <string_view>

namespace didiz::pypi {

struct DeprecatedClassifier {
  std::string_view classifier;
  std::string_view reason;  // "is deprecated" or "is deprecated; use ... instead"
};

// Byte-ordered tables, as generated.
std::span<const std::string_view> known_trove_classifiers();
std::span<const DeprecatedClassifier> deprecated_trove_classifiers();
// The package and version the tables were generated from.
std::string_view trove_classifiers_source();

// Exact, case-sensitive lookups.
bool is_known_trove_classifier(std::string_view classifier);
std::optional<std::string_view> deprecated_classifier_reason(std::string_view classifier);

}  // namespace didiz::pypi
