#pragma once
// Retention rules: the eight selectors, the policy built from a request's
// keep and expire lists, and its FNV-1a 64-bit fingerprint, which travels in
// every plan cursor so a page asked for under other rules is refused as stale.
//
// Thread-safety: plain values and pure functions.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/model/retention_rules.hpp"

namespace didiz::driver::retention {

// The selectors are the configuration's, so a rules file and a request read
// into the same values.
using config::model::AgeSelector;
using config::model::ArtifactVisibility;
using config::model::CachedSelector;
using config::model::KeepLatestGroupsSelector;
using config::model::OrphanSelector;
using config::model::ResourcePrefixSelector;
using config::model::RetentionSelector;
using config::model::SourceSelector;
using config::model::TrashSelector;
using config::model::VisibilitySelector;

struct RetentionPolicy {
  std::vector<RetentionSelector> keep;
  std::vector<RetentionSelector> expire;
  std::uint64_t fingerprint = 0;
};

inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

// Feeds `side` (0 keep, 1 expire), the list's length and each selector into
// the FNV-1a 64-bit `state`.
void hash_selector_list(std::uint64_t& state, std::uint8_t side, const std::vector<RetentionSelector>& list);

// The ecosystem's normal form of a resource name (none: names are kept as given).
using NameNormalizer = std::function<std::string(std::string_view)>;

// Copies both lists, normalising resource prefixes, and fingerprints them.
RetentionPolicy build_retention_policy(const std::vector<RetentionSelector>& keep,
                                       const std::vector<RetentionSelector>& expire,
                                       const NameNormalizer& normalizer);

}  // namespace didiz::driver::retention
