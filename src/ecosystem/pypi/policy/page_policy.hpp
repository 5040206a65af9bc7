#pragma once
// What a project page may show under its index's publication policy: the
// project as a whole may be refused (resource rules, project size limit),
// single files withheld (per-file rules), and the page's versions filtered by
// the allowed-versions setting and made to match the remaining files.
//
// Per-file work (file rules, project size, version filtering) happens only
// when the policy has per-file rules: an artifact size limit or any artifact
// rule.
//
// Pure over the policy; safe from any thread (the decision hook must be).

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ecosystem/pypi/policy/publication_policy.hpp"
#include "ecosystem/pypi/simple/incoming_file.hpp"
#include "ecosystem/pypi/simple/project_page.hpp"

namespace didiz::pypi {

// Whether the policy has per-file rules.
bool has_file_rules(const IndexPolicy& policy);

struct ProjectPolicyCheck {
  // File name -> the denial that withheld it (a later denial of the same name
  // replaces an earlier one).
  std::map<std::string, PolicyViolation> denied_files;
  std::optional<PolicyViolation> verdict;  // none: allowed
};

// Resource rules first (a denial ends the check); then, with per-file rules,
// each file in page order, then the project size limit over the files not
// withheld: "project size is unknown because file {name} has no declared
// size" for the first without a size, "project size {sum} exceeds limit
// {limit}" (sum saturating) over the limit.
ProjectPolicyCheck check_project_policy(const IndexPolicy& policy, PolicyAction action, std::string_view project,
                                        std::span<const IncomingFile> files,
                                        std::optional<std::int64_t> evaluation_time);

// check_project_policy for serving; the refusing denial, or the page with the
// withheld files removed (by name) and its versions rebuilt: the old versions
// the allowed-versions setting admits, plus every remaining file's version, in
// byte order without duplicates.
std::expected<IncomingDetail, PolicyViolation> apply_page_policy(const IndexPolicy& policy, std::string_view project,
                                                                 IncomingDetail page,
                                                                 std::optional<std::int64_t> evaluation_time);

}  // namespace didiz::pypi
