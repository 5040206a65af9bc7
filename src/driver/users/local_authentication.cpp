#include "driver/users/local_authentication.hpp"

#include <openssl/crypto.h>

#include "core/invariant.hpp"
#include "log/log.hpp"
#include "storage/meta/records/users.hpp"

namespace didiz::driver::users {

namespace meta = storage::meta;

namespace {

constexpr std::string_view kAdmittedTarget = "didiz_driver::users::password_derivation_admitted";
constexpr std::string_view kStartedTarget = "didiz_driver::users::password_derivation_started";
constexpr std::string_view kVerifierReadTarget = "didiz_driver::users::password_verifier_read";

// A password owned by a job and wiped when the job lets it go.
struct WipedSecret {
  std::string text;
  explicit WipedSecret(std::string t) : text(std::move(t)) {}
  WipedSecret(WipedSecret&&) noexcept = default;
  ~WipedSecret() { wipe_secret(text); }
};

}  // namespace

void wipe_secret(std::string& text) {
  text.resize(text.capacity());
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

std::string DerivationError::text() const {
  if (kind_ == Kind::Overloaded) return "password derivation capacity exhausted";
  return identity::to_error(cause_).message();
}

core::Error DerivationError::to_error() const {
  return kind_ == Kind::Overloaded ? identity::to_error(identity::IdentityError::kCapacityExhausted)
                                   : identity::to_error(cause_);
}

std::string LocalUserError::text() const {
  if (auto* d = std::get_if<DerivationError>(&v_)) return d->text();
  return std::get<core::Error>(v_).message();
}

core::Error LocalUserError::to_error() const {
  if (auto* d = std::get_if<DerivationError>(&v_)) return d->to_error();
  return std::get<core::Error>(v_);
}

std::string BootstrapAdministratorError::text() const {
  if (auto* d = derivation()) return d->text();
  return store()->text();
}

core::Error BootstrapAdministratorError::to_error() const {
  if (auto* d = derivation()) return d->to_error();
  return store()->to_error();
}

LocalAuthentication::LocalAuthentication(meta::AsyncMetaStore store, core::async::BlockingPool& pool,
                                         identity::PasswordPolicy policy)
    : store_(std::move(store)),
      pool_(&pool),
      policy_(policy),
      capacity_("password derivation capacity", kPasswordDerivationCapacity),
      workers_("password derivation", kPasswordWorkers),
      started_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

std::expected<DerivationTicket, DerivationError> LocalAuthentication::admit_password_derivation() const {
  auto permit = capacity_.try_acquire();
  if (!permit) return std::unexpected(DerivationError::overloaded());
  DIDIZ_TRACE(kAdmittedTarget, "admitted");
  return DerivationTicket(std::move(*permit));
}

template <class R>
boost::asio::awaitable<R> LocalAuthentication::run_password_derivation(const DerivationTicket& ticket,
                                                                       std::move_only_function<R()> job) const {
  core::async::SemaphorePermit worker = co_await workers_.acquire();
  // The job holds its own ticket share: a caller that stops waiting does not
  // return the admission before the derivation ends.
  auto task = [job = std::move(job), share = ticket, started = started_]() mutable -> R {
    started->fetch_add(1);
    DIDIZ_TRACE(kStartedTarget, "started");
    return job();
  };
  auto handle = pool_->spawn_holding(std::move(worker), std::move(task));
  auto outcome = co_await handle.join();
  if (!outcome) core::invariant_failed("the derivation task is never aborted");
  co_return std::move(*outcome);
}

boost::asio::awaitable<void> LocalAuthentication::run_decoy_derivation(const DerivationTicket& ticket,
                                                                       std::string password) const {
  std::move_only_function<bool()> job = [secret = WipedSecret(std::move(password)), policy = policy_]() {
    identity::hash_password(policy, secret.text);
    return true;
  };
  (void)co_await run_password_derivation<bool>(ticket, std::move(job));
}

boost::asio::awaitable<std::expected<std::string, DerivationError>> LocalAuthentication::hash_password_on_worker(
    DerivationTicket ticket, std::string password) const {
  using R = identity::IdentityResult<std::string>;
  std::move_only_function<R()> job = [secret = WipedSecret(std::move(password)), policy = policy_]() {
    return identity::hash_password_phc(policy, secret.text);
  };
  R phc = co_await run_password_derivation<R>(ticket, std::move(job));
  if (!phc) co_return std::unexpected(DerivationError::hash(phc.error()));
  co_return std::move(*phc);
}

boost::asio::awaitable<std::expected<LocalVerification, LocalUserError>> LocalAuthentication::verify_local_password(
    std::string name, std::string password) const {
  WipedSecret secret(std::move(password));
  auto admitted = admit_password_derivation();
  if (!admitted) co_return std::unexpected(LocalUserError(admitted.error()));
  DerivationTicket ticket = std::move(*admitted);

  auto lookup = [name](const meta::MetaStore& s) { return meta::find_user_by_name(s, name); };
  auto found = co_await store_.read(std::move(lookup));
  if (!found) co_return std::unexpected(LocalUserError(std::move(found.error())));
  std::optional<identity::ServerUser> user;
  if (*found) {
    user = std::move(**found);
  } else if (!found->error().is_invalid_name()) {
    co_return std::unexpected(LocalUserError(found->error().to_error()));
  }
  if (user && user->state != identity::ServerUserState::kActive) user.reset();
  auto checked = co_await verify_password_on_worker(ticket, user, secret.text);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  switch (checked->verdict) {
    case identity::PasswordVerification::kMismatch: co_return LocalVerification(NotAuthenticated{});
    case identity::PasswordVerification::kCurrent: co_return LocalVerification(std::move(*user));
    case identity::PasswordVerification::kOutdated: break;
  }
  const meta::StoredUserVerifier& stored = *checked->checked;
  auto rehashed = co_await hash_password_on_worker(ticket, secret.text);
  if (!rehashed) co_return std::unexpected(LocalUserError(rehashed.error()));
  { DerivationTicket done = std::move(ticket); }  // the admission goes back before the store is touched
  auto swap = [id = user->id, expected = stored.stored, fresh = std::move(*rehashed)](const meta::MetaStore& s) {
    return meta::swap_user_verifier(s, id, expected, fresh);
  };
  auto swapped = co_await store_.write(std::move(swap));
  if (!swapped) co_return std::unexpected(LocalUserError(std::move(swapped.error())));
  if (!*swapped) co_return std::unexpected(LocalUserError(swapped->error().to_error()));
  if (!**swapped) co_return LocalVerification(NotAuthenticated{});
  co_return LocalVerification(std::move(*user));
}

boost::asio::awaitable<std::expected<LocalAuthentication::PasswordCheck, LocalUserError>>
LocalAuthentication::verify_password_on_worker(const DerivationTicket& ticket,
                                               const std::optional<identity::ServerUser>& user,
                                               std::string password) const {
  WipedSecret secret(std::move(password));
  std::optional<meta::StoredUserVerifier> stored;
  if (user) {
    auto read = [id = user->id](const meta::MetaStore& s) { return meta::read_user_verifier(s, id); };
    auto got = co_await store_.read(std::move(read));
    if (!got) co_return std::unexpected(LocalUserError(std::move(got.error())));
    if (!*got) co_return std::unexpected(LocalUserError(got->error().to_error()));
    stored = std::move(**got);
  }
  if (!stored) {
    co_await run_decoy_derivation(ticket, secret.text);
    co_return PasswordCheck{};
  }
  DIDIZ_TRACE(kVerifierReadTarget, "password verifier read", {"user_id", std::string_view(user->id)});

  std::move_only_function<identity::PasswordVerification()> verify =
      [pw = WipedSecret(secret.text), phc = stored->verifier, policy = policy_]() {
        return identity::verify_password_hash(policy, phc, pw.text);
      };
  const auto verdict = co_await run_password_derivation<identity::PasswordVerification>(ticket, std::move(verify));
  co_return PasswordCheck{verdict, std::move(stored)};
}

boost::asio::awaitable<std::expected<identity::ServerUser, BootstrapAdministratorError>>
LocalAuthentication::bootstrap_administrator(std::string display_name, std::string password) const {
  WipedSecret secret(std::move(password));
  auto admitted = admit_password_derivation();
  if (!admitted) co_return std::unexpected(BootstrapAdministratorError(admitted.error()));
  auto phc = co_await hash_password_on_worker(std::move(*admitted), secret.text);
  if (!phc) co_return std::unexpected(BootstrapAdministratorError(phc.error()));
  WipedSecret verifier(std::move(*phc));
  auto store = [name = std::move(display_name), &verifier](const meta::MetaStore& s) {
    return meta::bootstrap_administrator(s, name, verifier.text);
  };
  auto stored = co_await store_.write(std::move(store));
  if (!stored) {
    co_return std::unexpected(BootstrapAdministratorError(
        meta::BootstrapAdministratorError::store(meta::MetaError::transaction(stored.error().message()))));
  }
  if (!*stored) co_return std::unexpected(BootstrapAdministratorError(std::move(stored->error())));
  co_return std::move(**stored);
}

}  // namespace didiz::driver::users
