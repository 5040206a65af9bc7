#pragma once
// Upstream credentials and the credential manager (the upstream's
// credential source and its credential cell).
//
// A CredentialManager holds one upstream's credential as an immutable
// CredentialState snapshot that readers take without locking; a refresh
// publishes a whole new snapshot with the next generation. Refreshes are
// serialised by an asynchronous one-permit lock and a burst of them collapses
// into one load: a caller that asks with a generation that is no longer
// current receives the current snapshot without loading. What a failed load
// means is the policy's: fail requests, or go on without credentials.
//
// Thread-safety: every method may be called from any thread and coroutine.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/async/semaphore.hpp"
#include "upstream/error.hpp"

namespace didiz::upstream {

struct BasicCredential {
  std::string username;
  std::string password;
  friend bool operator==(const BasicCredential&, const BasicCredential&) = default;
};
struct BearerCredential {
  std::string token;
  friend bool operator==(const BearerCredential&, const BearerCredential&) = default;
};
using UpstreamCredential = std::variant<BasicCredential, BearerCredential>;

// A credential with the time it may be used from now.
struct LoadedCredential {
  UpstreamCredential credential;
  std::chrono::nanoseconds lifetime{0};
};

// The source behind a manager: a helper program, re-read files or variables.
class CredentialLoader {
 public:
  virtual ~CredentialLoader() = default;
  virtual boost::asio::awaitable<std::expected<LoadedCredential, CredentialError>> load() = 0;
};

struct RefreshPolicy {
  std::chrono::nanoseconds retry_interval{std::chrono::seconds(30)};  // due again after a failed load
  bool refresh_on_unauthorized = true;
  bool anonymous_on_failure = false;
};

// One published snapshot. Never changes once published.
struct CredentialState {
  std::shared_ptr<const UpstreamCredential> credential;  // null: none
  // Time since the manager's base instant at which the snapshot must be
  // refreshed before use; none: never.
  std::optional<std::chrono::nanoseconds> refresh_due;
  std::optional<CredentialError> failure;  // the last failed load (policy "fail")
  std::uint64_t instance = 0;              // unique per manager, process-wide
  std::uint64_t generation = 0;
};

// Monotonic clock of the manager; tests substitute one.
using MonotonicNow = std::chrono::steady_clock::time_point (*)();

class CredentialManager {
 public:
  // A manager that never reloads: no loader, no policy, no due time.
  static std::shared_ptr<CredentialManager> fixed(std::optional<UpstreamCredential> credential);
  // A manager with a loader. `first_due` is the first snapshot's due time
  // (zero: the first use loads). `initial` is the first snapshot's credential.
  static std::shared_ptr<CredentialManager> reloading(std::shared_ptr<CredentialLoader> loader, RefreshPolicy policy,
                                                      std::optional<UpstreamCredential> initial,
                                                      std::optional<std::chrono::nanoseconds> first_due,
                                                      MonotonicNow now = nullptr);

  // The current snapshot, without waiting for a refresh in progress.
  std::shared_ptr<const CredentialState> current() const { return current_.load(std::memory_order_acquire); }
  // The current snapshot's credential, or null.
  std::shared_ptr<const UpstreamCredential> current_upstream_credential() const { return current()->credential; }
  // True when `state` has a due time and it has been reached.
  bool is_due(const CredentialState& state) const;
  const std::optional<RefreshPolicy>& policy() const { return policy_; }

  // Refreshes unless another caller already has since `used_generation`;
  // answers the snapshot to use next, or its recorded failure. Cancelling
  // the caller drops a load in progress and keeps the previous snapshot.
  // REQUIRES: a loader and a policy (invariants "a refresh needs a loader",
  // "a refresh needs refresh policy").
  boost::asio::awaitable<std::expected<std::shared_ptr<const CredentialState>, CredentialError>> refresh_credentials(
      std::uint64_t used_generation);

 private:
  CredentialManager(std::shared_ptr<CredentialLoader> loader, std::optional<RefreshPolicy> policy, MonotonicNow now);
  std::chrono::nanoseconds elapsed() const;

  std::shared_ptr<CredentialLoader> loader_;
  std::optional<RefreshPolicy> policy_;
  std::atomic<std::shared_ptr<const CredentialState>> current_;
  core::async::Semaphore refresh_lock_{"upstream credential refresh", 1};
  MonotonicNow now_;
  std::chrono::steady_clock::time_point base_;
};

// The serving state's name for the same holder: one per upstream entry.
// Its credential cell is current(): an atomically replaced snapshot.
using UpstreamCredentialSource = CredentialManager;

// The current credential of `manager`, or null; never refreshes or waits.
inline std::shared_ptr<const UpstreamCredential> current_upstream_credential(const CredentialManager& manager) {
  return manager.current_upstream_credential();
}

// The upstream's health as the serving state shows it: one shared byte,
// 0 configured (no outcome yet), 1 healthy, 2 unhealthy. The send loop marks
// it after every exchange; readers load it with acquire ordering.
class UpstreamHealthCell {
 public:
  enum : std::uint8_t { kConfigured = 0, kHealthy = 1, kUnhealthy = 2 };
  UpstreamHealthCell() : cell_(std::make_shared<std::atomic<std::uint8_t>>(kConfigured)) {}
  void mark(std::uint8_t value) const { cell_->store(value, std::memory_order_release); }
  std::uint8_t load() const { return cell_->load(std::memory_order_acquire); }

 private:
  std::shared_ptr<std::atomic<std::uint8_t>> cell_;  // shared by copies
};

}  // namespace didiz::upstream
