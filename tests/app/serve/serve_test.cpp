// The server run's own pieces: result folding, the administrator bootstrap,
// the banner, and a whole run serving a router until its token is cancelled.
// g++ 12 reports Asio's coroutine frame allocator as mismatched; it is not.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "run_sync.hpp"
#include "app/serve/admin_bootstrap.hpp"
#include "core/env/faulty_file_system.hpp"
#include "app/serve/banner.hpp"
#include "app/serve/results.hpp"
#include "app/serve/server_run.hpp"
#include "core/async/io_thread.hpp"

namespace didiz::app::serve {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

using test_support::run_sync;

asio::awaitable<void> run_into(std::promise<core::Status>* done, tcp::endpoint address,
                               core::async::CancellationToken token, const config::resolve::ResolvedConfig* config,
                               const EcosystemRegistry* registry, BuildServingSetup build) {
  auto status = co_await serve(address, std::move(token), *config, *registry, std::move(build), false);
  done->set_value(std::move(status));
}

core::Status fail(std::string outer, std::string cause) {
  return std::unexpected(core::Error(std::move(cause)).context(std::move(outer)));
}

// A process task that runs until its token is cancelled, noting its start.
ProcessTask token_task(std::string name, asio::io_context& io, std::function<void(std::string)> note) {
  ProcessTask t;
  t.resource = name;
  t.join_context = "join " + name;
  t.start = [&io, name, note](core::async::CancellationToken token) {
    auto body = [](core::async::CancellationToken tok) -> asio::awaitable<core::Status> {
      co_await tok.cancelled();
      co_return core::Status();
    };
    note("start " + name);
    return core::async::spawn(io.get_executor(), body(token));
  };
  return t;
}

TEST(CombineNamedResults, NoneOneOrSeveralFailures) {
  EXPECT_TRUE(combine_named_results({{"a", {}}, {"b", {}}}).has_value());
  auto one = combine_named_results({{"a", {}}, {"cache warming", fail("join cache warming task", "boom")}});
  ASSERT_FALSE(one.has_value());
  EXPECT_EQ(one.error().message(), "join cache warming task");  // unchanged, name not added
  auto two = combine_named_results(
      {{"cache warming", fail("join cache warming task", "boom")}, {"x", {}}, {"cache warming", fail("probe", "down")}});
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().message(), "cache warming: join cache warming task: boom; cache warming: probe: down");
  EXPECT_EQ(two.error().cause(), nullptr);
}

class BootstrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("serve-bootstrap-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  AdministratorStore store() {
    AdministratorStore s;
    s.has_administrator = [this]() -> asio::awaitable<core::Result<bool>> { co_return !users_.empty(); };
    s.create_administrator = [this](std::string user, std::string password) -> asio::awaitable<core::Status> {
      if (refuse_) co_return std::unexpected(core::Error("metadata store is read-only"));
      users_[user] = password;
      co_return core::Status();
    };
    return s;
  }
  std::filesystem::path dir_;
  std::map<std::string, std::string> users_;
  bool refuse_ = false;
};

TEST_F(BootstrapTest, FreshDirectoryCreatesAdminAndOwnerOnlyPasswordFileOnce) {
  auto first = run_sync(bootstrap_administrator(store(), dir_));
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ(**first, dir_ / "initial-admin-password");
  std::ifstream in(**first, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content.size(), 32u);
  EXPECT_EQ(content.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(users_.at("admin"), content);
  struct stat st {};
  ASSERT_EQ(::stat((**first).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second start creates nothing and leaves the file alone.
  auto second = run_sync(bootstrap_administrator(store(), dir_));
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());
}

TEST_F(BootstrapTest, LeftoverFileIsNotOverwrittenAndFailedCreationRemovesTheFile) {
  { std::ofstream(dir_ / "initial-admin-password") << "old"; }
  auto leftover = run_sync(bootstrap_administrator(store(), dir_));
  ASSERT_FALSE(leftover.has_value());
  EXPECT_EQ(leftover.error().message(), "write initial administrator password " + (dir_ / "initial-admin-password").string());
  EXPECT_TRUE(users_.empty());
  std::filesystem::remove(dir_ / "initial-admin-password");

  refuse_ = true;
  auto refused = run_sync(bootstrap_administrator(store(), dir_));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "create initial administrator admin");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "initial-admin-password"));
}

TEST_F(BootstrapTest, AFailedWriteOrSyncLeavesNoPasswordFile) {
  struct Case {
    const char* name;
    void (*arm)(core::env::FaultyFileSystem&);
  };
  const Case cases[] = {
      {"write", [](core::env::FaultyFileSystem& f) { f.fail_write(1, ENOSPC); }},
      {"sync", [](core::env::FaultyFileSystem& f) { f.fail_sync(1, EIO); }},
  };
  for (const auto& c : cases) {
    core::env::FaultyFileSystem faulty;
    c.arm(faulty);
    core::env::ScopedFileSystem scoped(faulty);
    auto failed = run_sync(bootstrap_administrator(store(), dir_));
    ASSERT_FALSE(failed.has_value()) << c.name;
    EXPECT_EQ(failed.error().message(), "write initial administrator password " + (dir_ / "initial-admin-password").string())
        << c.name;
    EXPECT_TRUE(users_.empty()) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "initial-admin-password")) << c.name;
  }
  // Nothing is left in the way of the next start.
  auto next = run_sync(bootstrap_administrator(store(), dir_));
  ASSERT_TRUE(next.has_value());
  EXPECT_TRUE(next->has_value());
}

TEST(Banner, StyleFromEnvironmentAndLines) {
  auto env = [](std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
  };
  EXPECT_EQ(banner_style(env({{"NO_COLOR", ""}, {"COLORTERM", "truecolor"}})).colour, "");
  EXPECT_EQ(banner_style(env({{"COLORTERM", "TrueColor"}})).colour, "\x1b[38;2;247;120;0m");
  EXPECT_EQ(banner_style(env({{"TERM", "xterm-256color"}})).colour, "\x1b[38;5;208m");
  EXPECT_EQ(banner_style(env({{"TERM", "xterm"}})).colour, "");
  EXPECT_TRUE(banner_style(env({{"LC_ALL", "C"}, {"LANG", "en_US.UTF-8"}})).unicode);
  EXPECT_FALSE(banner_style(env({})).unicode);

  const BannerStyle unicode{true, "", ""};
  const std::string text = render_banner(unicode, "127.0.0.1:4433", 0, "http", std::nullopt);
  EXPECT_NE(text.find("  → 0 indexes, listening on http://127.0.0.1:4433\n"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10);
  const std::string with_admin =
      render_banner(BannerStyle{}, "127.0.0.1:1", 1, "http", std::filesystem::path("d/initial-admin-password"));
  EXPECT_NE(with_admin.find("  -> 1 index, listening on http://127.0.0.1:1\n"), std::string::npos);
  EXPECT_NE(with_admin.find("  -> created administrator admin, password in d/initial-admin-password\n"),
            std::string::npos);
}

// A whole run: start-up maintenance in order, the router served, a token
// cancellation draining and joining the process tasks.
TEST(ServerRun, ServesUntilCancelledAndJoinsTasksInOrder) {
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&io] {
      core::async::IoThreadMark mark;
      io.run();
    });

  std::vector<std::string> steps;
  std::mutex mu;
  auto note = [&](std::string s) {
    std::lock_guard l(mu);
    steps.push_back(std::move(s));
  };
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = probe.local_endpoint().port();
  probe.close();

  config::resolve::ResolvedConfig config;
  config.data_dir = std::filesystem::temp_directory_path();
  BuildServingSetup build = [&](const config::resolve::ResolvedConfig&,
                                const EcosystemRegistry&) -> asio::awaitable<core::Result<ServingSetup>> {
    ServingSetup s;
    core::http::Router router;
    core::http::MethodRouter health;
    (void)health.get([](core::http::Request) -> asio::awaitable<core::http::Response> {
      co_return core::http::Response::text(200, "{\"status\":\"live\"}");
    });
    (void)router.route("/+health", std::move(health));
    s.router = std::make_shared<const core::http::Router>(std::move(router));
    s.close_interrupted_runs = [&]() -> asio::awaitable<core::Status> {
      note("close runs");
      co_return core::Status();
    };
    s.sweep_blob_stages = [&]() -> asio::awaitable<core::Result<std::uint64_t>> {
      note("sweep stages");
      co_return 0;
    };
    for (std::string name : {"local scheduler", "journal retention"}) s.process_tasks.push_back(token_task(name, io, note));
    // A task that started nothing (a delivery worker already running) is
    // neither stopped nor reported.
    ProcessTask idle;
    idle.resource = "webhook delivery";
    idle.start = [&](core::async::CancellationToken) -> std::optional<core::async::JoinHandle<core::Status>> {
      note("start webhook delivery");
      return std::nullopt;
    };
    idle.stop = [&] { note("stop webhook delivery"); };
    s.process_tasks.insert(s.process_tasks.begin(), std::move(idle));
    s.flush_usage = [&] { note("flush usage"); };
    co_return s;
  };
  EcosystemRegistry registry;
  core::async::CancellationToken token;
  std::promise<core::Status> done;
  auto run = run_into(&done, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), token, &config, &registry,
                      build);
  asio::co_spawn(io, std::move(run), asio::detached);
  auto finished = done.get_future();

  // Poll until the listener answers.
  std::string reply;
  for (int attempt = 0; attempt < 500 && reply.empty(); ++attempt) {
    asio::io_context cio;
    tcp::socket s(cio);
    boost::system::error_code ec;
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    asio::write(s, asio::buffer(std::string_view("GET /+health HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n")));
    asio::read(s, asio::dynamic_buffer(reply), ec);
  }
  EXPECT_NE(reply.find("\r\n\r\n{\"status\":\"live\"}"), std::string::npos) << reply;
  token.cancel();
  const core::Status result = finished.get();
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(steps, (std::vector<std::string>{"close runs", "sweep stages", "start webhook delivery",
                                             "start local scheduler", "start journal retention", "flush usage"}));
  guard.reset();
  io.stop();
  for (auto& t : threads) t.join();
}

TEST(ServerRun, AWatchedTaskEndingWhileServingStopsTheRunWithItsFailure) {
  asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = probe.local_endpoint().port();
  probe.close();
  std::vector<std::string> steps;
  config::resolve::ResolvedConfig config;
  config.data_dir = std::filesystem::temp_directory_path();
  core::async::CancellationToken own_stop;
  BuildServingSetup build = [&](const config::resolve::ResolvedConfig&,
                                const EcosystemRegistry&) -> asio::awaitable<core::Result<ServingSetup>> {
    ServingSetup s;
    s.router = std::make_shared<const core::http::Router>();
    ProcessTask delivery;
    delivery.resource = "webhook delivery";
    delivery.join_context = "webhook delivery task failed";
    delivery.start = [&](core::async::CancellationToken) {
      auto body = [](core::async::CancellationToken stop) -> asio::awaitable<core::Status> {
        co_await stop.cancelled();
        co_return fail("webhook delivery task failed", "task failed: boom");
      };
      steps.push_back("start");
      return core::async::spawn(io.get_executor(), body(own_stop));
    };
    delivery.stop = [&] {
      steps.push_back("stop");
      own_stop.cancel();
    };
    delivery.watch = []() -> asio::awaitable<core::Status> {
      co_return fail("webhook delivery task failed", "task failed: boom");
    };
    s.process_tasks.push_back(std::move(delivery));
    s.process_tasks.push_back(token_task("local scheduler", io, [&](std::string step) { steps.push_back(step); }));
    co_return s;
  };
  EcosystemRegistry registry;
  core::async::CancellationToken token;
  std::promise<core::Status> done;
  auto run = run_into(&done, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), token, &config, &registry,
                      build);
  asio::co_spawn(io, std::move(run), asio::detached);
  io.run();  // ends with the run: nothing outside it cancels the token
  const core::Status result = done.get_future().get();
  ASSERT_FALSE(result.has_value());
  // The one failure, unchanged: the watch's becomes the public server's, and
  // the stopped task reports the same text.
  EXPECT_EQ(result.error().message(),
            "public server: webhook delivery task failed: task failed: boom; process tasks: webhook delivery task "
            "failed: task failed: boom");
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_EQ(steps, (std::vector<std::string>{"start", "start local scheduler", "stop"}));
}

TEST(ServerRun, PortInUseIsThePublicServerError) {
  asio::io_context io;
  tcp::acceptor held(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = held.local_endpoint().port();
  config::resolve::ResolvedConfig config;
  BuildServingSetup build = [](const config::resolve::ResolvedConfig&,
                               const EcosystemRegistry&) -> asio::awaitable<core::Result<ServingSetup>> {
    ServingSetup s;
    s.writable = false;
    s.router = std::make_shared<const core::http::Router>();
    co_return s;
  };
  EcosystemRegistry registry;
  std::promise<core::Status> done;
  auto run = run_into(&done, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                      core::async::CancellationToken(), &config, &registry, build);
  asio::co_spawn(io, std::move(run), asio::detached);
  io.run();
  const core::Status result = done.get_future().get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "bind HTTP listener on 127.0.0.1:" + std::to_string(port));
}

}  // namespace
}  // namespace didiz::app::serve
