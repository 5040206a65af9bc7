#pragma once
// The trie of the configured index routes: which index a request path names.
//
// A route is '/'-separated segments ("pypi/internal"); a path (without its
// leading slashes) is walked segment by segment with exact, case-sensitive
// comparison, and the deepest node that ends a configured route wins. The
// answer is the index's position in the configured list and the rest of the
// path after the route and its '/'.
//
// Thread-safety: built once; lookups are const and allocation-free, safe
// from any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/resolve/resolved_config.hpp"

namespace didiz::driver::state {

struct RouteMatch {
  std::size_t index = 0;  // position in the configured index list
  std::string_view rest;  // after the route and its '/'; empty when the path ends there
  friend bool operator==(const RouteMatch&, const RouteMatch&) = default;
};

class RouteTrie {
 public:
  RouteTrie() : nodes_(1) {}
  // Routes of `indexes` in order; a route given twice keeps its first index.
  static RouteTrie build(std::span<const config::resolve::ResolvedIndex> indexes);
  void insert(std::string_view route, std::size_t index);

  // resolve_route_prefix: `path` without its leading slashes.
  std::optional<RouteMatch> resolve(std::string_view path) const;

 private:
  struct Node {
    std::map<std::string, std::uint32_t, std::less<>> children;
    std::optional<std::size_t> index;
  };
  std::vector<Node> nodes_;
};

}  // namespace didiz::driver::state
