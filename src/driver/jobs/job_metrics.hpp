#pragma once
// The node-local job counters and their metrics text.
//
// The scheduler counts runs per job kind (kind names are the program's own
// static texts) in one map under one mutex; a scrape renders all kinds from
// one consistent snapshot, in kind-name order, after a fixed header that is
// written even before any kind has counters.
//
// Thread-safety: JobCounters may be shared and updated from any thread.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "driver/state/metric_sources.hpp"

namespace didiz::driver::jobs {

struct JobKindCounters {
  std::uint64_t started = 0;
  std::uint64_t succeeded = 0;
  std::uint64_t failed = 0;
  std::uint64_t cancelled = 0;
  std::uint64_t rejected_conflict = 0;
  std::uint64_t rejected_queue_full = 0;
  std::int64_t running = 0;
};

class JobCounters {
 public:
  // Runs `update` on the counters of `kind` (created at zero) under the lock.
  template <class F>
  void update(const std::string& kind, F&& update) {
    std::lock_guard lock(mutex_);
    update(kinds_[kind]);
  }
  // Appends the metrics text to `out`.
  void render(std::string& out) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, JobKindCounters> kinds_;
};

// The eight HELP and TYPE lines (441 bytes).
extern const std::string_view kJobMetricsHeader;

// Adds the counters to the serving core's metrics renderers, so the metrics
// endpoint writes them after the families registered before.
void install_job_metrics(state::MetricsRendererRegistry& registry, std::shared_ptr<const JobCounters> counters);

}  // namespace didiz::driver::jobs
