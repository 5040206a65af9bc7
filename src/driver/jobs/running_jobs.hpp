#pragma once
// The running-job registry: run id to the handle of that run's token, so an
// operator can cancel a durable run by its id.
//
// A run holds the registry's lock (an asynchronous lock: the holder awaits a
// blocking-pool write under it, so no I/O thread ever blocks on it) across
// its durable begin and the insertion of the new id. The map itself sits
// behind a short mutex so cancel() and the removal at the finish never wait
// for a begin in flight.
//
// Thread-safety: all methods may be called from any thread.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "core/async/cancellation_token.hpp"
#include "core/async/semaphore.hpp"

namespace didiz::driver::jobs {

class RunningJobRegistry {
 public:
  RunningJobRegistry() : lock_("running-job registry") {}

  // The begin lock; the guard unlocks when destroyed.
  boost::asio::awaitable<core::async::SemaphorePermit> lock() const { return lock_.lock(); }
  // Inserts `id`, replacing (and dropping, not cancelling) an earlier entry.
  void insert(std::string id, core::async::CancellationToken token) const;
  void remove(std::string_view id) const;
  // Cancels the run `id`; false when no such run is registered.
  bool cancel(std::string_view id) const;
  std::size_t size() const;
  bool contains(std::string_view id) const;

 private:
  core::async::AsyncMutex lock_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, core::async::CancellationToken, std::less<>> runs_;
};

}  // namespace didiz::driver::jobs
