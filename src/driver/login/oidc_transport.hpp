#pragma once
// The HTTP access of one OpenID provider (or of the identity-token verifier):
// the shared HTTP engine with no redirects, the provider's request time limit
// for each request (head and body), the sign-in trust roots, and every name
// resolved through the upstream destination guard with the provider's trusted
// hosts, so a provider on a private address is reached only when its host is
// the issuer's or listed in trusted_endpoint_hosts. Neither requests nor
// bodies are logged (the token request carries the client secret, the code
// and the PKCE verifier).
//
// The engine is shared by every provider of a build. A build given none makes
// it on the first send, on that send's executor (the server's I/O context):
// the serving-state build runs before any executor is in reach.
//
// Thread-safety: shared read-only; any number of sends at once.

#include <chrono>
#include <memory>
#include <mutex>

#include "identity/oidc/http_client.hpp"
#include "driver/login/trust_roots.hpp"
#include "net/http_engine.hpp"
#include "upstream/guard.hpp"

namespace didiz::driver::login {

// The engine given, or one made on the first executor asked with.
class ProviderEngine {
 public:
  explicit ProviderEngine(std::shared_ptr<net::HttpEngine> given = nullptr) : engine_(std::move(given)) {}
  std::shared_ptr<net::HttpEngine> get(const boost::asio::any_io_executor& executor);

 private:
  std::mutex mutex_;
  std::shared_ptr<net::HttpEngine> engine_;
};

class OidcProviderTransport final : public identity::oidc::OidcHttpClient {
 public:
  OidcProviderTransport(std::shared_ptr<net::HttpEngine> engine, std::shared_ptr<const upstream::TrustedHosts> trusted,
                        std::shared_ptr<upstream::Resolver> resolver, std::chrono::seconds request_timeout,
                        std::shared_ptr<const LoginTrustRoots> roots)
      : OidcProviderTransport(std::make_shared<ProviderEngine>(std::move(engine)), std::move(trusted),
                              std::move(resolver), request_timeout, std::move(roots)) {}
  OidcProviderTransport(std::shared_ptr<ProviderEngine> engine, std::shared_ptr<const upstream::TrustedHosts> trusted,
                        std::shared_ptr<upstream::Resolver> resolver, std::chrono::seconds request_timeout,
                        std::shared_ptr<const LoginTrustRoots> roots)
      : engine_(std::move(engine)),
        trusted_(std::move(trusted)),
        resolver_(std::move(resolver)),
        timeout_(request_timeout),
        roots_(std::move(roots)) {}

  bool allows_destination(const core::url::Url& url) const override;
  boost::asio::awaitable<std::expected<identity::oidc::OidcAnswer, identity::oidc::OidcSendFailed>> send(
      identity::oidc::OidcRequest request) const override;

  const upstream::TrustedHosts& trusted_hosts() const { return *trusted_; }
  std::chrono::seconds request_timeout() const { return timeout_; }

 private:
  std::shared_ptr<ProviderEngine> engine_;
  std::shared_ptr<const upstream::TrustedHosts> trusted_;
  std::shared_ptr<upstream::Resolver> resolver_;
  std::chrono::seconds timeout_;
  std::shared_ptr<const LoginTrustRoots> roots_;
};

}  // namespace didiz::driver::login
