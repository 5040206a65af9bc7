#pragma once
// The HTTP access every request to an OpenID provider goes through.
//
// Identity does not know the network engine: the layer that owns one (the
// serving driver) implements this interface over it, with its time limits,
// trust roots and no redirects, and each owner (a sign-in provider, the
// identity-token verifier) holds its own object carrying the hosts it trusts.
//
// A request may carry the client secret, an authorization code and a PKCE
// verifier in its body: OidcRequest therefore has no text or debug form, and
// no implementation may log its body.
//
// Thread-safety: implementations are shared read-only between tasks; send()
// may run for many requests at once.

#include <cstdint>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/http/body.hpp"
#include "core/http/headers.hpp"
#include "core/http/method.hpp"
#include "core/url/url.hpp"

namespace didiz::identity::oidc {

// A request prepared for send(). `preparation_failed` marks a request that
// could not be built; send() is never called for it.
struct OidcRequest {
  core::http::Method method = core::http::Method::get();
  std::string url;
  core::http::HeaderMap headers;
  std::string body;
  bool preparation_failed = false;
};

// The provider's answer: status, headers and a body still to be read.
struct OidcAnswer {
  std::uint16_t status = 0;
  core::http::HeaderMap headers;
  core::http::Body body;
};

// No answer arrived: connection, TLS, name resolution, the time limit, or a
// request the client could not send. Deliberately without detail.
struct OidcSendFailed {};

class OidcHttpClient {
 public:
  virtual ~OidcHttpClient() = default;

  // True when the outbound destination policy, with this object's trusted
  // endpoint hosts, accepts `url`. Sends nothing.
  virtual bool allows_destination(const core::url::Url& url) const = 0;

  // Sends `request` once (no retry, no redirect) and resolves to the answer
  // or to OidcSendFailed.
  virtual boost::asio::awaitable<std::expected<OidcAnswer, OidcSendFailed>> send(OidcRequest request) const = 0;
};

// A GET of `url` with no extra headers.
OidcRequest prepare_get(const core::url::Url& url);

}  // namespace didiz::identity::oidc
