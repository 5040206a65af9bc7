#include "index/route_trie.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "index/layer_walks.hpp"

namespace didiz::index {
namespace {

struct Case {
  std::vector<std::string> routes;  // index number = position
  std::string path;
  std::optional<std::size_t> index;
  std::string rest;
};

TEST(RouteTrie, DeepestWholeSegmentRouteWins) {
  const std::vector<Case> cases = {
      {{"a", "a/b"}, "a/b/c/d", 1, "c/d"},
      {{"a", "a/b"}, "a/x/y", 0, "x/y"},
      {{"a", "a/b"}, "a", 0, ""},
      {{"a", "a/b"}, "a/", 0, ""},
      {{"a", "a/b"}, "a//b", 0, "/b"},
      {{"a", "a/b"}, "a/b", 1, ""},
      {{"team/catalog"}, "team/x", std::nullopt, ""},
      {{"team/catalog"}, "Team/catalog", std::nullopt, ""},
      {{"team/catalog"}, "team/catalog/simple/", 0, "simple/"},
      {{"team"}, "teamwork/x", std::nullopt, ""},
      {{"a"}, "", std::nullopt, ""},
      {{"a", ""}, "", 1, ""},
      {{"a//b"}, "a//b/c", 0, "c"},  // an empty segment is an ordinary key
      {{"a//b"}, "a/b/c", std::nullopt, ""},
      {{"x", "x"}, "x/1", 1, "1"},  // of two equal routes the later wins
  };
  for (const auto& c : cases) {
    RouteTrie trie;
    for (std::size_t i = 0; i < c.routes.size(); ++i) trie.insert(c.routes[i], i);
    auto m = resolve_route_prefix(trie, c.path);
    SCOPED_TRACE(c.path);
    ASSERT_EQ(m.has_value(), c.index.has_value());
    if (!m) continue;
    EXPECT_EQ(m->index, *c.index);
    EXPECT_EQ(m->rest, c.rest);
    // The rest is a view into the given path.
    EXPECT_TRUE(m->rest.empty() || (m->rest.data() >= c.path.data() && m->rest.data() < c.path.data() + c.path.size()));
  }
}

ConfiguredIndex upstream(std::string name) { return {name, name, "pypi", UpstreamServing{}}; }
ConfiguredIndex hosted(std::string name) { return {name, name, "pypi", HostedServing{}}; }
ConfiguredIndex virt(std::string name, std::vector<std::size_t> layers) {
  return {name, name, "pypi", VirtualServing{std::move(layers), std::nullopt}};
}

TEST(LayerWalks, NestedCompositionCollectsHostedFirst) {
  // 0 A over [B, H], 1 B over [U, H], 2 H hosted, 3 U upstream.
  const std::vector<ConfiguredIndex> indexes = {virt("A", {1, 2}), virt("B", {3, 2}), hosted("H"), upstream("U")};
  const std::vector<std::size_t> a{0}, b{1};
  EXPECT_EQ(collect_layer_members(indexes, a), (std::vector<std::size_t>{2, 3}));
  std::vector<std::size_t> path, out;
  walk_index_layers(indexes, 0, path, out);
  EXPECT_EQ(out, (std::vector<std::size_t>{3, 2}));  // walk order before the sort
  EXPECT_TRUE(path.empty());
  EXPECT_TRUE(index_reaches_upstream(indexes, 0));
  EXPECT_TRUE(layers_reach_hosted(indexes, b));
  EXPECT_FALSE(index_reaches_upstream(indexes, 2));
  EXPECT_TRUE(index_reaches_upstream(indexes, 3));
}

TEST(LayerWalks, CyclesAreCutAndBreadthFirstListsEachOnce) {
  // 0 A over [B], 1 B over [A, H], 2 H.
  const std::vector<ConfiguredIndex> indexes = {virt("A", {1}), virt("B", {0, 2}), hosted("H")};
  const std::vector<std::size_t> a{0};
  EXPECT_EQ(collect_layer_members(indexes, a), (std::vector<std::size_t>{2}));
  EXPECT_EQ(composition_breadth_first(indexes, 0), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_FALSE(index_reaches_upstream(indexes, 0));
}

TEST(LayerWalks, SharedLayerIsNotACycleAndOrderIsStable) {
  // 0 U, 1 A virtual over [U], 2 H, 3 W, 4 V over [A, A, H].
  const std::vector<ConfiguredIndex> indexes = {upstream("U"), virt("A", {0}), hosted("H"), upstream("W"),
                                                virt("V", {1, 1, 2})};
  const std::vector<std::size_t> list{0, 1, 2, 3};
  EXPECT_EQ(order_hosted_first(indexes, list), (std::vector<std::size_t>{1, 2, 0, 3}));
  const std::vector<std::size_t> v{4};
  EXPECT_EQ(collect_layer_members(indexes, v), (std::vector<std::size_t>{2, 0}));
}

TEST(LayerWalks, EmptyVirtualIndexReachesNothing) {
  const std::vector<ConfiguredIndex> indexes = {virt("E", {})};
  const std::vector<std::size_t> e{0};
  EXPECT_TRUE(collect_layer_members(indexes, e).empty());
  EXPECT_FALSE(index_reaches_upstream(indexes, 0));
  EXPECT_FALSE(layers_reach_hosted(indexes, e));
  EXPECT_FALSE(layers_reach_hosted(indexes, {}));
}

TEST(LayerWalks, ConfiguredIndexesNumberLayersByName) {
  std::vector<config::resolve::ResolvedIndex> resolved(3);
  resolved[0].name = "up";
  resolved[0].kind = config::resolve::UpstreamBackedIndex{};
  resolved[1].name = "local";
  resolved[1].kind = config::resolve::HostedIndex{};
  resolved[2].name = "all";
  resolved[2].kind = config::resolve::VirtualIndex{{"local", "up"}, "local"};
  auto indexes = configured_indexes(resolved);
  ASSERT_TRUE(indexes) << indexes.error().message();
  const auto* v = (*indexes)[2].as_virtual();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->layers, (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(v->write_target, std::optional<std::size_t>(1));
  EXPECT_TRUE((*indexes)[0].is_upstream());

  resolved[2].kind = config::resolve::VirtualIndex{{"nope"}, std::nullopt};
  auto bad = configured_indexes(resolved);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "layer nope names no configured index");
}

}  // namespace
}  // namespace didiz::index
