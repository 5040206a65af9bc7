// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "ecosystem/pypi/cache/revalidation.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "log/log.hpp"

namespace didiz::pypi {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kPageStreamTarget = "didiz_ecosystem_pypi::cache::page_stream";

// Owns the gate reference and its lock for its whole life; both go when the
// task ends or is dropped.
asio::awaitable<void> revalidate_page_in_background(std::shared_ptr<const PageFetchServices> services,
                                                    std::shared_ptr<index::FetchGateGuard> gate,
                                                    std::shared_ptr<core::async::SemaphorePermit> lock,
                                                    std::string key, std::string index_name, std::string project) {
  // A reader that saw the stale copy before another refresh stored the new
  // one gets the lock only afterwards: the page is fresh again, ask nothing.
  auto current = co_await load_fresh_cached_page(*services, key);
  const bool fresh_again = current.has_value() && current->has_value();
  if (!fresh_again) {
    auto fetched = co_await project_page_fetch(*services, key, index_name, project);
    if (!fetched) {
      DIDIZ_DEBUG(kPageStreamTarget, "background revalidation failed", {"err", fetched.error().display()},
                  {"key", key});
    }
  }
  index::release_resource_fetch_gate(services->serving->fetch_gates(), key);
}

}  // namespace

bool spawn_page_revalidation(const asio::any_io_executor& executor, std::shared_ptr<const PageFetchServices> services,
                             std::string index_name, std::string project) {
  std::string key = page_key(index_name, project);
  auto gate = std::make_shared<index::FetchGateGuard>(
      index::acquire_resource_fetch_gate(services->serving->fetch_gates(), key));
  std::optional<core::async::SemaphorePermit> lock = index::try_index_serving_guard(*gate);
  if (!lock) return false;  // the running fetch refreshes the page; our reference goes here
  auto held = std::make_shared<core::async::SemaphorePermit>(std::move(*lock));
  auto task = revalidate_page_in_background(std::move(services), std::move(gate), std::move(held), std::move(key),
                                            std::move(index_name), std::move(project));
  asio::co_spawn(executor, std::move(task), asio::detached);
  return true;
}

asio::awaitable<PageRecordResult> load_page_serving_stale(std::shared_ptr<const PageFetchServices> services,
                                                          std::string index_name, std::string project) {
  const std::string key = page_key(index_name, project);
  auto stored = co_await decode_cached_page_or_refetch(*services, key);
  if (!stored || !stored->has_value()) co_return stored;
  const CachedIndex& page = **stored;
  if (cached_page_is_fresh(page.header, services->serving->now_unix(), services->cache_ttl_secs)) co_return stored;
  if (!within_stale_window(*services, page)) co_return std::nullopt;
  auto executor = co_await asio::this_coro::executor;
  spawn_page_revalidation(executor, std::move(services), std::move(index_name), std::move(project));
  co_return stored;
}

}  // namespace didiz::pypi
