#pragma once
// The ACME protocol client (RFC 8555) with TLS-ALPN-01 validation (RFC 8737).
//
// One AcmeClient speaks to one authority's directory for one account key.
// Every request but the directory and nonce fetches is a POST with a
// flattened JWS signed by the account key (ES256): the protected header holds
// `alg`, `nonce`, `url` and then `jwk` (account creation) or `kid` (the
// account URL); reads are POST-as-GET (empty payload). Nonces come from each
// response's Replay-Nonce and, when none is at hand, from `newNonce`; a
// request the authority refuses with `badNonce` is signed again with the
// fresh nonce and resent, a bounded number of times.
//
// order() runs one issuance: account registration or look-up (agreeing to
// the terms of service, with the contact), a new order for every domain in
// order, for each pending authorization the TLS-ALPN-01 validation
// certificate published to `validations` while the challenge is answered and
// the authorization polled (honouring Retry-After), finalisation with a
// certificate request for a freshly generated key, and the download of the
// `application/pem-certificate-chain`. It answers the new key and chain.
//
// Requests go through the shared HTTP engine; the authority's certificate is
// checked against `trust` only (see web_roots.hpp), never the system store.
// Errors are core::Error of kind "acme" with a message that names what failed
// and, for the authority's refusals, its problem type and detail.
//
// Thread-safety: one coroutine at a time per client.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/acme/certificate_slots.hpp"
#include "app/acme/keys.hpp"
#include "core/error.hpp"
#include "net/http_engine.hpp"

namespace didiz::app::acme {

struct ClientConfig {
  std::string directory_url;
  std::vector<std::string> domains;  // in configured order
  std::string contact;               // "mailto:" + address
  std::shared_ptr<net::HttpEngine> engine;
  net::TlsSettings tls;              // the authority's trust
};

struct IssuedCertificate {
  std::string key_pem;
  std::string chain_pem;
};

// The longest wait between two polls, whatever Retry-After asks.
inline constexpr std::chrono::seconds kMaxPollInterval{60};
// Signing attempts of one request refused with badNonce.
inline constexpr int kNonceAttempts = 10;

class AcmeClient {
 public:
  AcmeClient(ClientConfig config, PrivateKey account_key, std::shared_ptr<ValidationCertificates> validations);

  boost::asio::awaitable<core::Result<IssuedCertificate>> order();

 private:
  struct Reply {
    int status = 0;
    std::string body;
    std::optional<std::string> location;
    std::optional<std::string> retry_after;
    std::optional<std::string> content_type;
  };

  boost::asio::awaitable<core::Status> load_directory();
  boost::asio::awaitable<core::Status> ensure_account();
  boost::asio::awaitable<core::Result<std::string>> fresh_nonce();
  boost::asio::awaitable<core::Result<Reply>> fetch(std::string method, std::string url, std::string body,
                                                   std::vector<net::Header> headers);
  // A signed POST; `payload` null is POST-as-GET. `use_jwk` signs with the
  // public key instead of the account URL.
  boost::asio::awaitable<core::Result<Reply>> post(const std::string& url, std::optional<std::string> payload,
                                                  bool use_jwk = false, std::string accept = {});
  boost::asio::awaitable<core::Status> authorize(const std::string& authorization_url);
  // Polls `url` until its status is neither `waiting` nor `also_waiting`
  // (when set); answers the last body.
  boost::asio::awaitable<core::Result<std::string>> poll(const std::string& url, std::string waiting,
                                                        std::string also_waiting = {});

  ClientConfig config_;
  PrivateKey account_key_;
  std::string jwk_;
  std::string thumbprint_;
  std::shared_ptr<ValidationCertificates> validations_;
  std::string new_nonce_url_, new_account_url_, new_order_url_;
  std::string kid_;
  std::optional<std::string> nonce_;
};

}  // namespace didiz::app::acme
