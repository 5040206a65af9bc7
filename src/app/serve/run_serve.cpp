// `didiz serve`: logging, the listen address, the runtime (one io_context run
// by a thread per core, each marked as an I/O thread) and the server run
// driven to its end on it while the calling thread waits.
// g++ 12 reports Asio's coroutine frame allocator as mismatched; it is not.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <future>
#include <thread>
#include <vector>

#include "app/app_error.hpp"
#include "app/operator/config_layer.hpp"
#include "app/runners.hpp"
#include "app/serve/process_tasks.hpp"
#include "app/serve/server_run.hpp"
#include "app/serving_state_build.hpp"
#include "app/cli/cli.hpp"
#include "core/async/blocking_pool.hpp"
#include "storage/meta/async_store.hpp"
#include "storage/meta/records/bootstrap.hpp"
#include "config/resolve/resolve.hpp"
#include "core/async/io_thread.hpp"
#include "log/init.hpp"

namespace didiz::app {
namespace {

namespace asio = boost::asio;

// The serving setup over the serving-state build. The build runs on the
// blocking pool (its store writes must not run on an I/O thread); the state it
// answers is kept alive by the setup's hooks for the whole run.
// The process tasks run on `executor` (the runtime's, not the run's strand).
serve::BuildServingSetup serving_setup_builder(std::shared_ptr<core::async::BlockingPool> pool,
                                               asio::any_io_executor executor) {
  return [pool, executor](const config::resolve::ResolvedConfig& config,
                          const EcosystemRegistry& registry) -> asio::awaitable<core::Result<serve::ServingSetup>> {
    auto build = [&config, &registry, pool, executor]() {
      return build_serving_state(config, registry, pool, {}, executor);
    };
    auto handle = pool->spawn(std::move(build));
    auto joined = co_await handle.join();
    if (!joined) co_return core::fail("the serving-state build did not finish: " + joined.error().message, "app.runtime");
    if (!*joined) co_return std::unexpected(std::move(*joined).error());
    auto serving = std::make_shared<ServingState>(std::move(**joined));

    serve::ServingSetup setup;
    setup.router = build_serving_router(*serving, router_services(*serving, config, std::string(cli::kVersion))).router;
    setup.index_count = config.indexes.size();
    setup.writable = !serving->read_only;
    setup.close_interrupted_runs = [serving]() -> asio::awaitable<core::Status> {
      auto closed = co_await serve::close_interrupted_job_runs(*serving);
      if (!closed) co_return std::unexpected(std::move(closed).error());
      co_return core::Status{};
    };
    setup.process_tasks = serve::node_process_tasks(serving, config, executor);
    setup.sweep_blob_stages = [serving]() -> asio::awaitable<core::Result<std::uint64_t>> {
      auto swept = co_await serving->blobs.sweep_abandoned_stages();
      if (!swept) co_return std::unexpected(swept.error().to_error());
      co_return *swept;
    };
    setup.sweep_multipart_uploads = [serving]() -> asio::awaitable<core::Status> {
      auto swept = co_await serving->blobs.sweep_abandoned_multipart_uploads();
      if (!swept) co_return std::unexpected(swept.error().to_error());
      co_return core::Status{};
    };
    serve::AdministratorStore administrators;
    administrators.has_administrator = [serving, pool]() -> asio::awaitable<core::Result<bool>> {
      storage::meta::AsyncMetaStore store(serving->meta, *pool);
      auto read = [](const storage::meta::MetaStore& meta) { return storage::meta::has_administrator(meta); };
      auto answer = co_await store.read(std::move(read));
      if (!answer) co_return std::unexpected(std::move(answer).error());
      if (!*answer) co_return std::unexpected(answer->error().to_error());
      co_return **answer;
    };
    administrators.create_administrator = [serving](std::string user,
                                                    std::string password) -> asio::awaitable<core::Status> {
      auto created = co_await serving->local_auth->bootstrap_administrator(std::move(user), std::move(password));
      if (!created) co_return std::unexpected(created.error().to_error());
      co_return core::Status{};
    };
    setup.administrators = std::move(administrators);
    // The flush writes the final checkpoint, which must not run on an I/O
    // thread; the run calls this hook from one at the very end of shutdown.
    setup.flush_usage = [serving]() {
      if (!serving->usage) return;
      std::thread flusher([&serving] { serving->usage->flush(); });
      flusher.join();
    };
    co_return setup;
  };
}

}  // namespace

core::Status run_serve(cli::RuntimeArgs runtime, const EcosystemRegistry& registry) {
  auto resolved = DIDIZ_TRY(operator_commands::resolve_for_command(runtime, registry));
  if (auto s = log::require_log_file_path(resolved.config.log); !s) return s;
  // Kept until the command ends so that a file sink drains before exit.
  auto logging = DIDIZ_TRY(log::init_logging(resolved.config.log));
  const auto listen = DIDIZ_TRY(config::resolve::resolve_listen_address(resolved.config));
  const auto address = DIDIZ_TRY(serve::parse_listen_address(listen.text));

  // Blocking work of the whole run: the state build, store transactions,
  // blob staging and password derivations.
  auto pool = std::make_shared<core::async::BlockingPool>(
      core::async::BlockingPool::Options{.threads = 64, .thread_name = "didiz-blocking"});
  asio::io_context io;
  const serve::BuildServingSetup build_setup = serving_setup_builder(pool, io.get_executor());
  auto guard = asio::make_work_guard(io);
  std::promise<core::Status> result;
  auto outcome = result.get_future();
  auto run = [](asio::ip::tcp::endpoint address, const config::resolve::ResolvedConfig* config,
                const EcosystemRegistry* registry, const serve::BuildServingSetup* build_setup,
                std::promise<core::Status>* result) -> asio::awaitable<void> {
    core::Status status;
    try {
      status = co_await serve::serve(address, core::async::CancellationToken(), *config, *registry, *build_setup, true);
    } catch (const std::exception& e) {
      status = std::unexpected(core::Error(std::string("server run failed: ") + e.what()));
    }
    result->set_value(std::move(status));
  };
  auto task = run(address, &resolved.config, &registry, &build_setup, &result);
  asio::co_spawn(asio::make_strand(io), std::move(task), asio::detached);

  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < threads; ++i)
    workers.emplace_back([&io] {
      core::async::IoThreadMark mark;
      io.run();
    });
  core::Status status = outcome.get();
  guard.reset();
  io.stop();
  for (auto& w : workers) w.join();
  pool->shutdown();
  return status;
}

}  // namespace didiz::app
