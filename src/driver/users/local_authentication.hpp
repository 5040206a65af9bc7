#pragma once
// LocalAuthentication: the one place where passwords are derived.
//
// Every Argon2id derivation (19456 KiB, 2 passes, 1 lane) runs as a job on
// the blocking pool, bounded twice: an admission bound of 8 operations,
// refused at once beyond it with "password derivation capacity exhausted"
// (never queued), and a worker bound of 4 running jobs, waited for in arrival
// order. One admission covers every job of an operation (a verification and
// its rehash). The admission is a DerivationTicket shared by the operation
// and each job it starts: a caller that goes away while its job runs does not
// give the admission back; the job does, when it ends. A job owns copies of
// its inputs and wipes the password copy when done.
//
// verify_local_password checks a user name and password: unknown names,
// disabled users and users without a verifier cost one decoy derivation, so
// the answer's timing does not tell whether the user exists; a verifier made
// with other costs is replaced after a successful check by a compare-and-swap
// (of two racing rehashes exactly one wins; the loser answers not
// authenticated). Store work runs on the blocking pool through the store's
// asynchronous face, never on the I/O thread.
//
// Thread-safety: a cheap copyable handle; copies share both bounds and may be
// used from any thread. The pool must outlive every operation.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/async/blocking_pool.hpp"
#include "core/async/semaphore.hpp"
#include "core/error.hpp"
#include "identity/error.hpp"
#include "identity/password.hpp"
#include "identity/server_user.hpp"
#include "storage/meta/async_store.hpp"
#include "storage/meta/records/bootstrap.hpp"
#include "storage/meta/records/users.hpp"

namespace didiz::driver::users {

inline constexpr std::size_t kPasswordDerivationCapacity = 8;
inline constexpr std::size_t kPasswordWorkers = 4;

// Overwrites every byte the string's buffer holds, then empties it.
void wipe_secret(std::string& text);

// Admission or derivation failure: "password derivation capacity exhausted",
// "argon2 cost parameters are out of range" or "password hashing failed".
class DerivationError {
 public:
  enum class Kind { Overloaded, Hash };
  static DerivationError overloaded() { return DerivationError(Kind::Overloaded, {}); }
  // `cause` is kCostOutOfRange or kHashingFailed.
  static DerivationError hash(identity::IdentityError cause) { return DerivationError(Kind::Hash, cause); }
  Kind kind() const { return kind_; }
  std::string text() const;
  core::Error to_error() const;

 private:
  DerivationError(Kind k, identity::IdentityError c) : kind_(k), cause_(c) {}
  Kind kind_;
  identity::IdentityError cause_;
};

// The failure of a local password check: a derivation's, or the store's.
class LocalUserError {
 public:
  explicit LocalUserError(DerivationError e) : v_(std::move(e)) {}
  explicit LocalUserError(core::Error store) : v_(std::move(store)) {}
  bool is_derivation() const { return v_.index() == 0; }
  const DerivationError* derivation() const { return std::get_if<DerivationError>(&v_); }
  std::string text() const;
  core::Error to_error() const;

 private:
  std::variant<DerivationError, core::Error> v_;
};

// The failure of bootstrapping the first administrator.
class BootstrapAdministratorError {
 public:
  explicit BootstrapAdministratorError(DerivationError e) : v_(std::move(e)) {}
  explicit BootstrapAdministratorError(storage::meta::BootstrapAdministratorError e) : v_(std::move(e)) {}
  const DerivationError* derivation() const { return std::get_if<DerivationError>(&v_); }
  const storage::meta::BootstrapAdministratorError* store() const {
    return std::get_if<storage::meta::BootstrapAdministratorError>(&v_);
  }
  std::string text() const;
  core::Error to_error() const;

 private:
  std::variant<DerivationError, storage::meta::BootstrapAdministratorError> v_;
};

// Shared ownership of one admission permit; the last share returns it.
class DerivationTicket {
 public:
  explicit DerivationTicket(core::async::SemaphorePermit permit)
      : permit_(std::make_shared<core::async::SemaphorePermit>(std::move(permit))) {}
  long shares() const { return permit_.use_count(); }

 private:
  std::shared_ptr<core::async::SemaphorePermit> permit_;
};

// The answer of a local password check.
struct NotAuthenticated {};
using LocalVerification = std::variant<identity::ServerUser, NotAuthenticated>;

class LocalAuthentication {
 public:
  // `policy` is the system's; tests may pass a cheaper one.
  LocalAuthentication(storage::meta::AsyncMetaStore store, core::async::BlockingPool& pool,
                      identity::PasswordPolicy policy = identity::PasswordPolicy::system());

  const identity::PasswordPolicy& policy() const { return policy_; }
  // Admission permits free now, and derivation jobs started so far (by this
  // handle and its copies): for diagnostics and tests.
  std::size_t available_admissions() const { return capacity_.available_permits(); }
  std::uint64_t derivations_started() const { return started_->load(); }

  // One admission, without waiting; Overloaded when 8 are taken.
  std::expected<DerivationTicket, DerivationError> admit_password_derivation() const;

  // A new PHC verifier for `password` under the policy.
  boost::asio::awaitable<std::expected<std::string, DerivationError>> hash_password_on_worker(
      DerivationTicket ticket, std::string password) const;

  // Checks `name` and `password` against the local users.
  boost::asio::awaitable<std::expected<LocalVerification, LocalUserError>> verify_local_password(
      std::string name, std::string password) const;

  // The password check of one known (or absent) user under `ticket`: reads
  // the user's verifier and checks `password` against it on the worker. With
  // no user, or a user without verifier, one decoy derivation runs and the
  // verdict is kMismatch without a verifier. A store failure is the error.
  struct PasswordCheck {
    identity::PasswordVerification verdict = identity::PasswordVerification::kMismatch;
    std::optional<storage::meta::StoredUserVerifier> checked;  // the verifier the verdict is about
  };
  boost::asio::awaitable<std::expected<PasswordCheck, LocalUserError>> verify_password_on_worker(
      const DerivationTicket& ticket, const std::optional<identity::ServerUser>& user, std::string password) const;

  // The store this worker reads and writes, on the same blocking pool.
  const storage::meta::AsyncMetaStore& store() const { return store_; }

  // Hashes `password` and stores the first administrator named `display_name`.
  boost::asio::awaitable<std::expected<identity::ServerUser, BootstrapAdministratorError>> bootstrap_administrator(
      std::string display_name, std::string password) const;

 private:
  // Waits for a worker permit, runs `job` on the pool holding it and a ticket
  // share, and answers its result.
  template <class R>
  boost::asio::awaitable<R> run_password_derivation(const DerivationTicket& ticket,
                                                    std::move_only_function<R()> job) const;
  boost::asio::awaitable<void> run_decoy_derivation(const DerivationTicket& ticket, std::string password) const;

  storage::meta::AsyncMetaStore store_;
  core::async::BlockingPool* pool_;
  identity::PasswordPolicy policy_;
  core::async::Semaphore capacity_;
  core::async::Semaphore workers_;
  std::shared_ptr<std::atomic<std::uint64_t>> started_;
};

}  // namespace didiz::driver::users
