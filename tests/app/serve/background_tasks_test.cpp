// The job timer's firing order on a test clock, and journal retention over
// scripted store and blob answers.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "run_sync.hpp"
#include "app/serve/job_timer.hpp"
#include "app/serve/journal_retention.hpp"
#include "core/env/clock.hpp"
#include "events/log_capture.hpp"
#include "storage/meta/error.hpp"

namespace didiz::app::serve {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

using test_support::run_sync;

asio::awaitable<bool> run_void(asio::awaitable<void> work) {
  co_await std::move(work);
  co_return true;
}

struct Fired {
  std::size_t schedule;
  std::int64_t at;  // seconds after start
  bool operator==(const Fired&) const = default;
};

// Runs the timer on a manual clock: every sleep jumps the clock to its
// deadline; the timer is cancelled at the first deadline past `horizon`.
// `during_fire` may move the clock further (a stall).
std::vector<Fired> fire_log(std::vector<std::chrono::seconds> intervals, std::chrono::seconds horizon,
                            std::function<void(core::env::ManualClock&, const Fired&)> during_fire = {}) {
  auto clock = std::make_shared<core::env::ManualClock>();
  const TimePoint start = clock->monotonic();
  std::vector<Fired> fired;
  SleepUntil sleep = [clock, start, horizon](TimePoint deadline) -> asio::awaitable<bool> {
    if (deadline - start > horizon) co_return false;
    if (deadline > clock->monotonic()) clock->advance(deadline - clock->monotonic());
    co_return true;
  };
  auto fire = [&](std::size_t schedule) {
    const Fired f{schedule, std::chrono::duration_cast<std::chrono::seconds>(clock->monotonic() - start).count()};
    fired.push_back(f);
    if (during_fire) during_fire(*clock, f);
  };
  run_sync(run_void(run_timer_loop(std::move(intervals), fire, clock, sleep)));
  return fired;
}

TEST(JobTimer, HousekeepingAtOnceAndEveryMinuteConfiguredAfterOneInterval) {
  const auto fired = fire_log({300s, 60s, 60s}, 300s);
  const std::size_t H = kHousekeeping;
  const std::vector<Fired> expected = {{H, 0},   {1, 60},  {2, 60},  {H, 60},  {1, 120}, {2, 120}, {H, 120},
                                       {1, 180}, {2, 180}, {H, 180}, {1, 240}, {2, 240}, {H, 240}, {0, 300},
                                       {1, 300}, {2, 300}, {H, 300}};
  EXPECT_EQ(fired, expected);
}

TEST(JobTimer, StallSkipsMissedPeriodsAndHugeIntervalsNeverFire) {
  // The first firing of schedule 0 takes 200 s: it next fires one interval
  // after it caught up, not three times in a row.
  bool stalled = false;
  const auto fired = fire_log({60s, std::chrono::seconds(std::numeric_limits<std::int64_t>::max() / 2)}, 400s,
                              [&](core::env::ManualClock& clock, const Fired& f) {
                                if (f.schedule == 0 && !stalled) {
                                  stalled = true;
                                  clock.advance(200s);
                                }
                              });
  std::vector<std::int64_t> zero;
  for (const auto& f : fired) {
    EXPECT_NE(f.schedule, 1u);
    if (f.schedule == 0) zero.push_back(f.at);
  }
  EXPECT_EQ(zero, (std::vector<std::int64_t>{60, 320, 380}));
}

TEST(JobTimer, SteadySleepEndsAtOnceOnCancellation) {
  core::async::CancellationToken token;
  auto sleep = steady_sleep(token);
  std::thread canceller([token] {
    std::this_thread::sleep_for(20ms);
    token.cancel();
  });
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(run_sync(sleep(std::chrono::steady_clock::now() + 1h)));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
  canceller.join();
  // A deadline already passed answers true on a live token.
  EXPECT_TRUE(run_sync(steady_sleep(core::async::CancellationToken())(std::chrono::steady_clock::now())));
}

// Scripted retention operations with a record of the calls.
struct Script {
  std::vector<std::optional<std::vector<std::string>>> publish_answers;  // popped in order; none: success
  std::map<std::string, std::uint64_t> blobs;
  std::vector<std::size_t> prune_answers;
  std::vector<std::map<std::string, std::uint64_t>> published_with;
  std::vector<std::string> looked_up;
  std::size_t prunes = 0;
  std::function<void()> on_lookup;

  JournalRetentionOps ops() {
    JournalRetentionOps o;
    o.publish = [this](std::map<std::string, std::uint64_t> sizes) -> asio::awaitable<core::Result<PublishOutcome>> {
      published_with.push_back(sizes);
      auto answer = publish_answers.empty() ? std::nullopt : publish_answers.front();
      if (!publish_answers.empty()) publish_answers.erase(publish_answers.begin());
      co_return PublishOutcome{answer};
    };
    o.blob_size = [this](std::string digest) -> asio::awaitable<core::Result<std::optional<std::uint64_t>>> {
      looked_up.push_back(digest);
      if (on_lookup) on_lookup();
      auto it = blobs.find(digest);
      if (it == blobs.end()) co_return std::optional<std::uint64_t>();
      co_return std::optional<std::uint64_t>(it->second);
    };
    o.prune = [this]() -> asio::awaitable<core::Result<std::size_t>> {
      const std::size_t n = prunes < prune_answers.size() ? prune_answers[prunes] : 0;
      ++prunes;
      co_return n;
    };
    return o;
  }
};

const std::string kA(64, 'a');
const std::string kB(64, 'b');

TEST(JournalRetention, SizesAreGatheredUntilPublicationSucceedsThenPrunedInSteps) {
  Script s;
  s.publish_answers = {std::vector<std::string>{kA}, std::vector<std::string>{kB, kA}, std::nullopt};
  s.blobs = {{kA, 10}, {kB, 20}};
  s.prune_answers = {256, 256, 256, 232};
  const auto ops = s.ops();
  core::async::CancellationToken token;
  EXPECT_TRUE(run_sync(journal_retention_run(ops, token)).has_value());
  ASSERT_EQ(s.published_with.size(), 3u);
  EXPECT_TRUE(s.published_with[0].empty());
  EXPECT_EQ(s.published_with[1], (std::map<std::string, std::uint64_t>{{kA, 10}}));
  EXPECT_EQ(s.published_with[2], (std::map<std::string, std::uint64_t>{{kA, 10}, {kB, 20}}));
  EXPECT_EQ(s.looked_up, (std::vector<std::string>{kA, kB, kA}));  // reported twice, looked up twice
  EXPECT_EQ(s.prunes, 4u);
}

TEST(JournalRetention, BadOrMissingDigestsFailTheRunBeforeAnyPrune) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string(64, 'A'), "checkpoint scanner returned invalid sha256 " + std::string(64, 'A')},
      {std::string(63, 'a'), "checkpoint scanner returned invalid sha256 " + std::string(63, 'a')},
      {"sha256:" + std::string(64, 'a'), "checkpoint scanner returned invalid sha256 sha256:" + std::string(64, 'a')},
      {std::string(64, 'c'), "checkpoint blob " + std::string(64, 'c') + " is missing"},
  };
  for (const auto& [digest, text] : cases) {
    Script s;
    s.publish_answers = {std::vector<std::string>{digest}};
    const auto ops = s.ops();
    auto run = run_sync(journal_retention_run(ops, core::async::CancellationToken()));
    ASSERT_FALSE(run.has_value()) << digest;
    EXPECT_EQ(run.error().message(), text);
    EXPECT_EQ(s.prunes, 0u);
  }
}

TEST(JournalRetention, CancellationBetweenLookupsEndsTheRunWithoutFailure) {
  Script s;
  core::async::CancellationToken token;
  s.publish_answers = {std::vector<std::string>{kA, kB}};
  s.blobs = {{kA, 1}, {kB, 2}};
  s.on_lookup = [token] { token.cancel(); };
  const auto ops = s.ops();
  EXPECT_TRUE(run_sync(journal_retention_run(ops, token)).has_value());
  EXPECT_EQ(s.looked_up, (std::vector<std::string>{kA}));
  EXPECT_EQ(s.prunes, 0u);
}

TEST(JournalRetention, FailedRunsAreLoggedAndTheTaskKeepsGoingUntilCancelled) {
  auto& capture = events::test_support::log_capture();
  capture.clear();
  Script s;
  core::async::CancellationToken token;
  for (int i = 0; i < 3; ++i) s.publish_answers.push_back(std::vector<std::string>{"bad"});
  s.on_lookup = [] {};
  auto ops = s.ops();
  auto publish = ops.publish;
  ops.publish = [publish, &s, token](std::map<std::string, std::uint64_t> sizes) {
    if (s.published_with.size() == 2) token.cancel();
    return publish(std::move(sizes));
  };
  run_sync(run_void(run_journal_retention(ops, token, 10ms)));
  // Two runs failed; the third saw the cancellation before its first lookup
  // and ended quietly, and so did the task.
  EXPECT_EQ(s.published_with.size(), 3u);
  const auto failures = capture.with_message("journal retention failed");
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].text("error"), "checkpoint scanner returned invalid sha256 bad");
}

TEST(JournalRetention, MissingSizesComeAsTheStoresDigestListBesideItsText) {
  const auto error = storage::meta::MetaError::checkpoint_blob_sizes_missing({kA, kB});
  EXPECT_EQ(error.missing_blob_digests(), (std::vector<std::string>{kA, kB}));
  EXPECT_EQ(error.text(), "checkpoint blob sizes are missing for [\"" + std::string(kA) + "\", \"" + std::string(kB) + "\"]");
  EXPECT_TRUE(storage::meta::MetaError::checkpoint_references("x").missing_blob_digests().empty());
}

}  // namespace
}  // namespace didiz::app::serve
