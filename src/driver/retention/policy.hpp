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

namespace didiz::driver::retention {

enum class ArtifactVisibility : std::uint8_t { Active = 0, Withdrawn = 1, Hidden = 2 };

struct AgeSelector {
  std::int64_t older_than_seconds = 0;
};
struct SourceSelector {
  std::string name;
};
struct ResourcePrefixSelector {
  std::string prefix;
};
struct KeepLatestGroupsSelector {
  std::int64_t count = 0;
};
struct CachedSelector {};
struct TrashSelector {};
struct OrphanSelector {};
struct VisibilitySelector {
  ArtifactVisibility state = ArtifactVisibility::Active;
};

// The variant index is the selector's number (0 Age ... 7 Visibility).
using RetentionSelector = std::variant<AgeSelector, SourceSelector, ResourcePrefixSelector, KeepLatestGroupsSelector,
                                       CachedSelector, TrashSelector, OrphanSelector, VisibilitySelector>;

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
