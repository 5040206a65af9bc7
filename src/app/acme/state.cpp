#include "app/acme/state.hpp"
// g++ 12 reports Asio's coroutine frame allocator as mismatched; it is not.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "core/try.hpp"
#include "log/log.hpp"

namespace didiz::app::acme {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kTarget = "didiz::process";
// The longest single sleep before the state looks at the clock again.
constexpr std::chrono::hours kLongestSleep{1};

std::string error_text(const core::Error& error) {
  std::string text;
  for (const auto& part : error.chain()) {
    if (!text.empty()) text += ": ";
    text += part;
  }
  return text;
}

// Sleeps on a steady timer towards a wall time `when`, at most kLongestSleep,
// so a wall clock that is set meanwhile is noticed on the next look.
asio::awaitable<void> sleep_until(SystemTime when, SystemTime now) {
  const auto wait = std::clamp<std::chrono::system_clock::duration>(when - now,
                                                                    std::chrono::seconds(0), kLongestSleep);
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

std::string AcmeEvent::debug() const {
  switch (kind) {
    case AcmeEventKind::kDeployedCachedCertificate:
      return "DeployedCachedCertificate";
    case AcmeEventKind::kDeployedNewCertificate:
      return "DeployedNewCertificate";
    case AcmeEventKind::kCertificateCacheStore:
      return "CertCacheStore";
    case AcmeEventKind::kAccountCacheStore:
      return "AccountCacheStore";
  }
  return "Unknown";
}

SystemTime renewal_due(const CertifiedKey& cert, const RenewalPolicy& policy) {
  const auto lifetime = cert.not_after() - cert.not_before();
  const auto third = lifetime / 3;
  const std::chrono::system_clock::duration margin = policy.margin;
  return cert.not_after() - std::min(margin, std::max(third, std::chrono::system_clock::duration::zero()));
}

std::optional<SystemTime> retry_after_failure(const CertifiedKey* current, SystemTime now,
                                              std::chrono::seconds& backoff, const RenewalPolicy& policy) {
  backoff = backoff.count() == 0 ? policy.first_backoff : std::min(backoff * 2, policy.max_backoff);
  const SystemTime next_try = now + backoff;
  if (current == nullptr || current->not_after() <= next_try) return std::nullopt;
  return next_try;
}

AcmeState::AcmeState(AcmeConfig config)
    : config_(std::move(config)), cache_(config_.cache_dir, config_.authority.directory_url, config_.domains) {}

asio::awaitable<core::Result<std::optional<AcmeEvent>>> AcmeState::load() {
  loaded_ = true;
  auto account = cache_.load_account();
  const auto account_pem = DIDIZ_CO_TRY(std::move(account));
  if (account_pem) {
    auto key = read_private_key_pem(*account_pem);
    if (!key) co_return std::unexpected(key.error().context("ACME cache: account key " + cache_.account_path().string()));
    account_key_.emplace(std::move(*key));
  }
  auto certificate = cache_.load_certificate();
  const auto certificate_pem = DIDIZ_CO_TRY(std::move(certificate));
  if (certificate_pem) {
    auto cert = CertifiedKey::from_pem(*certificate_pem, *certificate_pem);
    if (!cert)
      co_return std::unexpected(
          cert.error().context("ACME cache: certificate " + cache_.certificate_path().string()));
    if ((*cert)->covers(config_.domains) && config_.clock->now() < (*cert)->not_after()) {
      deployed_->deploy(*cert);
      co_return AcmeEvent{AcmeEventKind::kDeployedCachedCertificate};
    }
  }
  co_return std::nullopt;
}

core::Result<AcmeClient*> AcmeState::client() {
  if (!client_) {
    if (!account_key_) {
      auto key = DIDIZ_TRY(generate_p256_key());
      const auto pem = DIDIZ_TRY(private_key_pem(key.get()));
      DIDIZ_TRY_VOID(cache_.store_account(pem));
      account_key_.emplace(std::move(key));
      pending_.push_back({AcmeEventKind::kAccountCacheStore});
    }
    ClientConfig cc{config_.authority.directory_url, config_.domains, config_.contact, config_.engine, config_.tls};
    client_.emplace(std::move(cc), std::move(*account_key_), validations_);
    account_key_.reset();
  }
  return &*client_;
}

asio::awaitable<core::Result<IssuedCertificate>> AcmeState::issue() {
  AcmeClient* acme = DIDIZ_CO_TRY(client());
  auto ordered = co_await acme->order();
  IssuedCertificate issued = DIDIZ_CO_TRY(std::move(ordered));
  auto parsed = CertifiedKey::from_pem(issued.chain_pem, issued.key_pem);
  auto cert = DIDIZ_CO_TRY(with_context(std::move(parsed), "the issued certificate"));
  if (!cert->covers(config_.domains))
    co_return std::unexpected(core::Error("the issued certificate does not name every domain", "acme"));
  deployed_->deploy(std::move(cert));
  pending_.push_back({AcmeEventKind::kDeployedNewCertificate});
  co_return issued;
}

asio::awaitable<core::Result<AcmeEvent>> AcmeState::next() {
  if (!loaded_) {
    auto loaded = co_await load();
    const auto cached = DIDIZ_CO_TRY(std::move(loaded));
    if (cached) co_return *cached;
  }
  for (;;) {
    if (!pending_.empty()) {
      const AcmeEvent event = pending_.front();
      pending_.pop_front();
      co_return event;
    }
    const auto current = deployed_->current();
    SystemTime due = current ? renewal_due(*current, config_.renewal) : SystemTime::min();
    if (retry_at_) due = std::max(due, *retry_at_);
    if (const SystemTime now = config_.clock->now(); now < due) {
      co_await sleep_until(due, now);
      continue;
    }
    auto issued = co_await issue();
    if (issued) {
      retry_at_.reset();
      backoff_ = std::chrono::seconds(0);
      // Stored after the deployment event so that a store failure still
      // leaves the new certificate serving until the error ends the task.
      auto stored = cache_.store_certificate(issued->key_pem, issued->chain_pem);
      if (!stored) co_return std::unexpected(std::move(stored).error());
      pending_.push_back({AcmeEventKind::kCertificateCacheStore});
      continue;
    }
    const auto next_try =
        retry_after_failure(current.get(), config_.clock->now(), backoff_, config_.renewal);
    if (!next_try) co_return std::unexpected(std::move(issued).error());
    DIDIZ_WARN(kTarget, "ACME renewal failed", {"error", error_text(issued.error())},
               {"retry_in_seconds", static_cast<std::uint64_t>(backoff_.count())});
    retry_at_ = next_try;
  }
}

asio::awaitable<core::Status> run_acme_events(std::shared_ptr<AcmeState> state, core::async::CancellationToken token) {
  using namespace asio::experimental::awaitable_operators;
  for (;;) {
    if (token.is_cancelled()) co_return core::Status();
    auto cancelled = token.cancelled();
    auto item = state->next();
    auto woke = co_await (std::move(cancelled) || std::move(item));
    if (woke.index() == 0) co_return core::Status();
    auto got = std::get<1>(std::move(woke));
    if (!got) co_return core::fail("ACME state failed: " + error_text(got.error()), "acme");
    DIDIZ_INFO(kTarget, "acme event", {"event", got->debug()});
  }
}

}  // namespace didiz::app::acme
