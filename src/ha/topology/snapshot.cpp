#include "ha/topology/snapshot.hpp"

namespace didiz::ha::topology {

std::string_view wire_name(TopologyMode mode) {
  switch (mode) {
    case TopologyMode::kNone: return "none";
    case TopologyMode::kDc: return "dc";
    case TopologyMode::kHa: return "ha";
  }
  return "none";
}

std::string_view wire_name(TopologyRole role) { return role == TopologyRole::kReplica ? "replica" : "writer"; }

std::string_view wire_name(TopologyLiveness liveness) {
  switch (liveness) {
    case TopologyLiveness::kLive: return "live";
    case TopologyLiveness::kUnready: return "unready";
    case TopologyLiveness::kUnknown: return "unknown";
  }
  return "unknown";
}

namespace {

TopologyNode build_topology_node(const RosterMember& member, ViewLevel level, const LocalNodeState& state,
                                 const std::optional<std::string>& own_node) {
  TopologyNode n;
  n.node = member.node;
  n.dc = member.dc;
  n.role = member.role;
  n.local = own_node && member.node == *own_node;
  if (level >= kOperatorView) {
    n.liveness = n.local ? state.liveness : TopologyLiveness::kUnknown;
    if (n.local) n.frontier = state.frontier;
  }
  if (level >= kAdministratorView) n.address = member.address;
  return n;
}

}  // namespace

TopologySnapshot build_topology_snapshot(const AvailabilityTopology& topology, ViewLevel level,
                                         const LocalNodeState& local, std::int64_t captured_at) {
  const auto& members = topology.members;
  std::optional<std::size_t> own_position;
  if (topology.own_node) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].node == *topology.own_node) {
        own_position = i;
        break;
      }
    }
  }

  TopologySnapshot s;
  s.mode = topology.mode;
  s.group = topology.group;
  s.captured_at = captured_at;
  s.node_count = members.size();
  s.local.role = local.role;
  if (level >= kOperatorView) {
    s.local.liveness = local.liveness;
    s.local.frontier = local.frontier;
  }

  const bool own_beyond = own_position && *own_position >= kMaxTopologyNodes;
  const std::size_t head = std::min(members.size(), own_beyond ? kMaxTopologyNodes - 1 : kMaxTopologyNodes);
  s.nodes.reserve(head + (own_beyond ? 1 : 0));
  for (std::size_t i = 0; i < head; ++i) {
    s.nodes.push_back(build_topology_node(members[i], level, local, topology.own_node));
  }
  if (own_beyond) s.nodes.push_back(build_topology_node(members[*own_position], level, local, topology.own_node));
  return s;
}

}  // namespace didiz::ha::topology
