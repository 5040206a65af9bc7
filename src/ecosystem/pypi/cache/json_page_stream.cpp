// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "ecosystem/pypi/cache/json_page_stream.hpp"

#include <variant>

#include "core/invariant.hpp"
#include "ecosystem/pypi/cache/revalidation.hpp"
#include "ecosystem/pypi/store/cached_pages.hpp"
#include "log/log.hpp"

namespace didiz::pypi {

namespace asio = boost::asio;
using Outcome = JsonPageAnswer::Outcome;

namespace {

constexpr std::string_view kSimpleClientTarget = "didiz_ecosystem_pypi::simple_client";
constexpr std::string_view kFetchTarget = "didiz_ecosystem_pypi::cache::fetch";

using AnswerResult = std::expected<JsonPageAnswer, PypiError>;

JsonPageAnswer of(Outcome outcome) {
  JsonPageAnswer a;
  a.outcome = outcome;
  return a;
}

// A stored page as the rewrite renders it, cached under `cache_key` until
// its freshness ends.
AnswerResult answer_stored(const PageFetchServices& services, const std::string& route, const std::string& project,
                           const std::string& cache_key, const CachedIndex& page) {
  SimpleJsonTransformer t(build_page_transform_context({}, route, project, {}, {}, {}), std::nullopt, std::nullopt,
                          false, PageStatusState::kUnknown);
  JsonPageAnswer a = of(Outcome::kComplete);
  auto fed = transform_simple_json_stream(t, page.body, a.body);
  if (!fed) return std::unexpected(didiz_convert_error(std::move(fed.error()), std::type_identity<PypiError>{}));
  auto done = finish_simple_json_stream(std::move(t));
  if (!done) return std::unexpected(didiz_convert_error(std::move(done.error()), std::type_identity<PypiError>{}));
  a.last_serial = page.header.last_serial;
  const std::int64_t expires =
      page.header.fetched_at_unix + freshness_window(page.header.fresh_secs, services.cache_ttl_secs);
  services.serving->insert_page(cache_key, index::CachedPage{std::make_shared<const std::string>(a.body), expires,
                                                             static_cast<std::int64_t>(a.last_serial.value_or(0)), 0});
  return a;
}

}  // namespace

asio::awaitable<AnswerResult> json_page_stream(std::shared_ptr<const PageFetchServices> services,
                                               std::string index_name, std::string project,
                                               std::string representation) {
  const config::resolve::ResolvedIndex* index = nullptr;
  for (const auto& i : *services->indexes) {
    if (i.name == index_name) index = &i;
  }
  if (index == nullptr) core::invariant_failed("index policy belongs to a configured index");
  const auto* backed = std::get_if<config::resolve::UpstreamBackedIndex>(&index->kind);
  if (backed == nullptr) co_return of(Outcome::kDeclined);
  const std::string route = index->route;
  const std::string key = page_key(index_name, project);
  const std::string cache_key = services->serving->tickets().charge(route, project, representation);

  if (backed->offline) {
    auto stored = co_await decode_cached_page_or_refetch(*services, key);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    if (!stored->has_value()) co_return of(Outcome::kDeclined);
    co_return answer_stored(*services, route, project, cache_key, **stored);
  }
  if (auto hit = services->serving->cached_page(cache_key)) {
    JsonPageAnswer a = of(Outcome::kComplete);
    a.body = *hit->body;
    if (hit->first != 0) a.last_serial = static_cast<std::uint64_t>(hit->first);
    co_return a;
  }
  {
    auto servable = co_await load_page_serving_stale(services, index_name, project);
    if (!servable) co_return std::unexpected(std::move(servable.error()));
    if (servable->has_value()) co_return answer_stored(*services, route, project, cache_key, **servable);
  }
  const std::string missing = missing_project_key(key);
  if (services->serving->has_recent_event(missing)) co_return of(Outcome::kNotFound);

  const index::ResourceFetchGates& gates = services->serving->fetch_gates();
  auto gate = std::make_shared<index::FetchGateGuard>(index::acquire_resource_fetch_gate(gates, key));
  core::async::SemaphorePermit lock = co_await index::index_serving_guard(*gate);
  // Every answer below but a stream lets the gate go here; a stream owns it.
  struct Release {
    const index::ResourceFetchGates* gates;
    const std::string* key;
    bool armed = true;
    ~Release() {
      if (armed) index::release_resource_fetch_gate(*gates, *key);
    }
  } release{&gates, &key};

  auto fresh = co_await load_fresh_cached_page(*services, key);
  if (!fresh) co_return std::unexpected(std::move(fresh.error()));
  if (fresh->has_value()) co_return answer_stored(*services, route, project, cache_key, **fresh);
  if (services->serving->has_recent_event(missing)) co_return of(Outcome::kNotFound);

  driver::rate_limit::UpstreamPermit permit;
  if (services->admission) {
    auto admitted = co_await services->admission->admit(index_name);
    if (!admitted) co_return std::unexpected(pypi_error::RateLimited{admitted.error().retry_after});
    permit = std::move(*admitted);
  }
  auto stored = co_await decode_cached_page_or_refetch(*services, key);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  std::optional<CachedIndex> candidate = std::move(*stored);
  const std::int64_t now = services->serving->now_unix();

  auto route_it = services->routes.find(index_name);
  if (route_it == services->routes.end() || !route_it->second) {
    core::invariant_failed("upstream-backed indexes have a route");
  }
  UpstreamChoice choice = upstream_for_route(*route_it->second, backed->fallback, project);
  const upstream::UpstreamSource* current = choice.primary;
  std::size_t next = 0;
  std::optional<OpenedPageResult> opened;
  for (;;) {
    const std::string url_text = upstream_source_url(*current);
    PageValidators validators;
    if (candidate && candidate->header.source == url_text) {
      validators = PageValidators{candidate->header.source, candidate->header.etag, candidate->header.last_modified};
    }
    opened = co_await open_upstream_page(*current, project, std::move(validators));
    mark_upstream_health(*current, *opened);
    if (page_walk_moves_on(*opened) && next < choice.fallbacks.size()) {
      if (*opened) (*opened)->response.body.cancel();
      DIDIZ_WARN(kSimpleClientTarget, "trying fallback", {"project", project}, {"upstream", url_text});
      current = choice.fallbacks[next++];
      continue;
    }
    break;
  }
  OpenedPageResult& answer = *opened;
  std::optional<std::int64_t> stale_status;
  std::optional<PypiError> failure;
  if (answer && answer->head.status == 200) {
    LivePageInput input{services,
                        index_name,
                        project,
                        route,
                        representation,
                        build_page_transform_context({}, route, project, {}, {}, {}),
                        std::move(*answer),
                        candidate.has_value(),
                        LivePageHold{gate, std::move(lock), std::move(permit)}};
    release.armed = false;  // the stream releases the gate when it ends
    gate.reset();
    auto live = co_await live_page_stream(std::move(input));
    if (!live) co_return std::unexpected(std::move(live.error()));
    JsonPageAnswer a = of(live->streaming ? Outcome::kStreaming : Outcome::kComplete);
    a.last_serial = live->last_serial;
    a.body = std::move(live->body);
    a.stream = std::move(live->stream);
    co_return a;
  }
  if (answer && answer->head.status == 304) {
    if (!candidate || candidate->header.source != std::optional<std::string>(answer->upstream)) {
      co_return std::unexpected(pypi_error::Unavailable{});
    }
    std::optional<std::int64_t> fresh_secs = answer->head.cache_policy.fresh_secs;
    if (!fresh_secs) fresh_secs = candidate->header.fresh_secs;
    auto job = [key, now, fresh_secs](const storage::meta::MetaStore& store) {
      return store_freshness_overlay(store, key, now, fresh_secs);
    };
    auto written = co_await services->store->write(std::move(job));
    if (!written) co_return std::unexpected(pypi_error::Meta{storage::meta::MetaError::transaction(written.error().message())});
    if (!*written) co_return std::unexpected(pypi_error::Meta{std::move(written->error())});
    candidate->header.fetched_at_unix = now;
    candidate->header.fresh_secs = fresh_secs;
    co_return answer_stored(*services, route, project, cache_key, *candidate);
  }
  if (answer && answer->head.status == 404) {
    auto job = [key, index_name, project](const storage::meta::MetaStore& store) {
      return remove_cached_project(store, key, index_name, project);
    };
    auto removed = co_await services->store->write(std::move(job));
    if (!removed) co_return std::unexpected(pypi_error::Meta{storage::meta::MetaError::transaction(removed.error().message())});
    if (!*removed) co_return std::unexpected(pypi_error::Meta{std::move(removed->error())});
    notify_index_mutation(*services, index_name, project);
    services->serving->mark_recent_event(missing);
    co_return of(Outcome::kNotFound);
  }
  if (!answer) {
    failure = pypi_error::Upstream{std::move(answer.error())};
  } else {
    answer->response.body.cancel();
    stale_status = answer->head.status;
    if (*stale_status == 429) {
      failure = pypi_error::UpstreamRateLimited{answer->head.retry_after};
    } else {
      failure = pypi_error::Unavailable{};
    }
  }
  permit = driver::rate_limit::UpstreamPermit();
  if (candidate && within_stale_window(*services, *candidate)) {
    if (stale_status) {
      DIDIZ_WARN(kFetchTarget, "upstream errored; serving stale page", {"key", key}, {"status", *stale_status});
    } else {
      DIDIZ_WARN(kFetchTarget, "upstream unreachable; serving stale page", {"key", key});
    }
    co_return answer_stored(*services, route, project, cache_key, *candidate);
  }
  co_return std::unexpected(std::move(*failure));
}

}  // namespace didiz::pypi
