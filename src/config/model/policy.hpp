#pragma once
// An index's policy: the general resource lists, limits and quota audit flag
// that every ecosystem understands, and the ecosystem's own rule keys, kept
// unread for the ecosystem's policy compiler.
//
// The `policy` table is first taken whole as a TOML value (so its integers are
// signed 64-bit, and one above 9223372036854775807 fails with "u64 value was too
// large"); a value that is not a table fails with "[index.policy] must be a
// table"; the general keys are then read from it, and a fault among them becomes
// the `policy` key's own error carrying the inner message and key.
//
// Thread-safety: plain values and pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/codec.hpp"
#include "core/error.hpp"

namespace didiz::config::model {

struct PolicyConfig {
  std::vector<std::string> allow_resources;      // non-empty: only these are admitted
  std::vector<std::string> block_resources;
  std::vector<std::string> protected_resources;  // "name*" entries are prefixes
  std::optional<std::uint64_t> max_artifact_size_bytes;
  std::optional<std::uint64_t> max_resource_size_bytes;
  std::optional<std::uint64_t> max_accounted_bytes;
  std::optional<std::uint64_t> max_resources;
  bool quota_audit = false;
  // Every other key of the table with its value, keys in byte order.
  core::codec::TomlTable rules;
};

// The general keys only; `rules` is filled from the keys this does not declare.
constexpr auto describe(core::codec::Tag<PolicyConfig>) {
  using R = PolicyConfig;
  using core::codec::field;
  return core::codec::record<R>(
      "PolicyConfig", field("allow_resources", &R::allow_resources).defaulted(),
      field("block_resources", &R::block_resources).defaulted(),
      field("protected_resources", &R::protected_resources).defaulted(),
      field("max_artifact_size_bytes", &R::max_artifact_size_bytes),
      field("max_resource_size_bytes", &R::max_resource_size_bytes),
      field("max_accounted_bytes", &R::max_accounted_bytes), field("max_resources", &R::max_resources),
      field("quota_audit", &R::quota_audit).defaulted());
}

inline constexpr std::string_view kPolicyNotATable = "[index.policy] must be a table";

// The table that stands for `policy` in a configuration snapshot: the rules, the
// three lists always, the limits that are set and `quota_audit` only when true.
// Reading it back gives an equal PolicyConfig. Fails when a limit exceeds the
// largest TOML integer.
core::Result<core::codec::TomlTable> policy_snapshot_table(const PolicyConfig& policy);

}  // namespace didiz::config::model

namespace didiz::core::codec {
template <>
struct Codec<config::model::PolicyConfig> {
  static Sink* push(Decoder& d, config::model::PolicyConfig* t);
  static void write(JsonWriter& w, const config::model::PolicyConfig& v);
};
}  // namespace didiz::core::codec
