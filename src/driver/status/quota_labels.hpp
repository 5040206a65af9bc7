#pragma once
// The quota labels of each ecosystem's nouns, and one repository's quota
// report entry: limits, stored usage and what remains.
//
// Thread-safety: pure functions over plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/meta/records/quota_usage.hpp"

namespace didiz::driver::status {

struct QuotaNouns {
  std::string_view scope, resource, resources, package, revision, revisions, object, objects;
};
inline constexpr QuotaNouns kPythonQuotaNouns{"index", "project", "projects", "package",
                                              "version", "versions", "file", "files"};
inline constexpr QuotaNouns kContainerQuotaNouns{"registry", "repository", "repositories", "image",
                                                 "tag", "tags", "blob", "blobs"};

enum class QuotaLimitKind : std::uint8_t { kObjectSize = 0, kScopeBytes = 1, kResources = 2, kRevisions = 3 };

// "file size", "registry bytes", "projects", "tags", ...
std::string quota_limit_label(const QuotaNouns& nouns, QuotaLimitKind kind);

struct QuotaReportEntry {
  std::string route;
  std::string ecosystem;
  std::optional<std::uint64_t> byte_limit;
  std::optional<std::uint64_t> resource_limit;
  storage::meta::QuotaValue bytes;
  storage::meta::QuotaValue resources;
  std::optional<std::uint64_t> remaining_bytes;      // absent without a limit
  std::optional<std::uint64_t> remaining_resources;  // absent without a limit
};

// committed + reserved, saturating.
std::uint64_t quota_used(const storage::meta::QuotaValue& v);

// The entry with both remaining amounts computed (never below 0).
QuotaReportEntry quota_report_entry(std::string route, std::string ecosystem, std::optional<std::uint64_t> byte_limit,
                                    std::optional<std::uint64_t> resource_limit, storage::meta::QuotaValue bytes,
                                    storage::meta::QuotaValue resources);

}  // namespace didiz::driver::status
