#include "app/serving_indexes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "app/upstream_client_sets.hpp"
#include "config/resolve/secret_source.hpp"
#include "core/invariant.hpp"
#include "core/text/path_segment.hpp"
#include "core/try.hpp"

namespace didiz::app {
namespace {

namespace resolve = config::resolve;
using NameTable = std::map<std::string, std::size_t, std::less<>>;

constexpr std::string_view kCore = "didiz core";
constexpr std::string_view kUi = "didiz UI";

// The first segment a reserved prefix claims: slashes trimmed at both ends,
// then the text up to the next "/" (empty for "/").
std::string_view reserved_segment(std::string_view prefix) {
  while (!prefix.empty() && prefix.front() == '/') prefix.remove_prefix(1);
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  return prefix.substr(0, prefix.find('/'));
}

bool unreserved_segment(std::string_view segment) {
  if (segment.empty() || segment == "." || segment == "..") return false;
  return std::all_of(segment.begin(), segment.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
  });
}

core::Status check_route(std::string_view route, std::span<const ReservedRoutePrefix> reserved) {
  const std::string_view first = route.substr(0, route.find('/'));
  for (const auto& entry : reserved) {
    if (reserved_segment(entry.prefix) == first) {
      return core::fail(
          fmt::format("invalid index route {}: {}", route,
                      core::text::PathSegmentError::reserved_route_prefix(route, entry.prefix, entry.owner).message()),
          "app.reserved_route");
    }
  }
  // Every piece between slashes is a segment, so a leading, trailing or
  // doubled "/" leaves an empty one.
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = route.find('/', start);
    const std::string_view segment = route.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (!unreserved_segment(segment)) {
      return std::unexpected(core::text::PathSegmentError::invalid_route(route).to_error().context(
          fmt::format("invalid index route {}", route)));
    }
    if (slash == std::string_view::npos) return {};
    start = slash + 1;
  }
}

core::Result<std::size_t> position_of(const NameTable& names, std::string_view virtual_name, std::string_view layer) {
  auto it = names.find(layer);
  if (it == names.end()) {
    return core::fail(fmt::format("virtual index {} references unknown index {}", virtual_name, layer),
                      "app.unknown_layer");
  }
  return it->second;
}

// Depth-first over the virtual compositions; each index is walked once.
class CycleCheck {
 public:
  CycleCheck(std::span<const resolve::ResolvedIndex> indexes, const NameTable& names)
      : indexes_(indexes), names_(names), state_(indexes.size(), kUnvisited) {}

  core::Status run() {
    for (std::size_t i = 0; i < indexes_.size(); ++i) DIDIZ_TRY_VOID(visit(i));
    return {};
  }

 private:
  enum : std::uint8_t { kUnvisited = 0, kActive = 1, kDone = 2 };

  core::Status visit(std::size_t i) {
    if (state_[i] == kDone) return {};
    if (state_[i] == kActive) {
      auto at = std::find(path_.begin(), path_.end(), i);
      if (at == path_.end()) core::invariant_failed("an active index is on the traversal path");
      std::string chain;
      for (; at != path_.end(); ++at) chain += indexes_[*at].name + " -> ";
      chain += indexes_[i].name;
      return core::fail("virtual index composition cycle: " + chain, "app.virtual_cycle");
    }
    state_[i] = kActive;
    path_.push_back(i);
    if (const auto* v = std::get_if<resolve::VirtualIndex>(&indexes_[i].kind)) {
      for (const auto& layer : v->layers) {
        const std::size_t next = DIDIZ_TRY(position_of(names_, indexes_[i].name, layer));
        DIDIZ_TRY_VOID(visit(next));
      }
    }
    path_.pop_back();
    state_[i] = kDone;
    return {};
  }

  std::span<const resolve::ResolvedIndex> indexes_;
  const NameTable& names_;
  std::vector<std::uint8_t> state_;
  std::vector<std::size_t> path_;
};

core::Status check_virtual_index_cycles(std::span<const resolve::ResolvedIndex> indexes, const NameTable& names) {
  return CycleCheck(indexes, names).run();
}

// The generic rules of the index policy. No ecosystem brings a policy
// compiler yet, so ecosystem-specific policy keys are refused here and the
// compiled side contributes no limit.
core::Result<ServingPolicy> assemble_policy(const resolve::ResolvedIndex& index) {
  if (!index.policy.rules.empty()) {
    return std::unexpected(core::Error(fmt::format("the {} ecosystem does not support artifact policy", index.ecosystem),
                                       "app.policy_unsupported")
                               .context(fmt::format("compile policy for {}", index.name)));
  }
  const config::model::PolicyConfig& config = index.policy;
  ServingPolicy policy;
  policy.allow.insert(config.allow_resources.begin(), config.allow_resources.end());
  policy.block.insert(config.block_resources.begin(), config.block_resources.end());
  for (const std::string& entry : config.protected_resources) {
    if (!entry.empty() && entry.back() == '*') {
      policy.protected_prefixes.insert(entry.substr(0, entry.size() - 1));
    } else {
      policy.protected_exact.insert(entry);
    }
  }
  policy.max_artifact_size_bytes = config.max_artifact_size_bytes;
  policy.max_resource_size_bytes = config.max_resource_size_bytes;
  policy.max_accounted_bytes = config.max_accounted_bytes;
  policy.max_resources = config.max_resources;
  policy.any_rule = !policy.allow.empty() || !policy.block.empty() || !policy.protected_exact.empty() ||
                    !policy.protected_prefixes.empty() || policy.max_artifact_size_bytes ||
                    policy.max_resource_size_bytes || policy.max_accounted_bytes || policy.max_resources;
  return policy;
}

core::Result<ServingPart> assemble_part(std::span<const resolve::ResolvedIndex> indexes,
                                        const resolve::ResolvedIndex& index, const NameTable& names, bool offline,
                                        const CredentialSources& credentials) {
  if (const auto* hosted = std::get_if<resolve::HostedIndex>(&index.kind)) return ServingHosted{hosted->volatile_};
  if (const auto* backed = std::get_if<resolve::UpstreamBackedIndex>(&index.kind)) {
    if (backed->upstreams.empty()) core::invariant_failed("an upstream-backed index has an upstream entry");
    const resolve::ResolvedUpstream& first = backed->upstreams.front();
    auto source = credentials.find(CredentialSourceKey{index.name, first.name});
    if (source == credentials.end()) core::invariant_failed("no entry found for key");
    auto tls = DIDIZ_TRY(read_upstream_entry_tls(index.name, first));
    return ServingUpstream{first.name, first.url, source->second, std::move(tls), backed->offline || offline};
  }
  const auto& virt = std::get<resolve::VirtualIndex>(index.kind);
  ServingVirtual out;
  for (const auto& layer : virt.layers) out.layers.push_back(DIDIZ_TRY(position_of(names, index.name, layer)));
  if (virt.write_target) {
    const std::size_t target = DIDIZ_TRY(position_of(names, index.name, *virt.write_target));
    if (!std::holds_alternative<resolve::HostedIndex>(indexes[target].kind)) {
      return core::fail(fmt::format("virtual index {} write target {} is not a hosted index", index.name,
                                    *virt.write_target),
                        "app.write_target");
    }
    out.write_target = target;
  } else {
    for (std::size_t layer : out.layers) {
      if (std::holds_alternative<resolve::HostedIndex>(indexes[layer].kind)) {
        out.write_target = layer;
        break;
      }
    }
  }
  return out;
}

core::Result<ServingIndex> assemble_serving_index(std::span<const resolve::ResolvedIndex> indexes,
                                                  const resolve::ResolvedIndex& index, const NameTable& names,
                                                  bool offline, const resolve::AuthSettings& auth,
                                                  const CredentialSources& credentials) {
  ServingIndex out;
  out.policy = DIDIZ_TRY(assemble_policy(index));
  out.name = index.name;
  out.route = index.route;
  out.ecosystem = index.ecosystem;
  out.part = DIDIZ_TRY(assemble_part(indexes, index, names, offline, credentials));
  for (const auto& token : index.tokens) {
    auto rule = read_access_rule(token);
    if (!rule) {
      return std::unexpected(
          std::move(rule.error()).context(fmt::format("read the access rules of index {}", index.name)));
    }
    out.access_rules.push_back(std::move(*rule));
  }
  out.anonymous_read = index.anonymous_read.value_or(auth.default_anonymous_read);
  return out;
}

}  // namespace

std::vector<ReservedRoutePrefix> reserved_route_prefixes(const EcosystemRegistry& registry) {
  std::vector<ReservedRoutePrefix> table;
  for (std::string_view prefix : {"_", "api-docs", "favicon.svg", "metrics", "pkg"}) {
    table.push_back({std::string(prefix), std::string(kCore)});
  }
  for (std::string_view prefix : {"/", "/admin/status", "/admin/topology", "/admin/placements", "/admin/operations",
                                  "/admin/policy-decisions", "/admin/trash", "/admin/analytics", "/browse", "/search",
                                  "/stats", "/login"}) {
    table.push_back({std::string(prefix), std::string(kUi)});
  }
  for (const auto& registration : registry.registrations()) {
    const std::string owner = registration.id();
    for (auto& prefix : registration.descriptor->absolute_prefixes()) table.push_back({std::move(prefix), owner});
  }
  return table;
}

core::Result<identity::ConfiguredToken> read_access_rule(const resolve::ConfiguredToken& token) {
  identity::ConfiguredToken rule;
  rule.name = token.name;
  rule.secret = DIDIZ_TRY(resolve::read_secret_source(token.secret));
  rule.expires_at = token.expires_at_unix;
  identity::Grant grant;
  grant.resources = token.resources;
  for (const auto action : token.actions) {
    switch (action) {
      case config::model::TokenAction::kRead: grant.actions.insert(identity::AclAction::kRead); break;
      case config::model::TokenAction::kWrite: grant.actions.insert(identity::AclAction::kWrite); break;
      case config::model::TokenAction::kDelete: grant.actions.insert(identity::AclAction::kDelete); break;
    }
  }
  rule.grants.push_back(std::move(grant));
  return rule;
}

core::Result<std::vector<ServingIndex>> resolve_serving_indexes(std::span<const resolve::ResolvedIndex> indexes,
                                                                const resolve::AuthSettings& auth, bool offline,
                                                                const CredentialSources& credentials,
                                                                const EcosystemRegistry& registry) {
  const std::vector<ReservedRoutePrefix> reserved = reserved_route_prefixes(registry);
  NameTable names;
  std::set<std::string_view, std::less<>> routes;
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    const resolve::ResolvedIndex& index = indexes[i];
    if (auto valid = core::text::validate_path_segment("index name", index.name); !valid) {
      return std::unexpected(valid.error().to_error());
    }
    DIDIZ_TRY_VOID(check_route(index.route, reserved));
    if (!names.emplace(index.name, i).second) {
      return core::fail("duplicate index name " + index.name, "app.duplicate_index");
    }
    if (!routes.insert(index.route).second) {
      return core::fail("duplicate index route " + index.route, "app.duplicate_index");
    }
  }
  DIDIZ_TRY_VOID(check_virtual_index_cycles(indexes, names));

  std::vector<ServingIndex> table;
  table.reserve(indexes.size());
  for (const auto& index : indexes) {
    table.push_back(DIDIZ_TRY(assemble_serving_index(indexes, index, names, offline, auth, credentials)));
  }
  return table;
}

}  // namespace didiz::app
