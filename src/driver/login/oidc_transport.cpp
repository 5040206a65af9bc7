#include "driver/login/oidc_transport.hpp"

#include <boost/asio/this_coro.hpp>

#include "net/body_source.hpp"
#include "upstream/client.hpp"

namespace didiz::driver::login {
namespace {

namespace oidc = identity::oidc;

// The engine's body frames as the identity side reads them.
class ResponseFrames final : public core::http::FrameSource {
 public:
  explicit ResponseFrames(net::HttpResponse response) : response_(std::move(response)) {}
  boost::asio::awaitable<core::http::Frame> next() override {
    auto frame = co_await response_.next_frame();
    if (!frame) co_return core::Result<std::string>(std::unexpected(frame.error().to_error()));
    if (!*frame) co_return std::nullopt;
    co_return core::Result<std::string>(std::move(**frame));
  }
  core::http::SizeHint size_hint() const override {
    if (auto n = response_.content_length()) return core::http::SizeHint::exact(*n);
    return {};
  }

 private:
  net::HttpResponse response_;
};

}  // namespace

std::shared_ptr<net::HttpEngine> ProviderEngine::get(const boost::asio::any_io_executor& executor) {
  std::lock_guard lock(mutex_);
  if (!engine_) engine_ = net::HttpEngine::create(executor);
  return engine_;
}

bool OidcProviderTransport::allows_destination(const core::url::Url& url) const {
  return upstream::check_upstream_destination(*trusted_, url).has_value();
}

boost::asio::awaitable<std::expected<oidc::OidcAnswer, oidc::OidcSendFailed>> OidcProviderTransport::send(
    oidc::OidcRequest request) const {
  auto url = core::url::Url::parse(request.url);
  if (!url || request.preparation_failed) co_return std::unexpected(oidc::OidcSendFailed{});
  net::HttpRequest hr;
  hr.method = std::string(request.method.text());
  hr.url = url->href();
  for (const auto& field : request.headers.fields()) {
    const bool secret = field.first == "authorization";
    hr.headers.push_back(net::Header{field.first, field.second, secret});
  }
  if (!request.body.empty() || hr.method == "POST") hr.body = net::memory_body(std::move(request.body));
  hr.limits.deadline = net::Clock::now() + timeout_;
  auto roots = roots_;
  hr.options.tls.ssl_ctx_hook = [roots](void* ctx) { return roots == nullptr || roots->apply(ctx); };
  auto pinned = co_await upstream::pin_guarded_destination(trusted_, resolver_, *url, hr);
  if (!pinned) co_return std::unexpected(oidc::OidcSendFailed{});
  auto executor = co_await boost::asio::this_coro::executor;
  std::shared_ptr<net::HttpEngine> engine = engine_->get(executor);
  auto sent = co_await engine->send(std::move(hr));
  if (!sent) co_return std::unexpected(oidc::OidcSendFailed{});
  oidc::OidcAnswer answer;
  answer.status = static_cast<std::uint16_t>(sent->status());
  for (const auto& h : sent->headers()) answer.headers.append(h.name, h.value);
  answer.body = core::http::Body::from_source(std::make_unique<ResponseFrames>(std::move(*sent)));
  co_return answer;
}

}  // namespace didiz::driver::login
