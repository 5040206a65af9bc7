#pragma once
// The server run of `didiz serve`: from a resolved configuration to a serving
// node and back to an orderly exit, with one combined result.
//
// serve() installs the SIGINT/SIGTERM watcher, builds the serving setup,
// performs the start-up maintenance of a writable node (interrupted job runs
// closed, abandoned multipart uploads and blob stages swept, the first
// administrator created when the availability mode is `none`), binds the
// public listener, prints the banner, logs "didiz listening", starts the
// process tasks in their order, serves until the shutdown token is cancelled
// (or a watched task ended: its failure cancels the token, so the listener
// drains as on a signal, and becomes the "public server" result) and then
// runs the ordered shutdown: the tasks with their own stop signal are stopped
// and joined first, then the token is cancelled and the others are joined in
// start order, each logged under its resource name; the usage
// counters are flushed, and the outcomes "public server" and "process
// tasks" are combined (see results.hpp).
//
// The serving setup is what the serving-state build hands the run: the one
// router, the number of indexes, the writable flag, the maintenance steps and
// the process tasks, each optional. The run itself knows nothing of the
// stores behind them.
//
// Thread-safety: run serve() once per process, on the server runtime.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ecosystem_registry.hpp"
#include "app/serve/admin_bootstrap.hpp"
#include "config/resolve/resolved_config.hpp"
#include "core/async/cancellation_token.hpp"
#include "core/async/join_handle.hpp"
#include "core/error.hpp"
#include "core/http/router.hpp"

namespace didiz::app::serve {

// A background task of a writable node. `start` spawns it with its own child
// of the tasks token, or answers none when it started nothing (nothing is
// then stopped or reported). `stop`, when set, is the task's own stop signal
// (webhook delivery does not watch the token): such a task is stopped and
// joined before the token is cancelled. `join_context` names a task that
// ended abnormally.
struct ProcessTask {
  std::string resource;  // "webhook delivery", "local scheduler", ...
  std::string join_context;
  std::function<std::optional<core::async::JoinHandle<core::Status>>(core::async::CancellationToken)> start;
  std::function<void()> stop;
  // Set for a task that must not end while the node serves (webhook
  // delivery): completes only when the task ended anyway, with the failure
  // that ends serving. Cancelled when serving ends otherwise.
  std::function<boost::asio::awaitable<core::Status>()> watch;
};

struct ServingSetup {
  std::shared_ptr<const core::http::Router> router;
  std::size_t index_count = 0;
  bool writable = true;
  std::function<boost::asio::awaitable<core::Status>()> close_interrupted_runs;
  std::function<boost::asio::awaitable<core::Status>()> sweep_multipart_uploads;  // S3 backend only
  std::function<boost::asio::awaitable<core::Result<std::uint64_t>>()> sweep_blob_stages;
  std::optional<AdministratorStore> administrators;
  std::vector<ProcessTask> process_tasks;  // in start order
  std::function<void()> flush_usage;       // before the store closes
};

using BuildServingSetup = std::function<boost::asio::awaitable<core::Result<ServingSetup>>(
    const config::resolve::ResolvedConfig&, const EcosystemRegistry&)>;

// "127.0.0.1:4433" / "[::1]:4433" back to an endpoint.
core::Result<boost::asio::ip::tcp::endpoint> parse_listen_address(std::string_view text);

boost::asio::awaitable<core::Status> serve(boost::asio::ip::tcp::endpoint address,
                                           core::async::CancellationToken token,
                                           const config::resolve::ResolvedConfig& config,
                                           const EcosystemRegistry& registry, BuildServingSetup build,
                                           bool install_signals);

}  // namespace didiz::app::serve
