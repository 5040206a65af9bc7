#pragma once
// The entry points through which uploads, promotions, serving and inspection
// ask an index's publication policy about one file or one project, and the
// index's remote-metadata mode. A denial is an answer, not a failure.
//
// Pure over the policy; safe from any thread (the decision hook must be).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ecosystem/pypi/policy/publication_policy.hpp"
#include "ecosystem/pypi/simple/incoming_file.hpp"

namespace didiz::pypi {

// The file's facts evaluated for `action`.
std::optional<PolicyViolation> evaluate_file_policy(const IndexPolicy& policy, PolicyAction action,
                                                    std::string_view project, const IncomingFile& file);

// For an upload: the facts gain "attestation_predicate_types", the predicate
// types in byte order joined by line feeds (present even when empty).
std::optional<PolicyViolation> evaluate_upload_file_policy(const IndexPolicy& policy, std::string_view project,
                                                           const IncomingFile& file,
                                                           const std::set<std::string>& predicate_types);

// A file requested by name for serving: one ".metadata" or else one
// ".provenance" suffix is removed (exact case); a name that does not parse as
// a distribution file is evaluated with the resource "<unknown>".
std::optional<PolicyViolation> check_file_serve_policy(const IndexPolicy& policy, std::string_view requested,
                                                       std::optional<std::uint64_t> size);

// The withheld files' denials in file-name order, then the project's refusal
// when there is one.
std::vector<PolicyViolation> collect_serve_denials(const IndexPolicy& policy, std::string_view project,
                                                   std::span<const IncomingFile> files);

enum class RemoteMetadataMode : std::uint8_t { kNone = 0, kProxy = 1, kCache = 2 };
// "pypi.remote-metadata-mode" read exactly: "proxy", "cache", anything else none.
RemoteMetadataMode remote_metadata_mode_rule(const std::map<std::string, std::string, std::less<>>& rules);

}  // namespace didiz::pypi
