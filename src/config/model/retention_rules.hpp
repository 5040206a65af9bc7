#pragma once
// Retention rules: the eight selectors a retention plan applies, and the
// rules file that operators write them in (two lists, `keep` and `expire`,
// of selector tables whose `selector` key names the kind).
//
// A selector table holds `selector` and at most its kind's own key: "age"
// (`older_than_seconds`), "source" (`name`), "resource-prefix" (`prefix`),
// "keep-latest-groups" (`count`), "cached", "trash", "orphan", "visibility"
// (`state`: "active", "withdrawn" or "hidden"). A kind with an own key
// refuses any other key and requires its own; the three kinds without one
// ignore every other key. `selector` may also be the kind's position 0 to 7,
// and `state` its word's position 0 to 2. Lists keep their file order.
//
// Thread-safety: plain values and pure functions.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "config/model/partial_config.hpp"
#include "core/codec/codec.hpp"
#include "core/error.hpp"

namespace didiz::config::model {

enum class ArtifactVisibility : std::uint8_t { Active = 0, Withdrawn = 1, Hidden = 2 };
constexpr auto describe(core::codec::Tag<ArtifactVisibility>) {
  return core::codec::unit_enum<ArtifactVisibility>("ArtifactVisibility", "active", "withdrawn", "hidden");
}

struct AgeSelector {
  std::uint64_t older_than_seconds = 0;
  friend bool operator==(const AgeSelector&, const AgeSelector&) = default;
};
struct SourceSelector {
  std::string name;
  friend bool operator==(const SourceSelector&, const SourceSelector&) = default;
};
struct ResourcePrefixSelector {
  std::string prefix;
  friend bool operator==(const ResourcePrefixSelector&, const ResourcePrefixSelector&) = default;
};
struct KeepLatestGroupsSelector {
  std::uint64_t count = 0;
  friend bool operator==(const KeepLatestGroupsSelector&, const KeepLatestGroupsSelector&) = default;
};
struct CachedSelector {
  friend bool operator==(const CachedSelector&, const CachedSelector&) = default;
};
struct TrashSelector {
  friend bool operator==(const TrashSelector&, const TrashSelector&) = default;
};
struct OrphanSelector {
  friend bool operator==(const OrphanSelector&, const OrphanSelector&) = default;
};
struct VisibilitySelector {
  ArtifactVisibility state = ArtifactVisibility::Active;
  friend bool operator==(const VisibilitySelector&, const VisibilitySelector&) = default;
};

constexpr auto describe(core::codec::Tag<AgeSelector>) {
  return core::codec::record<AgeSelector>(
             "Age", core::codec::field("older_than_seconds", &AgeSelector::older_than_seconds))
      .deny_unknown_fields();
}
constexpr auto describe(core::codec::Tag<SourceSelector>) {
  return core::codec::record<SourceSelector>("Source", core::codec::field("name", &SourceSelector::name))
      .deny_unknown_fields();
}
constexpr auto describe(core::codec::Tag<ResourcePrefixSelector>) {
  return core::codec::record<ResourcePrefixSelector>(
             "ResourcePrefix", core::codec::field("prefix", &ResourcePrefixSelector::prefix))
      .deny_unknown_fields();
}
constexpr auto describe(core::codec::Tag<KeepLatestGroupsSelector>) {
  return core::codec::record<KeepLatestGroupsSelector>(
             "KeepLatestGroups", core::codec::field("count", &KeepLatestGroupsSelector::count))
      .deny_unknown_fields();
}
// The kinds without an own key ignore whatever else their table holds.
constexpr auto describe(core::codec::Tag<CachedSelector>) { return core::codec::record<CachedSelector>("Cached"); }
constexpr auto describe(core::codec::Tag<TrashSelector>) { return core::codec::record<TrashSelector>("Trash"); }
constexpr auto describe(core::codec::Tag<OrphanSelector>) { return core::codec::record<OrphanSelector>("Orphan"); }
constexpr auto describe(core::codec::Tag<VisibilitySelector>) {
  return core::codec::record<VisibilitySelector>("Visibility",
                                                 core::codec::field("state", &VisibilitySelector::state))
      .deny_unknown_fields();
}

// The variant index is the selector's number (0 Age ... 7 Visibility).
using RetentionSelector = std::variant<AgeSelector, SourceSelector, ResourcePrefixSelector, KeepLatestGroupsSelector,
                                       CachedSelector, TrashSelector, OrphanSelector, VisibilitySelector>;

constexpr auto describe(core::codec::Tag<RetentionSelector>) {
  namespace c = core::codec;
  return c::variant_enum<RetentionSelector>(
             "RetentionSelector", c::alt("age").named("Age"), c::alt("source").named("Source"),
             c::alt("resource-prefix").named("ResourcePrefix"),
             c::alt("keep-latest-groups").named("KeepLatestGroups"), c::alt("cached").named("Cached"),
             c::alt("trash").named("Trash"), c::alt("orphan").named("Orphan"),
             c::alt("visibility").named("Visibility"))
      .internally_tagged("selector");
}

struct RetentionRules {
  std::vector<RetentionSelector> keep;
  std::vector<RetentionSelector> expire;
  friend bool operator==(const RetentionRules&, const RetentionRules&) = default;
};

constexpr auto describe(core::codec::Tag<RetentionRules>) {
  using R = RetentionRules;
  using core::codec::field;
  return core::codec::record<R>("RetentionRules", field("keep", &R::keep).defaulted(),
                                field("expire", &R::expire).defaulted())
      .deny_unknown_fields();
}

// Reads a rules document; a fault keeps its place in `text`.
std::expected<RetentionRules, ReadError> read_retention_rules(std::string_view text);

// Reads the rules file at `path` whole: "read rules file {path}" over the
// read failure, or "parse rules file {path}" over the rendered fault.
core::Result<RetentionRules> read_retention_rules_file(const std::filesystem::path& path);

}  // namespace didiz::config::model
