#pragma once
// The trie of the configured index routes: which index a request path names.
//
// A route is '/'-separated segments ("team/catalog"). Both routes and paths
// are split on '/' exactly: "a//b" has an empty middle segment, which is an
// ordinary key, and segments compare byte for byte (no case folding, no
// decoding). A path (without its leading slashes) is walked segment by
// segment; the deepest node on the path that ends a route wins, whole
// segments only. The answer is the index number (position in the configured
// list) and the rest of the path after the route and its '/'; the rest may be
// empty ("a/" against route a) or begin with '/' ("a//b" gives "/b").
//
// Thread-safety: built once with the serving state, then immutable; lookups
// are const and allocation-free, safe from any thread without locks.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/resolve/resolved_config.hpp"

namespace didiz::index {

struct RouteMatch {
  std::size_t index = 0;  // position in the configured index list
  std::string_view rest;  // a view into the resolved path
  friend bool operator==(const RouteMatch&, const RouteMatch&) = default;
};

class RouteTrie {
 public:
  RouteTrie() : nodes_(1) {}
  // Routes of `indexes` inserted in configuration order.
  static RouteTrie build(std::span<const config::resolve::ResolvedIndex> indexes);
  // Adds `route` for index number `index`; of two equal routes the later wins.
  void insert(std::string_view route, std::size_t index);

  // resolve_route_prefix: the longest whole-segment route prefix of `path`
  // (the caller has removed its leading slashes), or none.
  std::optional<RouteMatch> resolve(std::string_view path) const;

 private:
  struct Node {
    std::map<std::string, std::uint32_t, std::less<>> children;
    std::optional<std::size_t> index;
  };
  std::vector<Node> nodes_;  // nodes_[0] is the root and never ends a route
};

inline std::optional<RouteMatch> resolve_route_prefix(const RouteTrie& trie, std::string_view path) {
  return trie.resolve(path);
}

}  // namespace didiz::index
