#pragma once
// The serving index table: the configured indexes checked against each other
// and against the surfaces the server owns, then assembled one by one into
// what the serving state reads for the life of the process.
//
// resolve_serving_indexes() validates every index name and route in
// configuration order (reserved first segments, unreserved segment
// characters, unique names and routes), walks the virtual compositions for
// cycles, and assembles each index: its serving part (hosted, upstream-backed
// with its credential source, or virtual with its layer positions and write
// target), its generic resource rules and limits, its access tokens with
// their secrets read, and its anonymous-read decision. It touches no store;
// the first error ends the pass and nothing partial survives.
//
// Thread-safety: pure start-up computation; the table is a plain value.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/credential_sources.hpp"
#include "app/ecosystem_registry.hpp"
#include "config/resolve/resolved_config.hpp"
#include "core/error.hpp"
#include "identity/acl.hpp"
#include "upstream/client.hpp"
#include "upstream/credential.hpp"

namespace didiz::app {

// One surface an index route may not shadow: its first segment is reserved.
struct ReservedRoutePrefix {
  std::string prefix;  // as written, with or without slashes
  std::string owner;   // shown in the refusal
};

// The built-in surfaces, then each registration's absolute prefixes owned by
// its ecosystem id, in registry order.
std::vector<ReservedRoutePrefix> reserved_route_prefixes(const EcosystemRegistry& registry);

struct ServingHosted {
  bool volatile_ = true;
};
struct ServingUpstream {
  std::string upstream_name;  // the first upstream entry
  std::string url;
  std::shared_ptr<upstream::UpstreamCredentialSource> credentials;
  // The custom CA bundle and client identity, read at start-up.
  std::shared_ptr<const upstream::UpstreamTlsMaterial> tls;
  bool offline = false;  // the index's own setting or the pass's switch
};
struct ServingVirtual {
  std::vector<std::size_t> layers;  // positions in the table, configured order
  std::optional<std::size_t> write_target;
};
using ServingPart = std::variant<ServingHosted, ServingUpstream, ServingVirtual>;

// The generic resource rules and limits of an index.
struct ServingPolicy {
  std::set<std::string, std::less<>> allow;
  std::set<std::string, std::less<>> block;
  std::set<std::string, std::less<>> protected_exact;
  std::set<std::string, std::less<>> protected_prefixes;
  std::optional<std::uint64_t> max_artifact_size_bytes;
  std::optional<std::uint64_t> max_resource_size_bytes;
  std::optional<std::uint64_t> max_accounted_bytes;
  std::optional<std::uint64_t> max_resources;
  bool any_rule = false;
};

struct ServingIndex {
  std::string name;
  std::string route;
  std::string ecosystem;
  ServingPart part;
  ServingPolicy policy;
  // The index's access tokens with their secrets read, configuration order.
  std::vector<identity::ConfiguredToken> access_rules;
  bool anonymous_read = true;
};

// Checks and assembles the configured indexes (see the file comment).
// `offline` makes every upstream-backed index offline. Every upstream-backed
// index's first upstream entry must have a source in `credentials`.
core::Result<std::vector<ServingIndex>> resolve_serving_indexes(std::span<const config::resolve::ResolvedIndex> indexes,
                                                                const config::resolve::AuthSettings& auth,
                                                                bool offline, const CredentialSources& credentials,
                                                                const EcosystemRegistry& registry);

// The access rule of one configured token, its secret read from its inline
// value or its file.
core::Result<identity::ConfiguredToken> read_access_rule(const config::resolve::ConfiguredToken& token);

}  // namespace didiz::app
