#include <unordered_map>
#include <unordered_set>

#include "ecosystem/pypi/upload/trove_classifiers.hpp"

namespace didiz::pypi {

bool is_known_trove_classifier(std::string_view classifier) {
  static const std::unordered_set<std::string_view> known(known_trove_classifiers().begin(),
                                                          known_trove_classifiers().end());
  return known.contains(classifier);
}

std::optional<std::string_view> deprecated_classifier_reason(std::string_view classifier) {
  static const auto table = [] {
    std::unordered_map<std::string_view, std::string_view> out;
    for (const auto& row : deprecated_trove_classifiers()) out.emplace(row.classifier, row.reason);
    return out;
  }();
  auto it = table.find(classifier);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

}  // namespace didiz::pypi
