// The background tasks of a node over a serving state built on a real data
// directory: which tasks a node starts, housekeeping through the scheduler to
// the metrics text, journal retention publishing a checkpoint, the start-up
// closing of job runs left running, and an orderly stop on cancellation.
// g++ 12 reports Asio's coroutine frame allocator as mismatched; it is not.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "app/serve/process_tasks.hpp"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <thread>

#include "app/serve/journal_retention.hpp"
#include "core/async/io_thread.hpp"
#include "run_sync.hpp"
#include "storage/meta/checkpoint_publish.hpp"
#include "storage/meta/records/job_run.hpp"
#include "support/temp_dir.hpp"
#include "../test_registration.hpp"
#include "fixtures/upstream/peer_process.hpp"

namespace didiz::app::serve {
namespace {

namespace asio = boost::asio;
namespace meta = storage::meta;
using test_support::run_sync;

std::string chain(const core::Error& e) {
  std::string out;
  for (const auto& m : e.chain()) out += (out.empty() ? "" : " / ") + m;
  return out;
}

class ProcessTasks : public ::testing::Test {
 protected:
  ProcessTasks() { config.data_dir = dir.path() / "data"; }
  ~ProcessTasks() override { stop_runtime(); }

  std::shared_ptr<ServingState> build() {
    auto built = build_serving_state(config, registry, pool, {}, io.get_executor());
    if (!built) ADD_FAILURE() << chain(built.error());
    return built ? std::make_shared<ServingState>(std::move(*built)) : nullptr;
  }
  void start_runtime() {
    for (int i = 0; i < 2; ++i)
      threads.emplace_back([this] {
        core::async::IoThreadMark mark;
        io.run();
      });
  }
  void stop_runtime() {
    guard.reset();
    for (auto& t : threads) t.join();
    threads.clear();
  }

  ::didiz::test_support::TempDir dir;
  config::resolve::ResolvedConfig config;
  EcosystemRegistry registry;
  std::shared_ptr<core::async::BlockingPool> pool =
      std::make_shared<core::async::BlockingPool>(core::async::BlockingPool::Options{4, "test-pool"});
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
  std::vector<std::thread> threads;
};

std::vector<std::string> resources(const std::vector<ProcessTask>& tasks) {
  std::vector<std::string> out;
  for (const auto& t : tasks) out.push_back(t.resource);
  return out;
}

TEST_F(ProcessTasks, WhichTasksANodeStarts) {
  struct Case {
    const char* name;
    config::model::JobsMode mode;
    bool read_only;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"writable, local jobs", config::model::JobsMode::kLocal, false, {"local scheduler", "journal retention"}},
      {"writable, jobs none", config::model::JobsMode::kNone, false, {"journal retention"}},
      {"read-only", config::model::JobsMode::kLocal, true, {}},
  };
  auto serving = build();
  ASSERT_TRUE(serving);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config.jobs.mode = c.mode;
    serving->read_only = c.read_only;
    EXPECT_EQ(resources(node_process_tasks(serving, config, io.get_executor())), c.expected);
  }
}

// An ecosystem whose indexes may send "upload" webhooks.
struct WebhookView : test::StubConfigView {
  std::vector<std::string> webhook_events() const override { return {"upload"}; }
};

TEST_F(ProcessTasks, WebhookDeliveryStartsFirstOnceAndStopsOnItsOwnSignal) {
  auto registration = test::stub_registration("pypi", 0);
  auto view = std::make_shared<WebhookView>();
  view->id_ = "pypi";
  registration.index_settings = view;
  registry = compose_plugins_from({registration});
  config::resolve::ResolvedIndex index;
  index.name = index.route = "internal";
  index.ecosystem = "pypi";
  index.kind = config::resolve::HostedIndex{};
  index.webhooks.push_back(config::resolve::ConfiguredWebhook{
      "hook", "http://127.0.0.1:9/hook", {"upload"}, config::resolve::InlineSecret{std::string(40, 's')}});
  config.indexes = {index};
  auto serving = build();
  ASSERT_TRUE(serving);
  start_runtime();
  auto tasks = node_process_tasks(serving, config, io.get_executor());
  ASSERT_EQ(resources(tasks), (std::vector<std::string>{"webhook delivery", "local scheduler", "journal retention"}));
  const ProcessTask& delivery = tasks.front();
  core::async::CancellationToken token;
  auto handle = delivery.start(token.child());
  ASSERT_TRUE(handle.has_value());
  // A second start finds the worker running: it only wakes it.
  EXPECT_FALSE(delivery.start(token.child()).has_value());
  // The token does not stop delivery; its own signal does.
  token.cancel();
  EXPECT_FALSE(handle->is_finished());
  delivery.stop();
  auto joined = run_sync(handle->join());
  ASSERT_TRUE(joined.has_value());
  EXPECT_TRUE(joined->has_value()) << chain(joined->error());
}

config::resolve::ResolvedIndex upstream_backed(std::string name, std::string url, bool offline = false) {
  config::resolve::ResolvedIndex index;
  index.name = index.route = std::move(name);
  index.ecosystem = "pypi";
  config::resolve::UpstreamBackedIndex backed;
  config::resolve::ResolvedUpstream entry;
  entry.name = "primary";
  entry.url = std::move(url);
  entry.trusted_hosts = {"127.0.0.1"};
  backed.upstreams.push_back(entry);
  backed.offline = offline;
  index.kind = backed;
  return index;
}

TEST_F(ProcessTasks, CacheWarmingProbesEachOnlineUpstreamOnceAndRecordsTheOutcome) {
  ::didiz::test_support::PeerProcess upstream({"python3", ::didiz::test_support::fixture_path("fault_server.py")});
  const std::string base = "http://127.0.0.1:" + std::to_string(upstream.port());
  asio::ip::tcp::acceptor probe(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto closed = probe.local_endpoint().port();
  probe.close();
  registry = compose_plugins_from({test::stub_registration("pypi", 0)});
  config::resolve::ResolvedIndex hosted;
  hosted.name = hosted.route = "hosted";
  hosted.ecosystem = "pypi";
  hosted.kind = config::resolve::HostedIndex{};
  config.indexes = {upstream_backed("answers", base + "/status/404/"), hosted,
                    upstream_backed("offline", base + "/status/200/", true),
                    upstream_backed("unreachable", "http://127.0.0.1:" + std::to_string(closed) + "/simple/")};
  auto serving = build();
  ASSERT_TRUE(serving);
  start_runtime();
  auto tasks = node_process_tasks(serving, config, io.get_executor());
  ASSERT_EQ(resources(tasks), (std::vector<std::string>{"local scheduler", "journal retention", "cache warming",
                                                        "cache warming"}));
  core::async::CancellationToken token;
  std::vector<core::async::JoinHandle<core::Status>> handles;
  for (auto it = tasks.begin() + 2; it != tasks.end(); ++it) handles.push_back(*it->start(token.child()));

  // The cells the upstream report reads: a 404 is an answer, a closed port is
  // not; the offline index is never probed.
  const auto& health = serving->state->core()->upstream_health;
  auto cell = [&](const std::string& index) { return health.at(index).front().health.load(); };
  for (int i = 0; i < 3000 && (cell("answers") == 0 || cell("unreachable") == 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(cell("answers"), upstream::UpstreamHealthCell::kHealthy);
  EXPECT_EQ(cell("unreachable"), upstream::UpstreamHealthCell::kUnhealthy);
  EXPECT_EQ(cell("offline"), upstream::UpstreamHealthCell::kConfigured);
  for (auto& h : handles) {
    auto joined = run_sync(h.join());
    ASSERT_TRUE(joined.has_value());
    EXPECT_TRUE(joined->has_value());
  }
  token.cancel();
}

// A driver answering fixed references, or a failure, and counting the calls.
struct ReferencingDriver final : driver::state::EcosystemDriver {
  ReferencingDriver(std::string name, core::Result<std::set<std::string>> answer)
      : name_(std::move(name)), answer_(std::move(answer)) {}
  std::string_view ecosystem() const override { return name_; }
  driver::rate_limit::RateLimitClass classify(std::string_view, std::string_view) const override {
    return driver::rate_limit::RateLimitClass::kMetadata;
  }
  core::Result<std::set<std::string>> checkpoint_references(const meta::CheckpointContents&) const override {
    ++calls;
    return answer_;
  }
  std::string name_;
  core::Result<std::set<std::string>> answer_;
  mutable int calls = 0;
};

TEST(CheckpointHook, DriversAreAskedInNameOrderUntilOneFails) {
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, core::Result<std::set<std::string>>>> drivers;  // registration order
    core::Result<std::set<std::string>> expected;
    std::vector<int> calls;  // per driver, registration order
  };
  const std::vector<Case> cases = {
      {"no driver", {}, std::set<std::string>{}, {}},
      {"references merged, duplicates collapse",
       {{"zeta", std::set<std::string>{c, a}}, {"alpha", std::set<std::string>{a, b}}},
       std::set<std::string>{a, b, c},
       {1, 1}},
      {"a failure stops before later names",
       {{"zeta", std::set<std::string>{c}}, {"beta", core::fail("records unreadable")}, {"alpha", std::set<std::string>{a}}},
       core::fail("records unreadable"),
       {0, 1, 1}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto state = std::make_shared<driver::state::AppState>(driver::state::ServingCore{});
    std::vector<std::shared_ptr<ReferencingDriver>> drivers;
    {
      auto install = state->local_runtime_install_context();
      ASSERT_TRUE(install.has_value());
      for (const auto& [name, answer] : test.drivers) {
        drivers.push_back(std::make_shared<ReferencingDriver>(name, answer));
        install->register_route_provider(driver::state::RouteTarget::driver(drivers.back()));
      }
    }
    const auto hook = checkpoint_hook(state);
    const auto got = hook(meta::CheckpointContents{});
    if (test.expected) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, *test.expected);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), "ecosystem driver beta");
      EXPECT_EQ(got.error().chain().back(), "records unreadable");
    }
    for (std::size_t i = 0; i < drivers.size(); ++i) EXPECT_EQ(drivers[i]->calls, test.calls[i]) << drivers[i]->name_;
  }
}

TEST_F(ProcessTasks, InterruptedRunsAreClosedOnceWithTheRestartMessage) {
  auto serving = build();
  ASSERT_TRUE(serving);
  auto id = meta::start_job_run(serving->meta, "cache_maintenance", "node", std::nullopt, 100);
  ASSERT_TRUE(id.has_value());
  auto closed = run_sync(close_interrupted_job_runs(*serving));
  ASSERT_TRUE(closed.has_value()) << chain(closed.error());
  EXPECT_EQ(*closed, 1u);
  auto record = meta::read_job_run(serving->meta, *id);
  ASSERT_TRUE(record.has_value() && record->has_value());
  EXPECT_EQ((*record)->state, meta::JobRunState::kFailed);
  EXPECT_EQ((*record)->error, std::string(meta::kInterruptedJobError));
  EXPECT_TRUE((*record)->finished_at_unix.has_value());
  auto again = run_sync(close_interrupted_job_runs(*serving));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, 0u);
}

TEST_F(ProcessTasks, HousekeepingAndRetentionRunThenStopOnCancellation) {
  auto serving = build();
  ASSERT_TRUE(serving);
  start_runtime();
  core::async::CancellationToken token;
  auto tasks = node_process_tasks(serving, config, io.get_executor());
  ASSERT_EQ(resources(tasks), (std::vector<std::string>{"local scheduler", "journal retention"}));
  std::vector<core::async::JoinHandle<core::Status>> handles;
  for (const auto& t : tasks) {
    auto handle = t.start(token.child());
    ASSERT_TRUE(handle.has_value()) << t.resource;
    handles.push_back(std::move(*handle));
  }

  // Housekeeping fires at once: the history cleanup runs through the node's
  // scheduler, whose counters the metrics text now carries; retention
  // publishes the node's first checkpoint.
  const std::string done = "didiz_jobs_finished_total{kind=\"job_history_cleanup\",outcome=\"succeeded\"} 1";
  std::string metrics;
  std::optional<meta::CheckpointManifest> manifest;
  for (int i = 0; i < 6000; ++i) {
    metrics.clear();
    serving->state->core()->metrics_renderers->render_all(metrics);
    auto read = meta::read_checkpoint_manifest(serving->meta);
    ASSERT_TRUE(read.has_value());
    manifest = *read;
    if (metrics.find(done) != std::string::npos && manifest) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(metrics.find(done), std::string::npos) << metrics;
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ(manifest->identity, local_checkpoint_identity());
  EXPECT_EQ(manifest->identity.source, "local");

  token.cancel();
  for (auto& h : handles) {
    auto joined = run_sync(h.join());
    ASSERT_TRUE(joined.has_value());
    EXPECT_TRUE(joined->has_value()) << chain(joined->error());
  }
}

TEST_F(ProcessTasks, RetentionLooksUpTheDigestsTheStoreNamesAsMissing) {
  auto serving = build();
  ASSERT_TRUE(serving);
  const std::string digest(64, 'c');
  meta::CheckpointScanner scanner = [digest](const meta::CheckpointContents&) {
    return core::Result<std::set<std::string>>(std::set<std::string>{digest});
  };
  const auto ops = journal_retention_ops(serving->meta, serving->blobs, local_checkpoint_identity(), scanner, pool);
  core::async::CancellationToken token;
  auto run = run_sync(journal_retention_run(ops, token));
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().message(), "checkpoint blob " + digest + " is missing");
  auto manifest = meta::read_checkpoint_manifest(serving->meta);
  ASSERT_TRUE(manifest.has_value());
  EXPECT_FALSE(manifest->has_value());
}

}  // namespace
}  // namespace didiz::app::serve
