#include "driver/jobs/scheduler.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <mutex>
#include <utility>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/async/notify.hpp"
#include "core/env/clock.hpp"
#include "log/filter.hpp"
#include "log/log.hpp"
#include "log/pipeline.hpp"
#include "log/sink.hpp"
#include "storage/meta/records/job_run.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::driver::jobs {
namespace {

namespace asio = boost::asio;
namespace meta = storage::meta;

// Deletes every job-run row, the running ones included (a row someone
// removed while its run was still going).
void delete_all_runs(const meta::MetaStore& store) {
  auto txn = store.begin_write();
  ASSERT_TRUE(txn);
  auto runs = txn->open_write_table(meta::tables::kJobRun);
  ASSERT_TRUE(runs);
  std::vector<std::string> keys;
  ASSERT_TRUE(runs->range(std::nullopt, std::nullopt, false, [&](std::string_view k, std::string_view) {
    keys.emplace_back(k);
    return true;
  }));
  for (const auto& k : keys) ASSERT_TRUE(runs->remove(k));
  ASSERT_TRUE(txn->commit());
}

enum class Behaviour { Succeed, Throw, UntilCancelled, UntilReleased, DeleteOwnRow };

class TestJob : public Job {
 public:
  TestJob(std::string kind, std::string scope, bool durable, Behaviour behaviour)
      : kind_(std::move(kind)), scope_(std::move(scope)), durable_(durable), behaviour_(behaviour) {}
  std::string_view kind() const override { return kind_; }
  std::string_view scope() const override { return scope_; }
  JobDefinition definition() const override {
    JobDefinition d;
    if (durable_) d.durable_kind = JobKind::fixed(kind_);
    return d;
  }
  asio::awaitable<JobResult> run(JobContext context) const override {
    started.fetch_add(1);
    const int now = running.fetch_add(1) + 1;
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    struct Leave {
      std::atomic<int>& r;
      ~Leave() { r.fetch_sub(1); }
    } leave{running};
    switch (behaviour_) {
      case Behaviour::Succeed:
        co_return JobOutcome::succeeded(JobReport{3, 2, 0, 0});
      case Behaviour::Throw:
        throw std::runtime_error("boom");
      case Behaviour::UntilCancelled:
        co_await context.cancel.cancelled();
        co_return JobOutcome::cancelled(JobReport{1, 0, 0, 0});
      case Behaviour::UntilReleased:
        co_await release.wait();
        co_return JobOutcome::succeeded({});
      case Behaviour::DeleteOwnRow:
        delete_all_runs(context.app->meta);
        co_return JobOutcome::succeeded({});
    }
    co_return JobOutcome::succeeded({});
  }

  mutable std::atomic<int> started{0};
  static inline std::atomic<int> running{0};
  static inline std::atomic<int> most{0};
  core::async::Notify release;

 private:
  std::string kind_;
  std::string scope_;
  bool durable_;
  Behaviour behaviour_;
};

class JobSchedulerTest : public ::testing::Test {
 protected:
  JobSchedulerTest() : pool_({.threads = 4, .thread_name = "test-jobs"}), work_(asio::make_work_guard(io_)) {
    auto store = meta::MetaStore::open(dir_.db());
    EXPECT_TRUE(store) << store.error().text();
    store_ = *store;
    host_ = std::make_shared<JobHost>(*store_, pool_, [] { return std::int64_t{1700000000}; });
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    TestJob::running = 0;
    TestJob::most = 0;
  }
  ~JobSchedulerTest() override {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  JobScheduler make(SchedulerLimits limits = {}) { return JobScheduler(host_, io_.get_executor(), limits); }

  template <class T>
  T run(asio::awaitable<T> body) {
    return asio::co_spawn(io_, std::move(body), asio::use_future).get();
  }
  void run_void(asio::awaitable<void> body) { asio::co_spawn(io_, std::move(body), asio::use_future).get(); }

  static std::shared_ptr<TestJob> job(std::string kind, std::string scope, Behaviour b, bool durable = false) {
    return std::make_shared<TestJob>(std::move(kind), std::move(scope), durable, b);
  }

  static bool eventually(const std::function<bool()>& pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  std::vector<meta::JobRunRecord> rows() {
    auto page = meta::list_job_runs(*store_, std::nullopt, 100);
    EXPECT_TRUE(page);
    return page ? page->runs : std::vector<meta::JobRunRecord>{};
  }

  JobKindCounters counters_of(const JobScheduler& s, const std::string& kind) {
    JobKindCounters out;
    s.counters()->update(kind, [&](JobKindCounters& c) { out = c; });
    return out;
  }

  meta::test_support::TempDir dir_;
  std::optional<meta::MetaStore> store_;
  core::async::BlockingPool pool_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  std::shared_ptr<JobHost> host_;
};

TEST_F(JobSchedulerTest, RefusesConflictsAndAFullQueueWithTheirTextsAndCounters) {
  auto s = make();
  auto first = job("k", "a", Behaviour::UntilCancelled);
  ASSERT_TRUE(s.submit(first));
  auto again = s.submit(job("k", "a", Behaviour::Succeed));
  ASSERT_FALSE(again);
  EXPECT_EQ(submit_error_text(again.error()), "a matching node-local job is already running");
  EXPECT_EQ(counters_of(s, "k").rejected_conflict, 1u);
  EXPECT_TRUE(s.submit(job("k", "b", Behaviour::UntilCancelled)));  // another scope
  EXPECT_TRUE(s.submit(job("j", "a", Behaviour::UntilCancelled)));  // another kind

  for (int i = 3; i < 128; ++i) ASSERT_TRUE(s.submit(job("q", std::to_string(i), Behaviour::UntilCancelled)));
  auto full = s.submit(job("q", "one-more", Behaviour::Succeed));
  ASSERT_FALSE(full);
  EXPECT_EQ(submit_error_text(full.error()), "the node-local job queue is full");
  EXPECT_EQ(counters_of(s, "q").rejected_queue_full, 1u);

  run_void(s.shutdown());
  EXPECT_EQ(s.runs(), 0u);
  std::string before;
  s.counters()->render(before);
  auto late = s.submit(job("z", "", Behaviour::Succeed));
  ASSERT_FALSE(late);
  EXPECT_EQ(submit_error_text(late.error()), "the node-local job scheduler is shutting down");
  std::string after;
  s.counters()->render(after);
  EXPECT_EQ(before, after);
}

TEST_F(JobSchedulerTest, RefusalDropsTheReplySender) {
  auto s = make();
  ASSERT_TRUE(s.submit(job("k", "", Behaviour::UntilCancelled)));
  auto [tx, rx] = core::async::oneshot::channel<JobReply>();
  EXPECT_FALSE(s.submit(job("k", "", Behaviour::Succeed), std::move(tx)));
  ASSERT_TRUE(rx.try_recv().has_value());
  EXPECT_FALSE(rx.try_recv()->has_value());
  run_void(s.shutdown());
}

TEST_F(JobSchedulerTest, RecordsSuccessPanicAndRefusedBegin) {
  auto s = make();
  auto ok = run(s.submit_and_wait(job("sweep", "py", Behaviour::Succeed, true)));
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->report, (JobReport{3, 2, 0, 0}));

  auto panic = run(s.submit_and_wait(job("sweep", "py", Behaviour::Throw, true)));
  ASSERT_FALSE(panic);
  EXPECT_EQ(panic.error().message(), "job_panic: node-local job panicked");
  EXPECT_EQ(panic.error().kind(), DriverError::Kind::kJobFailed);

  auto long_scope = run(s.submit_and_wait(job("sweep", std::string(513, 's'), Behaviour::Succeed, true)));
  ASSERT_FALSE(long_scope);
  EXPECT_EQ(long_scope.error().message(), "scope exceeds 512 bytes");

  auto runs = rows();  // newest first; the refused begin wrote nothing
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].state, meta::JobRunState::kFailed);
  EXPECT_EQ(runs[0].error, "job_panic: node-local job panicked");
  EXPECT_EQ(runs[1].state, meta::JobRunState::kSucceeded);
  EXPECT_EQ(runs[1].items_processed, 3u);
  EXPECT_EQ(host_->registry.size(), 0u);
  auto c = counters_of(s, "sweep");
  EXPECT_EQ(c.started, 3u);
  EXPECT_EQ(c.succeeded, 1u);
  EXPECT_EQ(c.failed, 2u);
  EXPECT_EQ(c.running, 0);
  run_void(s.shutdown());
}

TEST_F(JobSchedulerTest, ARowDeletedMidRunReplacesTheResult) {
  auto s = make();
  auto gone = run(s.submit_and_wait(job("sweep", "", Behaviour::DeleteOwnRow, true)));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "durable job attempt disappeared before completion");
  EXPECT_EQ(counters_of(s, "sweep").failed, 1u);
  run_void(s.shutdown());
}

TEST_F(JobSchedulerTest, CancelledRunRecordsCancelledAndARunWaitingAtShutdownWritesNothing) {
  auto s = make({.workers = 1});
  auto blocker = job("a", "x", Behaviour::UntilCancelled, true);
  auto [tx1, rx1] = core::async::oneshot::channel<JobReply>();
  ASSERT_TRUE(s.submit(blocker, std::move(tx1)));
  ASSERT_TRUE(eventually([&] { return blocker->started.load() == 1; }));
  auto waiting = job("b", "y", Behaviour::Succeed, true);
  auto [tx2, rx2] = core::async::oneshot::channel<JobReply>();
  ASSERT_TRUE(s.submit(waiting, std::move(tx2)));
  run_void(s.shutdown());
  auto r1 = run(rx1.recv());
  ASSERT_TRUE(r1 && *r1 && **r1 == JobOutcome::cancelled(JobReport{1, 0, 0, 0}));
  auto r2 = run(rx2.recv());
  ASSERT_TRUE(r2 && *r2);
  EXPECT_EQ(**r2, JobOutcome::cancelled());
  EXPECT_EQ(waiting->started.load(), 0);
  auto runs = rows();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].state, meta::JobRunState::kCancelled);
  EXPECT_EQ(counters_of(s, "b").started, 1u);
  EXPECT_EQ(counters_of(s, "b").cancelled, 1u);
}

// Keeps the warnings of the scheduler's target; installed once for the whole
// test program (the log pipeline is process-wide).
class WarningCapture final : public log::Sink {
 public:
  static WarningCapture& installed() {
    static WarningCapture* capture = [] {
      auto sink = std::make_unique<WarningCapture>();
      WarningCapture* raw = sink.get();
      auto filter = log::Filter::parse("warn");
      EXPECT_TRUE(filter);
      auto pipeline = std::make_shared<const log::Pipeline>(std::move(*filter), std::move(sink),
                                                            core::env::system_clock());
      EXPECT_TRUE(log::install(std::move(pipeline)));
      return raw;
    }();
    return *capture;
  }
  void write(const log::Event& event) override {
    if (event.target != "didiz_driver::jobs::scheduler") return;
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event.message), event.fields.size());
  }
  // Each warning's message and its count of fields.
  std::vector<std::pair<std::string, std::size_t>> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::size_t>> events_;
};

TEST_F(JobSchedulerTest, ShutdownReturnsAfterTheGraceWhenARunIgnoresCancellation) {
  auto& capture = WarningCapture::installed();
  (void)capture.take();
  auto s = make({.shutdown_grace = std::chrono::milliseconds(100)});
  auto stubborn = job("a", "", Behaviour::UntilReleased);
  auto second = job("b", "other", Behaviour::UntilReleased);
  ASSERT_TRUE(s.submit(stubborn));
  ASSERT_TRUE(s.submit(second));
  ASSERT_TRUE(eventually([&] { return stubborn->started.load() == 1 && second->started.load() == 1; }));
  run_void(s.shutdown());
  EXPECT_EQ(s.runs(), 2u);
  // One warning for the shutdown, however many runs outlived the grace.
  EXPECT_EQ(capture.take(), (std::vector<std::pair<std::string, std::size_t>>{
                                {"node-local jobs did not finish within the shutdown grace period", 0}}));
  second->release.notify_one();
  stubborn->release.notify_one();
  EXPECT_TRUE(eventually([&] { return s.runs() == 0; }));
}

// Tears runs down while each waits at one of its awaits; afterwards nothing is
// held and the same kind and scope is admitted at once.
TEST_F(JobSchedulerTest, TearingRunsDownAtEachAwaitLeavesNothingBehind) {
  struct Case {
    const char* name;
    SchedulerLimits limits;
    std::shared_ptr<TestJob> blocker;  // holds what the target waits for
    std::shared_ptr<TestJob> target;
    bool hold_registry = false;
  };
  std::vector<Case> cases;
  cases.push_back({"worker permit", {.workers = 1}, job("a", "x", Behaviour::UntilReleased),
                   job("b", "y", Behaviour::Succeed, true)});
  cases.push_back({"kind permit", {.per_kind = 1}, job("a", "x", Behaviour::UntilReleased),
                   job("a", "y", Behaviour::Succeed, true)});
  cases.push_back({"scope permit", {}, job("c", "s", Behaviour::UntilReleased), job("a", "s", Behaviour::Succeed, true)});
  cases.push_back({"registry lock", {}, nullptr, job("a", "s", Behaviour::Succeed, true), true});
  cases.push_back({"job run", {}, nullptr, job("a", "s", Behaviour::UntilReleased, true)});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = make(c.limits);
    std::optional<core::async::SemaphorePermit> registry_lock;
    if (c.hold_registry) registry_lock = run(host_->registry.lock());
    if (c.blocker) {
      ASSERT_TRUE(s.submit(c.blocker));
      ASSERT_TRUE(eventually([&] { return c.blocker->started.load() == 1; }));
    }
    auto [tx, rx] = core::async::oneshot::channel<JobReply>();
    ASSERT_TRUE(s.submit(c.target, std::move(tx)));
    if (c.target->kind() == "a" && !c.blocker && !c.hold_registry) {
      ASSERT_TRUE(eventually([&] { return c.target->started.load() == 1 && host_->registry.size() == 1; }));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(c.target->started.load(), 0);
    }
    s.abort_runs();
    ASSERT_TRUE(eventually([&] { return s.runs() == 0; }));
    registry_lock.reset();
    EXPECT_EQ(host_->registry.size(), 0u);
    auto closed = run(rx.recv());
    EXPECT_FALSE(closed.has_value());  // torn down without an answer
    EXPECT_EQ(counters_of(s, std::string(c.target->kind())).running, 0);
    // Everything was released: the same kind and scope is admitted at once.
    EXPECT_TRUE(s.submit(job(std::string(c.target->kind()), std::string(c.target->scope()), Behaviour::Succeed)))
        << "the torn-down run kept its admission";
    run_void(s.shutdown());
  }
}

TEST(JobSchedulerConcurrency, ServerWideJobsNeverOverlap) {
  meta::test_support::TempDir dir;
  auto store = meta::MetaStore::open(dir.db());
  ASSERT_TRUE(store);
  core::async::BlockingPool pool({.threads = 4, .thread_name = "test-jobs"});
  auto host = std::make_shared<JobHost>(*store, pool, [] { return std::int64_t{1}; });
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  TestJob::running = 0;
  TestJob::most = 0;
  JobScheduler s(host, io.get_executor(), {});
  std::vector<std::future<JobReply>> answers;
  for (int round = 0; round < 20; ++round) {
    for (const char* kind : {"a", "b", "c", "d"}) {
      answers.push_back(asio::co_spawn(io, s.submit_and_wait(std::make_shared<TestJob>(kind, "", false, Behaviour::Succeed)),
                                       asio::use_future));
    }
    for (auto& a : answers) {
      auto r = a.get();
      if (!r) {
        EXPECT_EQ(r.error().message(), "a matching node-local job is already running");
        EXPECT_EQ(r.error().kind(), DriverError::Kind::kJobRefused);
      }
    }
    answers.clear();
  }
  EXPECT_EQ(TestJob::most.load(), 1);
  asio::co_spawn(io, s.shutdown(), asio::use_future).get();
  work.reset();
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace didiz::driver::jobs
