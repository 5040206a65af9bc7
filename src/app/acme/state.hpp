#pragma once
// The ACME state: the certificate life cycle of the ACME listener as a stream
// of events, and the task that logs them.
//
// next() does the work and answers one item at a time, an event or an error.
// At the first call the state loads the account key and the certificate of
// this directory and domain list from the cache; a cached certificate that is
// still valid is deployed at once. Otherwise, and later whenever the deployed
// certificate enters its renewal window, it orders a new certificate with the
// ACME client, deploys it and stores it in the cache, one event for each.
//
// Renewal window: a certificate is renewed once less than 30 days remain, or
// less than a third of its lifetime for certificates shorter than 90 days
// (so a short-lived certificate is not renewed at once, again and again). A failed
// renewal is not fatal while a certificate stays deployed: it is logged
// (WARN "ACME renewal failed") and retried after a back-off that doubles
// from one minute up to one hour. An error item is answered only when no
// valid certificate can be kept: the first issuance failed, the deployed one
// would expire before the next retry, or the cache could not be read or
// written.
//
// run_acme_events drives next() until its token is cancelled (success) or
// the first error item, which ends it with "ACME state failed: " and the
// error's message with its causes. Each event is logged as INFO "acme event"
// with the field `event` in its debug form.
//
// Thread-safety: one coroutine calls next() at a time; deployed() and
// validations() are read by TLS handshakes on any thread.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/acme/authority.hpp"
#include "app/acme/cache.hpp"
#include "app/acme/certificate_slots.hpp"
#include "app/acme/client.hpp"
#include "core/async/cancellation_token.hpp"
#include "core/env/clock.hpp"
#include "core/error.hpp"
#include "net/http_engine.hpp"

namespace didiz::app::acme {

enum class AcmeEventKind {
  kDeployedCachedCertificate,
  kDeployedNewCertificate,
  kCertificateCacheStore,
  kAccountCacheStore,
};

struct AcmeEvent {
  AcmeEventKind kind;
  // "DeployedCachedCertificate", "DeployedNewCertificate", "CertCacheStore",
  // "AccountCacheStore".
  std::string debug() const;
};

struct RenewalPolicy {
  std::chrono::hours margin{24 * 30};
  std::chrono::seconds first_backoff{60};
  std::chrono::seconds max_backoff{3600};
};

struct AcmeConfig {
  std::vector<std::string> domains;
  std::string contact;  // "mailto:…"
  std::filesystem::path cache_dir;
  Authority authority;
  net::TlsSettings tls;
  std::shared_ptr<net::HttpEngine> engine;
  RenewalPolicy renewal;
  // Wall time for certificate validity and renewal; tests set their own.
  std::shared_ptr<const core::env::Clock> clock = core::env::system_clock();
};

// When `cert` should be renewed under `policy`.
SystemTime renewal_due(const CertifiedKey& cert, const RenewalPolicy& policy);

// After a failed issuance: when to try again, or nothing when `current`
// (null: none deployed) would not stay valid until then. `backoff` is the
// previous wait (zero after a success) and becomes the new one: the first
// back-off, then doubled up to the longest.
std::optional<SystemTime> retry_after_failure(const CertifiedKey* current, SystemTime now,
                                              std::chrono::seconds& backoff, const RenewalPolicy& policy);

class AcmeState {
 public:
  explicit AcmeState(AcmeConfig config);

  std::shared_ptr<const DeployedCertificate> deployed() const { return deployed_; }
  std::shared_ptr<const ValidationCertificates> validations() const { return validations_; }

  // The next event, or the error that ends the state. Cancelling the awaiting
  // coroutine abandons the work in progress.
  boost::asio::awaitable<core::Result<AcmeEvent>> next();

 private:
  boost::asio::awaitable<core::Result<std::optional<AcmeEvent>>> load();  // the cached certificate's event
  boost::asio::awaitable<core::Result<IssuedCertificate>> issue();  // deployed on success
  core::Result<AcmeClient*> client();

  AcmeConfig config_;
  AcmeCache cache_;
  std::shared_ptr<DeployedCertificate> deployed_ = std::make_shared<DeployedCertificate>();
  std::shared_ptr<ValidationCertificates> validations_ = std::make_shared<ValidationCertificates>();
  std::deque<AcmeEvent> pending_;
  bool loaded_ = false;
  std::optional<PrivateKey> account_key_;
  std::optional<AcmeClient> client_;
  std::optional<SystemTime> retry_at_;
  std::chrono::seconds backoff_{0};
};

// The ACME event task.
boost::asio::awaitable<core::Status> run_acme_events(std::shared_ptr<AcmeState> state,
                                                     core::async::CancellationToken token);

}  // namespace didiz::app::acme
