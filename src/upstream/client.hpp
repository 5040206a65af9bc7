#pragma once
// The upstream client: the HTTP clients, base URL, credentials, trusted
// hosts and range-suppression table of one upstream URL, built once at
// start-up and shared by every request.
//
// Six client handles are built from fixed settings (User-Agent
// "didiz/2026.1010.0", connect 10 s, read 30 s, no total timeout, TLS 1.3
// minimum, trust = system store + `ca_file`): `client` (HTTP/2 by ALPN, our
// redirect rule), `http1_client` (HTTP/1.1 only), `no_redirect_client`, and
// their `foreign_` twins without the client identity, used for URLs of
// another origin than `base_url`. Each handle is its own connection pool
// (its own engine), so the identity is only ever presented on its own
// connections.
//
// Redirects are ours: at most 10 are followed; each hop is decided afresh:
// an identity-bearing client refuses to leave the base origin, the hop's URL
// passes check_upstream_destination, its host is resolved through the
// GuardedResolver, and the credential is attached only when the hop has the
// base URL's origin. Name resolution is always ours: the admitted addresses
// are handed to libcurl for the transfer and any other address is refused
// when a socket is opened, IP literals included.
//
// Thread-safety: UpstreamClient is immutable apart from its shared
// credential manager, range-suppression table and health cell, which lock or
// swap atomically; copies share everything but base_url.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/url/url.hpp"
#include "net/http_engine.hpp"
#include "upstream/credential.hpp"
#include "upstream/error.hpp"
#include "upstream/guard.hpp"

namespace didiz::upstream {

inline constexpr std::string_view kUpstreamUserAgent = "didiz/2026.1010.0";

// ---- TLS material ----

struct UpstreamTlsMaterial {
  std::vector<std::string> ca_certificates;                  // DER, file order
  std::optional<net::TlsMaterial::IdentityDer> identity;     // chain + key
};

class UpstreamTlsError {
 public:
  enum class Kind : std::uint8_t {
    kReadCaBundle,
    kReadClientCertificate,
    kReadClientKey,
    kInvalidCaBundle,
    kEmptyCaBundle,
    kInvalidClientIdentity,
  };
  UpstreamTlsError(Kind kind, std::optional<core::Error> cause = {}) : kind_(kind), cause_(std::move(cause)) {}
  Kind kind() const { return kind_; }
  std::string message() const;
  core::Error to_error() const;

 private:
  Kind kind_;
  std::optional<core::Error> cause_;
};

inline core::Error didiz_convert_error(UpstreamTlsError&& e, std::type_identity<core::Error>) { return e.to_error(); }

// Reads the CA bundle and the identity (certificate path, key path); either
// may be absent. The caller wraps a failure with "load upstream TLS material
// for index {}".
std::expected<UpstreamTlsMaterial, UpstreamTlsError> read_upstream_tls_material(
    const std::optional<std::filesystem::path>& ca_file,
    const std::optional<std::pair<std::filesystem::path, std::filesystem::path>>& identity_files);

// ---- client ----

class RangeSuppression;

// One of the six handles: its engine (connection pool) and fixed choices.
struct HttpClientHandle {
  std::shared_ptr<net::HttpEngine> engine;
  net::HttpVersion version = net::HttpVersion::kNegotiate;
  bool follow_redirects = true;
  bool refuse_cross_origin = false;  // identity present and it applies
  net::TlsSettings tls;
};

// What the clients run on.
struct UpstreamRuntime {
  boost::asio::any_io_executor executor;
  std::shared_ptr<Resolver> system_resolver;  // normally a SystemResolver
};

struct UpstreamClient {
  explicit UpstreamClient(core::url::Url base) : base_url(std::move(base)) {}
  core::url::Url base_url;  // its path ends with "/"
  std::shared_ptr<const HttpClientHandle> client;
  std::shared_ptr<const HttpClientHandle> http1_client;
  std::shared_ptr<const HttpClientHandle> no_redirect_client;
  std::shared_ptr<const HttpClientHandle> foreign_client;
  std::shared_ptr<const HttpClientHandle> foreign_http1_client;
  std::shared_ptr<const HttpClientHandle> foreign_no_redirect_client;
  std::shared_ptr<CredentialManager> credentials;
  std::shared_ptr<const TrustedHosts> trusted_hosts;
  std::shared_ptr<Resolver> system_resolver;
  std::shared_ptr<RangeSuppression> range_suppression;
  UpstreamHealthCell health;
};

// Builds the clients of one upstream URL. `identity_origin_url` is the
// upstream's configured `url`: the identity is presented only when it has
// the origin of `base_url`. Failures: Url (a URL does not parse).
std::expected<UpstreamClient, UpstreamError> build_upstream_client(const UpstreamRuntime& runtime,
                                                                   std::string_view base_url,
                                                                   std::shared_ptr<CredentialManager> credentials,
                                                                   const UpstreamTlsMaterial& material,
                                                                   std::string_view identity_origin_url,
                                                                   const std::vector<std::string>& trusted_hosts);

// ---- requests ----

enum class ClientChoice : std::uint8_t { kDefault, kHttp1Only, kNoRedirect };

// One request on one of the client's handles. The credential is attached
// per hop, only for the base URL's origin.
struct UpstreamRequest {
  UpstreamRequest(std::string m, core::url::Url u) : method(std::move(m)), url(std::move(u)) {}
  std::string method = "GET";
  core::url::Url url;
  std::shared_ptr<const HttpClientHandle> client;
  std::vector<net::Header> headers;
  std::shared_ptr<const UpstreamCredential> credential;  // set by apply_upstream_auth_header
  std::optional<std::string> build_error;                // fails when sent; nothing reaches the network
  std::optional<net::Clock::time_point> deadline;        // this attempt's end
};

// A request for `url` on the handle of `choice`, identity-free when `url`
// has another origin than base_url. No destination check, no credential.
UpstreamRequest upstream_request_on(const UpstreamClient& client, ClientChoice choice, std::string method,
                                    core::url::Url url);

// As above for an absolute URL text, after check_upstream_destination.
std::expected<UpstreamRequest, UpstreamError> upstream_request_for_url(const UpstreamClient& client,
                                                                       std::string method, std::string_view url);

// Attaches `credential` for the base URL's origin only (Authorization,
// marked sensitive, built per hop). A Bearer token with a control character
// turns the request into one that fails when sent.
void apply_upstream_auth_header(UpstreamRequest& request, const UpstreamClient& client,
                                const UpstreamCredential* credential);

// The Authorization value of a credential ("Basic ...", "Bearer ...").
std::string authorization_value(const UpstreamCredential& credential);

// A response whose head has arrived, with the URL it answers after redirects.
struct UpstreamResponse {
  net::HttpResponse body;
  std::string url;
  int status() const { return body.status(); }
  std::optional<std::string_view> header(std::string_view name) const { return body.header(name); }
};

// One exchange: sends `request`, following redirects under the rule above
// when the handle follows them. Fails with the HTTP client's error.
boost::asio::awaitable<std::expected<UpstreamResponse, HttpFailure>> execute_upstream_request(
    const UpstreamClient& client, UpstreamRequest request);

// Admits the destination of `url` through the guard (`trusted` hosts, names
// resolved with `resolver`) and pins the admitted addresses on `request`:
// libcurl resolves nothing itself and every other address, literals included,
// is refused when a socket is opened. For clients outside the upstream client
// (identity providers) that must meet the same guard. Fails like a refused
// connection; `request` must outlive the call.
boost::asio::awaitable<std::expected<void, HttpFailure>> pin_guarded_destination(
    std::shared_ptr<const TrustedHosts> trusted, std::shared_ptr<Resolver> resolver, const core::url::Url& url,
    net::HttpRequest& request);

}  // namespace didiz::upstream
