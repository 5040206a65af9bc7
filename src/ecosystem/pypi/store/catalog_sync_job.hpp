#pragma once
// The parameters of a catalog sync run (which index's catalog, from which
// upstream, and the run's limits) as a scheduled `catalog_sync` job and the
// operator's "run" command give them, with their checks and defaults:
// max_projects 10000 (at most 100000), concurrency 4 (at most 32), timeout_secs
// 900 (at most 86400), each at least 1. The index must be a configured, cached,
// online Python index, and a given source one of its upstreams.
//
// Pure functions; safe from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/resolve/resolved_config.hpp"
#include "core/codec/toml_value.hpp"

namespace didiz::pypi {

inline constexpr std::uint64_t kCatalogSyncDefaultProjects = 10000;
inline constexpr std::uint64_t kCatalogSyncMaxProjects = 100000;
inline constexpr std::uint64_t kCatalogSyncDefaultConcurrency = 4;
inline constexpr std::uint64_t kCatalogSyncMaxConcurrency = 32;
inline constexpr std::uint64_t kCatalogSyncDefaultTimeoutSecs = 900;
inline constexpr std::uint64_t kCatalogSyncMaxTimeoutSecs = 86400;

struct CatalogSyncParams {
  std::string repository;
  std::optional<std::string> source;
  std::uint64_t max_projects = kCatalogSyncDefaultProjects;
  std::uint64_t concurrency = kCatalogSyncDefaultConcurrency;
  std::uint64_t timeout_secs = kCatalogSyncDefaultTimeoutSecs;
  friend bool operator==(const CatalogSyncParams&, const CatalogSyncParams&) = default;
};

// Why a catalog sync was refused (the text is shown unchanged).
struct CatalogSyncRefusal {
  std::string message;
  friend bool operator==(const CatalogSyncRefusal&, const CatalogSyncRefusal&) = default;
};

// A scheduled job's parameter table, checked against the configured indexes.
std::expected<CatalogSyncParams, CatalogSyncRefusal> check_catalog_sync_job(
    const core::codec::TomlTable& fields, std::span<const config::resolve::ResolvedIndex> indexes);

// The operator command's arguments; omitted limits take the defaults.
std::expected<CatalogSyncParams, CatalogSyncRefusal> check_catalog_sync_command(
    std::string_view repository, std::optional<std::string_view> source, std::optional<std::uint64_t> max_projects,
    std::optional<std::uint64_t> concurrency, std::optional<std::uint64_t> timeout_secs);

}  // namespace didiz::pypi
