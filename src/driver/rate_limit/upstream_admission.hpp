#pragma once
// Admission of upstream fetches: a concurrency cap with a bounded queue per
// index, inside one process-wide pool of 1024 tickets.
//
// An index with `upstream_concurrency` t > 0 runs at most t fetches and lets
// at most 4t more wait (5t tickets, at most 2^61 - 1); t = 0, or an index
// without an entry, is unlimited. admit() takes a process ticket and an index
// ticket without waiting (refusing with "process_admission_full" or
// "index_admission_full" when none is free), then waits up to 30 seconds for
// a run slot ("wait_timeout"). Every denial carries retry_after 30 and is
// reported as a security event. The permit holds what it took and returns it
// all when dropped, also when its fetch is cancelled.
//
// Thread-safety: every method may be called from any thread; a waiting admit()
// may be cancelled (it then holds nothing and counts nothing).

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/semaphore.hpp"

namespace didiz::driver::rate_limit {

inline constexpr std::size_t kProcessUpstreamTickets = 1024;
inline constexpr std::uint64_t kUpstreamRetryAfterSecs = 30;

class UpstreamPermit {
 public:
  UpstreamPermit() = default;  // holds nothing (unlimited index)
  UpstreamPermit(core::async::SemaphorePermit run, core::async::SemaphorePermit ticket,
                 core::async::SemaphorePermit process)
      : run_(std::move(run)), ticket_(std::move(ticket)), process_(std::move(process)) {}
  bool holds_permits() const { return run_.held(); }

 private:
  core::async::SemaphorePermit run_;
  core::async::SemaphorePermit ticket_;
  core::async::SemaphorePermit process_;
};

struct UpstreamDenial {
  std::string_view reason;  // "process_admission_full", "index_admission_full", "wait_timeout"
  std::uint64_t retry_after = kUpstreamRetryAfterSecs;
};

struct IndexAdmissionSnapshot {
  std::string index;
  std::uint64_t limit = 0;
  std::uint64_t queue_capacity = 0;
  std::uint64_t in_flight = 0;
  std::uint64_t waiting = 0;
  std::uint64_t timed_out = 0;
  std::uint64_t refused = 0;
  friend bool operator==(const IndexAdmissionSnapshot&, const IndexAdmissionSnapshot&) = default;
};

class UpstreamAdmission {
 public:
  // One entry per (index name, t); `process_pool` is shared by the registries
  // built from the same indexes. `wait` is the run-slot wait (30 s).
  static UpstreamAdmission build(const std::vector<std::pair<std::string, std::uint64_t>>& indexes,
                                 core::async::Semaphore process_pool,
                                 std::chrono::steady_clock::duration wait = std::chrono::seconds(30));
  static core::async::Semaphore make_process_pool() {
    return core::async::Semaphore("upstream fetches", kProcessUpstreamTickets);
  }

  boost::asio::awaitable<std::expected<UpstreamPermit, UpstreamDenial>> admit(std::string_view index) const;
  // One row per index, sorted by name.
  std::vector<IndexAdmissionSnapshot> snapshot() const;

 private:
  struct IndexAdmission {
    std::uint64_t limit = 0;
    std::optional<core::async::Semaphore> run_slots;
    std::optional<core::async::Semaphore> tickets;
    std::uint64_t ticket_count = 0;
    std::shared_ptr<std::atomic<std::uint64_t>> timed_out = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<std::uint64_t>> refused = std::make_shared<std::atomic<std::uint64_t>>(0);
  };
  UpstreamAdmission(core::async::Semaphore pool, std::chrono::steady_clock::duration wait)
      : process_(std::move(pool)), wait_(wait) {}

  core::async::Semaphore process_;
  std::chrono::steady_clock::duration wait_;
  std::map<std::string, IndexAdmission, std::less<>> indexes_;
};

// The denial's security event at `didiz::security`.
void log_upstream_fetch_denied(std::string_view index, std::string_view reason);

}  // namespace didiz::driver::rate_limit
