#include "driver/jobs/scheduler.hpp"
// g++ 12 misreads the coroutine frame deallocation of awaitable operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "core/async/keyed_semaphore.hpp"
#include "core/async/semaphore.hpp"
#include "core/invariant.hpp"
#include "driver/jobs/run_guard.hpp"
#include "log/log.hpp"

namespace didiz::driver::jobs {

namespace asio = boost::asio;
namespace meta = storage::meta;
using core::async::CancellationToken;
using core::async::SemaphorePermit;

namespace {
constexpr std::string_view kSchedulerTarget = "didiz_driver::jobs::scheduler";
}

std::string_view submit_error_text(SubmitError error) {
  switch (error) {
    case SubmitError::Conflict:
      return "a matching node-local job is already running";
    case SubmitError::QueueFull:
      return "the node-local job queue is full";
    case SubmitError::ShuttingDown:
      break;
  }
  return "the node-local job scheduler is shutting down";
}

namespace detail {

struct SchedulerCore {
  SchedulerCore(std::shared_ptr<const JobHost> h, asio::any_io_executor ex, const SchedulerLimits& limits)
      : host(std::move(h)),
        executor(std::move(ex)),
        workers("node-local job workers", limits.workers),
        queue("node-local job queue", limits.queue_capacity),
        per_kind("node-local job kind", limits.per_kind),
        per_scope("node-local job scope", limits.per_scope) {}

  std::shared_ptr<const JobHost> host;
  asio::any_io_executor executor;
  core::async::Semaphore workers;
  core::async::Semaphore queue;
  std::shared_ptr<JobCounters> counters = std::make_shared<JobCounters>();
  CancellationToken shutdown;
  CancellationToken abort;  // tears run tasks down; not a parent of the run tokens
  core::async::KeyedSemaphore per_kind;
  core::async::KeyedSemaphore per_scope;
  std::mutex active_mutex;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> active;

  void record_rejection(std::string_view kind, SubmitError why) {
    counters->update(std::string(kind), [why](JobKindCounters& c) {
      if (why == SubmitError::Conflict) {
        ++c.rejected_conflict;
      } else {
        ++c.rejected_queue_full;
      }
    });
  }
};

}  // namespace detail

namespace {

using Core = detail::SchedulerCore;

// The run's place in the active set: removed when released or destroyed.
class ActiveEntry {
 public:
  ActiveEntry(std::shared_ptr<Core> core, std::string kind, std::string scope)
      : core_(std::move(core)), kind_(std::move(kind)), scope_(std::move(scope)) {}
  ActiveEntry(ActiveEntry&&) noexcept = default;
  ActiveEntry& operator=(ActiveEntry&&) = delete;
  ~ActiveEntry() { release(); }
  void release() {
    auto core = std::move(core_);
    if (!core) return;
    std::lock_guard lock(core->active_mutex);
    auto it = core->active.find(kind_);
    if (it == core->active.end() || it->second.erase(scope_) != 1)
      core::invariant_failed("an admitted run holds its conflict key");
    if (it->second.empty()) core->active.erase(it);
  }

 private:
  std::shared_ptr<Core> core_;
  std::string kind_;
  std::string scope_;
};

// The run's `running` gauge: a run torn down after it was counted as started
// still leaves the gauge and counts as cancelled.
class RunningCount {
 public:
  RunningCount(std::shared_ptr<Core> core, std::string kind) : core_(std::move(core)), kind_(std::move(kind)) {
    core_->counters->update(kind_, [](JobKindCounters& c) {
      if (c.started != std::numeric_limits<std::uint64_t>::max()) ++c.started;
      ++c.running;
    });
  }
  RunningCount(const RunningCount&) = delete;
  RunningCount& operator=(const RunningCount&) = delete;
  ~RunningCount() { finish(meta::JobRunState::kCancelled); }
  void finish(meta::JobRunState counted) {
    auto core = std::move(core_);
    if (!core) return;
    core->counters->update(kind_, [counted](JobKindCounters& c) {
      --c.running;
      if (counted == meta::JobRunState::kSucceeded) {
        ++c.succeeded;
      } else if (counted == meta::JobRunState::kCancelled) {
        ++c.cancelled;
      } else {
        ++c.failed;
      }
    });
  }

 private:
  std::shared_ptr<Core> core_;
  std::string kind_;
};

// The run's entry in the running-job registry: removed when released or destroyed.
class RegistryEntry {
 public:
  RegistryEntry(std::shared_ptr<const JobHost> host, std::string id) : host_(std::move(host)), id_(std::move(id)) {}
  RegistryEntry(const RegistryEntry&) = delete;
  RegistryEntry& operator=(const RegistryEntry&) = delete;
  ~RegistryEntry() { release(); }
  void release() {
    auto host = std::move(host_);
    if (host) host->registry.remove(id_);
  }

 private:
  std::shared_ptr<const JobHost> host_;
  std::string id_;
};

// How a run ended: an outcome, or a failure text with the progress to record.
struct RunResult {
  std::optional<JobOutcome> outcome;
  std::string error;
  JobReport report;

  static RunResult of(JobResult r) {
    if (r) return RunResult{*r, {}, r->report};
    return RunResult{std::nullopt, r.error().text(), r.error().report.value_or(JobReport{})};
  }
  static RunResult failed(std::string text) { return RunResult{std::nullopt, std::move(text), {}}; }
  meta::JobRunState counted() const {
    if (!outcome) return meta::JobRunState::kFailed;
    return outcome->kind == JobOutcome::Kind::Succeeded ? meta::JobRunState::kSucceeded
                                                        : meta::JobRunState::kCancelled;
  }
};

// Runs the job under its guard; an exception escaping the job is its panic.
asio::awaitable<RunResult> run_guarded(std::shared_ptr<Core> core, std::shared_ptr<const Job> job,
                                       CancellationToken run_token) {
  const auto& host = core->host;
  // Coroutine calls are bound to named locals first: g++ 12 destroys
  // temporaries made inside a co_await expression twice.
  auto set_up = RunGuard::set_up(*job, host->ownership, run_token);
  auto guard = co_await std::move(set_up);
  if (!guard) co_return RunResult::of(std::unexpected(std::move(guard.error())));
  JobResult result = std::unexpected(JobFailure{std::nullopt, std::string(kJobPanicText), kJobPanicCode});
  try {
    JobContext context{host, run_token, guard->fence()};
    auto running = job->run(std::move(context));
    result = co_await std::move(running);
  } catch (...) {
    if (core->abort.is_cancelled()) throw;  // torn down, not a panic
  }
  auto proving = guard->prove(result.has_value(), host->clock);
  auto proof = co_await std::move(proving);
  if (result && proof) result = std::unexpected(std::move(*proof));
  co_return RunResult::of(std::move(result));
}

asio::awaitable<void> run_steps(std::shared_ptr<Core> core, std::shared_ptr<const Job> job, ActiveEntry& active,
                                std::optional<core::async::oneshot::Sender<JobReply>>& reply) {
  const auto& host = core->host;
  const std::string kind(job->kind());
  SemaphorePermit worker = co_await core->workers.acquire();
  auto kind_wait = core->per_kind.acquire(kind);
  SemaphorePermit kind_permit = co_await std::move(kind_wait);
  auto scope_wait = core->per_scope.acquire(job->scope());
  SemaphorePermit scope_permit = co_await std::move(scope_wait);
  std::optional<CancellationToken> admission = core->shutdown.child();
  RunningCount running(core, kind);

  RunResult result{JobOutcome::cancelled(), {}, {}};
  if (!admission->is_cancelled()) {
    CancellationToken run_token = admission->child();
    std::optional<std::string> run_id;
    std::optional<RegistryEntry> registered;
    bool begun = true;
    if (auto durable = job->durable_kind()) {
      const std::int64_t started = host->now_unix();
      SemaphorePermit registry_lock = co_await host->registry.lock();
      auto begin = [recorder = host->recorder, durable = durable->str(), scope = std::string(job->scope()),
                    repository = job->repository(), started] {
        return recorder.begin(durable, scope, repository, started);
      };
      auto begin_task = host->pool->spawn(std::move(begin));
      auto written = co_await begin_task.join();
      if (!written) {
        result = RunResult::failed(written.error().message);
        begun = false;
      } else if (!*written) {
        result = RunResult::failed(written->error().text());
        begun = false;
      } else {
        run_id = **written;
        host->registry.insert(*run_id, run_token);
        registered.emplace(host, *run_id);
      }
    }
    if (begun) {
      auto guarded = run_guarded(core, job, run_token);
      result = co_await std::move(guarded);
      if (run_id) {
        const std::int64_t finished = host->now_unix();
        registered->release();
        meta::JobRunOutcome record{result.counted(), finished,
                                   result.report.processed, result.report.changed,
                                   result.report.quota_released, result.report.quota_remaining,
                                   result.outcome ? std::nullopt : std::optional<std::string>(result.error)};
        auto finish = [recorder = host->recorder, id = *run_id, record] { return recorder.finish(id, record); };
        auto finish_task = host->pool->spawn(std::move(finish));
        auto closed = co_await finish_task.join();
        if (!closed) {
          result = RunResult::failed(closed.error().message);
        } else if (!*closed) {
          result = RunResult::failed(closed->error().text());
        } else if (**closed == JobRunFinish::Missing) {
          result = RunResult::failed(std::string(kAttemptMissingText));
        } else if (**closed == JobRunFinish::AlreadyFinished) {
          result = RunResult::failed(std::string(kAttemptNotRunningText));
        }
      }
    }
    if (result.outcome && result.outcome->kind == JobOutcome::Kind::Succeeded) {
      DIDIZ_INFO(kSchedulerTarget, "node-local job finished", {"kind", kind}, {"scope", std::string(job->scope())},
                 {"report", result.report.debug()});
    } else if (!result.outcome) {
      DIDIZ_ERROR(kSchedulerTarget, "node-local job failed", {"kind", kind}, {"scope", std::string(job->scope())},
                  {"error", result.error});
    }
  }
  running.finish(result.counted());
  admission.reset();
  active.release();
  if (reply) {
    JobReply answer = result.outcome ? JobReply(*result.outcome)
                                     : JobReply(std::unexpected(DriverError::job_failed(std::move(result.error))));
    (void)reply->send(std::move(answer));
    reply.reset();
  }
  scope_permit.release();
  kind_permit.release();
  worker.release();
}

asio::awaitable<void> run_job(std::shared_ptr<Core> core, std::shared_ptr<const Job> job, SemaphorePermit queue_permit,
                              ActiveEntry active, std::optional<core::async::oneshot::Sender<JobReply>> reply,
                              core::async::TrackedTask tracked) {
  using namespace asio::experimental::awaitable_operators;
  CancellationToken abort = core->abort;
  try {
    auto steps = run_steps(core, job, active, reply);
    auto aborted = abort.cancelled();
    co_await (std::move(steps) || std::move(aborted));
  } catch (...) {
    // Torn down at an await: the RAII members above have released everything.
  }
  // Order of release on every path: active set, reply, then the queue place.
  active.release();
  reply.reset();
  job.reset();
  queue_permit.release();
}

}  // namespace

JobScheduler::JobScheduler(std::shared_ptr<const JobHost> host, asio::any_io_executor executor,
                           SchedulerLimits limits)
    : core_(std::make_shared<detail::SchedulerCore>(std::move(host), std::move(executor), limits)),
      shutdown_grace_(limits.shutdown_grace) {}

std::expected<void, SubmitError> JobScheduler::submit(
    std::shared_ptr<const Job> job, std::optional<core::async::oneshot::Sender<JobReply>> reply) const {
  const std::string_view kind = job->kind();
  if (core_->shutdown.is_cancelled()) return std::unexpected(SubmitError::ShuttingDown);
  const std::string_view scope = job->scope();
  std::optional<SemaphorePermit> queue_permit;
  {
    std::unique_lock lock(core_->active_mutex);
    auto it = core_->active.find(kind);
    if (it != core_->active.end() && it->second.contains(scope)) {
      lock.unlock();
      core_->record_rejection(kind, SubmitError::Conflict);
      return std::unexpected(SubmitError::Conflict);
    }
    queue_permit = core_->queue.try_acquire();
    if (!queue_permit) {
      lock.unlock();
      core_->record_rejection(kind, SubmitError::QueueFull);
      return std::unexpected(SubmitError::QueueFull);
    }
    if (it == core_->active.end()) it = core_->active.emplace(std::string(kind), std::set<std::string, std::less<>>{}).first;
    it->second.emplace(scope);
  }
  ActiveEntry active(core_, std::string(kind), std::string(scope));
  auto tracked = tracker_.track();
  asio::co_spawn(asio::make_strand(core_->executor),
                 run_job(core_, std::move(job), std::move(*queue_permit), std::move(active), std::move(reply),
                         std::move(tracked)),
                 asio::detached);
  return {};
}

asio::awaitable<JobReply> JobScheduler::submit_and_wait(std::shared_ptr<const Job> job) const {
  auto [tx, rx] = core::async::oneshot::channel<JobReply>();
  auto admitted = submit(std::move(job), std::move(tx));
  if (!admitted) co_return std::unexpected(DriverError::job_refused(submit_error_text(admitted.error())));
  auto answer = co_await rx.recv();
  // Only a run torn down by abort_runs() ends without answering.
  if (!answer) co_return std::unexpected(DriverError::job_abandoned());
  co_return std::move(*answer);
}

asio::awaitable<void> JobScheduler::shutdown() const {
  using namespace asio::experimental::awaitable_operators;
  core_->shutdown.cancel();
  tracker_.close();
  asio::steady_timer grace(co_await asio::this_coro::executor);
  grace.expires_after(shutdown_grace_);
  auto drained = tracker_.wait();
  auto ended = co_await (std::move(drained) || grace.async_wait(asio::use_awaitable));
  if (ended.index() == 1) DIDIZ_WARN(kSchedulerTarget, std::string(kShutdownGraceText));
}

void JobScheduler::abort_runs() const { core_->abort.cancel(); }

const std::shared_ptr<JobCounters>& JobScheduler::counters() const { return core_->counters; }

std::size_t JobScheduler::runs() const { return tracker_.len(); }

}  // namespace didiz::driver::jobs
