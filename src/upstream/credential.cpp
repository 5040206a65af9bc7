#include "upstream/credential.hpp"

#include <stdexcept>

#include "core/env/clock.hpp"

namespace didiz::upstream {

namespace {

std::atomic<std::uint64_t> g_next_instance{0};

std::chrono::steady_clock::time_point steady_now() { return core::env::system_clock()->monotonic(); }

std::optional<std::chrono::nanoseconds> add_saturating(std::chrono::nanoseconds a, std::chrono::nanoseconds b) {
  if (b.count() > 0 && a.count() > std::chrono::nanoseconds::max().count() - b.count()) return std::nullopt;
  return a + b;
}

}  // namespace

CredentialManager::CredentialManager(std::shared_ptr<CredentialLoader> loader, std::optional<RefreshPolicy> policy,
                                     MonotonicNow now)
    : loader_(std::move(loader)), policy_(policy), now_(now != nullptr ? now : &steady_now), base_(now_()) {}

std::shared_ptr<CredentialManager> CredentialManager::fixed(std::optional<UpstreamCredential> credential) {
  auto m = std::shared_ptr<CredentialManager>(new CredentialManager(nullptr, std::nullopt, nullptr));
  auto state = std::make_shared<CredentialState>();
  if (credential) state->credential = std::make_shared<const UpstreamCredential>(std::move(*credential));
  state->instance = g_next_instance.fetch_add(1);
  m->current_.store(std::move(state));
  return m;
}

std::shared_ptr<CredentialManager> CredentialManager::reloading(std::shared_ptr<CredentialLoader> loader,
                                                                RefreshPolicy policy,
                                                                std::optional<UpstreamCredential> initial,
                                                                std::optional<std::chrono::nanoseconds> first_due,
                                                                MonotonicNow now) {
  auto m = std::shared_ptr<CredentialManager>(new CredentialManager(std::move(loader), policy, now));
  auto state = std::make_shared<CredentialState>();
  if (initial) state->credential = std::make_shared<const UpstreamCredential>(std::move(*initial));
  state->refresh_due = first_due;
  state->instance = g_next_instance.fetch_add(1);
  m->current_.store(std::move(state));
  return m;
}

std::chrono::nanoseconds CredentialManager::elapsed() const {
  auto d = now_() - base_;
  return d.count() < 0 ? std::chrono::nanoseconds(0) : std::chrono::duration_cast<std::chrono::nanoseconds>(d);
}

bool CredentialManager::is_due(const CredentialState& state) const {
  return state.refresh_due && elapsed() >= *state.refresh_due;
}

boost::asio::awaitable<std::expected<std::shared_ptr<const CredentialState>, CredentialError>>
CredentialManager::refresh_credentials(std::uint64_t used_generation) {
  core::async::SemaphorePermit permit = co_await refresh_lock_.acquire();
  std::shared_ptr<const CredentialState> cur = current();
  if (cur->generation != used_generation) {
    if (cur->failure) co_return std::unexpected(*cur->failure);
    co_return cur;
  }
  if (!policy_) throw std::logic_error("a refresh needs refresh policy");
  if (!loader_) throw std::logic_error("a refresh needs a loader");
  auto loaded = co_await loader_->load();
  auto next = std::make_shared<CredentialState>();
  next->instance = cur->instance;
  next->generation = cur->generation + 1;
  std::chrono::nanoseconds at = elapsed();
  if (loaded) {
    next->credential = std::make_shared<const UpstreamCredential>(std::move(loaded->credential));
    next->refresh_due = add_saturating(at, loaded->lifetime);
  } else if (policy_->anonymous_on_failure) {
    next->refresh_due = add_saturating(at, policy_->retry_interval);
  } else {
    next->credential = cur->credential;
    next->failure = loaded.error();
    next->refresh_due = add_saturating(at, policy_->retry_interval);
  }
  current_.store(next, std::memory_order_release);
  if (next->failure) co_return std::unexpected(*next->failure);
  co_return std::shared_ptr<const CredentialState>(std::move(next));
}

}  // namespace didiz::upstream
