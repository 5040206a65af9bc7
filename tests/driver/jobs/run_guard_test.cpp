#include "driver/jobs/run_guard.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "driver/jobs/scheduler.hpp"
#include "job_support.hpp"

namespace didiz::driver::jobs {
namespace {

namespace asio = boost::asio;

// An ownership service whose answers the test sets.
class FakeOwnership : public OwnershipService {
 public:
  asio::awaitable<core::Result<LeaseAcquire>> acquire_singleton(std::string name, std::string holder) override {
    acquired_by = holder;
    if (held_by) co_return LeaseAcquire(LeaseHeld{*held_by});
    if (inactive) co_return core::fail("ownership is not active");
    co_return LeaseAcquire(SingletonLease{name, holder, 7, 1, expires});
  }
  asio::awaitable<core::Result<LeaseRenewal>> renew_singleton(SingletonLease) override {
    ++renewals;
    if (lose_at_renewal) co_return LeaseRenewal(LeaseLost{});
    co_return LeaseRenewal(LeaseRenewed{expires});
  }
  asio::awaitable<core::Result<bool>> release_singleton(SingletonLease) override {
    ++releases;
    if (release_fails) co_return core::fail("no leader");
    co_return false;
  }
  asio::awaitable<std::optional<std::uint64_t>> read_authority(std::string) override { co_return epoch; }
  asio::awaitable<bool> authority_epoch_current(std::string, std::uint64_t e) override { co_return e == current; }

  std::optional<std::string> held_by;
  bool inactive = false;
  bool lose_at_renewal = false;
  bool release_fails = false;
  std::int64_t expires = 0;
  std::optional<std::uint64_t> epoch;
  std::uint64_t current = 0;
  std::atomic<int> renewals{0};
  std::atomic<int> releases{0};
  std::string acquired_by;
};

class GuardedJob : public Job {
 public:
  GuardedJob(std::optional<std::string> singleton, std::optional<std::string> repository, bool wait_for_cancel)
      : singleton_(std::move(singleton)), repository_(std::move(repository)), wait_(wait_for_cancel) {}
  std::string_view kind() const override { return "guarded"; }
  std::string_view scope() const override { return {}; }
  JobDefinition definition() const override {
    return {singleton_, JobKind::fixed("guarded"), repository_};
  }
  asio::awaitable<JobResult> run(JobContext context) const override {
    fence = context.fence;
    ran = true;
    if (wait_) co_await context.cancel.cancelled();
    co_return JobOutcome::succeeded({});
  }
  mutable std::atomic<std::uint64_t> fence{0};
  mutable std::atomic<bool> ran{false};

 private:
  std::optional<std::string> singleton_;
  std::optional<std::string> repository_;
  bool wait_;
};

class RunGuardTest : public ::testing::Test, public test_support::HostFixture {
 protected:
  JobReply submit(std::shared_ptr<GuardedJob> job) {
    JobScheduler s(host, io.get_executor(), {});
    auto reply = run(s.submit_and_wait(job));
    run(s.shutdown());
    return reply;
  }
  std::shared_ptr<FakeOwnership> ownership() {
    auto o = std::make_shared<FakeOwnership>();
    host->ownership = o;
    return o;
  }
};

TEST_F(RunGuardTest, AnotherHolderOrAnInactiveLayerKeepsTheJobFromRunning) {
  auto o = ownership();
  o->held_by = "node-9";
  auto job = std::make_shared<GuardedJob>("reclaim", std::nullopt, false);
  EXPECT_EQ(submit(job).error().message(), "lease_not_held: node-9 holds the reclaim cluster-singleton lease");
  EXPECT_FALSE(job->ran);
  EXPECT_TRUE(o->acquired_by.starts_with("node-"));
  o->held_by.reset();
  o->inactive = true;
  EXPECT_EQ(submit(job).error().message(), "lease_not_held: ownership is not active");
}

TEST_F(RunGuardTest, WithoutTheDistributedLayerSingletonsRunUnguarded) {
  auto job = std::make_shared<GuardedJob>("reclaim", std::nullopt, false);
  EXPECT_TRUE(submit(job).has_value());
  EXPECT_EQ(job->fence.load(), 0u);
}

TEST_F(RunGuardTest, LeaseLostAtRenewalCancelsAndFencesTheRun) {
  auto o = ownership();
  o->lose_at_renewal = true;
  o->expires = now + 30;
  auto job = std::make_shared<GuardedJob>("reclaim", std::nullopt, true);
  auto reply = submit(job);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), "lease_fenced: ownership of this cluster-singleton run moved to another holder");
  EXPECT_EQ(job->fence.load(), 7u);
  EXPECT_EQ(o->releases.load(), 0);  // a lost lease is not released
}

TEST_F(RunGuardTest, AFailedReleaseIsUnprovenOnlyWithinFiveSecondsOfExpiry) {
  auto o = ownership();
  o->release_fails = true;
  o->expires = now + 4;
  auto job = std::make_shared<GuardedJob>("reclaim", std::nullopt, false);
  auto close = submit(job);
  ASSERT_FALSE(close);
  EXPECT_EQ(close.error().message(),
            "lease_unproven: this cluster-singleton grant lapsed before consensus could confirm the run held it");
  o->expires = now + 6;
  EXPECT_TRUE(submit(job).has_value());
}

TEST_F(RunGuardTest, ANewerAuthorityEpochFencesASuccessfulRun) {
  auto o = ownership();
  o->epoch = 3;
  o->current = 4;
  auto job = std::make_shared<GuardedJob>(std::nullopt, "py", false);
  EXPECT_EQ(submit(job).error().message(), "authority_fenced: a newer authority epoch superseded this run");
  EXPECT_EQ(job->fence.load(), 3u);
  o->current = 3;
  EXPECT_TRUE(submit(job).has_value());
  o->epoch.reset();  // unassigned: never fenced
  EXPECT_TRUE(submit(job).has_value());
}

}  // namespace
}  // namespace didiz::driver::jobs
