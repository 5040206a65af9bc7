#pragma once
// Raw records of the `[availability]` section: the deployment mode, this node's
// replication role, the member roster, the availability listener, the write
// acknowledgement and the read-through limits.
//
// Keys are spelled as the file spells them: `write_ack` with an underscore,
// `read-through` and the keys inside both tables with hyphens. Validation applies
// the cross-field rules and defaults; reading checks form and ranges only.
//
// Thread-safety: plain values.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/model/tls.hpp"
#include "core/codec/describe.hpp"

namespace didiz::config::model {

enum class AvailabilityMode : std::uint8_t { kNone, kDc, kHa };

constexpr auto describe(core::codec::Tag<AvailabilityMode>) {
  return core::codec::unit_enum<AvailabilityMode>("AvailabilityMode", "none", "dc", "ha");
}

enum class NodeRole : std::uint8_t { kWriter, kReplica };

constexpr auto describe(core::codec::Tag<NodeRole>) {
  return core::codec::unit_enum<NodeRole>("NodeRole", "writer", "replica");
}

enum class WriteAckPolicy : std::uint8_t { kLocal, kMajority, kEverywhere };

constexpr auto describe(core::codec::Tag<WriteAckPolicy>) {
  return core::codec::unit_enum<WriteAckPolicy>("WriteAckPolicy", "local", "majority", "everywhere");
}

// ---- replication role, tagged by `role` ----

struct RawPrimary {
  std::string source;
  std::optional<std::string> token;
  std::optional<std::filesystem::path> token_file;
};

constexpr auto describe(core::codec::Tag<RawPrimary>) {
  using R = RawPrimary;
  using core::codec::field;
  return core::codec::record<R>("Primary", field("source", &R::source), field("token", &R::token),
                                field("token_file", &R::token_file))
      .deny_unknown_fields();
}

struct RawReplica {
  std::string upstream;
  std::optional<std::string> token;
  std::optional<std::filesystem::path> token_file;
  std::optional<std::uint64_t> poll_interval_secs;
  std::optional<std::uint64_t> page_size;
};

constexpr auto describe(core::codec::Tag<RawReplica>) {
  using R = RawReplica;
  using core::codec::field;
  return core::codec::record<R>("Replica", field("upstream", &R::upstream), field("token", &R::token),
                                field("token_file", &R::token_file),
                                field("poll_interval_secs", &R::poll_interval_secs),
                                field("page_size", &R::page_size))
      .deny_unknown_fields();
}

using RawReplication = std::variant<RawPrimary, RawReplica>;

constexpr auto describe(core::codec::Tag<RawReplication>) {
  return core::codec::variant_enum<RawReplication>("RawReplication",
                                                   core::codec::alt("primary").named("Primary"),
                                                   core::codec::alt("replica").named("Replica"))
      .internally_tagged("role");
}

// ---- roster and listener ----

struct RawDcMember {
  std::string node;
  std::string dc;
  std::string address;  // http(s)://host:port, checked by validation
  NodeRole role = NodeRole::kWriter;
};

constexpr auto describe(core::codec::Tag<RawDcMember>) {
  using R = RawDcMember;
  using core::codec::field;
  return core::codec::record<R>("RawDcMember", field("node", &R::node), field("dc", &R::dc),
                                field("address", &R::address), field("role", &R::role))
      .deny_unknown_fields();
}

struct RawAvailabilityListener {
  std::optional<std::string> bind;  // an IP literal and a port; 127.0.0.1:4460 when absent
  std::optional<RawTls> tls;
  std::optional<bool> allow_remote_plaintext;
};

constexpr auto describe(core::codec::Tag<RawAvailabilityListener>) {
  using R = RawAvailabilityListener;
  using core::codec::field;
  return core::codec::record<R>("RawAvailabilityListener", field("bind", &R::bind), field("tls", &R::tls),
                                field("allow-remote-plaintext", &R::allow_remote_plaintext))
      .deny_unknown_fields();
}

// ---- write acknowledgement and read-through ----

struct RawWriteAck {
  std::optional<WriteAckPolicy> policy;
  std::optional<std::uint64_t> deadline_secs;
};

constexpr auto describe(core::codec::Tag<RawWriteAck>) {
  using R = RawWriteAck;
  return core::codec::record<R>("RawWriteAck", core::codec::field("policy", &R::policy),
                                core::codec::field("deadline-secs", &R::deadline_secs))
      .deny_unknown_fields();
}

struct RawReadThroughRetry {
  std::uint64_t base_ms = 0;
  core::codec::NonZero<std::uint32_t> multiplier;
  std::uint64_t max_delay_secs = 0;
  core::codec::NonZero<std::uint32_t> max_attempts;
};

constexpr auto describe(core::codec::Tag<RawReadThroughRetry>) {
  using R = RawReadThroughRetry;
  using core::codec::field;
  return core::codec::record<R>("RawReadThroughRetry", field("base-ms", &R::base_ms),
                                field("multiplier", &R::multiplier), field("max-delay-secs", &R::max_delay_secs),
                                field("max-attempts", &R::max_attempts))
      .deny_unknown_fields();
}

struct RawReadThrough {
  std::optional<core::codec::NonZero<core::codec::Usize>> concurrency;
  std::optional<core::codec::NonZero<std::uint64_t>> per_fetch_bytes;
  std::optional<core::codec::NonZero<core::codec::Usize>> chunk_bytes;
  std::optional<core::codec::NonZero<core::codec::Usize>> max_fanout;
  std::optional<std::uint32_t> trip_after;
  std::optional<std::uint64_t> cooldown_secs;
  std::optional<core::codec::NonZero<std::uint64_t>> probe_timeout_secs;
  std::optional<RawReadThroughRetry> retry;
};

constexpr auto describe(core::codec::Tag<RawReadThrough>) {
  using R = RawReadThrough;
  using core::codec::field;
  return core::codec::record<R>(
             "RawReadThrough", field("concurrency", &R::concurrency), field("per-fetch-bytes", &R::per_fetch_bytes),
             field("chunk-bytes", &R::chunk_bytes), field("max-fanout", &R::max_fanout),
             field("trip-after", &R::trip_after), field("cooldown-secs", &R::cooldown_secs),
             field("probe-timeout-secs", &R::probe_timeout_secs), field("retry", &R::retry))
      .deny_unknown_fields();
}

// ---- the section ----

struct RawAvailability {
  std::optional<AvailabilityMode> mode;
  std::optional<RawReplication> replication;
  std::optional<std::string> group;
  std::optional<std::vector<RawDcMember>> member;  // an empty roster is kept apart from none
  std::optional<RawAvailabilityListener> listener;
  std::optional<RawWriteAck> write_ack;
  std::optional<RawReadThrough> read_through;  // key `read-through`
};

constexpr auto describe(core::codec::Tag<RawAvailability>) {
  using R = RawAvailability;
  using core::codec::field;
  return core::codec::record<R>("RawAvailability", field("mode", &R::mode),
                                field("replication", &R::replication), field("group", &R::group),
                                field("member", &R::member), field("listener", &R::listener),
                                field("write_ack", &R::write_ack), field("read-through", &R::read_through))
      .deny_unknown_fields();
}

}  // namespace didiz::config::model
