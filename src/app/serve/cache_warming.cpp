#include "app/serve/cache_warming.hpp"
// g++ 12 reports Asio's coroutine frame allocator as mismatched; it is not.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace didiz::app::serve {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> warm_up(const upstream::UpstreamClient& client) {
  std::shared_ptr<const upstream::CredentialState> snapshot;
  if (client.credentials) {
    snapshot = client.credentials->current();
    if (client.credentials->is_due(*snapshot)) {
      auto refreshed = co_await client.credentials->refresh_credentials(snapshot->generation);
      if (!refreshed) co_return;  // the failure stays with the source; no probe
      snapshot = std::move(*refreshed);
    }
    if (snapshot->failure) co_return;
  }
  auto request = upstream::upstream_request_on(client, upstream::ClientChoice::kDefault, "HEAD", client.base_url);
  upstream::apply_upstream_auth_header(request, client, snapshot ? snapshot->credential.get() : nullptr);
  auto sent = co_await upstream::execute_upstream_request(client, std::move(request));
  client.health.mark(sent ? upstream::UpstreamHealthCell::kHealthy : upstream::UpstreamHealthCell::kUnhealthy);
}

}  // namespace

asio::awaitable<void> warm_up_upstream(upstream::UpstreamClient client, core::async::CancellationToken token) {
  using namespace asio::experimental::awaitable_operators;
  if (token.is_cancelled()) co_return;
  auto warming = warm_up(client);
  auto cancelled = token.cancelled();
  co_await (std::move(warming) || std::move(cancelled));
}

}  // namespace didiz::app::serve
