#include "events/usage/metrics.hpp"

#include <pthread.h>

#include <exception>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "core/async/io_thread.hpp"
#include "core/try.hpp"
#include "log/log.hpp"

namespace didiz::events::usage {

namespace bounded = core::async::bounded;
namespace meta = storage::meta;
using SteadyClock = std::chrono::steady_clock;

namespace {
constexpr std::string_view kTarget = "didiz::metrics";
}  // namespace

struct UsageMetrics::Shared {
  mutable std::shared_mutex durability_lock;
  std::optional<std::string> durability_failure;
  std::atomic<bool> flush_requested{false};
  meta::MetaStatus flush_result;  // written by the thread before it ends
};

namespace {

std::string_view day_text_or_empty(const std::optional<std::string>& v) { return v ? std::string_view(*v) : ""; }

struct DailyUpdate {
  DailyUsageKey key;
  std::uint64_t bytes = 0;
};

// Applies one event to the tree; collects the artifact and daily update of a Read.
struct Applier {
  UsageTree& tree;
  std::uint64_t observed_at;
  std::set<ArtifactKey>& artifacts;
  std::vector<DailyUpdate>& daily;

  std::pair<UsageCounters*, UsageCounters*> nodes(const std::string& repository, const std::string& resource) {
    RepositoryUsageNode& repo = tree[repository];
    return {&repo.counters, &repo.resources[resource].counters};
  }
  template <class F>
  void both(const std::string& repository, const std::string& resource, F f) {
    auto [a, b] = nodes(repository, resource);
    f(*a);
    f(*b);
  }

  void operator()(const PageEvent& e) { both(e.repository, e.resource, [](UsageCounters& c) { ++c.pages; }); }
  void operator()(const ReadEvent& e) {
    both(e.repository, e.resource, [&](UsageCounters& c) {
      ++c.reads;
      c.bytes += e.bytes;
    });
    ArtifactUsageCounts& art = tree[e.repository].resources[e.resource].artifacts[e.artifact];
    ++art.reads;
    art.bytes += e.bytes;
    artifacts.insert(ArtifactKey{e.repository, e.resource, e.artifact});
    daily.push_back({DailyUsageKey{usage_day(static_cast<std::int64_t>(observed_at)), e.repository, e.resource,
                                   std::string(day_text_or_empty(e.group)), std::string(day_text_or_empty(e.source))},
                     e.bytes});
  }
  void operator()(const CounterEvent& e) {
    const std::string name(e.name);
    both(e.repository, e.resource, [&](UsageCounters& c) { ++c.ecosystem[name]; });
    if (e.artifact) ++tree[e.repository].resources[e.resource].artifacts[*e.artifact].ecosystem[name];
  }
  void operator()(const WriteEvent& e) { both(e.repository, e.resource, [](UsageCounters& c) { ++c.writes; }); }
  void operator()(const RefreshEvent& e) {
    both(e.repository, e.resource, [&](UsageCounters& c) {
      ++c.refreshes;
      if (e.changed) ++c.changed;
    });
  }
  void operator()(const StaleServedEvent& e) {
    both(e.repository, e.resource, [](UsageCounters& c) { ++c.stale_served; });
  }
  void operator()(const UpstreamErrorEvent& e) {
    both(e.repository, e.resource, [](UsageCounters& c) { ++c.upstream_errors; });
  }
  void operator()(const RejectedEvent& e) { both(e.repository, e.resource, [](UsageCounters& c) { ++c.rejected; }); }
  void operator()(const CatalogMetricEvent& e) {
    std::uint64_t& v = tree[e.repository].counters.catalog[std::string(e.name)];
    v = e.op == CatalogOp::kSet ? e.value : v + e.value;
  }
};

// Everything the aggregator thread owns.
struct Aggregator {
  Aggregator(bounded::Receiver<UsageMessage> rx, std::shared_ptr<UsageStore> s, std::shared_ptr<SharedTree> t,
             std::shared_ptr<SharedDaily> d, std::shared_ptr<const UsageClock> c,
             std::shared_ptr<UsageMetrics::Shared> sh, std::optional<std::uint32_t> retention,
             std::chrono::milliseconds every)
      : receiver(std::move(rx)),
        store(std::move(s)),
        tree(std::move(t)),
        daily(std::move(d)),
        clock(std::move(c)),
        shared(std::move(sh)),
        retention_days(retention),
        interval(every) {}

  bounded::Receiver<UsageMessage> receiver;
  std::shared_ptr<UsageStore> store;
  std::shared_ptr<SharedTree> tree;
  std::shared_ptr<SharedDaily> daily;
  std::shared_ptr<const UsageClock> clock;
  std::shared_ptr<UsageMetrics::Shared> shared;
  std::optional<std::uint32_t> retention_days;
  std::chrono::milliseconds interval;

  std::set<ArtifactKey> pending_artifacts;
  std::set<DailyUsageKey> pending_daily;
  std::optional<std::int64_t> prune_before;
  SteadyClock::time_point last_checkpoint = SteadyClock::now();

  bool pending() const { return !pending_artifacts.empty() || !pending_daily.empty() || prune_before.has_value(); }

  void note_prune(std::optional<std::int64_t> cutoff) {
    if (cutoff && (!prune_before || *cutoff > *prune_before)) prune_before = cutoff;
  }

  meta::MetaStatus checkpoint() {
    UsageBatch batch;
    batch.prune_before = prune_before;
    {
      std::shared_lock tree_lock(tree->lock);
      for (const ArtifactKey& key : pending_artifacts) {
        auto repo = tree->tree.find(key.repository);
        if (repo == tree->tree.end()) throw std::logic_error("no entry found for key");
        auto res = repo->second.resources.find(key.resource);
        if (res == repo->second.resources.end()) throw std::logic_error("no entry found for key");
        auto art = res->second.artifacts.find(key.artifact);
        if (art == res->second.artifacts.end()) throw std::logic_error("no entry found for key");
        batch.lifetime.push_back({key.repository, key.resource, key.artifact, art->second.reads, art->second.bytes});
      }
      std::shared_lock daily_lock(daily->lock);
      for (const DailyUsageKey& key : pending_daily) {
        if (auto row = daily_usage_row(daily->buckets, key)) batch.daily.push_back(std::move(*row));
      }
    }
    meta::MetaStatus persisted = store->persist(batch);
    last_checkpoint = SteadyClock::now();
    std::unique_lock failure_lock(shared->durability_lock);
    if (persisted) {
      pending_artifacts.clear();
      pending_daily.clear();
      prune_before.reset();
      shared->durability_failure.reset();
    } else {
      shared->durability_failure = MetricsError::meta_message(persisted.error());
    }
    return persisted;
  }

  void checkpoint_logged() {
    if (auto s = checkpoint(); !s) {
      DIDIZ_ERROR(kTarget, "metrics checkpoint failed", {"error", MetricsError::meta_message(s.error())});
    }
  }

  std::optional<std::int64_t> prune_locked(DailyBuckets& buckets) {
    if (!retention_days) return std::nullopt;
    return prune_daily_buckets(buckets, clock->now_unix(), *retention_days);
  }

  void apply_batch(UsageMessage first) {
    std::set<ArtifactKey> artifacts;
    std::vector<DailyUpdate> updates;
    std::size_t applied = 0;
    {
      std::unique_lock tree_lock(tree->lock);
      std::vector<UsageMessage> more;
      more.reserve(kUsageBatchLimit - 1);
      receiver.try_recv_many(more, kUsageBatchLimit - 1);
      auto apply = [&](const UsageMessage& m) {
        Applier applier{tree->tree, m.observed_at_unix, artifacts, updates};
        std::visit(applier, m.event);
      };
      apply(first);
      for (const UsageMessage& m : more) apply(m);
      applied = 1 + more.size();
    }
    DIDIZ_DEBUG(kTarget, "applied usage events", {"events", static_cast<std::uint64_t>(applied)});
    std::optional<std::int64_t> cutoff;
    {
      std::unique_lock daily_lock(daily->lock);
      for (DailyUpdate& u : updates) {
        DailyCounts& c = daily->buckets[u.key];
        ++c.reads;
        c.bytes += u.bytes;
        pending_daily.insert(std::move(u.key));
      }
      cutoff = prune_locked(daily->buckets);
    }
    pending_artifacts.merge(artifacts);
    note_prune(cutoff);
  }

  void run() {
    for (;;) {
      std::expected<UsageMessage, bounded::RecvError> first =
          (pending() || retention_days) ? receiver.recv_until(last_checkpoint + interval) : receiver.recv_blocking();
      if (!first && first.error() == bounded::RecvError::kClosed) {
        if (shared->flush_requested.load()) {
          shared->flush_result = pending() ? checkpoint() : meta::MetaStatus{};
          if (!shared->flush_result) {
            DIDIZ_ERROR(kTarget, "metrics checkpoint failed",
                        {"error", MetricsError::meta_message(shared->flush_result.error())});
          }
        }
        return;
      }
      if (!first) {  // the checkpoint interval passed without an event
        if (retention_days) {
          std::unique_lock daily_lock(daily->lock);
          note_prune(prune_locked(daily->buckets));
        }
        if (!pending()) {
          last_checkpoint = SteadyClock::now();
        } else {
          checkpoint_logged();
        }
        continue;
      }
      apply_batch(std::move(*first));
      if (pending() && SteadyClock::now() - last_checkpoint >= interval) checkpoint_logged();
    }
  }
};

void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace

std::optional<std::int64_t> prune_daily_buckets(DailyBuckets& daily, std::int64_t now_unix,
                                                std::uint32_t retention_days) {
  const std::int64_t cutoff = usage_day(now_unix) - static_cast<std::int64_t>(retention_days);
  auto end = daily.lower_bound(DailyUsageKey{cutoff, "", "", "", ""});
  if (end == daily.begin()) return std::nullopt;
  daily.erase(daily.begin(), end);
  return cutoff;
}

UsageMetrics::UsageMetrics(bounded::Sender<UsageMessage> sender, std::optional<std::uint32_t> retention_days,
                           std::shared_ptr<const UsageClock> clock)
    : sender_(std::move(sender)),
      retention_days_(retention_days),
      tree_(std::make_shared<SharedTree>()),
      daily_(std::make_shared<SharedDaily>()),
      dropped_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      clock_(std::move(clock)),
      shared_(std::make_shared<Shared>()) {}

UsageMetrics::~UsageMetrics() {
  sender_.close();
  if (thread_.joinable()) thread_.detach();  // it applies what is queued and ends
}

std::shared_ptr<UsageMetrics> UsageMetrics::unavailable(std::optional<std::uint32_t> retention_days,
                                                        std::shared_ptr<const UsageClock> clock, std::string message) {
  auto [tx, rx] = bounded::channel<UsageMessage>(1);
  { auto gone = std::move(rx); }  // nobody will ever receive
  std::shared_ptr<UsageMetrics> handle(new UsageMetrics(std::move(tx), retention_days, std::move(clock)));
  handle->shared_->durability_failure = std::move(message);
  return handle;
}

std::optional<std::string> UsageMetrics::durability_failure() const {
  std::shared_lock lock(shared_->durability_lock);
  return shared_->durability_failure;
}

meta::MetaStatus UsageMetrics::flush() {
  core::async::forbid_on_io_thread("flushing usage metrics");
  std::lock_guard guard(flush_mutex_);
  if (!thread_.joinable()) return {};
  shared_->flush_requested.store(true);
  sender_.close();
  thread_.join();
  return shared_->flush_result;
}

void send_metrics_event(UsageMetrics& metrics, UsageEvent event) {
  const std::int64_t now = metrics.clock_->now_unix();
  auto sent = metrics.sender_.try_send(UsageMessage{std::move(event), static_cast<std::uint64_t>(now < 0 ? 0 : now)});
  if (sent) return;
  const std::string_view reason = sent.error().kind == bounded::SendErrorKind::kFull ? "full" : "unavailable";
  const std::uint64_t before = metrics.dropped_->fetch_add(1);
  const std::uint64_t total = before + 1;
  if (before == 0 || total % kUsageBatchLimit == 0) {
    DIDIZ_WARN(kTarget, "dropping metrics event", {"dropped", total}, {"reason", reason});
  }
}

MetricsResult<std::shared_ptr<UsageMetrics>> start_metrics_aggregator(std::shared_ptr<UsageStore> store,
                                                                     AggregatorOptions options,
                                                                     std::shared_ptr<const UsageClock> clock) {
  auto [tx, rx] = bounded::channel<UsageMessage>(options.channel_capacity);
  StoredUsage stored = DIDIZ_TRY(store->load());
  std::shared_ptr<UsageMetrics> handle(new UsageMetrics(std::move(tx), options.retention_days, clock));
  UsageTree& tree = handle->tree_->tree;
  DailyBuckets& daily = handle->daily_->buckets;
  for (const auto& row : stored.lifetime) add_lifetime_row(tree, row);
  for (const auto& row : stored.daily) add_daily_row(daily, row);
  const bool legacy = stored.legacy_reads || stored.legacy_daily_usage;
  if (stored.legacy_reads) {
    for (const auto& row : DIDIZ_TRY(decode_read_snapshot(*stored.legacy_reads))) add_lifetime_row(tree, row);
  }
  if (stored.legacy_daily_usage) {
    for (const auto& row : DIDIZ_TRY(decode_daily_snapshot(*stored.legacy_daily_usage))) add_daily_row(daily, row);
  }
  std::optional<std::int64_t> prune_before;
  if (options.retention_days) prune_before = prune_daily_buckets(daily, clock->now_unix(), *options.retention_days);
  if (legacy) {
    UsageBatch batch{prune_before, artifact_usage_rows(tree), {}, true};
    for (const auto& [key, counts] : daily) {
      batch.daily.push_back({key.day, key.repository, key.resource, key.group, key.source, counts.reads, counts.bytes});
    }
    DIDIZ_TRY_VOID(store->persist(batch));
  } else if (prune_before) {
    DIDIZ_TRY_VOID(store->persist(UsageBatch{prune_before, {}, {}, false}));
  }

  auto aggregator = std::make_unique<Aggregator>(std::move(rx), std::move(store), handle->tree_, handle->daily_,
                                                 std::move(clock), handle->shared_, options.retention_days,
                                                 options.checkpoint_interval);
  try {
    handle->thread_ = std::thread([aggregator = std::move(aggregator)]() mutable {
      name_thread("didiz-metrics");
      aggregator->last_checkpoint = SteadyClock::now();
      try {
        aggregator->run();
      } catch (const std::exception& e) {
        DIDIZ_ERROR(kTarget, "metrics aggregator stopped", {"error", std::string_view(e.what())});
      }
    });
  } catch (const std::system_error& e) {
    return std::unexpected(
        MetricsError(MetricsErrorKind::kSpawn, std::string("cannot start metrics aggregator: ") + e.what()));
  }
  return handle;
}

std::shared_ptr<UsageMetrics> start_usage_metrics(std::shared_ptr<UsageStore> store, AggregatorOptions options,
                                                  std::shared_ptr<const UsageClock> clock) {
  const auto retention = options.retention_days;
  auto started = start_metrics_aggregator(std::move(store), options, clock);
  std::shared_ptr<UsageMetrics> metrics =
      started ? std::move(*started) : UsageMetrics::unavailable(retention, std::move(clock), started.error().text());
  if (auto failure = metrics->durability_failure()) {
    DIDIZ_ERROR(kTarget, "durable metrics startup failed", {"error", std::string_view(*failure)});
  }
  return metrics;
}

}  // namespace didiz::events::usage
