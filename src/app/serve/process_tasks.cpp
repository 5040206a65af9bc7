#include "app/serve/process_tasks.hpp"

#include <boost/asio/strand.hpp>
// g++ 12 reports Asio's coroutine frame allocator as mismatched; it is not.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "app/serve/cache_warming.hpp"
#include "app/serve/job_timer.hpp"
#include "app/serve/journal_retention.hpp"
#include "core/env/clock.hpp"
#include "driver/jobs/job_metrics.hpp"
#include "events/usage/clock.hpp"
#include "events/webhook/delivery.hpp"
#include "events/webhook/delivery_context.hpp"
#include "storage/meta/records/job_run.hpp"

namespace didiz::app::serve {
namespace {

namespace asio = boost::asio;

// Each task runs on a strand of its own: their loops race a timer or a piece
// of work against the cancellation token, and the two halves of such a race
// must not complete on two runtime threads at once (the losing half's
// cancellation would be delivered from a foreign thread).
asio::any_io_executor task_strand(const asio::any_io_executor& executor) { return asio::make_strand(executor); }

using core::async::CancellationToken;
using core::async::JoinHandle;

// The delivery worker of one run: the serve loop watches it while serving,
// the ordered shutdown stops it through `stop`.
struct DeliverySupervision {
  std::optional<events::webhook::WebhookDeliveryWorker> worker;
  CancellationToken stop;
};

// Until `stop` is cancelled, then the worker's own stop. Its outcome already
// carries "webhook delivery task failed: …" when the worker ended abnormally.
asio::awaitable<core::Status> supervise_delivery(std::shared_ptr<DeliverySupervision> supervision) {
  co_await supervision->stop.cancelled();
  auto stopped = co_await supervision->worker->stop();
  co_return stopped;
}

asio::awaitable<core::Status> watch_delivery(std::shared_ptr<DeliverySupervision> supervision) {
  auto ended = co_await supervision->worker->watch();
  co_return ended;
}

ProcessTask webhook_delivery_task(const ServingState& serving, asio::any_io_executor executor) {
  auto context = std::make_shared<events::webhook::DeliveryContext>();
  context->queue = events::webhook::meta_webhook_queue(serving.meta);
  context->clock = events::system_usage_clock();
  context->read_only = serving.read_only;
  context->runtime = serving.state->core()->webhooks;
  context->pool = serving.pool;
  auto supervision = std::make_shared<DeliverySupervision>();
  ProcessTask task;
  task.resource = "webhook delivery";
  task.join_context = "webhook delivery task failed";
  task.start = [context = std::shared_ptr<const events::webhook::DeliveryContext>(std::move(context)), executor,
                supervision](CancellationToken) -> std::optional<JoinHandle<core::Status>> {
    // A worker already running is only woken; nothing is kept to stop.
    auto worker = events::webhook::WebhookDeliveryWorker::start(context, executor);
    if (!worker) return std::nullopt;
    supervision->worker.emplace(std::move(*worker));
    return core::async::spawn(task_strand(executor), supervise_delivery(supervision));
  };
  task.stop = [supervision] { supervision->stop.cancel(); };
  task.watch = [supervision]() { return watch_delivery(supervision); };
  return task;
}

// The job timer until cancelled, then the scheduler's runs drained.
asio::awaitable<core::Status> run_local_scheduler(std::vector<config::resolve::JobSchedule> schedules,
                                                  std::shared_ptr<const driver::jobs::JobHost> host,
                                                  std::shared_ptr<driver::jobs::JobScheduler> scheduler,
                                                  storage::blob::BlobStorage blobs, CancellationToken token) {
  co_await run_job_timer(std::move(schedules), std::move(host), scheduler, std::move(blobs),
                         core::env::system_clock(), std::move(token));
  co_await scheduler->shutdown();
  co_return core::Status();
}

ProcessTask local_scheduler_task(const ServingState& serving, const config::resolve::ResolvedConfig& config,
                                 asio::any_io_executor executor) {
  ProcessTask task;
  task.resource = "local scheduler";
  task.join_context = "join local scheduler";
  task.start = [state = serving.state, blobs = serving.blobs, schedules = config.jobs.schedule,
                executor](CancellationToken token) -> std::optional<JoinHandle<core::Status>> {
    std::shared_ptr<const driver::jobs::JobHost> host = state->job_host();
    auto scheduler = std::make_shared<driver::jobs::JobScheduler>(host, executor, kNodeSchedulerLimits);
    driver::jobs::install_job_metrics(*state->core()->metrics_renderers, scheduler->counters());
    return core::async::spawn(task_strand(executor), run_local_scheduler(schedules, host, scheduler, blobs, std::move(token)));
  };
  return task;
}

asio::awaitable<core::Status> run_retention(JournalRetentionOps ops, CancellationToken token) {
  co_await run_journal_retention(std::move(ops), std::move(token));
  co_return core::Status();
}

ProcessTask journal_retention_task(const ServingState& serving, asio::any_io_executor executor) {
  JournalRetentionOps ops = journal_retention_ops(serving.meta, serving.blobs, local_checkpoint_identity(),
                                                  checkpoint_hook(serving.state), serving.pool);
  ProcessTask task;
  task.resource = "journal retention";
  task.join_context = "join journal retention task";
  task.start = [ops = std::move(ops), executor](CancellationToken token) -> std::optional<JoinHandle<core::Status>> {
    return core::async::spawn(task_strand(executor), run_retention(ops, std::move(token)));
  };
  return task;
}

asio::awaitable<core::Status> run_cache_warming(upstream::UpstreamClient client, CancellationToken token) {
  co_await warm_up_upstream(std::move(client), std::move(token));
  co_return core::Status();
}

ProcessTask cache_warming_task(const upstream::UpstreamClient& client, asio::any_io_executor executor) {
  ProcessTask task;
  task.resource = "cache warming";
  task.join_context = "join cache warming task";
  task.start = [client, executor](CancellationToken token) -> std::optional<JoinHandle<core::Status>> {
    return core::async::spawn(task_strand(executor), run_cache_warming(client, std::move(token)));
  };
  return task;
}

}  // namespace

storage::meta::CheckpointScanner checkpoint_hook(std::shared_ptr<const driver::state::AppState> state) {
  return [state = std::move(state)](
             const storage::meta::CheckpointContents& contents) -> core::Result<std::set<std::string>> {
    std::set<std::string> digests;
    for (const auto& [key, target] : state->route_targets()) {
      auto referenced = target.as_driver()->checkpoint_references(contents);
      if (!referenced) return std::unexpected(std::move(referenced.error()).context("ecosystem driver " + key));
      digests.merge(*referenced);
    }
    return digests;
  };
}

storage::meta::CheckpointIdentity local_checkpoint_identity() {
  return storage::meta::CheckpointIdentity{.source = "local", .protocol_version = 1, .schema_version = 1};
}

std::vector<ProcessTask> node_process_tasks(std::shared_ptr<const ServingState> serving,
                                            const config::resolve::ResolvedConfig& config,
                                            asio::any_io_executor executor) {
  std::vector<ProcessTask> tasks;
  if (serving->read_only) return tasks;
  const auto& webhooks = serving->state->core()->webhooks;
  // A state built without a runtime has no delivery client, so nothing to deliver with.
  if (webhooks && webhooks->has_targets() && webhooks->client())
    tasks.push_back(webhook_delivery_task(*serving, executor));
  if (config.jobs.mode == config::model::JobsMode::kLocal && serving->state->job_host())
    tasks.push_back(local_scheduler_task(*serving, config, executor));
  tasks.push_back(journal_retention_task(*serving, executor));
  // One warm-up per upstream-backed index that is not offline, in index order.
  for (const auto& index : serving->serving_indexes) {
    const auto* part = std::get_if<ServingUpstream>(&index.part);
    if (!part || part->offline) continue;
    const auto client = serving->upstream_clients.find(index.name);
    if (client != serving->upstream_clients.end())
      tasks.push_back(cache_warming_task(client->second->sources().front().clients.front(), executor));
  }
  return tasks;
}

asio::awaitable<core::Result<std::uint64_t>> close_interrupted_job_runs(const ServingState& serving) {
  const std::int64_t now = serving.state->core()->now_unix();
  auto close = [store = serving.meta, now]() { return storage::meta::recover_interrupted_job_runs(store, now); };
  auto handle = serving.pool->spawn(std::move(close));
  auto joined = co_await handle.join();
  if (!joined) co_return std::unexpected(joined.error().to_error().context("close interrupted job runs"));
  if (!*joined) co_return std::unexpected(joined->error().to_error());
  co_return **joined;
}

}  // namespace didiz::app::serve
