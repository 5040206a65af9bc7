#pragma once
// `policy dry-run` for the Python index: replays each configured index's
// publication policy over its stored cached pages (action "serve") and its
// uploads (action "upload") and writes one tab-separated line per finding:
// action, index, resource, artifact, group, rule, field, reason. Nothing is
// written to the store.
//
// Keys are attributed to the longest configured index name they begin with
// (so team/internal/demo belongs to team/internal, not team); rows of an
// index that is no longer configured are passed over. The two passes read two
// snapshots.
//
// Blocking; runs on the operator command's thread.

#include <optional>
#include <ostream>
#include <span>
#include <string_view>

#include "config/resolve/resolved_config.hpp"
#include "core/error.hpp"
#include "index/ecosystem_plugins.hpp"
#include "storage/meta/store.hpp"

namespace didiz::pypi {

// `index_filter` matches an index's name or route; `project_filter` is
// normalised before it is compared. Lines written before a failure stay.
core::Status run_policy_dry_run(const storage::meta::MetaStore& store,
                                std::span<const config::resolve::ResolvedIndex> indexes,
                                std::optional<std::string_view> index_filter,
                                std::optional<std::string_view> project_filter, std::ostream& out);

class PypiPolicyDryRun final : public index::EcosystemPolicyDryRun {
 public:
  core::Status dry_run(const storage::meta::MetaStore& store, std::span<const config::resolve::ResolvedIndex> indexes,
                       std::optional<std::string_view> index_filter, std::optional<std::string_view> project_filter,
                       std::ostream& out) const override {
    return run_policy_dry_run(store, indexes, index_filter, project_filter, out);
  }
};

}  // namespace didiz::pypi
