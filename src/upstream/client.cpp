// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "upstream/client.hpp"

#include <system_error>

#include "core/env/file_system.hpp"
#include "core/text/base64.hpp"
#include "core/try.hpp"
#include "upstream/ranges.hpp"
#include "upstream/url_helpers.hpp"

namespace didiz::upstream {

namespace asio = boost::asio;

// ---- TLS material ----

std::string UpstreamTlsError::message() const {
  switch (kind_) {
    case Kind::kReadCaBundle: return "cannot read upstream CA bundle";
    case Kind::kReadClientCertificate: return "cannot read upstream client certificate";
    case Kind::kReadClientKey: return "cannot read upstream client private key";
    case Kind::kInvalidCaBundle: return "upstream CA bundle has invalid PEM certificates";
    case Kind::kEmptyCaBundle: return "upstream CA bundle contains no certificates";
    case Kind::kInvalidClientIdentity: return "upstream client certificate or private key has invalid PEM";
  }
  return {};
}

core::Error UpstreamTlsError::to_error() const {
  if (cause_) return core::Error(message(), *cause_, "upstream.tls");
  return core::Error(message(), "upstream.tls");
}

namespace {

// Far above any real CA bundle or key file; a larger file is refused, not read.
constexpr std::size_t kTlsFileLimit = 16 * 1024 * 1024;

std::expected<std::string, core::Error> read_file(const std::filesystem::path& path) {
  auto text = core::env::read_file(path, kTlsFileLimit);
  if (!text) {
    const auto& e = text.error();
    return std::unexpected(
        core::Error(e.is_custom() ? e.text() : std::error_code(e.code(), std::generic_category()).message()));
  }
  return std::move(*text);
}

}  // namespace

std::expected<UpstreamTlsMaterial, UpstreamTlsError> read_upstream_tls_material(
    const std::optional<std::filesystem::path>& ca_file,
    const std::optional<std::pair<std::filesystem::path, std::filesystem::path>>& identity_files) {
  using K = UpstreamTlsError::Kind;
  UpstreamTlsMaterial out;
  if (ca_file) {
    auto pem = read_file(*ca_file);
    if (!pem) return std::unexpected(UpstreamTlsError(K::kReadCaBundle, pem.error()));
    auto certs = net::TlsMaterial::parse_certificates(*pem);
    if (!certs) {
      return std::unexpected(UpstreamTlsError(certs.error() == net::PemError::kEmpty ? K::kEmptyCaBundle
                                                                                     : K::kInvalidCaBundle,
                                              core::Error("invalid PEM section")));
    }
    out.ca_certificates = std::move(*certs);
  }
  if (identity_files) {
    auto cert = read_file(identity_files->first);
    if (!cert) return std::unexpected(UpstreamTlsError(K::kReadClientCertificate, cert.error()));
    auto key = read_file(identity_files->second);
    if (!key) return std::unexpected(UpstreamTlsError(K::kReadClientKey, key.error()));
    auto id = net::TlsMaterial::parse_identity(*cert + "\n" + *key);
    if (!id) return std::unexpected(UpstreamTlsError(K::kInvalidClientIdentity, core::Error("invalid PEM identity")));
    out.identity = std::move(*id);
  }
  return out;
}

// ---- building ----

std::expected<UpstreamClient, UpstreamError> build_upstream_client(const UpstreamRuntime& runtime,
                                                                   std::string_view base_text,
                                                                   std::shared_ptr<CredentialManager> credentials,
                                                                   const UpstreamTlsMaterial& material,
                                                                   std::string_view identity_origin_text,
                                                                   const std::vector<std::string>& trusted_list) {
  auto base = core::url::Url::parse(base_text);
  if (!base) return std::unexpected(UpstreamError::url(base.error()));
  auto identity_origin = core::url::Url::parse(identity_origin_text);
  if (!identity_origin) return std::unexpected(UpstreamError::url(identity_origin.error()));
  bool identity_applies = same_url_origin(*base, *identity_origin);

  std::string path = base->path();
  if (path.empty() || path.back() != '/') {
    // Re-parse with the slash added so the URL keeps its canonical form.
    std::string href = base->href();
    std::size_t end = href.find_first_of("?#", href.find("//") == std::string::npos ? 0 : href.find("//") + 2);
    std::string fixed = end == std::string::npos ? href + "/" : href.substr(0, end) + "/" + href.substr(end);
    auto reparsed = core::url::Url::parse(fixed);
    if (!reparsed) return std::unexpected(UpstreamError::url(reparsed.error()));
    base = std::move(reparsed);
  }

  auto trusted = std::make_shared<TrustedHosts>();
  if (auto own = normalize_trusted_host(base->host_str())) trusted->insert(*own);
  for (const std::string& entry : trusted_list) {
    if (auto n = normalize_trusted_host(entry)) trusted->insert(*n);
  }

  bool with_identity = identity_applies && material.identity.has_value();
  auto roots_only = material.ca_certificates.empty() ? nullptr : net::TlsMaterial::from_der(material.ca_certificates, nullptr);
  std::shared_ptr<const net::TlsMaterial> with_id =
      with_identity ? net::TlsMaterial::from_der(material.ca_certificates, &*material.identity) : roots_only;

  net::EngineOptions eo;
  eo.user_agent = std::string(kUpstreamUserAgent);
  eo.max_idle_connections = 32;
  eo.idle_connection_lifetime = std::chrono::seconds(90);
  eo.tcp_keepalive = std::chrono::seconds(60);

  auto make = [&](net::HttpVersion version, bool follow, bool identity) {
    auto h = std::make_shared<HttpClientHandle>();
    h->engine = net::HttpEngine::create(runtime.executor, eo);
    h->version = version;
    h->follow_redirects = follow;
    h->refuse_cross_origin = follow && identity && with_identity;
    h->tls.min_version = net::TlsVersion::kTls13;
    h->tls.verify_peer = true;
    h->tls.material = identity ? with_id : roots_only;
    return std::shared_ptr<const HttpClientHandle>(std::move(h));
  };

  UpstreamClient c(std::move(*base));
  c.client = make(net::HttpVersion::kNegotiate, true, true);
  c.http1_client = make(net::HttpVersion::kHttp1Only, true, true);
  c.no_redirect_client = make(net::HttpVersion::kNegotiate, false, true);
  if (with_identity) {
    c.foreign_client = make(net::HttpVersion::kNegotiate, true, false);
    c.foreign_http1_client = make(net::HttpVersion::kHttp1Only, true, false);
    c.foreign_no_redirect_client = make(net::HttpVersion::kNegotiate, false, false);
  } else {
    c.foreign_client = c.client;
    c.foreign_http1_client = c.http1_client;
    c.foreign_no_redirect_client = c.no_redirect_client;
  }
  c.credentials = credentials ? std::move(credentials) : CredentialManager::fixed(std::nullopt);
  c.trusted_hosts = std::move(trusted);
  c.system_resolver = runtime.system_resolver;
  c.range_suppression = std::make_shared<RangeSuppression>();
  return c;
}

// ---- requests ----

UpstreamRequest upstream_request_on(const UpstreamClient& client, ClientChoice choice, std::string method,
                                    core::url::Url url) {
  bool same = same_url_origin(client.base_url, url);
  UpstreamRequest r(std::move(method), std::move(url));
  switch (choice) {
    case ClientChoice::kDefault: r.client = same ? client.client : client.foreign_client; break;
    case ClientChoice::kHttp1Only: r.client = same ? client.http1_client : client.foreign_http1_client; break;
    case ClientChoice::kNoRedirect: r.client = same ? client.no_redirect_client : client.foreign_no_redirect_client; break;
  }
  return r;
}

std::expected<UpstreamRequest, UpstreamError> upstream_request_for_url(const UpstreamClient& client,
                                                                       std::string method, std::string_view text) {
  auto url = core::url::Url::parse(text);
  if (!url) return std::unexpected(UpstreamError::url(url.error()));
  DIDIZ_TRY_VOID(check_upstream_destination(*client.trusted_hosts, *url));
  return upstream_request_on(client, ClientChoice::kDefault, std::move(method), std::move(*url));
}

std::string authorization_value(const UpstreamCredential& credential) {
  if (const auto* b = std::get_if<BearerCredential>(&credential)) return "Bearer " + b->token;
  const auto& basic = std::get<BasicCredential>(credential);
  return "Basic " + core::text::base64_standard_encode(basic.username + ":" + basic.password);
}

void apply_upstream_auth_header(UpstreamRequest& request, const UpstreamClient& client,
                                const UpstreamCredential* credential) {
  if (credential == nullptr) return;
  if (!same_url_origin(request.url, client.base_url)) return;
  if (const auto* b = std::get_if<BearerCredential>(credential)) {
    for (unsigned char c : b->token) {
      if ((c < 0x20 && c != '\t') || c == 0x7F) {
        request.build_error = "failed to build the request: invalid Authorization header value";
        return;
      }
    }
  }
  request.credential = std::make_shared<const UpstreamCredential>(*credential);
}

namespace {

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The socket filter of one transfer: only the admitted addresses.
net::SocketFilter admitted_filter(std::vector<IpAddress> admitted) {
  return [admitted = std::move(admitted)](const sockaddr* sa, socklen_t) -> std::optional<core::Error> {
    auto ip = IpAddress::from_sockaddr(sa);
    if (ip && std::find(admitted.begin(), admitted.end(), *ip) != admitted.end()) return std::nullopt;
    return UpstreamError::blocked_destination((ip ? ip->to_string() : std::string("address")) +
                                              " was not admitted for this request")
        .to_error();
  };
}

HttpFailure resolve_failure(const core::url::Url& url, core::Error cause) {
  return HttpFailure::transport(
      net::NetError(net::NetErrorKind::kConnect, "error trying to connect: dns error: " + cause.message())
          .with_cause(std::move(cause))
          .with_url(url.href()));
}

// The addresses this hop may use, or the failure that ends it.
asio::awaitable<std::expected<std::vector<IpAddress>, HttpFailure>> admit(std::shared_ptr<const TrustedHosts> trusted,
                                                                          std::shared_ptr<Resolver> system_resolver,
                                                                          const core::url::Url& url) {
  const auto& host = url.host();
  if (!host || host->kind() == core::url::Host::Kind::kEmpty || host->kind() == core::url::Host::Kind::kOpaque) {
    co_return std::unexpected(HttpFailure::build("failed to build the request: URL has no host", url.href()));
  }
  if (host->kind() != core::url::Host::Kind::kDomain) {
    // A literal never reaches the resolver: it is admitted when the
    // destination check admits it, and refused at connect time otherwise.
    std::string text(url.host_str());
    if (text.size() > 1 && text.front() == '[') text = text.substr(1, text.size() - 2);
    auto ip = IpAddress::parse(text);
    std::vector<IpAddress> out;
    if (ip && check_upstream_destination(*trusted, url)) out.push_back(*ip);
    co_return out;
  }
  GuardedResolver resolver(std::move(trusted), std::move(system_resolver));
  auto r = co_await resolver.resolve(std::string(url.host_str()));
  if (r) co_return std::move(*r);
  if (auto* blocked = std::get_if<UpstreamError>(&r.error())) {
    co_return std::unexpected(resolve_failure(url, blocked->to_error()));
  }
  co_return std::unexpected(resolve_failure(url, std::get<core::Error>(r.error())));
}

// Hands exactly the admitted addresses to libcurl for this transfer.
void pin_admitted(const core::url::Url& url, std::vector<IpAddress> admitted, net::HttpRequest& hr) {
  if (url.host()->kind() == core::url::Host::Kind::kDomain && !admitted.empty()) {
    std::string entry = std::string(url.host_str()) + ":" + std::to_string(url.port_or_known_default().value_or(0)) + ":";
    for (std::size_t i = 0; i < admitted.size(); ++i) {
      const IpAddress& a = admitted[i];
      entry += (i ? "," : "") + (a.v6 ? "[" + a.to_string() + "]" : a.to_string());
    }
    hr.options.resolve.push_back(std::move(entry));
  }
  hr.options.socket_filter = admitted_filter(std::move(admitted));
}

}  // namespace

asio::awaitable<std::expected<void, HttpFailure>> pin_guarded_destination(std::shared_ptr<const TrustedHosts> trusted,
                                                                         std::shared_ptr<Resolver> resolver,
                                                                         const core::url::Url& url,
                                                                         net::HttpRequest& request) {
  auto admitted_outcome = co_await admit(std::move(trusted), std::move(resolver), url);
  auto admitted = DIDIZ_CO_TRY(std::move(admitted_outcome));
  pin_admitted(url, std::move(admitted), request);
  co_return std::expected<void, HttpFailure>();
}

asio::awaitable<std::expected<UpstreamResponse, HttpFailure>> execute_upstream_request(const UpstreamClient& client,
                                                                                       UpstreamRequest request) {
  if (request.build_error) co_return std::unexpected(HttpFailure::build(*request.build_error, request.url.href()));
  const HttpClientHandle& handle = *request.client;
  core::url::Url url = request.url;
  int visited = 1;
  for (;;) {
    auto admitted_outcome = co_await admit(client.trusted_hosts, client.system_resolver, url);
    auto admitted = DIDIZ_CO_TRY(std::move(admitted_outcome));

    net::HttpRequest hr;
    hr.method = request.method;
    hr.url = url.href();
    hr.headers = request.headers;
    if (request.credential && same_url_origin(url, client.base_url)) {
      hr.headers.push_back(net::Header{"Authorization", authorization_value(*request.credential), true});
    }
    hr.limits.connect = std::chrono::seconds(10);
    hr.limits.idle = std::chrono::seconds(30);
    hr.limits.deadline = request.deadline;
    hr.options.version = handle.version;
    hr.options.tls = handle.tls;
    pin_admitted(url, std::move(admitted), hr);

    auto sent = co_await handle.engine->send(std::move(hr));
    if (!sent) co_return std::unexpected(HttpFailure::transport(std::move(sent.error())));
    int status = sent->status();
    auto location = sent->header("location");
    if (!handle.follow_redirects || !is_redirect(status) || !location) {
      co_return UpstreamResponse{std::move(*sent), url.href()};
    }
    auto next = url.join(*location);
    if (!next) co_return UpstreamResponse{std::move(*sent), url.href()};
    if (visited > 10) co_return std::unexpected(HttpFailure::redirect("too many redirects", next->href()));
    if (handle.refuse_cross_origin && !same_url_origin(*next, client.base_url)) {
      co_return std::unexpected(
          HttpFailure::redirect("upstream client identity cannot follow a cross-origin redirect", next->href()));
    }
    if (auto ok = check_upstream_destination(*client.trusted_hosts, *next); !ok) {
      co_return std::unexpected(HttpFailure::redirect(ok.error().display(), next->href(), ok.error().to_error()));
    }
    // Drain a short redirect body so the connection can be reused.
    (void)co_await sent->collect(64 * 1024);
    if (status == 303 && request.method != "HEAD") request.method = "GET";
    url = std::move(*next);
    ++visited;
  }
}

}  // namespace didiz::upstream
