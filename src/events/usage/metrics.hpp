#pragma once
// The usage analytics handle and its aggregator.
//
// Request code reports each usage occurrence with send_metrics_event(), which
// stamps it, pushes it into a bounded channel (65,536 messages) and returns at
// once; a full channel or a missing aggregator drops the event, counting it and
// warning "dropping metrics event" for the first drop and every 1024th. One
// thread, "didiz-metrics", drains the channel: it applies up to 1024 events
// per hold of the tree's lock (the "metrics lock"), then the daily buckets
// under their own lock, and checkpoints the changed artifact rows and buckets
// into the analytics tables at most every 5 seconds. Readers (read_model.hpp)
// take the read side of the two locks, the tree's first when both are held.
//
// Shutdown: flush() stops taking events, lets the thread apply what is queued,
// makes a final checkpoint and joins the thread. The ordered shutdown calls it
// before the metadata store closes so the last seconds of counts are kept. A
// handle destroyed without flush() closes the channel and leaves the thread
// to apply what is queued and end without a further checkpoint.
//
// Thread-safety: send_metrics_event and every reader may be called from any
// thread and any task at once; flush() from one thread, once.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>

#include "core/async/bounded_channel.hpp"
#include "events/usage/clock.hpp"
#include "events/usage/metrics_error.hpp"
#include "events/usage/records.hpp"
#include "events/usage/store.hpp"

namespace didiz::events::usage {

inline constexpr std::size_t kUsageChannelCapacity = 65536;
inline constexpr std::size_t kUsageBatchLimit = 1024;

// The usage tree behind the "metrics lock".
struct SharedTree {
  mutable std::shared_mutex lock;
  UsageTree tree;
};
// The daily buckets behind their own lock.
struct SharedDaily {
  mutable std::shared_mutex lock;
  DailyBuckets buckets;
};

struct AggregatorOptions {
  std::optional<std::uint32_t> retention_days;  // absent: daily buckets are never pruned
  std::chrono::milliseconds checkpoint_interval{5000};
  std::size_t channel_capacity = kUsageChannelCapacity;
};

class UsageMetrics {
 public:
  ~UsageMetrics();
  UsageMetrics(const UsageMetrics&) = delete;
  UsageMetrics& operator=(const UsageMetrics&) = delete;

  // The handle used when the start failed: every event is dropped as
  // "unavailable", the counters stay empty, and durability_failure() shows
  // `message` for the life of the process.
  static std::shared_ptr<UsageMetrics> unavailable(std::optional<std::uint32_t> retention_days,
                                                   std::shared_ptr<const UsageClock> clock, std::string message);

  // The message of the latest failed write of usage data, none after a success.
  std::optional<std::string> durability_failure() const;

  // Stops taking events, lets the aggregator apply what is queued, makes the
  // final checkpoint and joins the thread. Answers the checkpoint's failure,
  // if any. Later calls, and calls on the unavailable handle, do nothing.
  // REQUIRES: not called on an I/O thread (it waits for a store write).
  storage::meta::MetaStatus flush();

  std::optional<std::uint32_t> retention_days() const { return retention_days_; }
  const SharedTree& tree() const { return *tree_; }
  const SharedDaily& daily() const { return *daily_; }
  const UsageClock& clock() const { return *clock_; }
  std::uint64_t dropped() const { return dropped_->load(); }
  // Messages queued and not yet taken by the aggregator (a snapshot).
  std::size_t queued() const { return sender_.size(); }

  struct Shared;  // what the aggregator thread shares with the handle

 private:
  friend void send_metrics_event(UsageMetrics& metrics, UsageEvent event);
  friend MetricsResult<std::shared_ptr<UsageMetrics>> start_metrics_aggregator(std::shared_ptr<UsageStore>,
                                                                              AggregatorOptions,
                                                                              std::shared_ptr<const UsageClock>);
  UsageMetrics(core::async::bounded::Sender<UsageMessage> sender, std::optional<std::uint32_t> retention_days,
               std::shared_ptr<const UsageClock> clock);

  core::async::bounded::Sender<UsageMessage> sender_;
  std::optional<std::uint32_t> retention_days_;
  std::shared_ptr<SharedTree> tree_;
  std::shared_ptr<SharedDaily> daily_;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_;
  std::shared_ptr<const UsageClock> clock_;
  std::shared_ptr<Shared> shared_;
  std::mutex flush_mutex_;
  std::thread thread_;
};

// Reports one usage event without waiting. Never fails the caller.
void send_metrics_event(UsageMetrics& metrics, UsageEvent event);

// Loads the stored usage (and takes over the legacy documents), prunes by the
// retention, and starts the "didiz-metrics" thread; answers the handle.
MetricsResult<std::shared_ptr<UsageMetrics>> start_metrics_aggregator(std::shared_ptr<UsageStore> store,
                                                                     AggregatorOptions options,
                                                                     std::shared_ptr<const UsageClock> clock);

// What the serving-state build does: starts the aggregator, or on failure takes
// the degraded handle with the error's text; when the handle shows a
// durability failure, logs "durable metrics startup failed" (ERROR,
// didiz::metrics, field `error`). Never fails: usage analytics never stop the
// server from starting.
std::shared_ptr<UsageMetrics> start_usage_metrics(std::shared_ptr<UsageStore> store, AggregatorOptions options,
                                                  std::shared_ptr<const UsageClock> clock);

// Removes the buckets of days before (day of `now`) - `retention_days`;
// answers that cutoff day when something was removed.
std::optional<std::int64_t> prune_daily_buckets(DailyBuckets& daily, std::int64_t now_unix,
                                                std::uint32_t retention_days);

}  // namespace didiz::events::usage
