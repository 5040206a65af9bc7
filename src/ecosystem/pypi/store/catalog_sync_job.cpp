#include "ecosystem/pypi/store/catalog_sync_job.hpp"

#include "core/try.hpp"

namespace didiz::pypi {

namespace {

using core::codec::TomlKind;
using core::codec::TomlValue;

std::unexpected<CatalogSyncRefusal> refuse(std::string message) {
  return std::unexpected(CatalogSyncRefusal{std::move(message)});
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// A non-negative integer, or nothing.
std::optional<std::uint64_t> non_negative(const TomlValue& v) {
  if (v.kind() != TomlKind::kInteger) return std::nullopt;
  const auto i = v.as_integer();
  if (i.negative) return std::nullopt;
  return i.to_u64();
}

std::expected<std::uint64_t, CatalogSyncRefusal> limit(const core::codec::TomlTable& fields, std::string_view key,
                                                       std::uint64_t fallback, std::uint64_t max) {
  const auto* entry = fields.find(key);
  if (entry == nullptr) return fallback;
  const std::string quoted = "`" + std::string(key) + "`";
  auto n = non_negative(entry->value);
  // A value beyond 64 bits is a non-negative integer above every limit.
  if (!n && entry->value.kind() == TomlKind::kInteger && !entry->value.as_integer().negative) {
    return refuse("catalog sync " + quoted + " exceeds the per-run limit");
  }
  if (!n) return refuse(quoted + " must be a non-negative integer");
  if (*n > max) return refuse("catalog sync " + quoted + " exceeds the per-run limit");
  if (*n == 0) return refuse("catalog sync " + quoted + " must be positive");
  return *n;
}

}  // namespace

std::expected<CatalogSyncParams, CatalogSyncRefusal> check_catalog_sync_job(
    const core::codec::TomlTable& fields, std::span<const config::resolve::ResolvedIndex> indexes) {
  for (const auto& e : fields.entries()) {
    if (e.key != "repository" && e.key != "source" && e.key != "max_projects" && e.key != "concurrency" &&
        e.key != "timeout_secs") {
      return refuse("unknown field `" + e.key + "`");
    }
  }
  CatalogSyncParams out;
  const auto* repository = fields.find("repository");
  if (repository == nullptr || repository->value.kind() != TomlKind::kString || blank(repository->value.as_string())) {
    return refuse("catalog sync needs a non-empty `repository`");
  }
  out.repository = repository->value.as_string();
  if (const auto* source = fields.find("source")) {
    if (source->value.kind() != TomlKind::kString || blank(source->value.as_string())) {
      return refuse("catalog sync `source` must not be empty");
    }
    out.source = source->value.as_string();
  }
  auto projects = DIDIZ_TRY(limit(fields, "max_projects", kCatalogSyncDefaultProjects, kCatalogSyncMaxProjects));
  out.max_projects = projects;
  auto concurrency = limit(fields, "concurrency", kCatalogSyncDefaultConcurrency, kCatalogSyncMaxConcurrency);
  if (!concurrency) return std::unexpected(concurrency.error());
  out.concurrency = *concurrency;
  if (const auto* timeout = fields.find("timeout_secs")) {
    auto n = non_negative(timeout->value);
    const bool huge = !n && timeout->value.kind() == TomlKind::kInteger && !timeout->value.as_integer().negative;
    if (!n && !huge) return refuse("`timeout_secs` must be a non-negative integer");
    if (huge || *n < 1 || *n > kCatalogSyncMaxTimeoutSecs) {
      return refuse("catalog sync `timeout_secs` must be between 1 and 86400");
    }
    out.timeout_secs = *n;
  }
  const config::resolve::ResolvedIndex* index = nullptr;
  for (const auto& i : indexes) {
    if (i.name == out.repository) index = &i;
  }
  if (index == nullptr) return refuse("catalog sync `repository` must name a configured index");
  const auto* cached = std::get_if<config::resolve::UpstreamBackedIndex>(&index->kind);
  if (cached == nullptr) return refuse("catalog sync `repository` must name a cached index");
  if (cached->offline || index->ecosystem != "pypi") {
    return refuse("catalog sync needs an online repository with catalog support");
  }
  if (out.source) {
    bool found = false;
    for (const auto& u : cached->upstreams) found = found || u.name == *out.source;
    if (!found) return refuse("catalog sync `source` must name a repository upstream");
  }
  return out;
}

std::expected<CatalogSyncParams, CatalogSyncRefusal> check_catalog_sync_command(
    std::string_view repository, std::optional<std::string_view> source, std::optional<std::uint64_t> max_projects,
    std::optional<std::uint64_t> concurrency, std::optional<std::uint64_t> timeout_secs) {
  CatalogSyncParams out;
  if (blank(repository)) return refuse("repository must not be empty");
  out.repository = std::string(repository);
  if (source) {
    if (blank(*source)) return refuse("source must not be empty");
    out.source = std::string(*source);
  }
  out.max_projects = max_projects.value_or(kCatalogSyncDefaultProjects);
  out.concurrency = concurrency.value_or(kCatalogSyncDefaultConcurrency);
  out.timeout_secs = timeout_secs.value_or(kCatalogSyncDefaultTimeoutSecs);
  if (out.max_projects > kCatalogSyncMaxProjects) return refuse("max-projects exceeds the per-run limit");
  if (out.concurrency > kCatalogSyncMaxConcurrency) return refuse("concurrency exceeds the per-run limit");
  if (out.timeout_secs > kCatalogSyncMaxTimeoutSecs) return refuse("timeout-secs exceeds the per-run limit");
  if (out.max_projects == 0) return refuse("max-projects must be positive");
  if (out.concurrency == 0) return refuse("concurrency must be positive");
  if (out.timeout_secs == 0) return refuse("timeout-secs must be positive");
  return out;
}

}  // namespace didiz::pypi
