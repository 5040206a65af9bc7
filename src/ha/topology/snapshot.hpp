#pragma once
// The availability topology as one viewer may see it: build_topology_snapshot
// turns the configured roster and this node's own state into a bounded,
// level-filtered TopologySnapshot, shared by the availability API's topology
// view (and its event stream) and the web topology page.
//
// The builder never reports anything about a peer it has not checked itself:
// peers carry liveness "unknown" and no frontier, so stale peer data never
// reads as healthy. Addresses are shown only to administrators.
//
// Pure: copies from its inputs, keeps no state; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace didiz::ha::topology {

enum class TopologyMode : std::uint8_t { kNone, kDc, kHa };
enum class TopologyRole : std::uint8_t { kWriter, kReplica };
enum class TopologyLiveness : std::uint8_t { kLive, kUnready, kUnknown };

// "none", "dc", "ha"; "writer", "replica"; "live", "unready", "unknown".
std::string_view wire_name(TopologyMode mode);
std::string_view wire_name(TopologyRole role);
std::string_view wire_name(TopologyLiveness liveness);

struct RosterMember {
  std::string node;
  std::string dc;
  std::string address;
  TopologyRole role = TopologyRole::kWriter;
};

// The roster as configured; a node without availability configuration passes
// the default (no members, no group, no own name, mode none).
struct AvailabilityTopology {
  std::vector<RosterMember> members;  // configured order
  std::optional<std::string> group;
  std::optional<std::string> own_node;  // this node's member identity
  TopologyMode mode = TopologyMode::kNone;
};

// What the viewer may see: 0 the roster only, 1 (operators) adds liveness and
// frontiers, 2 or more (administrators) adds peer addresses.
using ViewLevel = std::uint8_t;
inline constexpr ViewLevel kPublicView = 0;
inline constexpr ViewLevel kOperatorView = 1;
inline constexpr ViewLevel kAdministratorView = 2;

struct LocalNodeState {
  std::uint64_t frontier = 0;  // the committed frontier (metadata serial)
  TopologyLiveness liveness = TopologyLiveness::kUnknown;
  TopologyRole role = TopologyRole::kWriter;
};

struct LocalNode {
  TopologyRole role = TopologyRole::kWriter;
  std::optional<TopologyLiveness> liveness;
  std::optional<std::uint64_t> frontier;
  friend bool operator==(const LocalNode&, const LocalNode&) = default;
};

struct TopologyNode {
  std::string node;
  std::string dc;
  TopologyRole role = TopologyRole::kWriter;
  bool local = false;
  std::optional<TopologyLiveness> liveness;
  std::optional<std::uint64_t> frontier;
  std::optional<std::string> address;
  friend bool operator==(const TopologyNode&, const TopologyNode&) = default;
};

struct TopologySnapshot {
  TopologyMode mode = TopologyMode::kNone;
  std::optional<std::string> group;
  std::int64_t captured_at = 0;  // whole seconds since the Unix epoch
  std::uint64_t node_count = 0;  // the whole roster, not only the listed nodes
  LocalNode local;
  std::vector<TopologyNode> nodes;  // at most kMaxTopologyNodes
  friend bool operator==(const TopologySnapshot&, const TopologySnapshot&) = default;
};

// The listed members are the first ones in roster order; when this node's
// member lies past them it takes the last place, so it is always listed.
inline constexpr std::size_t kMaxTopologyNodes = 128;

TopologySnapshot build_topology_snapshot(const AvailabilityTopology& topology, ViewLevel level,
                                         const LocalNodeState& local, std::int64_t captured_at);

}  // namespace didiz::ha::topology
