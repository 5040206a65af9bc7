#pragma once
// Services the job bodies call: the per-ecosystem maintenance capabilities
// the ecosystem adapters register, and the search rebuild.
//
// Thread-safety: implementations are shared and called from any task.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "core/error.hpp"

namespace didiz::driver::jobs {

class JobHost;

class IdleReclaimer {
 public:
  virtual ~IdleReclaimer() = default;
  // Idle resources reclaimed.
  virtual boost::asio::awaitable<std::uint64_t> reclaim_idle(std::shared_ptr<const JobHost> app) const = 0;
};

class IntentFinalizer {
 public:
  virtual ~IntentFinalizer() = default;
  // Admitted writes finalized at their home.
  virtual boost::asio::awaitable<std::uint64_t> finalize_admitted(std::shared_ptr<const JobHost> app) const = 0;
};

struct RefreshSweep {
  std::uint64_t checked = 0;
  std::uint64_t changed = 0;
  // RefreshSweep { checked: 10, changed: 0 }
  std::string debug() const;
};

class CacheRefresher {
 public:
  virtual ~CacheRefresher() = default;
  // The sweep, or a failure whose message is shown as is.
  virtual boost::asio::awaitable<core::Result<RefreshSweep>> refresh_sweep(std::shared_ptr<const JobHost> app) const = 0;
};

struct SearchRebuildCompletion {
  bool cancelled = false;
  std::uint64_t indexed = 0;
};

class SearchEngine {
 public:
  virtual ~SearchEngine() = default;
  // Rebuilds the derived search index from the host's metadata, committing
  // `chunk_size` documents per chunk; `progress(indexed, total)` answers true
  // to stop the rebuild.
  using Progress = std::function<bool(std::uint64_t indexed, std::uint64_t total)>;
  virtual boost::asio::awaitable<core::Result<SearchRebuildCompletion>> rebuild(std::shared_ptr<const JobHost> app,
                                                                               std::uint64_t chunk_size,
                                                                               Progress progress) const = 0;
};

}  // namespace didiz::driver::jobs
