#include "index/layer_walks.hpp"

#include <algorithm>

namespace didiz::index {
namespace {

bool contains(const std::vector<std::size_t>& list, std::size_t n) {
  return std::find(list.begin(), list.end(), n) != list.end();
}

void hosted_first(IndexList indexes, std::vector<std::size_t>& list) {
  if (list.size() < 2) return;
  std::stable_sort(list.begin(), list.end(), [&](std::size_t a, std::size_t b) {
    return !indexes[a].is_upstream() && indexes[b].is_upstream();
  });
}

core::Result<std::size_t> number_of(std::span<const config::resolve::ResolvedIndex> indexes, const std::string& name) {
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    if (indexes[i].name == name) return i;
  }
  return core::fail("layer " + name + " names no configured index");
}

}  // namespace

core::Result<std::vector<ConfiguredIndex>> configured_indexes(
    std::span<const config::resolve::ResolvedIndex> indexes) {
  std::vector<ConfiguredIndex> out;
  out.reserve(indexes.size());
  for (const auto& index : indexes) {
    ConfiguredIndex c{index.name, index.route, index.ecosystem, HostedServing{}, index.anonymous_read.value_or(false)};
    if (std::holds_alternative<config::resolve::UpstreamBackedIndex>(index.kind)) {
      c.kind = UpstreamServing{};
    } else if (const auto* v = std::get_if<config::resolve::VirtualIndex>(&index.kind)) {
      VirtualServing serving;
      for (const auto& layer : v->layers) serving.layers.push_back(DIDIZ_TRY(number_of(indexes, layer)));
      if (v->write_target) serving.write_target = DIDIZ_TRY(number_of(indexes, *v->write_target));
      c.kind = std::move(serving);
    }
    out.push_back(std::move(c));
  }
  return out;
}

void walk_index_layers(IndexList indexes, std::size_t start, std::vector<std::size_t>& path,
                       std::vector<std::size_t>& out) {
  const ConfiguredIndex& index = indexes[start];
  if (const VirtualServing* v = index.as_virtual()) {
    if (contains(path, start)) return;  // a composition cycle ends here
    path.push_back(start);
    for (std::size_t layer : v->layers) walk_index_layers(indexes, layer, path, out);
    path.pop_back();
    return;
  }
  if (!contains(out, start)) out.push_back(start);
}

std::vector<std::size_t> collect_layer_members(IndexList indexes, std::span<const std::size_t> start) {
  std::vector<std::size_t> out;
  for (std::size_t n : start) {
    std::vector<std::size_t> path;
    walk_index_layers(indexes, n, path, out);
  }
  hosted_first(indexes, out);
  return out;
}

bool index_reaches_upstream(IndexList indexes, std::size_t index) {
  std::vector<std::size_t> path, out;
  walk_index_layers(indexes, index, path, out);
  return std::any_of(out.begin(), out.end(), [&](std::size_t n) { return indexes[n].is_upstream(); });
}

bool layers_reach_hosted(IndexList indexes, std::span<const std::size_t> layers) {
  std::vector<std::size_t> out;
  for (std::size_t n : layers) {
    std::vector<std::size_t> path;
    walk_index_layers(indexes, n, path, out);
  }
  return std::any_of(out.begin(), out.end(), [&](std::size_t n) { return indexes[n].is_hosted(); });
}

std::vector<std::size_t> order_hosted_first(IndexList indexes, std::span<const std::size_t> list) {
  std::vector<std::size_t> out(list.begin(), list.end());
  hosted_first(indexes, out);
  return out;
}

std::vector<std::size_t> composition_breadth_first(IndexList indexes, std::size_t index) {
  std::vector<std::size_t> queue{index};
  for (std::size_t pos = 0; pos < queue.size(); ++pos) {
    const VirtualServing* v = indexes[queue[pos]].as_virtual();
    if (v == nullptr) continue;
    for (std::size_t layer : v->layers) {
      if (!contains(queue, layer)) queue.push_back(layer);
    }
  }
  return queue;
}

}  // namespace didiz::index
