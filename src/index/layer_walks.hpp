#pragma once
// The configured indexes as the serving state holds them, with layers and
// write targets as index numbers, and the walks through virtual indexes.
//
// A virtual index is composed of other indexes, its layers (precedence
// order); hosted and upstream-backed indexes are the leaves. The walks answer
// which concrete indexes serve an index, whether a composition reaches an
// upstream or a hosted index, and in which order members are tried. A
// composition cycle is cut silently by the path stack of the walk (the chain
// of virtual indexes being walked), so sharing a layer between branches is
// not a cycle. Every sort here is stable.
//
// Thread-safety: pure functions over an immutable list; no locks.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "config/resolve/resolved_config.hpp"
#include "core/error.hpp"

namespace didiz::index {

struct UpstreamServing {};
struct HostedServing {};
struct VirtualServing {
  std::vector<std::size_t> layers;  // index numbers, first wins
  std::optional<std::size_t> write_target;
};
using IndexServingKind = std::variant<UpstreamServing, HostedServing, VirtualServing>;

struct ConfiguredIndex {
  std::string name;
  std::string route;
  std::string ecosystem;
  IndexServingKind kind;
  bool anonymous_read = false;

  bool is_upstream() const { return std::holds_alternative<UpstreamServing>(kind); }
  bool is_hosted() const { return std::holds_alternative<HostedServing>(kind); }
  const VirtualServing* as_virtual() const { return std::get_if<VirtualServing>(&kind); }
};

// The resolved indexes with their layer and write-target names turned into
// index numbers; fails naming the first name no index has.
core::Result<std::vector<ConfiguredIndex>> configured_indexes(std::span<const config::resolve::ResolvedIndex> indexes);

using IndexList = std::span<const ConfiguredIndex>;

// Appends the concrete indexes reached from `start` to `out` (each once,
// depth-first order of first reach); `path` is the caller's chain of virtual
// indexes being walked.
void walk_index_layers(IndexList indexes, std::size_t start, std::vector<std::size_t>& path,
                       std::vector<std::size_t>& out);
// The concrete members reached from every given index, hosted first.
std::vector<std::size_t> collect_layer_members(IndexList indexes, std::span<const std::size_t> start);
bool index_reaches_upstream(IndexList indexes, std::size_t index);
bool layers_reach_hosted(IndexList indexes, std::span<const std::size_t> layers);
// A copy of `list`, stably reordered: indexes not upstream-backed first.
std::vector<std::size_t> order_hosted_first(IndexList indexes, std::span<const std::size_t> list);
// `index` and every index reachable through layers, breadth first, each once.
std::vector<std::size_t> composition_breadth_first(IndexList indexes, std::size_t index);

}  // namespace didiz::index
