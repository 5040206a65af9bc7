// The topology snapshot: which members are listed, which is local, and what
// each view level reveals.
#include "ha/topology/snapshot.hpp"

#include <gtest/gtest.h>

namespace didiz::ha::topology {
namespace {

AvailabilityTopology roster(std::size_t count, std::optional<std::size_t> own) {
  AvailabilityTopology t;
  for (std::size_t i = 0; i < count; ++i) {
    t.members.push_back(RosterMember{"n" + std::to_string(i), i % 2 ? "dc-b" : "dc-a", "10.0.0." + std::to_string(i),
                                     i == 0 ? TopologyRole::kWriter : TopologyRole::kReplica});
  }
  if (own) t.own_node = "n" + std::to_string(*own);
  t.group = "g1";
  t.mode = TopologyMode::kHa;
  return t;
}

const LocalNodeState kState{.frontier = 42, .liveness = TopologyLiveness::kLive, .role = TopologyRole::kReplica};

TEST(TopologySnapshot, EmptyRoster) {
  const auto s = build_topology_snapshot(AvailabilityTopology{}, kAdministratorView, kState, 1700000000);
  EXPECT_TRUE(s.nodes.empty());
  EXPECT_FALSE(s.group);
  EXPECT_EQ(s.node_count, 0u);
  EXPECT_EQ(wire_name(s.mode), "none");
  EXPECT_EQ(s.captured_at, 1700000000);
  EXPECT_EQ(s.local, (LocalNode{TopologyRole::kReplica, TopologyLiveness::kLive, 42}));
}

// The list is bounded, and the local member is always on it.
TEST(TopologySnapshot, ListedMembersAndTheLocalMark) {
  struct Case {
    std::size_t count;
    std::optional<std::size_t> own;
    std::size_t listed;
    std::optional<std::size_t> local_entry;
    std::string last_node;
  };
  const Case cases[] = {
      {200, 150, 128, 127, "n150"}, {200, 10, 128, 10, "n127"}, {200, 127, 128, 127, "n127"},
      {200, 128, 128, 127, "n128"}, {3, 2, 3, 2, "n2"},         {200, std::nullopt, 128, std::nullopt, "n127"},
  };
  for (const auto& c : cases) {
    auto t = roster(c.count, c.own);
    const auto s = build_topology_snapshot(t, kOperatorView, kState, 0);
    ASSERT_EQ(s.nodes.size(), c.listed);
    EXPECT_EQ(s.node_count, c.count);
    EXPECT_EQ(s.nodes.back().node, c.last_node);
    for (std::size_t i = 0; i < s.nodes.size(); ++i) {
      const bool local = c.local_entry && i == *c.local_entry;
      EXPECT_EQ(s.nodes[i].local, local) << i;
      EXPECT_EQ(s.nodes[i].frontier, local ? std::optional<std::uint64_t>(42) : std::nullopt) << i;
      EXPECT_EQ(s.nodes[i].liveness, local ? TopologyLiveness::kLive : TopologyLiveness::kUnknown) << i;
      if (i + 1 < s.nodes.size()) {
        EXPECT_EQ(s.nodes[i].node, "n" + std::to_string(i));
      }
    }
  }
  // An own name that matches nobody marks nobody.
  auto t = roster(5, std::nullopt);
  t.own_node = "elsewhere";
  for (const auto& n : build_topology_snapshot(t, kAdministratorView, kState, 0).nodes) {
    EXPECT_FALSE(n.local);
    EXPECT_FALSE(n.frontier);
  }
}

TEST(TopologySnapshot, ViewLevelsReveal) {
  const auto t = roster(3, 1);
  const auto pub = build_topology_snapshot(t, kPublicView, kState, 0);
  EXPECT_EQ(pub.local, (LocalNode{TopologyRole::kReplica, std::nullopt, std::nullopt}));
  EXPECT_EQ(*pub.group, "g1");
  for (const auto& n : pub.nodes) {
    EXPECT_FALSE(n.liveness);
    EXPECT_FALSE(n.frontier);
    EXPECT_FALSE(n.address);
  }
  EXPECT_EQ(pub.nodes[0], (TopologyNode{"n0", "dc-a", TopologyRole::kWriter, false, {}, {}, {}}));

  const auto op = build_topology_snapshot(t, kOperatorView, kState, 0);
  for (const auto& n : op.nodes) EXPECT_FALSE(n.address);
  EXPECT_EQ(op.nodes[1], (TopologyNode{"n1", "dc-b", TopologyRole::kReplica, true, TopologyLiveness::kLive, 42, {}}));

  for (ViewLevel level : {kAdministratorView, ViewLevel{7}}) {
    const auto admin = build_topology_snapshot(t, level, kState, 0);
    EXPECT_EQ(admin.nodes[2], (TopologyNode{"n2", "dc-a", TopologyRole::kReplica, false, TopologyLiveness::kUnknown,
                                            {}, "10.0.0.2"}));
  }
  // An empty address is still an address.
  auto blank = t;
  blank.members[0].address.clear();
  EXPECT_EQ(build_topology_snapshot(blank, kAdministratorView, kState, 0).nodes[0].address, "");
}

}  // namespace
}  // namespace didiz::ha::topology
