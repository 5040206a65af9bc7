#include "app/serve/server_run.hpp"
// g++ 12 reports Asio's coroutine frame allocator as mismatched; it is not.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "app/acme/serve_acme.hpp"
#include "app/app_error.hpp"
#include "app/serve/banner.hpp"
#include "app/serve/results.hpp"
#include "app/serve/signals.hpp"
#include "http/server/listener.hpp"
#include "http/server/tls_config.hpp"
#include "core/try.hpp"
#include "log/log.hpp"

namespace didiz::app::serve {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
constexpr std::string_view kTarget = "didiz::process";

struct StartedTask {
  const ProcessTask* task;
  core::async::JoinHandle<core::Status> handle;
};

// Stops and joins the process tasks in start order and folds everything into
// the run's result.
asio::awaitable<core::Status> shutdown_process(core::Status public_server, std::vector<StartedTask> started,
                                               core::async::CancellationToken tasks_token,
                                               const std::function<void()>& flush_usage) {
  std::vector<NamedResult> tasks;
  auto join = [&tasks](StartedTask& s) -> asio::awaitable<void> {
    auto joined = co_await s.handle.join();
    core::Status outcome;
    if (!joined)
      outcome = std::unexpected(joined.error().to_error().context(s.task->join_context));
    else
      outcome = std::move(*joined);
    log_resource_shutdown(s.task->resource, outcome);
    tasks.emplace_back(s.task->resource, std::move(outcome));
  };
  // Tasks with their own stop signal (webhook delivery) are stopped and
  // joined first: they keep working while the listener drains. The token
  // then stops the others, joined in start order.
  for (auto& s : started) {
    if (!s.task->stop) continue;
    s.task->stop();
    co_await join(s);
  }
  tasks_token.cancel();
  for (auto& s : started)
    if (!s.task->stop) co_await join(s);
  if (flush_usage) flush_usage();
  std::vector<NamedResult> all;
  all.emplace_back("public server", std::move(public_server));
  all.emplace_back("process tasks", combine_named_results(std::move(tasks)));
  all.emplace_back("availability shutdown", core::Status());
  co_return combine_named_results(std::move(all));
}

// Records the watched task's failure (the first one wins) and stops serving.
asio::awaitable<void> watch_task(const ProcessTask* task, core::async::CancellationToken token,
                                 std::shared_ptr<std::optional<core::Status>> failure) {
  core::Status ended = co_await task->watch();
  if (ended) ended = std::unexpected(core::Error(task->resource + " ended while serving"));
  if (!*failure) *failure = std::move(ended);
  token.cancel();
}

asio::awaitable<core::Status> run_phases(tcp::endpoint address, core::async::CancellationToken token,
                                         const config::resolve::ResolvedConfig& config,
                                         const EcosystemRegistry& registry, BuildServingSetup build);

}  // namespace

core::Result<tcp::endpoint> parse_listen_address(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected(core::Error("listen address without a port"));
  std::string host(text.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (ec) return std::unexpected(core::Error(ec.message()).context("listen address " + std::string(text)));
  const auto port = std::stoul(std::string(text.substr(colon + 1)));
  return tcp::endpoint(address, static_cast<std::uint16_t>(port));
}

asio::awaitable<core::Status> serve(tcp::endpoint address, core::async::CancellationToken token,
                                    const config::resolve::ResolvedConfig& config, const EcosystemRegistry& registry,
                                    BuildServingSetup build, bool install_signals) {
  const auto executor = co_await asio::this_coro::executor;
  std::optional<core::async::JoinHandle<void>> watcher;
  if (install_signals) {
    auto signals = DIDIZ_CO_TRY(install_signal_watcher(executor));
    auto watch = watch_shutdown_signals(std::move(signals), token);
    watcher.emplace(core::async::spawn(executor, std::move(watch)));
  }
  core::Status outcome = co_await run_phases(address, token, config, registry, std::move(build));
  // The watcher stops with the run without cancelling the token.
  if (watcher) watcher->abort();
  co_return outcome;
}

namespace {

asio::awaitable<core::Status> run_phases(tcp::endpoint address, core::async::CancellationToken token,
                                         const config::resolve::ResolvedConfig& config,
                                         const EcosystemRegistry& registry, BuildServingSetup build) {
  const auto executor = co_await asio::this_coro::executor;
  // Modes and layers that are still to come refuse before anything is built.
  if (config.availability.mode != config::model::AvailabilityMode::kNone)
    co_return std::unexpected(not_built("serve", "the distributed availability layer"));

  auto built = co_await build(config, registry);
  ServingSetup setup = DIDIZ_CO_TRY(std::move(built));

  std::optional<std::filesystem::path> password_file;
  if (setup.writable) {
    if (setup.close_interrupted_runs) {
      auto closed = co_await setup.close_interrupted_runs();
      DIDIZ_CO_TRY_VOID(std::move(closed));
    }
    if (setup.sweep_multipart_uploads) {
      auto swept = co_await setup.sweep_multipart_uploads();
      DIDIZ_CO_TRY_VOID(std::move(swept));
    }
    if (setup.sweep_blob_stages) {
      auto result = co_await setup.sweep_blob_stages();
      const std::uint64_t swept = DIDIZ_CO_TRY(std::move(result));
      if (swept != 0) DIDIZ_INFO("didiz_storage::blob::storage", "swept abandoned blob stages", {"swept", swept});
    }
    if (setup.administrators) {
      auto created = co_await bootstrap_administrator(*setup.administrators, config.data_dir);
      password_file = DIDIZ_CO_TRY(std::move(created));
    }
  }

  core::async::CancellationToken tasks_token = token;
  const auto* files = std::get_if<config::resolve::CertificateFiles>(&config.tls);
  const auto* acme_settings = std::get_if<config::resolve::AcmeSetting>(&config.tls);
  const std::string_view label = acme_settings ? "ACME" : files ? "HTTPS" : "HTTP";
  const std::string_view scheme = acme_settings ? "https+acme" : files ? "https" : "http";
  auto acceptor = http::server::bind_listener(executor, address, label);
  if (!acceptor)
    co_return co_await shutdown_process(std::unexpected(std::move(acceptor.error())), {}, tasks_token,
                                        setup.flush_usage);
  std::shared_ptr<asio::ssl::context> tls;
  if (files) {
    // The socket closes with `acceptor` when the load fails.
    auto loaded = http::server::load_tls_config(files->cert, files->key, http::server::kAlpnProtocols);
    if (!loaded)
      co_return co_await shutdown_process(std::unexpected(std::move(loaded.error())), {}, tasks_token,
                                          setup.flush_usage);
    tls = std::move(*loaded);
  }

  const std::string addr = http::server::endpoint_text(acceptor->local_endpoint());
  // The ACME run logs "didiz listening" itself when it starts.
  std::optional<acme::ListenerRun> acme_run;
  if (acme_settings) {
    auto built = acme::serve_acme(std::move(*acceptor), *acme_settings, setup.router, setup.index_count, token);
    if (!built)
      co_return co_await shutdown_process(std::unexpected(std::move(built.error())), {}, tasks_token,
                                          setup.flush_usage);
    acme_run.emplace(std::move(*built));
  }
  print_startup_banner(addr, setup.index_count, scheme, password_file);
  if (acme_run) {
  } else if (files)
    DIDIZ_INFO(kTarget, "didiz listening", {"indexes", static_cast<std::uint64_t>(setup.index_count)},
               {"scheme", "https"});
  else
    DIDIZ_INFO(kTarget, "didiz listening", {"addr", addr},
               {"indexes", static_cast<std::uint64_t>(setup.index_count)}, {"scheme", "http"});

  std::vector<StartedTask> started;
  if (setup.writable)
    for (const auto& task : setup.process_tasks) {
      auto handle = task.start(tasks_token.child());
      if (handle) started.push_back({&task, std::move(*handle)});
    }

  // A watched task that ends while serving stops the node as a signal would;
  // its failure then stands for the listener's outcome.
  auto watch_failure = std::make_shared<std::optional<core::Status>>();
  std::vector<core::async::JoinHandle<void>> watchers;
  for (const auto& s : started)
    if (s.task->watch) watchers.push_back(core::async::spawn(executor, watch_task(s.task, token, watch_failure)));

  core::Status public_server;
  if (acme_run)
    public_server = co_await std::move(*acme_run);
  else if (tls)
    public_server = co_await http::server::serve_https(std::move(*acceptor), std::move(tls), setup.router, token,
                                                       http::server::ServeOptions{});
  else
    public_server = co_await http::server::serve_until_shutdown(std::move(*acceptor), setup.router, token,
                                                                http::server::ServeOptions{});
  for (auto& w : watchers) {
    w.abort();
    (void)co_await w.join();
  }
  if (*watch_failure) public_server = std::move(**watch_failure);
  co_return co_await shutdown_process(std::move(public_server), std::move(started), tasks_token, setup.flush_usage);
}

}  // namespace

}  // namespace didiz::app::serve
