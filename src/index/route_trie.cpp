#include "index/route_trie.hpp"

namespace didiz::index {

RouteTrie RouteTrie::build(std::span<const config::resolve::ResolvedIndex> indexes) {
  RouteTrie trie;
  for (std::size_t i = 0; i < indexes.size(); ++i) trie.insert(indexes[i].route, i);
  return trie;
}

void RouteTrie::insert(std::string_view route, std::size_t index) {
  std::uint32_t node = 0;
  for (;;) {
    auto slash = route.find('/');
    std::string_view seg = route.substr(0, slash);
    auto it = nodes_[node].children.find(seg);
    if (it == nodes_[node].children.end()) {
      nodes_.emplace_back();
      it = nodes_[node].children.emplace(std::string(seg), static_cast<std::uint32_t>(nodes_.size() - 1)).first;
    }
    node = it->second;
    if (slash == std::string_view::npos) break;
    route.remove_prefix(slash + 1);
  }
  nodes_[node].index = index;
}

std::optional<RouteMatch> RouteTrie::resolve(std::string_view path) const {
  std::optional<RouteMatch> best;
  std::uint32_t node = 0;
  std::size_t pos = 0;
  for (;;) {
    if (nodes_[node].children.empty()) break;
    auto slash = path.find('/', pos);
    std::string_view seg = path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    auto it = nodes_[node].children.find(seg);
    if (it == nodes_[node].children.end()) break;
    node = it->second;
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash + 1;
    if (nodes_[node].index) best = RouteMatch{*nodes_[node].index, path.substr(end)};
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return best;
}

}  // namespace didiz::index
