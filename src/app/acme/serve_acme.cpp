#include "app/acme/serve_acme.hpp"
// g++ 12 reports Asio's coroutine frame allocator as mismatched; it is not.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>

#include "app/acme/state.hpp"
#include "app/acme/tls_acceptor.hpp"
#include "app/serve/results.hpp"
#include "core/async/join_handle.hpp"
#include "core/quote.hpp"
#include "core/try.hpp"
#include "http/server/listener.hpp"
#include "log/log.hpp"
#include "net/http_engine.hpp"

namespace didiz::app::acme {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
constexpr std::string_view kTarget = "didiz::process";

// Marks the end of `run` (however it ends) and wakes the listener run.
class EndSignal {
 public:
  EndSignal(std::shared_ptr<std::atomic<bool>> done, core::async::CancellationToken wake)
      : done_(std::move(done)), wake_(std::move(wake)) {}
  ~EndSignal() {
    done_->store(true);
    wake_.cancel();
  }
  EndSignal(const EndSignal&) = delete;
  EndSignal& operator=(const EndSignal&) = delete;

 private:
  std::shared_ptr<std::atomic<bool>> done_;
  core::async::CancellationToken wake_;
};

asio::awaitable<core::Status> signalling(StoppableRun run, core::async::CancellationToken stop,
                                         std::shared_ptr<std::atomic<bool>> done, core::async::CancellationToken wake) {
  const EndSignal signal(std::move(done), std::move(wake));
  co_return co_await run(std::move(stop));
}

asio::awaitable<core::Status> joined(core::async::JoinHandle<core::Status>& handle, std::string_view context) {
  auto outcome = co_await handle.join();
  if (!outcome) co_return std::unexpected(outcome.error().to_error().context(std::string(context)));
  co_return std::move(*outcome);
}

asio::awaitable<core::Status> acme_run(tcp::acceptor acceptor, std::shared_ptr<asio::ssl::context> context,
                                       std::shared_ptr<AcmeState> state,
                                       std::shared_ptr<const core::http::Router> router, std::size_t index_count,
                                       core::async::CancellationToken shutdown, std::vector<std::string> domains) {
  auto listener = std::make_shared<tcp::acceptor>(std::move(acceptor));
  StoppableRun serve = [listener, context, router](core::async::CancellationToken stop) {
    return http::server::serve_https(std::move(*listener), context, router, std::move(stop),
                                     http::server::ServeOptions{});
  };
  StoppableRun task = [state](core::async::CancellationToken stop) { return run_acme_events(state, std::move(stop)); };
  auto started = [index_count, domains] {
    DIDIZ_INFO(kTarget, "didiz listening", {"indexes", static_cast<std::uint64_t>(index_count)},
               {"domains", debug_list(domains)}, {"scheme", "https+acme"});
  };
  co_return co_await run_listener_with_task(std::move(shutdown), std::move(serve), std::move(task),
                                            std::move(started));
}

}  // namespace

std::string debug_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += ", ";
    out += core::debug_quote(names[i]);
  }
  out += "]";
  return out;
}

asio::awaitable<core::Status> run_listener_with_task(core::async::CancellationToken shutdown, StoppableRun serve,
                                                     StoppableRun task, std::function<void()> started) {
  const auto executor = co_await asio::this_coro::executor;
  // Woken by the shutdown token (its parent) or by either run's end.
  const core::async::CancellationToken wake = shutdown.child();
  const core::async::CancellationToken task_token;  // not derived from the shutdown token
  const core::async::CancellationToken serve_token;
  auto task_done = std::make_shared<std::atomic<bool>>(false);
  auto serve_done = std::make_shared<std::atomic<bool>>(false);

  // Announced first, so that "didiz listening" precedes the task's first event.
  if (started) started();
  auto task_run = signalling(std::move(task), task_token, task_done, wake);
  auto task_handle = core::async::spawn(asio::make_strand(executor), std::move(task_run));
  auto serve_run = signalling(std::move(serve), serve_token, serve_done, wake);
  auto serve_handle = core::async::spawn(asio::make_strand(executor), std::move(serve_run));

  co_await wake.cancelled();
  std::optional<core::Status> task_result;
  core::Status listener_result;
  if (shutdown.is_cancelled()) {
    serve_token.cancel();
    listener_result = co_await joined(serve_handle, "join ACME listener");
  } else if (task_done->load()) {
    task_result = co_await joined(task_handle, "join ACME task");
    serve_token.cancel();
    listener_result = co_await joined(serve_handle, "join ACME listener");
  } else {
    listener_result = co_await joined(serve_handle, "join ACME listener");
  }
  task_token.cancel();
  if (!task_result) task_result = co_await joined(task_handle, "join ACME task");

  std::vector<serve::NamedResult> results;
  results.emplace_back("ACME listener", std::move(listener_result));
  results.emplace_back("ACME task", std::move(*task_result));
  co_return serve::combine_named_results(std::move(results));
}

core::Result<ListenerRun> serve_acme(tcp::acceptor acceptor, const config::resolve::AcmeSetting& settings,
                                     std::shared_ptr<const core::http::Router> router, std::size_t index_count,
                                     core::async::CancellationToken shutdown, const EnvLookup& env) {
  auto authority = DIDIZ_TRY(choose_authority(settings.staging, env));
  auto tls = DIDIZ_TRY(authority_tls(authority));
  AcmeConfig config;
  config.domains = settings.domains;
  config.contact = "mailto:" + settings.contact;
  config.cache_dir = settings.cache_dir;
  config.authority = std::move(authority);
  config.tls = std::move(tls);
  config.engine = net::HttpEngine::create(acceptor.get_executor());
  auto state = std::make_shared<AcmeState>(std::move(config));
  auto context = DIDIZ_TRY(acme_tls_context(state->deployed(), state->validations()));
  return acme_run(std::move(acceptor), std::move(context), std::move(state), std::move(router), index_count,
                  std::move(shutdown), settings.domains);
}

}  // namespace didiz::app::acme
