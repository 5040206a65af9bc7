// `didiz serve`: logging, the listen address, the runtime (one io_context run
// by a thread per core, each marked as an I/O thread) and the server run
// driven to its end on it while the calling thread waits.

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
#include "app/serve/server_run.hpp"
#include "config/resolve/resolve.hpp"
#include "core/async/io_thread.hpp"
#include "log/init.hpp"

namespace didiz::app {
namespace {

namespace asio = boost::asio;

// The serving setup comes from the serving-state build; until that build is
// part of the program the run stops there with a clear refusal.
asio::awaitable<core::Result<serve::ServingSetup>> build_setup(const config::resolve::ResolvedConfig&,
                                                               const EcosystemRegistry&) {
  co_return std::unexpected(not_built("serve", "the serving-state build"));
}

}  // namespace

core::Status run_serve(cli::RuntimeArgs runtime, const EcosystemRegistry& registry) {
  auto resolved = DIDIZ_TRY(operator_commands::resolve_for_command(runtime, registry));
  if (auto s = log::require_log_file_path(resolved.config.log); !s) return s;
  // Kept until the command ends so that a file sink drains before exit.
  auto logging = DIDIZ_TRY(log::init_logging(resolved.config.log));
  const auto listen = DIDIZ_TRY(config::resolve::resolve_listen_address(resolved.config));
  const auto address = DIDIZ_TRY(serve::parse_listen_address(listen.text));

  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::promise<core::Status> result;
  auto outcome = result.get_future();
  auto run = [](asio::ip::tcp::endpoint address, const config::resolve::ResolvedConfig* config,
                const EcosystemRegistry* registry, std::promise<core::Status>* result) -> asio::awaitable<void> {
    core::Status status;
    try {
      status = co_await serve::serve(address, core::async::CancellationToken(), *config, *registry, build_setup, true);
    } catch (const std::exception& e) {
      status = std::unexpected(core::Error(std::string("server run failed: ") + e.what()));
    }
    result->set_value(std::move(status));
  };
  auto task = run(address, &resolved.config, &registry, &result);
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
  return status;
}

}  // namespace didiz::app
