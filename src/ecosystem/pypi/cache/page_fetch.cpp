// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "ecosystem/pypi/cache/page_fetch.hpp"

#include <algorithm>
#include <variant>

#include "core/invariant.hpp"
#include "core/text/ascii_case.hpp"
#include "core/try.hpp"
#include "ecosystem/pypi/store/cached_pages.hpp"
#include "ecosystem/pypi/upstream/html_page.hpp"
#include "log/log.hpp"

namespace didiz::pypi {

namespace asio = boost::asio;
using storage::meta::MetaError;
using storage::meta::MetaErrorKind;
using storage::meta::MetaStore;

namespace {

constexpr std::string_view kCacheTarget = "didiz_ecosystem_pypi::cache";
constexpr std::string_view kFetchTarget = "didiz_ecosystem_pypi::cache::fetch";
constexpr std::string_view kJsonPageType = "application/vnd.pypi.simple.v1+json";

bool is_undecodable(const MetaError& e) {
  switch (e.kind()) {
    case MetaErrorKind::Decode:
    case MetaErrorKind::DriverRecordUtf8:
    case MetaErrorKind::DriverRecordInteger:
    case MetaErrorKind::DriverRecordMissing:
    case MetaErrorKind::DriverRecordMalformed:
    case MetaErrorKind::DriverRecordSchema:
      return true;
    default:
      return false;
  }
}

// A job that ended without answering (the pool refused it or it threw) is a
// failed store transaction.
template <class T>
storage::meta::MetaResult<T> flatten(core::Result<storage::meta::MetaResult<T>> outcome) {
  if (!outcome) return std::unexpected(MetaError::transaction(outcome.error().message()));
  return std::move(*outcome);
}

const config::resolve::ResolvedIndex* find_index(const PageFetchServices& services, std::string_view name) {
  for (const auto& index : *services.indexes) {
    if (index.name == name) return &index;
  }
  return nullptr;
}

// True when the virtual index at `pos` reaches `target` through its layers.
bool reaches(const std::vector<config::resolve::ResolvedIndex>& indexes, std::size_t pos, std::string_view target,
             std::vector<bool>& visiting) {
  const auto* virt = std::get_if<config::resolve::VirtualIndex>(&indexes[pos].kind);
  if (virt == nullptr || visiting[pos]) return false;  // a cycle reaches nothing new
  visiting[pos] = true;
  bool found = false;
  for (const std::string& layer : virt->layers) {
    if (layer == target) {
      found = true;
      break;
    }
    auto it = std::find_if(indexes.begin(), indexes.end(),
                           [&](const config::resolve::ResolvedIndex& i) { return i.name == layer; });
    if (it != indexes.end() && reaches(indexes, static_cast<std::size_t>(it - indexes.begin()), target, visiting)) {
      found = true;
      break;
    }
  }
  visiting[pos] = false;
  return found;
}

std::string media_type(std::string_view content_type) {
  std::string_view t = content_type.substr(0, content_type.find(';'));
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  std::string out(t);
  for (char& c : out) c = core::text::ascii_lower(c);
  return out;
}

}  // namespace

std::string page_key(std::string_view index, std::string_view project) {
  std::string key(index);
  key += '/';
  key += project;
  return key;
}

std::string missing_project_key(std::string_view page_key) {
  std::string key("project");
  key += '\0';
  key += page_key;
  return key;
}

asio::awaitable<PageRecordResult> decode_cached_page_or_refetch(const PageFetchServices& services, std::string key) {
  auto job = [key](const MetaStore& store) { return load_cached_index_page(store, key); };
  auto outcome = co_await services.store->read(std::move(job));
  auto loaded = flatten(std::move(outcome));
  if (loaded) co_return std::move(*loaded);
  if (is_undecodable(loaded.error())) {
    DIDIZ_WARN(kCacheTarget, "cached index record is undecodable; refetching", {"key", key},
               {"err", loaded.error().text()});
    co_return std::nullopt;
  }
  co_return std::unexpected(pypi_error::Meta{std::move(loaded.error())});
}

asio::awaitable<PageRecordResult> load_fresh_cached_page(const PageFetchServices& services, std::string key) {
  auto loaded = co_await decode_cached_page_or_refetch(services, std::move(key));
  if (!loaded || !loaded->has_value()) co_return loaded;
  if (!cached_page_is_fresh((*loaded)->header, services.serving->now_unix(), services.cache_ttl_secs)) {
    co_return std::nullopt;
  }
  co_return loaded;
}

bool within_stale_window(const PageFetchServices& services, const CachedIndex& page) {
  return !cached_page_past_stale_cutoff(page.header, services.serving->now_unix(), services.cache_ttl_secs,
                                        services.max_stale_secs);
}

std::expected<IncomingDetail, PypiError> load_cached_project_page(const CachedIndex& page) {
  auto detail = deserialize_incoming_detail(page.body);
  if (!detail) return std::unexpected(pypi_error::Simple{std::move(detail.error())});
  return std::move(*detail);
}

CachedIndex build_page_record(const SimpleResponseHead& head, std::string_view body, std::string upstream,
                              std::string_view project, std::int64_t now) {
  CachedIndex record;
  record.header.source = std::move(upstream);
  record.header.etag = head.etag;
  record.header.last_modified = head.last_modified;
  record.header.last_serial = head.last_serial;
  record.header.fetched_at_unix = now;
  record.header.content_type = std::string(kJsonPageType);
  record.header.fresh_secs = head.cache_policy.fresh_secs;
  std::expected<IncomingDetail, SimpleParseError> read =
      std::unexpected(SimpleParseError::of(SimpleParseError::Kind::Json));
  const std::string type = media_type(head.content_type.value_or(""));
  if (type == kJsonPageType) {
    read = deserialize_incoming_detail(body);
  } else if (auto url = core::url::Url::parse(head.url)) {
    read = parse_html_project_page(project, body, *url);
  }
  record.body = read ? render_simple_detail_json(*read) : std::string(body);
  return record;
}

asio::awaitable<std::expected<void, PypiError>> persist_page(const PageFetchServices& services, std::string key,
                                                             std::string index_name, std::string project,
                                                             CachedIndex record) {
  auto job = [key, record = std::move(record), index_name, project](const MetaStore& store) {
    CachedPageWrite write{key, record, index_name, project, project, index_name, {}, {}, {}, {}, {}};
    return store_cached_page(store, write);
  };
  auto written = flatten(co_await services.store->write(std::move(job)));
  if (!written) co_return std::unexpected(pypi_error::Meta{std::move(written.error())});
  notify_index_mutation(services, index_name, project);
  co_return std::expected<void, PypiError>();
}

void notify_index_mutation(const PageFetchServices& services, std::string_view index, std::string_view resource) {
  const auto& indexes = *services.indexes;
  const config::resolve::ResolvedIndex* named = find_index(services, index);
  if (named == nullptr) core::invariant_failed("cache mutations name a configured index");
  auto& tickets = services.serving->tickets();
  tickets.revoke(named->route, resource);
  std::vector<bool> visiting(indexes.size(), false);
  for (std::size_t pos = 0; pos < indexes.size(); ++pos) {
    if (reaches(indexes, pos, index, visiting)) tickets.revoke(indexes[pos].route, resource);
  }
}

asio::awaitable<PageRecordResult> project_page_fetch(const PageFetchServices& services, std::string key,
                                                     std::string index_name, std::string project) {
  const config::resolve::ResolvedIndex* index = find_index(services, index_name);
  if (index == nullptr) core::invariant_failed("index policy belongs to a configured index");
  const auto* backed = std::get_if<config::resolve::UpstreamBackedIndex>(&index->kind);
  if (backed == nullptr) core::invariant_failed("page refreshes run for upstream-backed indexes");
  auto route_it = services.routes.find(index_name);
  if (route_it == services.routes.end() || !route_it->second) {
    core::invariant_failed("upstream-backed indexes have a route");
  }

  const std::int64_t now = services.serving->now_unix();
  auto stored = co_await decode_cached_page_or_refetch(services, key);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  std::optional<CachedIndex> candidate = std::move(*stored);

  // Held across the exchange and the store writes; dropped on every return.
  driver::rate_limit::UpstreamPermit permit;
  if (services.admission) {
    auto admitted = co_await services.admission->admit(index_name);
    if (!admitted) co_return std::unexpected(pypi_error::RateLimited{admitted.error().retry_after});
    permit = std::move(*admitted);
  }

  PageValidators validators;
  if (candidate) {
    validators.source = candidate->header.source;
    validators.etag = candidate->header.etag;
    validators.last_modified = candidate->header.last_modified;
  }
  UpstreamChoice choice = upstream_for_route(*route_it->second, backed->fallback, project);
  auto answer = co_await fetch_page_with_fallback(std::move(choice), project, std::move(validators));

  std::optional<PypiError> failure;
  std::optional<std::int64_t> stale_status;
  if (answer && answer->head.status == 200) {
    CachedIndex record = build_page_record(answer->head, answer->body, answer->upstream, project, now);
    auto persisted = co_await persist_page(services, key, index_name, project, record);
    if (!persisted) co_return std::unexpected(std::move(persisted.error()));
    co_return record;
  }
  if (answer && answer->head.status == 304) {
    if (!candidate || candidate->header.source != std::optional<std::string>(answer->upstream)) {
      co_return std::unexpected(pypi_error::Unavailable{});
    }
    std::optional<std::int64_t> fresh = answer->head.cache_policy.fresh_secs;
    if (!fresh) fresh = candidate->header.fresh_secs;
    auto job = [key, now, fresh](const MetaStore& store) { return store_freshness_overlay(store, key, now, fresh); };
    auto written = flatten(co_await services.store->write(std::move(job)));
    if (!written) co_return std::unexpected(pypi_error::Meta{std::move(written.error())});
    candidate->header.fetched_at_unix = now;
    candidate->header.fresh_secs = fresh;
    co_return candidate;
  }
  if (answer && answer->head.status == 404) {
    auto job = [key, index_name, project](const MetaStore& store) {
      return remove_cached_project(store, key, index_name, project);
    };
    auto removed = flatten(co_await services.store->write(std::move(job)));
    if (!removed) co_return std::unexpected(pypi_error::Meta{std::move(removed.error())});
    notify_index_mutation(services, index_name, project);
    services.serving->mark_recent_event(missing_project_key(key));
    co_return std::nullopt;
  }
  if (!answer) {
    failure = pypi_error::Upstream{std::move(answer.error())};
  } else if (answer->head.status == 429) {
    failure = pypi_error::UpstreamRateLimited{answer->head.retry_after};
    stale_status = 429;
  } else {
    failure = pypi_error::Unavailable{};
    stale_status = answer->head.status;
  }
  permit = driver::rate_limit::UpstreamPermit();
  if (candidate && within_stale_window(services, *candidate)) {
    if (stale_status) {
      DIDIZ_WARN(kFetchTarget, "upstream errored; serving stale page", {"key", key}, {"status", *stale_status});
    } else {
      DIDIZ_WARN(kFetchTarget, "upstream unreachable; serving stale page", {"key", key});
    }
    co_return candidate;
  }
  co_return std::unexpected(std::move(*failure));
}

asio::awaitable<PageReadResult> read_through_project_page(const PageFetchServices& services, std::string index_name,
                                                          std::string project) {
  const config::resolve::ResolvedIndex* index = find_index(services, index_name);
  if (index == nullptr) core::invariant_failed("index policy belongs to a configured index");
  const auto* backed = std::get_if<config::resolve::UpstreamBackedIndex>(&index->kind);
  if (backed == nullptr) core::invariant_failed("page refreshes run for upstream-backed indexes");
  const std::string key = page_key(index_name, project);

  if (backed->offline) {
    auto stored = co_await decode_cached_page_or_refetch(services, key);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    if (!stored->has_value()) co_return std::unexpected(pypi_error::OfflineMissing{OfflineItem::kProjectPage});
    auto page = load_cached_project_page(**stored);
    if (!page) co_return std::unexpected(std::move(page.error()));
    co_return std::move(*page);
  }

  const std::string missing = missing_project_key(key);
  {
    auto fresh = co_await load_fresh_cached_page(services, key);
    if (!fresh) co_return std::unexpected(std::move(fresh.error()));
    if (fresh->has_value()) {
      auto page = load_cached_project_page(**fresh);
      if (!page) co_return std::unexpected(std::move(page.error()));
      co_return std::move(*page);
    }
    if (services.serving->has_recent_event(missing)) co_return std::nullopt;
  }

  const index::ResourceFetchGates& gates = services.serving->fetch_gates();
  index::FetchGateGuard gate = index::acquire_resource_fetch_gate(gates, key);
  core::async::SemaphorePermit lock = co_await index::index_serving_guard(gate);

  PageRecordResult record = std::optional<CachedIndex>();
  auto fresh = co_await load_fresh_cached_page(services, key);
  if (!fresh) {
    record = std::unexpected(std::move(fresh.error()));
  } else if (fresh->has_value()) {
    record = std::move(*fresh);
  } else if (!services.serving->has_recent_event(missing)) {
    record = co_await project_page_fetch(services, key, index_name, project);
  }
  // The gate leaves the map with its last reader on every path.
  index::release_resource_fetch_gate(gates, key);
  if (!record) co_return std::unexpected(std::move(record.error()));
  if (!record->has_value()) co_return std::nullopt;
  auto page = load_cached_project_page(**record);
  if (!page) co_return std::unexpected(std::move(page.error()));
  co_return std::move(*page);
}

}  // namespace didiz::pypi
