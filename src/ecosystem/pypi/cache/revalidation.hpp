#pragma once
// Serving a stored page that is past its freshness but within its stale
// window at once, while one background task refreshes it.
//
// spawn_page_revalidation() takes the page's gate lock only when it is free
// at that moment; the lock (and the gate reference) move into the task, which
// runs project_page_fetch() once, logs a failure at debug level ("background
// revalidation failed", err, key) and drops the result. When another fetch
// holds the lock nothing starts: that fetch refreshes the page. The caller
// never waits for the task.
//
// Thread-safety: both functions may be called from any coroutine; the
// services are shared by the task and must be held by a shared pointer.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "ecosystem/pypi/cache/page_fetch.hpp"

namespace didiz::pypi {

// Starts the background refresh of `project` on `index_name` on `executor`
// when the page's gate lock is free; answers whether it started.
bool spawn_page_revalidation(const boost::asio::any_io_executor& executor,
                             std::shared_ptr<const PageFetchServices> services, std::string index_name,
                             std::string project);

// The stored page while fresh; a page past its freshness but within its stale
// window, after starting its background refresh; none otherwise (nothing
// stored, too old, or undecodable). Store failures are Meta.
boost::asio::awaitable<PageRecordResult> load_page_serving_stale(std::shared_ptr<const PageFetchServices> services,
                                                                 std::string index_name, std::string project);

}  // namespace didiz::pypi
