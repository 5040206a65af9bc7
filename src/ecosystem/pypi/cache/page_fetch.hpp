#pragma once
// The read-through of one project page of an upstream-backed index: the
// stored copy while it is fresh, otherwise one refresh per page at a time
// from the index's upstreams, with conditional revalidation, fallback
// upstreams, a 30-second memory of projects the upstream does not know and a
// stale copy when the upstream fails.
//
// read_through_project_page() is the entry: offline indexes answer from the
// store alone; a fresh page or a remembered missing project answers before
// any gate; otherwise the page's fetch gate serialises the readers of one
// page, the fresh and missing checks repeat under its lock, and
// project_page_fetch() runs with the lock held. project_page_fetch() itself
// never takes the gate, so a background revalidation that already holds the
// lock runs it too.
//
// Order inside a refresh: the stored copy at any age, then upstream admission
// (a refusal is RateLimited with retry-after 30, never a stale page), the
// walk over the upstreams, the store writes, then the permit goes. Every store
// read and write runs on the blocking pool; no I/O thread blocks. A 404
// removes the stored page, sets the missing mark (before the gate goes) and
// answers "no page"; a 304 from the copy's own upstream writes only the
// freshness overlay; an upstream 429 answers a page within its stale window,
// else UpstreamRateLimited.
//
// Thread-safety: PageFetchServices is shared by every fetch; all its members
// are safe to use from any thread.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/resolve/resolved_config.hpp"
#include "driver/rate_limit/upstream_admission.hpp"
#include "ecosystem/pypi/cache/cached_page.hpp"
#include "ecosystem/pypi/cache/simple_client.hpp"
#include "ecosystem/pypi/error.hpp"
#include "ecosystem/pypi/simple/project_page.hpp"
#include "index/serving_state.hpp"
#include "storage/meta/async_store.hpp"
#include "upstream/routes.hpp"

namespace didiz::pypi {

// What the read-through uses of the serving node.
struct PageFetchServices {
  std::shared_ptr<const storage::meta::AsyncMetaStore> store;
  // Gates, the missing marks, the page cache, tickets and the clock.
  std::shared_ptr<index::IndexServingState> serving;
  // Null: every index is admitted without permits.
  std::shared_ptr<const driver::rate_limit::UpstreamAdmission> admission;
  // The configured indexes (configuration order).
  std::shared_ptr<const std::vector<config::resolve::ResolvedIndex>> indexes;
  // Each upstream-backed index's route, by index name.
  std::map<std::string, std::shared_ptr<const upstream::UpstreamRoutes>, std::less<>> routes;
  std::int64_t cache_ttl_secs = 0;  // freshness cap
  std::int64_t max_stale_secs = 0;  // 0: a stale page is served however old
};

// Absent: the upstream does not know the project.
using PageReadResult = std::expected<std::optional<IncomingDetail>, PypiError>;
using PageRecordResult = std::expected<std::optional<CachedIndex>, PypiError>;

// Index name, "/", project.
std::string page_key(std::string_view index, std::string_view project);
// "project", NUL, page key: the missing-project mark.
std::string missing_project_key(std::string_view page_key);

// The stored page under `key` at any age (overlay applied), or none; a row
// that does not decode is none after the warning "cached index record is
// undecodable; refetching" (key, err). Other failures are Meta.
boost::asio::awaitable<PageRecordResult> decode_cached_page_or_refetch(const PageFetchServices& services,
                                                                        std::string key);
// The stored page while it is fresh, else none.
boost::asio::awaitable<PageRecordResult> load_fresh_cached_page(const PageFetchServices& services, std::string key);
// Whether `page` may still be served after a failed refresh (now read here).
bool within_stale_window(const PageFetchServices& services, const CachedIndex& page);

// The body read as the served page model.
std::expected<IncomingDetail, PypiError> load_cached_project_page(const CachedIndex& page);

// The record stored for a 200 answer fetched at `now`: the body rendered again
// as simple-API JSON (a JSON page decoded, an HTML page read against its URL),
// the raw body when that reading fails; validators, serial, lifetime and
// source from the answer.
CachedIndex build_page_record(const SimpleResponseHead& head, std::string_view body, std::string upstream,
                              std::string_view project, std::int64_t now);

// Stores `record` as the page under `key` on the blocking pool, then
// notifies the index's mutation; a failed store notifies nothing.
boost::asio::awaitable<std::expected<void, PypiError>> persist_page(const PageFetchServices& services,
                                                                    std::string key, std::string index_name,
                                                                    std::string project, CachedIndex record);

// Bumps the ticket of `resource` on `index` and on every virtual index that
// reaches it through its layers, so pages rendered before the change are no
// longer found. REQUIRES: `index` is configured.
void notify_index_mutation(const PageFetchServices& services, std::string_view index, std::string_view resource);

// The page of `project` on the upstream-backed index `index_name`.
// REQUIRES: the index is configured and upstream-backed.
boost::asio::awaitable<PageReadResult> read_through_project_page(const PageFetchServices& services,
                                                                 std::string index_name, std::string project);

// One refresh of the page under `key`; the caller holds the page's gate lock.
boost::asio::awaitable<PageRecordResult> project_page_fetch(const PageFetchServices& services, std::string key,
                                                            std::string index_name, std::string project);

}  // namespace didiz::pypi
